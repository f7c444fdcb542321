// Whole update cycles of the service core in a scratch product folder, with the real engine,
// download and interface libraries, the agent-infrastructure and archive stand-ins, and an
// update source served by nginx on 127.0.0.1 or read from a local folder: the first cycle runs
// at start-up, installs the update, notifies, runs the after-update plug-in and restarts the
// agent; the next cycle finds the product up to date; a password in the update URL is in no
// log. Then the restart types, started from a folder whose path would mean something to a
// shell.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/servers/test_servers.h"
#include "tests/service/service_tree.h"
#include "tests/support/test_secrets.h"

namespace {

using uctest::ReadFile;

const char kAgentStartedClean[] =
    "args\t-service\trestartVAUC\tend\tblocked=0\tignored=0\t"
    "streams=/dev/null,/dev/null,/dev/null\tinherited=0\tumask=0022\n";

enum class Source { Http, Local };

class ServiceCycle : public ::testing::TestWithParam<Source> {};

TEST_P(ServiceCycle, FirstCycleInstallsNotifiesAndRestartsTheAgentNextFindsNothing)
{
    uctest::TempDir tmp;
    svc::UpdateTree tree(tmp.path(), tmp / "product");
    tree.Build(svc::UpdateTree::Standard(std::string(UC_PRODUCT_DIR) + "/pstupfix.so"));
    const svc::Snapshot before = svc::Take(tree.product);

    std::unique_ptr<uctest::NginxServer> server;
    if (GetParam() == Source::Http) {
        server.reset(new uctest::NginxServer(tree.source));
        // With a user name and password, as an operator may write them; the server asks for none.
        std::string url = server->url("/");
        url.insert(url.find("://") + 3, std::string("updater:") + uctest::kSecretUrlPassword + "@");
        svc::WriteOptions(tree.product, "{\"inetmode\": true, \"urllist\": [\"" + url +
                                            "\"], \"downloadresume\": true, \"inettimeout_sec\": 10}");
    } else {
        svc::WriteOptions(tree.product, "{\"inetmode\": false, \"urllist\": [\"" + tree.LocalSource() +
                                            "\"]}");
    }
    svc::Host host(tree.product, tree.records);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();

    // Installed byte for byte, each with the mode its name calls for; no backup, no plug-in
    // file, nothing of the before-update plug-in left in the product folder.
    const svc::Snapshot after = svc::TakeBetweenCycles(host, tree.product);
    for (const svc::UpdateTree::File& file : tree.installed)
        ASSERT_EQ(after.count(file.name) ? after.at(file.name) : "missing", svc::FileEntry(file.mode, file.bytes))
            << file.name << "\n" << host.Log() << ReadFile(tree.product + "/uclogs/updtengine.log");
    EXPECT_EQ(svc::Leftovers(after), "");
    EXPECT_FALSE(after.count(tree.afterPlugin)) << "the after-update plug-in is deleted after its call";
    EXPECT_EQ(host.Notifications(), 1) << host.Calls();
    EXPECT_EQ(host.LogCount("NEB update notification sent"), 1);
    ASSERT_TRUE(svc::WaitUntil([&] { return !host.AgentRuns().empty(); }, 10000)) << host.Log();
    EXPECT_EQ(host.AgentRuns(), kAgentStartedClean);
    EXPECT_EQ(host.RestartCommands(), 0);

    // The next cycle of the scaled build (and any after it) finds the product up to date.
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 2; }, svc::kWaitMs)) << host.Log();
    EXPECT_GE(host.LogCount("Up to date."), 1) << host.Log();
    EXPECT_EQ(svc::Differences(after, svc::TakeBetweenCycles(host, tree.product), svc::kWorkingFolders), "");
    EXPECT_EQ(host.Notifications(), 1);
    EXPECT_EQ(host.AgentRuns(), kAgentStartedClean);

    if (GetParam() == Source::Http) {
        EXPECT_NE(host.Log().find("Callback: Downloading: http://127.0.0.1:"), std::string::npos) << host.Log();
    }
    for (const auto& log : svc::Take(tree.product + "/uclogs"))
        EXPECT_EQ(log.second.find(uctest::kSecretUrlPassword), std::string::npos) << log.first;

    EXPECT_TRUE(host.Stop(10000)) << host.Output();
    EXPECT_EQ(host.ThreadsLeft(), 1) << host.Output();
    EXPECT_NE(before.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Source, ServiceCycle, ::testing::Values(Source::Http, Source::Local),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return info.param == Source::Http ? "Nginx" : "LocalFolder";
                         });

// The local update source, or a URL taken for it, written with a user name and password, and
// a proxy answer with a password typed into the user name: no log of the cycle holds a piece
// of either password, the proxy user is logged as "updater", and a real folder of that name
// still updates the product.
const std::string kUserInfoPassword = uctest::kSecretUserInfoPassword;

struct CredentialCase {
    const char* name;
    const char* inetMode;  // the "inetmode" member of the options, or ""
    bool realFolder;       // the source is the update folder; else a URL with user info
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class ServiceLogs : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(ServiceLogs, HoldNoPieceOfAPasswordInTheSourceOrTheProxyUser)
{
    const CredentialCase& c = GetParam();
    uctest::TempDir tmp;
    svc::UpdateTree tree(tmp.path(), tmp / "product");
    tree.source = tmp / ("u:" + kUserInfoPassword + "@src");
    tree.Build(svc::UpdateTree::Standard(""));
    const std::string source = c.realFolder ? tree.LocalSource()
                                            : "http://updater:" + kUserInfoPassword + "@127.0.0.1:1/defs/";
    svc::WriteOptions(tree.product, std::string("{") + c.inetMode + "\"urllist\": [\"" + source + "\"]}");
    const std::string proxyAnswer = "{\"host\": \"http://proxyuser:" + kUserInfoPassword +
                                    "@127.0.0.1\", \"port\": 3128, \"username\": \"updater:" +
                                    kUserInfoPassword + "\", \"password\": \"" + uctest::kSecretProxyPassword + "\"}";
    svc::Host host(tree.product, tree.records, {"UC_STANDIN_COMMAND_1003=" + proxyAnswer});
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    EXPECT_TRUE(host.Stop(10000)) << host.Output();

    EXPECT_EQ(host.Notifications(), c.realFolder ? 1 : 0) << host.Log();
    if (c.realFolder) {
        EXPECT_EQ(ReadFile(tree.product + "/engine.bin"), "engine v2");
    }
    EXPECT_NE(host.Log().find("\tm_strProxyUser is:updater\n"), std::string::npos) << host.Log();
    const svc::Snapshot logs = svc::Take(tree.product + "/uclogs");
    EXPECT_TRUE(logs.count("uc.log") && logs.count("updtengine.log"));
    for (const auto& log : logs)
        for (const char* password : {uctest::kSecretUserInfoPassword, uctest::kSecretProxyPassword})
            EXPECT_EQ(uctest::PiecesHeld(log.second, password), "") << log.first;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ServiceLogs,
    ::testing::Values(CredentialCase{"LocalFolderWhosePathHoldsUserInfo", "\"inetmode\": false, ", true},
                      CredentialCase{"UrlWithUserInfoWithInetModeFalse", "\"inetmode\": false, ", false},
                      CredentialCase{"UrlWithUserInfoWithoutInetMode", "", false}),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

// What follows a successful apply, by the restart type the after-update plug-in asked for.
struct RestartCase {
    const char* name;
    const char* plugin;  // plug-in stand-in, or the real after-update plug-in when null
    int agentRuns;
    int restartCommands;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class RestartType : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartType, ActsOnTheTypeFromAFolderAShellWouldMisread)
{
    const RestartCase& c = GetParam();
    uctest::TempDir tmp;
    // Quotes, blanks, ";" and "$(...)": through a shell this path would run "touch".
    const std::string product = tmp / "it's a \"; touch shell-ran; \" $(touch shell-ran2) folder";
    svc::UpdateTree tree(tmp.path(), product);
    tree.Build(svc::UpdateTree::Standard(c.plugin ? std::string(UC_STANDIN_DIR) + "/plugins/" + c.plugin
                                                  : std::string(UC_PRODUCT_DIR) + "/pstupfix.so"));
    svc::WriteOptions(tree.product, "{\"inetmode\": false, \"urllist\": [\"" + tree.LocalSource() + "\"]}");
    svc::Host host(tree.product, tree.records, {"UC_STANDIN_COMMAND_1006={\"restart\": \"ok\"}"});
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    EXPECT_EQ(host.Notifications(), 1) << host.Calls();
    if (c.agentRuns) {
        ASSERT_TRUE(svc::WaitUntil([&] { return !host.AgentRuns().empty(); }, 10000)) << host.Log();
    }
    EXPECT_TRUE(host.Stop(10000)) << host.Output();

    EXPECT_EQ(host.AgentRuns(), c.agentRuns ? kAgentStartedClean : "");
    EXPECT_EQ(host.RestartCommands(), c.restartCommands) << host.Calls();
    if (c.restartCommands) {
        EXPECT_NE(host.Calls().find("RPCProcessCommand\t1006\t{UC restart}"), std::string::npos);
    }
    // The restart answer is taken back like every other.
    EXPECT_EQ(svc::CountLines(host.Calls(), "RPCFreeResponse"), svc::CountLines(host.Calls(), "RPCProcessCommand"));
    // The host runs in the records folder, where a shell would have created the files.
    for (const std::string& where : {tree.records, tmp.path(), tree.product})
        for (const char* name : {"/shell-ran", "/shell-ran2"})
            EXPECT_FALSE(uctest::Exists(where + name)) << where << name;
}

INSTANTIATE_TEST_SUITE_P(
    Types, RestartType,
    ::testing::Values(RestartCase{"AgentByTheShippedPlugin", nullptr, 1, 0},
                      RestartCase{"UpdateClientByCommand", "after_restart2.so", 0, 1},
                      RestartCase{"AnyOtherTypeDoesNothing", "after_restart7.so", 0, 0}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// The restart type is the current apply's own: after an update whose plug-in asked for the
// agent's restart, a later update without an after-update plug-in restarts nothing.
TEST(RestartAcrossCycles, ALaterUpdateThatAsksForNoneRestartsNothing)
{
    uctest::TempDir tmp;
    svc::UpdateTree tree(tmp.path(), tmp / "product");
    tree.Build(svc::UpdateTree::Standard(std::string(UC_PRODUCT_DIR) + "/pstupfix.so"));
    svc::WriteOptions(tree.product, "{\"inetmode\": false, \"urllist\": [\"" + tree.LocalSource() + "\"]}");
    svc::Host host(tree.product, tree.records);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    ASSERT_TRUE(svc::WaitUntil([&] { return !host.AgentRuns().empty(); }, 10000)) << host.Log();

    svc::UpdateTree::Update next = svc::UpdateTree::Standard("");
    next.files = {{"rules.db", "rules v3", 0644}};
    next.day = "2024-02-05";
    tree.RebuildSource(next);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 2; }, svc::kWaitMs)) << host.Log();
    ASSERT_EQ(host.Notifications(), 2) << "the second update was not applied\n" << host.Log();
    EXPECT_FALSE(svc::WaitUntil([&] { return svc::CountLines(host.AgentRuns(), "args") >= 2; }, 3000))
        << host.AgentRuns();
    EXPECT_EQ(host.RestartCommands(), 0);
    EXPECT_TRUE(host.Stop(10000)) << host.Output();
}

}  // namespace
