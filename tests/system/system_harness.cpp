// The whole-system harness: staging, the update source, the daemon in its namespace.
#include "tests/system/system_harness.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace uctest {

namespace {

const char kScripts[] = UC_SOURCE_DIR "/tests/system/";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

}  // namespace

SystemRun::SystemRun() {
    m_installDir = Trimmed(Capture("sh " + std::string(kScripts) + "stage_install.sh " +
                                   Quoted(UC_BUILD_DIR) + " " + Quoted(scratch())));
    EXPECT_TRUE(fs::exists(install() + "/vaucsrvc")) << m_installDir;
}

void SystemRun::BuildUpdate() {
    const std::string scanver = m_scratch / "scanver.cnf";
    FixtureOutput({"scanver", scanver, "--major", "5", "--minor", "6", "--date",
                   "2024-01-05 06:07:08"});
    const std::string plugin = std::string(UC_PRODUCT_DIR) + "/pstupfix.so";
    const std::string spec =
        "{\"installed\": {\"version\": [5, 3], \"date\": \"2024-01-01 00:00:00\", \"master\": 1},"
        " \"source\": {\"master\": 2},"
        " \"types\": [{\"id\": 26, \"type\": 2, \"folder\": \"daily\", \"flags\": 1,"
        " \"installed_index_bin\": 1, \"new_index_bin\": 2, \"defs\": [{\"name\": \"upd_sys.dat\","
        " \"header\": {\"frequency\": \"i\", \"restart\": 0, \"from\": [5, 0], \"to\": [5, 9],"
        " \"date\": \"2024-01-05 00:00:00\", \"flags\": {\"after_dll\": 1}, \"after_dll_count\": 1},"
        " \"files\": [{\"name\": \"engine.bin\", \"text\": \"engine of 2024-01-05\\n\"},"
        " {\"name\": \"rules.db\", \"text\": \"rules of 2024-01-05\\n\"},"
        " {\"name\": \"big.bin\", \"size\": 400000},"
        " {\"name\": \"0000001a_pstupfix1.so\", \"file\": \"" + plugin + "\"},"
        " {\"name\": \"scanver.cnf\", \"file\": \"" + scanver + "\"}]}]}]}";
    FixtureOutput({"tree", "--spec", spec, "--product", install(), "--source", source(),
                   "--standins", UC_STANDIN_DIR, "--under-folder"});
    std::string big;
    for (unsigned i = 0; i < 400000; ++i) big += static_cast<char>((i * 31 + 7) & 0xFF);
    m_expected = {{"engine.bin", "engine of 2024-01-05\n"},
                  {"rules.db", "rules of 2024-01-05\n"},
                  {"big.bin", big}};
}

void SystemRun::WriteOptions(const std::string& json) {
    const std::string command = std::string(UC_PYTHON) + " " + UC_SOURCE_DIR +
                                "/tests/tools/make_ucopt.py " + Quoted(UC_BUILD_SETTINGS_JSON) +
                                " " + Quoted(install() + "/ucopt.dat") + " " + Quoted(json);
    ASSERT_EQ(Run(command), 0) << command;
}

bool SystemRun::StartDaemon(DaemonProcess& daemon, const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                    "UC_STANDIN_CALL_LOG=" + callLog(),
                                    "UC_AGENT_RECORD=" + agentRecord(),
                                    "STANDIN_LOG=" + (m_scratch / "archive.log")};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
#ifdef UC_SANITIZER_BUILD
    // The sanitizer runtime intercepts dlopen, so the loader takes the runtime, not
    // libnebint, as the caller and never searches libnebint's run-time path for the agent
    // infrastructure's libraries. Only the sanitizer builds need the path spelled out.
    env.push_back("LD_LIBRARY_PATH=" + m_installDir);
#endif
    env.insert(env.end(), extra.begin(), extra.end());
    return daemon.start("/bin/sh", {std::string(kScripts) + "run_daemon.sh", m_installDir,
                                    scratch(), "-f"},
                        env, -1, -1, output());
}

std::string SystemRun::Diagnostics() const {
    return "daemon output:\n" + ReadFile(output()) + "\nuc.log:\n" + ReadFile(log());
}

int SystemRun::CyclesEnded() const {
    int count = 0;
    for (const std::string& line : Lines(ReadFile(log()))) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() == 6 && f[3] == "HandleUpdates" && f[5] == "Exit") ++count;
    }
    return count;
}

bool SystemRun::WaitForCycles(int count, int seconds) const {
    for (int i = 0; i < seconds * 50; ++i) {
        if (CyclesEnded() >= count) return true;
        usleep(20000);
    }
    return CyclesEnded() >= count;
}

std::string SystemRun::InstallDifferences() const {
    std::string out;
    for (const auto& [name, bytes] : m_expected) {
        const std::string path = install() + "/" + name;
        if (!Exists(path))
            out += "missing: " + name + "\n";
        else if (ReadFile(path) != bytes)
            out += "differs: " + name + "\n";
    }
    return out;
}

std::string SystemRun::LogsHolding(const std::string& secret) const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(install() + "/uclogs"))
        if (entry.is_regular_file() && ReadFile(entry.path()).find(secret) != std::string::npos)
            out += entry.path().string() + "\n";
    for (const std::string& line : Lines(ReadFile(callLog())))
        if (line.rfind("WritLog\t", 0) == 0 && line.find(secret) != std::string::npos)
            out += "logger line: " + line + "\n";
    return out;
}

void SystemRun::SaveInstall() {
    ASSERT_EQ(Run("rm -rf " + Quoted(savedInstall()) + " && cp -a " + Quoted(install()) + " " +
                  Quoted(savedInstall())),
              0);
}

void SystemRun::RestoreInstall() {
    ASSERT_TRUE(Exists(savedInstall())) << "no saved install";
    ASSERT_EQ(Run("rm -rf " + Quoted(install()) + " && cp -a " + Quoted(savedInstall()) + " " +
                  Quoted(install())),
              0);
    for (const std::string& record :
         {callLog(), agentRecord(), output(), m_scratch / "archive.log"})
        fs::remove(record);
}

std::vector<std::string> SystemRun::WrittenFiles() const {
    std::vector<std::string> files;
    const fs::path skipped[] = {source(), savedInstall()};
    const fs::path options = install() + "/ucopt.dat";
    auto it = fs::recursive_directory_iterator(scratch());
    for (; it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && std::find(std::begin(skipped), std::end(skipped),
                                            it->path()) != std::end(skipped)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path() != options) files.push_back(it->path());
    }
    return files;
}

}  // namespace uctest
