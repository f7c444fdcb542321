// The daemon as a process: foreground and detached runs, SIGTERM and SIGINT, signals during
// start-up, and the refusal to run as another user than root.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/daemon/daemon_harness.h"

namespace {

using uctest::CountLines;
using uctest::DaemonInstall;
using uctest::DaemonProcess;
using uctest::WaitForCount;
using uctest::WaitForText;

constexpr int kBound = 60;  // seconds any awaited step may take at most
constexpr int kNobody = 65534;

// The start-up line after which main waits for SIGTERM.
const char kStarted[] = "After calling UpdateClientCoreStartUp().";

std::string Program(const DaemonInstall& install) { return install.installDir() + "vaucsrvc"; }

// Every file under folder with its size, to see that nothing was written.
std::string Listing(const std::string& folder) {
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        listing += entry.path().string();
        if (entry.is_regular_file()) listing += " " + std::to_string(entry.file_size());
        listing += "\n";
    }
    return listing;
}

// main's last line, written after the service core stopped and the signal lines were
// written: nothing of the daemon runs any more.
bool MainEndedCleanly(const std::string& log) {
    std::istringstream lines(uctest::ReadFile(log));
    std::string line, last;
    while (std::getline(lines, line))
        if (line.find("\tmain\t") != std::string::npos) last = line;
    return last.find("\tExit successfully.") != std::string::npos;
}

// A daemon started in the foreground and waiting for SIGTERM.
class DaemonForeground : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.start(Program(install), {"-f"}, install.environment()));
        ASSERT_TRUE(WaitForText(install.logFile(), kStarted, kBound));
    }
    DaemonInstall install;
    DaemonProcess daemon;
};

TEST_F(DaemonForeground, SigtermStopsTheServiceCoreAndEndsWithZero) {
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0);
    const std::string log = uctest::ReadFile(install.logFile());
    for (const char* line : {"\tInitializeLogger\t", "Logger configured",
                             "SigTermHandler\t", "SIGTERM received.", "g_EventStop.Set() success.",
                             "Before UpdateClientCoreCleanUp()."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_TRUE(MainEndedCleanly(install.logFile()));
    // The service core's lines carry the daemon's name, not the library's own.
    EXPECT_GT(CountLines(install.logFile(), "\tvaucsrvc\tucsdrv\t"), 0);
    EXPECT_EQ(CountLines(install.logFile(), "\tvaucsrvc\tucsdrv\t"),
              CountLines(install.logFile(), "\tucsdrv\t"));
    // The logger's configuration. SetConfg: title, deployment name, log file, extra; then
    // value A, flag B, flag A, value B, value C, the 64-bit extra.
    const std::string expected = "SetConfg\t2\t1\t1\t10\t1\t0\tVantuAgent Update Client\t"
                                 "neb-default\t" + install.logFile() + "\t\n";
    EXPECT_NE(uctest::ReadFile(install.callLog()).find(expected), std::string::npos)
        << uctest::ReadFile(install.callLog());
}

TEST_F(DaemonForeground, SigintIsLoggedAndTheDaemonRunsOn) {
    daemon.signal(SIGINT);
    ASSERT_TRUE(WaitForText(install.logFile(), "Unknown Signal received.", kBound));
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(CountLines(install.logFile(), "Before UpdateClientCoreCleanUp()."), 0);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0);
    // The unknown signal's line is at error level.
    EXPECT_NE(uctest::ReadFile(install.logFile()).find("0\tvaucsrvc\tucsrvc\tSigTermHandler\t"),
              std::string::npos);
    // Entry, the unknown signal and exit for SIGINT; entry, two lines and exit for SIGTERM.
    EXPECT_EQ(CountLines(install.logFile(), "SigTermHandler\t"), 7);
}

// The logger stand-in holds the daemon inside its set-up, before the service core starts
// and long before main waits; SIGTERMs sent then are kept, and count as one.
class DaemonSigtermDuringStartUp : public ::testing::TestWithParam<int> {};

TEST_P(DaemonSigtermDuringStartUp, IsKeptAndStopsTheDaemonOnce) {
    const int signals = GetParam();
    DaemonInstall install;
    const std::string release = install.scratch() + "/release";
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(Program(install), {"-f"},
                             install.environment({"UC_STANDIN_HOLD_SetConfg=" + release})));
    ASSERT_TRUE(WaitForText(install.callLog(), "SetConfg\t", kBound));
    // One at a time, each noted before the next, so that none merges into another.
    for (int i = 1; i <= signals; ++i) {
        daemon.signal(SIGTERM);
        ASSERT_TRUE(WaitForCount(install.callLog(), "\tSIGTERM received.", i, kBound));
    }
    uctest::WriteFile(release, "");
    EXPECT_EQ(daemon.waitExit(kBound), 0);
    // The log file exists only from the logger's set-up on; the calls show every line.
    EXPECT_EQ(CountLines(install.callLog(), "\tSIGTERM received."), signals);
    EXPECT_EQ(CountLines(install.callLog(), kStarted), 1);
    EXPECT_EQ(CountLines(install.callLog(), "\tBefore UpdateClientCoreCleanUp()."), 1);
    EXPECT_EQ(CountLines(install.callLog(), "\tExit successfully."), signals + 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonSigtermDuringStartUp, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("One") : std::string("Two");
                         });

// A crypto policy that refuses the passphrase derivation: the daemon says why, logs the
// failure once it has a log, and the service refuses its subscription as it refuses any
// wrong passphrase; the daemon still stops cleanly.
TEST(DaemonPassphrase, RefusedDerivationIsLoggedAndTheSubscriptionFails) {
    DaemonInstall install;
    const std::string output = install.scratch() + "/daemon.out";
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(
        Program(install), {"-f"},
        install.environment({"OPENSSL_CONF=" + uctest::WriteRefusingCryptoConfig(install.scratch()),
                             "UC_STANDIN_PASSPHRASE=" + uctest::PythonPassphrase()}),
        -1, -1, output));
    ASSERT_TRUE(WaitForText(install.logFile(), "Failed to subscribe for communication", kBound))
        << uctest::ReadFile(install.logFile());
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0);
    EXPECT_EQ(CountLines(install.logFile(), "GenerateNEBPassphrase failed. Error: 1"), 1);
    EXPECT_EQ(CountLines(install.logFile(), "Communication subscribed"), 0);
    EXPECT_NE(uctest::ReadFile(output).find("Passphrase derivation refused by the crypto library"),
              std::string::npos)
        << uctest::ReadFile(output);
}

TEST(DaemonDetached, RunsInItsOwnSessionOnRootAndNullAndStopsOnSigterm) {
    DaemonInstall install;
    uctest::BecomeSubreaper();
    DaemonProcess parent;
    ASSERT_TRUE(parent.start(Program(install), {}, install.environment()));
    EXPECT_EQ(parent.waitExit(kBound), 0);
    DaemonProcess daemon;
    daemon.adopt(uctest::FindChildRunning(Program(install), kBound));
    ASSERT_GT(daemon.pid(), 0);
    ASSERT_TRUE(WaitForText(install.logFile(), kStarted, kBound));
    const std::string proc = "/proc/" + std::to_string(daemon.pid());
    EXPECT_EQ(getsid(daemon.pid()), daemon.pid());
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/");
    for (const char* fd : {"/fd/0", "/fd/1", "/fd/2"})
        EXPECT_EQ(std::filesystem::read_symlink(proc + fd), "/dev/null") << fd;
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0);
    EXPECT_TRUE(MainEndedCleanly(install.logFile()));
}

TEST(DaemonNotRoot, EndsWith255AndWritesNothing) {
    for (const bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detaching" : "foreground");
        DaemonInstall install;
        uctest::BecomeSubreaper();
        const std::string before = Listing(install.scratch());
        DaemonProcess daemon;
        const std::vector<std::string> args = detach ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"-f"};
        ASSERT_TRUE(daemon.start(Program(install), args, install.environment(), kNobody, kNobody));
        if (detach) {
            // The parent ends at once with 0; the detached child, adopted by this process,
            // ends with 255.
            EXPECT_EQ(daemon.waitExit(kBound), 0);
            EXPECT_EQ(uctest::ReapAdoptedChild(kBound), 255);
        } else {
            EXPECT_EQ(daemon.waitExit(kBound), 255);
        }
        EXPECT_EQ(Listing(install.scratch()), before);
        EXPECT_FALSE(uctest::Exists(install.callLog()));
    }
}

}  // namespace
