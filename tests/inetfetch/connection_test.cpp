// Connections: what an open records for the files opened on it, downloads through an
// authenticating proxy with no secret in any log, and over HTTPS (a trusted server
// works, an untrusted one fails, and https is never left for http).
#include <gtest/gtest.h>

#include <string>

#include "inetfetch/connection.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using namespace inettest;

namespace {

// Plain substring search, used below to look for secrets and URLs in the library's log and
// metadata file.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr char kProxyUser[] = "agent";
// A password distinctive enough that finding it in a log could only mean it was written there.
constexpr char kProxyPassword[] = "Pr0xySecret.42";

// Each test gets its own folder holding f.dat, an nginx server on that folder and a proxy that
// accepts only kProxyUser with kProxyPassword.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = Content(70000);
        uctest::WriteFile(root / "f.dat", content);
    }
    // Declared before server, whose initialiser reads root.path(): members are built in
    // declaration order, so moving this below server would hand it an unbuilt folder.
    uctest::TempDir root;
    uctest::NginxServer server{root.path()};
    uctest::Proxy proxy{kProxyUser, kProxyPassword};
    LibraryOnFolder library;
    std::string content;
};

TEST_F(ProxyTest, DownloadThroughTheProxyWithCredentials)
{
    const std::string url = server.url("/f.dat");
    FetchResult r = Fetch(library.get(), url, true, {"127.0.0.1", proxy.port(), kProxyUser, kProxyPassword});
    ASSERT_TRUE(r.complete) << "code " << r.code;
    EXPECT_TRUE(r.data == content);
    // A request line naming the full URL after GET is the absolute form a client sends to a proxy,
    // so finding it shows the download did not go to the server directly.
    bool proxied = false;
    for (const auto& line : proxy.requestLines())
        proxied = proxied || Contains(line, "GET " + url);
    EXPECT_TRUE(proxied);

    // A resumed download goes through the proxy as well.
    r = Fetch(library.get(), url, true, {"127.0.0.1", proxy.port(), kProxyUser, kProxyPassword});
    EXPECT_TRUE(r.complete);
    // Checked only after both downloads, so neither may have written the password.
    EXPECT_FALSE(Contains(library.log(), kProxyPassword));
}

// With an empty user name no Proxy-Authorization header is sent, whatever the password: empty, a
// real string or null.
TEST(ProxyUserTest, EmptyUserNameSendsNoCredentials)
{
    // The scripted server stands in for a proxy and logs whether credentials came.
    uctest::TempDir root;
    const std::string content = Content(30000);
    uctest::WriteFile(root / "f.dat", content);
    uctest::ScriptedServer proxy{root.path()};
    LibraryOnFolder library;
    // Port 9 is only a name inside the request: the scripted server receives it as the proxy and
    // serves f.dat, so a complete download with the right bytes shows the request went to the
    // proxy.
    const std::string url = "http://127.0.0.1:9/f.dat";
    for (const char* password : {"", "unused", static_cast<const char*>(nullptr)}) {
        FetchResult r = Fetch(library.get(), url, false, {"127.0.0.1", proxy.port(), "", password});
        ASSERT_TRUE(r.complete) << "code " << r.code << ", password " << (password ? password : "null");
        EXPECT_TRUE(r.data == content);
    }
    auto requests = proxy.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        // The proxy sees the whole URL, not just the path.
        EXPECT_EQ(request.uri, url);
        EXPECT_FALSE(request.proxyAuthorization) << request.method;
    }
}

// The proxy refuses the credentials when the file is opened, not when the connection is made:
// connected stays true and opened false.
TEST_F(ProxyTest, WrongPasswordFailsTheOpenAndNoPasswordIsLogged)
{
    FetchResult r = Fetch(library.get(), server.url("/f.dat"), true,
                          {"127.0.0.1", proxy.port(), kProxyUser, "Wr0ngSecret.7"});
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.code, INET_ERR_FILE_OPERATION);
    EXPECT_NE(library->InternetGetLastError(), 0);  // the proxy's refusal
    EXPECT_FALSE(Contains(library.log(), "Wr0ngSecret.7"));
    // The user name may be logged and is, so the missing password is not just a sign of an empty
    // log.
    EXPECT_TRUE(Contains(library.log(), kProxyUser));
}

TEST_F(ProxyTest, UserInfoOfAUrlStaysOutOfTheLogAndTheMetadata)
{
    std::string url = server.url("/f.dat");
    url.insert(url.find("://") + 3, "joe:Url5ecret@");
    FetchResult r = Fetch(library.get(), url, true);
    ASSERT_TRUE(r.complete) << "code " << r.code;
    EXPECT_FALSE(Contains(library.log(), "Url5ecret"));
    EXPECT_FALSE(Contains(uctest::ReadFile(library.downtemp() + "kxmdata.dat"), "Url5ecret"));
    // The log holds the URL exactly as the server gives it, with the user info taken out rather
    // than the whole URL left out.
    EXPECT_TRUE(Contains(library.log(), server.url("/f.dat")));
}

TEST(HttpsTest, UntrustedServerFails)
{
    uctest::TempDir root;
    uctest::WriteFile(root / "f.dat", Content(5000));
    // The CA is made but not trusted in this run, so the handshake is refused.
    uctest::TestCa ca;
    uctest::ScriptedServer server(root.path(), "{}", &ca);
    LibraryOnFolder library;
    FetchResult r = Fetch(library.get(), server.url("/f.dat"), true);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.code, INET_ERR_FILE_OPERATION);
}

TEST(HttpsTest, TrustedServerWorksAndRedirectsStayOnHttps)
{
    // The outer run only reruns this test with the CA trusted and expects the rerun to exit with
    // 0; the checks below run inside that rerun.
    if (!uctest::InsideTestCaNamespace()) {
        uctest::TestCa ca;
        EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(ca), 0);
        return;
    }
    uctest::TestCa ca;
    uctest::TempDir root;
    const std::string content = Content(50000);
    uctest::WriteFile(root / "f.dat", content);
    uctest::ScriptedServer plain(root.path());
    uctest::ScriptedServer secure(root.path(), "{}", &ca);
    // /up.dat redirects within the same HTTPS server and must complete; /down.dat redirects to the
    // plain HTTP server and must fail without that server seeing any request.
    secure.setScript(R"({"/up.dat": {"redirect": "/f.dat"}, "/down.dat": {"redirect": ")" +
                     plain.url("/f.dat") + R"("}})");
    LibraryOnFolder library;

    FetchResult r = Fetch(library.get(), secure.url("/f.dat"), true);
    ASSERT_TRUE(r.complete) << "code " << r.code;
    EXPECT_TRUE(r.data == content);

    r = Fetch(library.get(), secure.url("/up.dat"), true);
    EXPECT_TRUE(r.complete) << "code " << r.code;

    // Only requests made after this point count, so an empty list can only come from the downgrade
    // being refused.
    plain.clearRequests();
    r = Fetch(library.get(), secure.url("/down.dat"), true);
    EXPECT_FALSE(r.opened);
    EXPECT_TRUE(plain.requests().empty()) << "an https download went to http";

    // Trusted, but for another host name only: the host name is checked as well.
    uctest::ScriptedServer otherName(root.path(), "{}", &ca, /*otherName=*/true);
    r = Fetch(library.get(), otherName.url("/f.dat"), true);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.code, INET_ERR_FILE_OPERATION);
}

// What OpenInternetConnection records for the files opened on the connection.
struct ConnectionCase {
    const char* name;
    // The inputs, in the parameter order of OpenInternetConnection.
    bool preconfig, proxy;
    const char* server;
    unsigned short port;
    const char* user;
    const char* password;
    bool timeouts;
    // Kept only when timeouts is true; there a 0 becomes 120000, e.g. TimeoutsGiven passes 5, 0, 7
    // and expects 5, 120000, 7, while Direct passes 5, 6, 7 without timeouts and expects 0, 0, 0.
    unsigned connect, send, receive;
    // The expected results from here on: the code written back and the fields recorded in the
    // connection context.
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
    // A starting value the call must overwrite, so success has to write 0 rather than leave code
    // untouched.
    unsigned code = 77;
    bool ok = library->OpenInternetConnection("http://127.0.0.1:8080/a/b.dat", c.preconfig, c.proxy,
                                              c.server, c.port, c.user, c.password, c.timeouts,
                                              c.connect, c.send, c.receive, &connection, &code);
    EXPECT_EQ(code, c.code);
    // The call succeeds exactly when the expected code is 0; failing cases check only the code.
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
    // Follows whether a user name was given, not whether a password was.
    EXPECT_EQ(context->bHasPassword, c.user ? 1 : 0);
    EXPECT_EQ(context->lConnectTimeout, c.connectMs);
    EXPECT_EQ(context->lSendTimeout, c.sendMs);
    EXPECT_EQ(context->lReceiveTimeout, c.receiveMs);
    EXPECT_TRUE(library->CloseInternetConnection(connection, &code));
    // An empty password would be found in any log, so only real ones are searched for.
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
    // One URL stops at the host name and the other has no "://"; both fail with the URL-splitting
    // code.
    for (const char* url : {"http://host", "ftp//host/a"}) {
        EXPECT_FALSE(library->OpenInternetConnection(url, false, false, nullptr, 0, nullptr, nullptr,
                                                     false, 0, 0, 0, &connection, &code));
        EXPECT_EQ(code, INET_ERR_DISSECT_URL) << url;
    }
}

}  // namespace
