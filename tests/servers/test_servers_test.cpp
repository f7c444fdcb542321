// The test servers checked with curl as an independent client: what the download tests
// rely on (ranges, drops, stalls, logs, TLS trust, proxy authentication) really happens
// on the wire.
#include "tests/servers/test_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using uctest::AccessEntry;
using uctest::ReadFile;


constexpr size_t kFileSize = 100000;

// Deterministic bytes, so a wrong offset shows as different content.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

class ServersTest : public ::testing::Test {
protected:
    void SetUp() override { uctest::WriteFile(m_root / "file.bin", Pattern(kFileSize)); }

    // Runs curl with the arguments, the body going to out.bin; returns curl's exit code.
    int Curl(const std::string& args)
    {
        return uctest::Run("curl -sS --noproxy '*' -o '" + (m_out / "out.bin") + "' " + args +
                   " 2>>'" + (m_out / "curl.err") + "'");
    }
    std::string Out() { return ReadFile(m_out / "out.bin"); }

    uctest::TempDir m_root;
    uctest::TempDir m_out;
};

// Both servers answer a single range with 206 and exactly the asked bytes, and log it.
TEST_F(ServersTest, RangesAreServedAndLoggedByBothServers)
{
    uctest::NginxServer nginx(m_root.path());
    uctest::ScriptedServer scripted(m_root.path());
    struct Case {
        const char* range;
        size_t first, count;
    } cases[] = {{"0-99", 0, 100}, {"16384-", 16384, kFileSize - 16384},
                 {"99999-99999", 99999, 1}};
    const std::string expected = Pattern(kFileSize);
    for (const Case& c : cases) {
        for (int server = 0; server < 2; ++server) {
            SCOPED_TRACE(std::string(c.range) + (server ? " scripted" : " nginx"));
            const std::string url =
                server ? scripted.url("/file.bin") : nginx.url("/file.bin");
            ASSERT_EQ(Curl("-r " + std::string(c.range) + " " + url), 0);
            EXPECT_EQ(Out(), expected.substr(c.first, c.count));
            std::vector<AccessEntry> log = server ? scripted.requests() : nginx.accessLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().method, "GET");
            EXPECT_EQ(log.back().uri, "/file.bin");
            EXPECT_EQ(log.back().range, "bytes=" + std::string(c.range));
            EXPECT_EQ(log.back().status, 206);
            EXPECT_EQ(log.back().bytes, c.count);
        }
    }
    // A range past the end is refused by both.
    EXPECT_EQ(Curl("-f -r 200000- " + nginx.url("/file.bin")), 22);
    EXPECT_EQ(nginx.accessLog().back().status, 416);
    EXPECT_EQ(Curl("-f -r 200000- " + scripted.url("/file.bin")), 22);
    EXPECT_EQ(scripted.requests().back().status, 416);
}

// The cut after K bytes is real: curl sees K bytes and then an orderly close (partial
// file, 18) or a reset (56); a stall holds the connection until curl gives up (28).
TEST_F(ServersTest, ScriptedServerCutsAndStallsTransfers)
{
    struct Case {
        const char* rule;
        int curlCode;
        size_t bytes;
    } cases[] = {
        {R"({"drop_after": 0})", 18, 0},
        {R"({"drop_after": 201})", 18, 201},
        {R"({"drop_after": 16385, "drop": "rst"})", 56, 16385},
        {R"({"stall_after": 150})", 28, 150},
        {R"({"drop_after": 200000})", 0, kFileSize},
    };
    uctest::ScriptedServer server(m_root.path());
    const std::string expected = Pattern(kFileSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        server.setScript(std::string(R"({"/file.bin": )") + c.rule + "}");
        server.clearRequests();
        EXPECT_EQ(Curl("--max-time 1 " + server.url("/file.bin")), c.curlCode);
        // A reset may throw away bytes still in flight; what arrived is a prefix.
        std::string got = Out();
        if (c.curlCode == 56)
            EXPECT_LE(got.size(), c.bytes);
        else
            EXPECT_EQ(got.size(), c.bytes);
        EXPECT_EQ(got, expected.substr(0, got.size()));
        std::vector<AccessEntry> log = server.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].bytes, c.bytes);
    }
}

// Rules that change what a client learns about the file.
TEST_F(ServersTest, ScriptedServerRulesShapeTheAnswer)
{
    uctest::WriteFile(m_root / "other.bin", "changed");
    const std::string script = R"({
        "/ignore.bin": {"file": "file.bin", "ignore_range": true},
        "/bare.bin": {"file": "file.bin", "accept_ranges": false, "last_modified": false},
        "/changing.bin": [{"file": "file.bin"}, {"file": "other.bin"}],
        "/gone.bin": {"status": 404},
        "/hop1": {"redirect": "/hop2"},
        "/hop2": {"redirect": "/file.bin", "redirect_status": 301}
    })";
    uctest::ScriptedServer server(m_root.path(), script);
    const std::string whole = Pattern(kFileSize);

    // Ranges asked for, ranges advertised, whole file answered with 200.
    ASSERT_EQ(Curl("-D '" + (m_out / "head.txt") + "' -r 10-19 " + server.url("/ignore.bin")), 0);
    EXPECT_EQ(Out(), whole);
    std::string head = ReadFile(m_out / "head.txt");
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(head.find("Accept-Ranges: bytes"), std::string::npos);

    ASSERT_EQ(Curl("-I " + server.url("/bare.bin")), 0);
    head = Out();
    EXPECT_NE(head.find("Content-Length: 100000"), std::string::npos);
    EXPECT_EQ(head.find("Accept-Ranges"), std::string::npos);
    EXPECT_EQ(head.find("Last-Modified"), std::string::npos);

    ASSERT_EQ(Curl(server.url("/changing.bin")), 0);
    EXPECT_EQ(Out(), whole);
    ASSERT_EQ(Curl(server.url("/changing.bin")), 0);
    EXPECT_EQ(Out(), "changed");
    server.setScript(script);  // the same rules again: the sequence starts over
    ASSERT_EQ(Curl(server.url("/changing.bin")), 0);
    EXPECT_EQ(Out(), whole);

    EXPECT_EQ(Curl("-f " + server.url("/gone.bin")), 22);

    ASSERT_EQ(Curl("-L " + server.url("/hop1")), 0);
    EXPECT_EQ(Out(), whole);
    std::vector<AccessEntry> log = server.requests();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3].status, 302);
    EXPECT_EQ(log[log.size() - 2].status, 301);
    EXPECT_EQ(log.back().uri, "/file.bin");
}

// A path holding "@" is served and logged as written by both servers, and a scripted
// rule keyed by it applies; the file named by the text after the "@" is another one.
TEST_F(ServersTest, PathHoldingAnAtSignIsServedAsWritten)
{
    uctest::WriteFile(m_root / "p@part.bin", Pattern(kFileSize));
    uctest::WriteFile(m_root / "part.bin", "another file");
    uctest::NginxServer nginx(m_root.path());
    uctest::ScriptedServer scripted(m_root.path(), R"({"/p@part.bin": {"drop_after": 201}})");
    ASSERT_EQ(Curl(nginx.url("/p@part.bin")), 0);
    EXPECT_EQ(Out(), Pattern(kFileSize));
    ASSERT_EQ(nginx.accessLog().size(), 1u);
    EXPECT_EQ(nginx.accessLog()[0].uri, "/p@part.bin");
    EXPECT_EQ(Curl(scripted.url("/p@part.bin")), 18);
    EXPECT_EQ(Out(), Pattern(kFileSize).substr(0, 201));
    ASSERT_EQ(scripted.requests().size(), 1u);
    EXPECT_EQ(scripted.requests()[0].uri, "/p@part.bin");
}

// Without the test CA in the bundle the TLS servers are refused; inside the namespace
// they are trusted, and an https answer may point to plain http.
TEST_F(ServersTest, TestCaIsTrustedOnlyInsideItsNamespace)
{
    if (!uctest::InsideTestCaNamespace()) {
        uctest::TestCa ca;
        uctest::NginxServer nginx(m_root.path(), &ca);
        EXPECT_EQ(Curl(nginx.url("/file.bin")), 60);  // peer certificate not trusted
        EXPECT_TRUE(nginx.accessLog().empty());
        EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(ca), 0);
        return;
    }
    uctest::TestCa ca;
    uctest::NginxServer nginx(m_root.path(), &ca);
    uctest::NginxServer plain(m_root.path());
    uctest::ScriptedServer scripted(m_root.path(),
                                    R"({"/down": {"redirect": ")" + plain.url("/file.bin") +
                                        R"("}})",
                                    &ca);
    ASSERT_EQ(Curl(nginx.url("/file.bin")), 0);
    EXPECT_EQ(Out(), Pattern(kFileSize));
    ASSERT_EQ(Curl("-r 5-9 " + scripted.url("/file.bin")), 0);
    EXPECT_EQ(Out(), Pattern(kFileSize).substr(5, 5));
    ASSERT_EQ(Curl("-L " + scripted.url("/down")), 0);
    EXPECT_EQ(plain.accessLog().size(), 1u);
}

TEST_F(ServersTest, ProxyNeedsItsCredentials)
{
    uctest::NginxServer nginx(m_root.path());
    uctest::Proxy proxy("alice", "Pr0xy.secret");
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(uctest::Run("curl -sS -f -o /dev/null -x " + proxyUrl + " " + nginx.url("/file.bin") +
                  " 2>/dev/null"),
              22);  // 407
    ASSERT_EQ(uctest::Run("curl -sS -f -o '" + (m_out / "out.bin") + "' -x " + proxyUrl +
                  " -U alice:Pr0xy.secret " + nginx.url("/file.bin")),
              0);
    EXPECT_EQ(Out(), Pattern(kFileSize));
    std::vector<std::string> lines = proxy.requestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "GET " + nginx.url("/file.bin") + " HTTP/1.1");
    EXPECT_EQ(nginx.accessLog().size(), 1u);
}

TEST_F(ServersTest, ClosedPortRefusesConnections)
{
    uctest::ClosedPort closed;
    EXPECT_EQ(Curl(closed.url("/file.bin")), 7);
}

// In a network of its own a test's ports are its own: a port a server of the machine holds
// is free there, and that server is out of reach.
TEST_F(ServersTest, OwnNetworkHasPortsOfItsOwn)
{
    const char kTaken[] = "UC_TEST_TAKEN_PORT";
    if (!uctest::InsideTestCaNamespace()) {
        uctest::ScriptedServer machine(m_root.path());
        uctest::ScopedEnv env;
        env.Set(kTaken, std::to_string(machine.port()));
        uctest::TestCa ca;
        EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(ca, uctest::Network::Own), 0);
        EXPECT_TRUE(machine.requests().empty());
        return;
    }
    const char* taken = std::getenv(kTaken);
    ASSERT_NE(taken, nullptr);
    const std::string url = "http://127.0.0.1:" + std::string(taken) + "/file.bin";
    EXPECT_EQ(Curl(url), 7);  // refused
    uctest::ClosedPort own(static_cast<unsigned short>(std::stoi(taken)));
    uctest::NginxServer nginx(m_root.path());
    ASSERT_EQ(Curl(nginx.url("/file.bin")), 0);
    EXPECT_EQ(Out(), Pattern(kFileSize));
}

// Neither accepted nor refused: only the client's connect time-out ends the wait.
TEST_F(ServersTest, HangingPortLetsAConnectRunIntoItsTimeOut)
{
    uctest::HangingPort hanging;
    EXPECT_EQ(Curl("--connect-timeout 1 " + hanging.url("/file.bin")), 28);
}

}  // namespace
