// Scratch product folders and runs of the host program in them.
#include "tests/service/service_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_secrets.h"
#include "tests/support/test_support.h"

namespace svc {

namespace {

// Wraps text in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so "it's" becomes 'it'\''s' and no character inside is expanded.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void Copy(const std::string& from, const std::string& to)
{
    // ASSERT_EQ in a void helper returns only from Copy, so a failed copy marks the test as failed
    // but InstallProduct goes on with the next file.
    ASSERT_EQ(uctest::Run("cp " + Quoted(from) + " " + Quoted(to)), 0) << from << " -> " << to;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    // Splits on newlines; a final newline adds no empty line, and empty text gives no lines.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fields of a logger stand-in line: level, module, source, function, line, message.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits at no more than five tabs, so tabs inside the message stay in the last field. A line
    // with fewer tabs gives fewer fields, which CyclesStarted and CyclesEnded reject by requiring
    // exactly six.
    for (int i = 0; i < 5; ++i) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

int CountCommand(const std::string& calls, const std::string& prefix)
{
    int count = 0;
    for (const std::string& line : Lines(calls))
        count += line.rfind(prefix, 0) == 0;
    return count;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked before the deadline, so even a zero or negative ms checks it once.
    // A test's remaining time that has already run out still gets one look. Polling then runs
    // every 20 ms.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void InstallProduct(const std::string& folder)
{
    // The result is ignored, so a folder that already exists is reused.
    mkdir(folder.c_str(), 0755);
    Copy(UC_SERVICE_HOST, folder + "/uc_host");
    Copy(UC_SERVICE_CORE, folder + "/ucsdrv.so");
    for (const char* name : {"libnebint.so", "updtengine.so", "inetfetch.so"})
        Copy(std::string(UC_PRODUCT_DIR) + "/" + name, folder + "/" + name);
    Copy(std::string(UC_STANDIN_DIR) + "/agent/vantuagent", folder + "/vantuagent");
}

void WriteOptions(const std::string& folder, const std::string& json)
{
    // The marker of options plaintexts, which the secret check looks for in every kept log.
    std::string plain = json;
    // The note goes right after the first '{' and is followed by ", ", so the JSON needs at least
    // one member of its own after it.
    plain.insert(plain.find('{') + 1, std::string("\"note\": \"") + uctest::kSecretOptionsMarker + "\", ");
    const std::string command = std::string(UC_PYTHON) + " " + UC_SOURCE_DIR + "/tests/tools/make_ucopt.py " +
                                Quoted(UC_BUILD_SETTINGS_JSON) + " " + Quoted(folder + "/ucopt.dat") + " " +
                                Quoted(plain);
    ASSERT_EQ(uctest::Run(command), 0) << command;
}

Host::Host(const std::string& folder, const std::string& records, const std::vector<std::string>& env)
    : m_folder(folder), m_records(records)
{
    std::vector<std::string> settings = {
        std::string("LD_LIBRARY_PATH=") + UC_STANDIN_DIR + "/nebint/full:" + UC_STANDIN_DIR + "/nebint",
        "UC_STANDIN_CALL_LOG=" + records + "/calls.log",
        "UC_AGENT_RECORD=" + records + "/agent.log",
        "UC_PLUGIN_RECORD=" + records + "/plugins.log",
        "STANDIN_LOG=" + records + "/archive.log",
        "PATH=/usr/bin:/bin",
    };
    settings.insert(settings.end(), env.begin(), env.end());
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).find("SAN_OPTIONS=") != std::string::npos)
            settings.push_back(*variable);  // sanitizer settings of the test run
    const std::string program = folder + "/uc_host";
    const std::string output = records + "/host.out";
    // The child sends stdout and stderr to host.out and runs with the records folder as its
    // working folder. It exits 126 when chdir fails and 127 when execve fails. The parent then
    // waits up to 20 s for "started" in that output.
    m_pid = fork();
    if (m_pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (chdir(m_records.c_str()) != 0)
            _exit(126);
        std::vector<char*> envp;
        for (std::string& s : settings)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    EXPECT_GT(m_pid, 0);
    EXPECT_TRUE(WaitUntil([this] { return Output().find("started") != std::string::npos; }, 20000))
        << Output();
}

Host::~Host()
{
    // Stop sets m_pid to -1, so only a host that is still running (or one whose stop timed out) is
    // killed and reaped here. Logs are kept in both cases.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    KeepLogs();
}

// The run's logs go where the secret check after the suite reads them.
void Host::KeepLogs() const
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized suite and test names contain '/', which would add folder levels. The pid
    // suffix keeps the copies of different runs apart.
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "host";
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::string kept = std::string(UC_TEST_LOG_DIR) + "/service/" + name + "-" + std::to_string(getpid());
    // Errors are discarded, because a run may have written no uclogs or records.
    uctest::Run("mkdir -p " + Quoted(kept) + " && cp -r " + Quoted(m_folder + "/uclogs") + " " + Quoted(kept) +
                " 2>/dev/null; cp " + Quoted(m_records) + "/*.log " + Quoted(m_records + "/host.out") + " " +
                Quoted(kept) + " 2>/dev/null");
}

bool Host::Stop(int ms)
{
    if (m_pid <= 0)
        return false;
    kill(m_pid, SIGTERM);
    int status = -1;
    const bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms);
    // On a time-out m_pid stays set, so the destructor kills the process.
    if (!ended) {
        ADD_FAILURE() << "the host did not end within " << ms << " ms";
        return false;
    }
    m_pid = -1;
    // An exit by signal or with a nonzero code fails the test and makes Stop return false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the host ended with status " << status << "\n" << Output();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Host::Output() const { return uctest::ReadFile(m_records + "/host.out"); }

int Host::ThreadsLeft() const
{
    const std::string out = Output();
    const size_t baseline = out.find("baseline ");
    const size_t threads = out.find(" threads ");
    if (baseline == std::string::npos || threads == std::string::npos)
        return -1;
    // Both skipped prefixes, "baseline " and " threads ", are 9 characters long. For example,
    // baseline 3 and threads 3 give 1, meaning no thread of the service core remains.
    const int before = std::stoi(out.substr(baseline + 9));
    const int after = std::stoi(out.substr(threads + 9));
    // -1 is a count that failed: two of them must not pass for no thread left.
    if (before < 0 || after < 0)
        return -1;
    return after - before + 1;
}

std::string Host::Log() const { return uctest::ReadFile(m_folder + "/uclogs/uc.log"); }
std::string Host::Calls() const { return uctest::ReadFile(m_records + "/calls.log"); }
std::string Host::AgentRuns() const { return uctest::ReadFile(m_records + "/agent.log"); }
std::string Host::PluginCalls() const { return uctest::ReadFile(m_records + "/plugins.log"); }

int Host::LogCount(const std::string& text) const
{
    int count = 0;
    for (const std::string& line : Lines(Log()))
        count += Fields(line).back().find(text) != std::string::npos;
    return count;
}

// Both counts match call-log lines by command id: 1004 for notifications, 1006 for restarts.
int Host::Notifications() const { return CountCommand(Calls(), "RPCProcessCommand\t1004\t"); }
int Host::RestartCommands() const { return CountCommand(Calls(), "RPCProcessCommand\t1006\t"); }

int Host::CyclesStarted() const
{
    int count = 0;
    for (const std::string& line : Lines(Log())) {
        const std::vector<std::string> f = Fields(line);
        // A cycle starts with the line from HandleUpdates whose message is exactly "Entry".
        count += f.size() == 6 && f[3] == "HandleUpdates" && f[5] == "Entry";
    }
    return count;
}

int Host::CyclesEnded() const
{
    int count = 0;
    for (const std::string& line : Lines(Log())) {
        const std::vector<std::string> f = Fields(line);
        // A cycle whose engine could not be set up ends with "InitUpdtEngine failed" instead of
        // "Exit", and still counts as ended.
        if (f.size() == 6 && f[3] == "HandleUpdates" && (f[5] == "Exit" || f[5] == "InitUpdtEngine failed"))
            ++count;
    }
    return count;
}

}  // namespace svc
