// The whole system as its users run it, from its install: daemon, interface library,
// service core, engine, download library and plug-ins, with the stand-ins of the agent
// infrastructure, the agent program and the archive library, against real servers on
// 127.0.0.1.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/servers/test_servers.h"
#include "tests/system/system_harness.h"

namespace {

using uctest::DaemonProcess;
using uctest::SystemRun;

constexpr int kBound = 120;  // seconds any awaited step may take at most

const char kProxyUser[] = "ucproxy";
const char kProxyPassword[] = "Prx-7q2.Zk9w";
const char kOptions[] =
    "{\"inetmode\": true, \"urllist\": [\"%URL%\"], \"downloadresume\": true}";

std::string OptionsFor(const std::string& url) {
    std::string options = kOptions;
    options.replace(options.find("%URL%"), 5, url);
    return options;
}

// An update over HTTP through an authenticating proxy whose details come from the
// communication service, with the service insisting on the derived passphrase.
TEST(WholeSystem, UpdatesThroughTheProxyNotifiesRestartsAndKeepsSecretsOutOfLogs) {
    SystemRun run;
    run.BuildUpdate();
    uctest::NginxServer server(run.source());
    uctest::Proxy proxy(kProxyUser, kProxyPassword);
    const std::string options = OptionsFor(server.url("/"));
    run.WriteOptions(options);
    const std::string passphrase = uctest::PythonPassphrase();
    ASSERT_EQ(passphrase.size(), 44u);
    const std::string proxyDetails = "{\"host\": \"127.0.0.1\", \"port\": " +
                                     std::to_string(proxy.port()) + ", \"username\": \"" +
                                     kProxyUser + "\", \"password\": \"" + kProxyPassword + "\"}";

    DaemonProcess daemon;
    ASSERT_TRUE(run.StartDaemon(daemon, {"UC_STANDIN_PASSPHRASE=" + passphrase,
                                         "UC_STANDIN_COMMAND_1003=" + proxyDetails}));
    ASSERT_TRUE(run.WaitForCycles(1, kBound)) << run.Diagnostics();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0) << run.Diagnostics();

    EXPECT_EQ(run.InstallDifferences(), "") << run.Diagnostics();
    const std::string calls = uctest::ReadFile(run.callLog());
    EXPECT_NE(calls.find("RPCProcessCommand\t1004\t"), std::string::npos);
    EXPECT_NE(uctest::ReadFile(run.agentRecord()).find("args\t-service\trestartVAUC\tend"),
              std::string::npos);
    // The service accepted the passphrase: the subscription held.
    EXPECT_GE(uctest::CountLines(run.log(), "Communication subscribed"), 1);
    // Every file came through the proxy.
    bool definitionThroughProxy = false;
    for (const std::string& line : proxy.requestLines())
        definitionThroughProxy |= line.find("/daily/def/0000001a/upd_sys.dat") != std::string::npos;
    EXPECT_TRUE(definitionThroughProxy) << proxy.log();

    for (const std::string& secret : {passphrase, std::string(kProxyPassword), options,
                                      proxyDetails})
        EXPECT_EQ(run.LogsHolding(secret), "") << secret;
    for (const std::string& key : uctest::BuildSecrets())
        EXPECT_EQ(run.LogsHolding(key), "") << "a key of the build";
}

// The daemon killed in the middle of a definition download: started again, its first
// cycle installs the update completely.
TEST(WholeSystem, KilledDuringADownloadInstallsTheUpdateOnTheNextStart) {
    SystemRun run;
    run.BuildUpdate();
    uctest::ScriptedServer server(
        run.source(), "{\"/daily/def/0000001a/upd_sys.dat\": {\"stall_after\": 100000}}");
    run.WriteOptions(OptionsFor(server.url("/")));
    {
        DaemonProcess daemon;
        ASSERT_TRUE(run.StartDaemon(daemon));
        // The partial copy holds the bytes sent before the stall.
        const std::string downtemp = run.install() + "/downtemp";
        bool partial = false;
        for (int i = 0; i < kBound * 50 && !partial; ++i) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(downtemp, error))
                partial |= entry.is_regular_file() && entry.file_size() >= 100000;
            if (!partial) usleep(20000);
        }
        ASSERT_TRUE(partial) << run.Diagnostics() << uctest::ReadFile(run.install() + "/uclogs/inetfetch.log");
        daemon.signal(SIGKILL);
        EXPECT_EQ(daemon.waitExit(kBound), -2) << run.Diagnostics();
    }
    EXPECT_EQ(run.CyclesEnded(), 0) << run.Diagnostics();
    server.setScript("{}");
    DaemonProcess daemon;
    ASSERT_TRUE(run.StartDaemon(daemon));
    ASSERT_TRUE(run.WaitForCycles(1, kBound)) << run.Diagnostics();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0) << run.Diagnostics();
    EXPECT_EQ(run.InstallDifferences(), "") << run.Diagnostics();
    EXPECT_NE(uctest::ReadFile(run.callLog()).find("RPCProcessCommand\t1004\t"), std::string::npos)
        << run.Diagnostics();
}

}  // namespace
