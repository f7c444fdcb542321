// Helpers shared by the test programs.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace uctest {

// UCTEST_KEEP_TEMP=<folder> makes the folders there and keeps them, so that the logs of
// a run can be compared with those of another build.
TempDir::TempDir()
{
    const char* keep = getenv("UCTEST_KEEP_TEMP");
    std::string pattern = std::string(keep && keep[0] ? keep : "/tmp") + "/uctest.XXXXXX";
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    const char* keep = getenv("UCTEST_KEEP_TEMP");
    if (!keep || !keep[0])
        Run("rm -rf '" + m_path + "'");
}

ScopedEnv::~ScopedEnv()
{
    for (const std::string& name : m_names)
        unsetenv(name.c_str());
}

void ScopedEnv::Set(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
    m_names.push_back(name);
}

Watchdog::Watchdog(std::chrono::milliseconds bound, std::function<void()> onExpiry)
    : m_thread([this, bound, onExpiry = std::move(onExpiry)] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_cancelled.wait_for(lock, bound, [this] { return m_done; }))
              onExpiry();
      })
{}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_cancelled.notify_one();
    m_thread.join();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    chmod(path.c_str(), mode);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int ModeOf(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int Run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    pclose(pipe);
    return out;
}

namespace {

std::string FixtureCommand(const std::vector<std::string>& args)
{
    std::string command = std::string(UC_PYTHON) + " " + UC_FIXTURE_BUILDER;
    for (const auto& arg : args) {
        // Single-quoted for the shell, a quote inside written as '\''.
        command += " '";
        for (char c : arg)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    return command;
}

}  // namespace

void BuildFixture(const std::vector<std::string>& args)
{
    const std::string command = FixtureCommand(args);
    ASSERT_EQ(Run(command), 0) << command;
}

std::string FixtureOutput(const std::vector<std::string>& args) { return Capture(FixtureCommand(args)); }

std::string ScanverFixture(const std::string& folder, int major, int minor,
                           const std::string& date)
{
    const std::string path =
        folder + "/scanver-" + std::to_string(major) + "-" + date.substr(0, 10);
    FixtureOutput({"scanver", path, "--major", std::to_string(major), "--minor",
                   std::to_string(minor), "--date", date});
    return path;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> PasswordPieces(const std::string& password)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= password.size()) {
        size_t end = password.find_first_of("/?#@:;", start);
        if (end == std::string::npos)
            end = password.size();
        if (end - start >= 3)
            pieces.push_back(password.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string PiecesHeld(const std::string& text, const std::string& password)
{
    std::string held;
    for (const std::string& piece : PasswordPieces(password))
        if (text.find(piece) != std::string::npos)
            held += piece + "\n";
    return held;
}

}  // namespace uctest
