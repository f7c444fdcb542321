// The factory pair, the operation frame (code pointer, argument checks, log lines), the
// library-wide settings and the connection context an open records.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "inetfetch/connection.h"
#include "inetfetch/inetfetch.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using inettest::LibraryOnFolder;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FactoryTest, NullCodePointerFailsButSetsTheDefaultLogFile)
{
    ASSERT_STREQ(g_szLogFilePath, "");
    INetFetch* fetch = nullptr;
    EXPECT_FALSE(InitINetFetchInstance(&fetch, nullptr));
    EXPECT_EQ(fetch, nullptr);
    EXPECT_STREQ(g_szLogFilePath, "./logs/inetfetch.log");
}

TEST(FactoryTest, NullOutPointerCreatesNothing)
{
    unsigned code = 77;
    EXPECT_FALSE(InitINetFetchInstance(nullptr, &code));
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
}

TEST(FactoryTest, DeinitNeedsItsCodePointerAndAnObject)
{
    INetFetch* fetch = nullptr;
    unsigned code = 77;
    ASSERT_TRUE(InitINetFetchInstance(&fetch, &code));
    EXPECT_EQ(code, 0u);
    DeinitINetFetchInstance(fetch, nullptr);  // nothing happens: the object lives on
    EXPECT_EQ(fetch->InternetGetLastError(), 0);
    DeinitINetFetchInstance(nullptr, &code);
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
    DeinitINetFetchInstance(fetch, &code);
    EXPECT_EQ(code, 0u);
}

TEST(FactoryTest, ObjectsShareTheLibraryWideSettings)
{
    uctest::TempDir dir;
    INetFetch* first = nullptr;
    INetFetch* second = nullptr;
    unsigned code = 0;
    ASSERT_TRUE(InitINetFetchInstance(&first, &code));
    ASSERT_TRUE(InitINetFetchInstance(&second, &code));
    ASSERT_TRUE(first->SetLogPath((dir.path() + "/").c_str(), &code));
    ASSERT_TRUE(first->SetProductPath((dir.path() + "/").c_str(), &code));
    EXPECT_EQ(std::string(g_szProductPath), dir.path() + "/");
    // A line of the second object lands in the file the first one set.
    EXPECT_FALSE(second->GetFileSize(nullptr, nullptr, &code));
    EXPECT_TRUE(Contains(uctest::ReadFile(dir / "inetfetch.log"), "GetFileSize Invalid param."));
    g_lInetError = 404;
    EXPECT_EQ(first->InternetGetLastError(), 404);
    EXPECT_EQ(second->InternetGetLastError(), 404);
    DeinitINetFetchInstance(first, &code);
    DeinitINetFetchInstance(second, &code);
}

TEST(SettingsTest, LogPathIsTheFolderFollowedByTheFileName)
{
    LibraryOnFolder library;
    unsigned code = 0;
    ASSERT_TRUE(library->SetLogPath("/opt/x/logs/", &code));
    EXPECT_STREQ(g_szLogFilePath, "/opt/x/logs/inetfetch.log");
    ASSERT_TRUE(library->SetLogPath("/opt/x/logs", &code));
    EXPECT_STREQ(g_szLogFilePath, "/opt/x/logsinetfetch.log");
    EXPECT_FALSE(library->SetLogPath(nullptr, &code));
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
    EXPECT_FALSE(library->SetProductPath(nullptr, &code));
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
    // A folder too long for the field is refused, not cut.
    EXPECT_FALSE(library->SetLogPath(std::string(300, 'a').c_str(), &code));
    EXPECT_STREQ(g_szLogFilePath, "/opt/x/logsinetfetch.log");
}

// Every operation with a code pointer, called with none and with its required arguments missing.
struct Operation {
    const char* name;
    bool logged;
    std::function<bool(INetFetch*, unsigned*)> withNulls;
};

std::vector<Operation> Operations()
{
    return {
        {"SetLogPath", false, [](INetFetch* f, unsigned* c) { return f->SetLogPath(nullptr, c); }},
        {"SetProductPath", false, [](INetFetch* f, unsigned* c) { return f->SetProductPath(nullptr, c); }},
        {"OpenInternetConnection", true,
         [](INetFetch* f, unsigned* c) {
             return f->OpenInternetConnection("", false, false, nullptr, 0, nullptr, nullptr, false,
                                              0, 0, 0, nullptr, c);
         }},
        {"CloseInternetConnection", true, [](INetFetch* f, unsigned* c) { return f->CloseInternetConnection(nullptr, c); }},
        {"OpenInternetFile", true,
         [](INetFetch* f, unsigned* c) {
             return f->OpenInternetFile(nullptr, nullptr, false, nullptr, nullptr, false, nullptr, c);
         }},
        {"CloseInternetFile", true, [](INetFetch* f, unsigned* c) { return f->CloseInternetFile(nullptr, c); }},
        {"ReadInternetFile", true,
         [](INetFetch* f, unsigned* c) { return f->ReadInternetFile(nullptr, nullptr, 0, nullptr, c); }},
        {"GetFileSize", true, [](INetFetch* f, unsigned* c) { return f->GetFileSize(nullptr, nullptr, c); }},
        {"GetFileTime", true, [](INetFetch* f, unsigned* c) { return f->GetFileTime(nullptr, nullptr, c); }},
        {"DownloadFile", true,
         [](INetFetch* f, unsigned* c) {
             return f->DownloadFile(nullptr, nullptr, false, false, nullptr, 0, nullptr, nullptr, c);
         }},
    };
}

TEST(FrameTest, EveryOperationChecksItsCodePointerAndArguments)
{
    LibraryOnFolder library;
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_FALSE(op.withNulls(library.get(), nullptr));
        unsigned code = 77;
        EXPECT_FALSE(op.withNulls(library.get(), &code));
        EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
        const std::string log = library.log();
        const std::string name = std::string(" ") + op.name + " ";
        EXPECT_EQ(Contains(log, name + "pdwError is NULL.\r\n"), op.logged);
        EXPECT_EQ(Contains(log, name + "Enter.\r\n"), op.logged);
        EXPECT_EQ(Contains(log, name + "Invalid param.\r\n"), op.logged);
    }
}

TEST(FrameTest, LinesCarryTheLibrarysNameAndFunction)
{
    LibraryOnFolder library;
    unsigned code = 0;
    library->CloseInternetFile(nullptr, &code);
    const std::string log = library.log();
    EXPECT_TRUE(Contains(log, "   INETFETCH CloseInternetFile Enter.\r\n")) << log;
}

// What OpenInternetConnection records for the files opened on the connection.
struct ConnectionCase {
    const char* name;
    bool preconfig, proxy;
    const char* server;
    unsigned short port;
    const char* user;
    const char* password;
    bool timeouts;
    unsigned connect, send, receive;
    unsigned code;
    EnumConnectOption option;
    const char* proxyText;
    const char* credentials;
    long connectMs, sendMs, receiveMs;
};

class ConnectionTest : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionTest, RecordsTheOptions)
{
    const ConnectionCase c = GetParam();
    LibraryOnFolder library;
    void* connection = nullptr;
    unsigned code = 77;
    bool ok = library->OpenInternetConnection("http://127.0.0.1:8080/a/b.dat", c.preconfig, c.proxy,
                                              c.server, c.port, c.user, c.password, c.timeouts,
                                              c.connect, c.send, c.receive, &connection, &code);
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(ok, c.code == 0);
    if (!ok)
        return;
    auto* context = static_cast<tagINETCONNECTION_CONTEXT*>(connection);
    EXPECT_STREQ(context->szHostName, "127.0.0.1");
    EXPECT_STREQ(context->szCompleteURL, "http://127.0.0.1:8080/a/b.dat");
    EXPECT_STREQ(context->szUserAgent, "inetfetch");
    EXPECT_EQ(context->ConnectOption, c.option);
    EXPECT_STREQ(context->szProxyServer, c.proxyText);
    EXPECT_STREQ(context->szProxyCredentials, c.credentials);
    EXPECT_EQ(context->bHasPassword, c.user ? 1 : 0);
    EXPECT_EQ(context->lConnectTimeout, c.connectMs);
    EXPECT_EQ(context->lSendTimeout, c.sendMs);
    EXPECT_EQ(context->lReceiveTimeout, c.receiveMs);
    EXPECT_TRUE(library->CloseInternetConnection(connection, &code));
    if (c.password && c.password[0]) {
        EXPECT_FALSE(Contains(library.log(), c.password));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ConnectionTest,
    ::testing::Values(
        ConnectionCase{"Direct", false, false, nullptr, 0, nullptr, nullptr, false, 5, 6, 7, 0,
                       CONNECT_OPTION_DIRECT, "", "", 0, 0, 0},
        ConnectionCase{"Preconfig", true, false, nullptr, 0, nullptr, nullptr, true, 0, 0, 0, 0,
                       CONNECT_OPTION_PRECONFIG, "", "", 120000, 120000, 120000},
        ConnectionCase{"TimeoutsGiven", false, false, nullptr, 0, nullptr, nullptr, true, 5, 0, 7, 0,
                       CONNECT_OPTION_DIRECT, "", "", 5, 120000, 7},
        ConnectionCase{"ProxyWithPort", false, true, "proxy.lan", 3128, "user", "s3cretPw", false, 0, 0, 0, 0,
                       CONNECT_OPTION_USE_PROXY, "proxy.lan:3128", "user:s3cretPw", 0, 0, 0},
        ConnectionCase{"ProxyPortZero", false, true, "proxy.lan", 0, nullptr, nullptr, false, 0, 0, 0, 0,
                       CONNECT_OPTION_USE_PROXY, "proxy.lan", "", 0, 0, 0},
        ConnectionCase{"ProxyWithoutServer", false, true, "", 3128, nullptr, nullptr, false, 0, 0, 0,
                       INET_ERR_INVALID_PARAM, CONNECT_OPTION_DIRECT, "", "", 0, 0, 0},
        ConnectionCase{"UserWithoutPassword", false, true, "proxy.lan", 3128, "user", nullptr, false, 0, 0, 0,
                       INET_ERR_INVALID_PARAM, CONNECT_OPTION_DIRECT, "", "", 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionTest, UrlThatCannotBeSplitIsCode3)
{
    LibraryOnFolder library;
    void* connection = nullptr;
    unsigned code = 0;
    for (const char* url : {"http://host", "ftp//host/a"}) {
        EXPECT_FALSE(library->OpenInternetConnection(url, false, false, nullptr, 0, nullptr, nullptr,
                                                     false, 0, 0, 0, &connection, &code));
        EXPECT_EQ(code, INET_ERR_DISSECT_URL) << url;
    }
}

}  // namespace
