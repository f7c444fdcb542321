// Whole update cycles over HTTP and HTTPS through the shared engine, which loads the
// shared download library from the product folder itself: the product folder ends
// the same, byte for byte, as after the local-folder update of the same content; the
// URL list falls back past a dead or empty server through an authenticating proxy
// whose password no file of the run holds; an interrupted definition download is
// resumed by the next cycle.
#include <ftw.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/http/http_cycle.h"
#include "tests/host/host_driver.h"
#include "tests/servers/test_servers.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_support.h"

namespace {

using uchttp::HttpCycle;
using uchttp::kBigSize;
using uchttp::kFolder;
using uctest::ReadFile;
using uctest::Snapshot;
using uctest::Take;

// Regular files below a folder whose bytes contain the needle.
std::vector<std::string>* g_holders = nullptr;
const std::string* g_needle = nullptr;

int SearchEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_F && ReadFile(path).find(*g_needle) != std::string::npos)
        g_holders->push_back(path);
    return 0;
}

std::vector<std::string> FilesHolding(const std::string& root, const std::string& needle)
{
    std::vector<std::string> holders;
    g_holders = &holders;
    g_needle = &needle;
    nftw(root.c_str(), SearchEntry, 16, FTW_PHYS);
    g_holders = nullptr;
    g_needle = nullptr;
    return holders;
}

std::string Base64(const std::string& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size())
            n |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            n |= static_cast<uint8_t>(in[i + 2]);
        out += table[n >> 18 & 63];
        out += table[n >> 12 & 63];
        out += i + 1 < in.size() ? table[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? table[n & 63] : '=';
    }
    return out;
}

class HttpCycleByType : public HttpCycle, public ::testing::WithParamInterface<int> {};

TEST_P(HttpCycleByType, EndsLikeTheLocalFolderUpdate)
{
    Build(GetParam());
    const Snapshot local = LocalResult();
    ASSERT_TRUE(local.count("big.bin"));

    uctest::NginxServer server(source);
    const uchost::HostOptions o = HttpOptions({server.url("/")});
    const uchost::HostReport r = uchost::RunUpdateCycle(o);
    ASSERT_EQ(r.failedStep, "") << uchost::Describe(r) << Logs(o);
    EXPECT_FALSE(r.upToDate);
    EXPECT_EQ(Differences(local, Take(o.productDir)), "");
    ExpectDownloadTempEmpty(o.productDir);

    // Every file came from below the connection-check folder, and nothing was missing.
    const std::vector<uctest::AccessEntry> requests = server.accessLog();
    ASSERT_FALSE(requests.empty());
    for (const uctest::AccessEntry& e : requests) {
        EXPECT_EQ(e.uri.rfind(std::string("/") + kFolder + "/", 0), 0u) << e.uri;
        EXPECT_TRUE(e.status == 200 || e.status == 206) << e.method << " " << e.uri << " " << e.status;
    }

    // The next cycle over HTTP finds nothing new.
    const uchost::HostReport second = uchost::RunUpdateCycle(o);
    EXPECT_EQ(second.failedStep, "") << uchost::Describe(second);
    EXPECT_TRUE(second.upToDate);
}

INSTANTIATE_TEST_SUITE_P(UpdateTypes, HttpCycleByType, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Type" + std::to_string(info.param);
                         });

TEST_F(HttpCycle, HttpsWithTheTrustedCaEndsLikeTheLocalFolderUpdate)
{
    if (!uctest::InsideTestCaNamespace()) {
        uctest::TestCa ca;
        EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(ca), 0);
        return;
    }
    uctest::TestCa ca;
    Build(2);
    const Snapshot local = LocalResult();
    uctest::NginxServer server(source, &ca);
    const uchost::HostOptions o = HttpOptions({server.url("/")});
    ASSERT_EQ(o.urls[0].rfind("https://", 0), 0u);
    const uchost::HostReport r = uchost::RunUpdateCycle(o);
    ASSERT_EQ(r.failedStep, "") << uchost::Describe(r) << Logs(o);
    EXPECT_EQ(Differences(local, Take(o.productDir)), "");
    ExpectDownloadTempEmpty(o.productDir);
    EXPECT_FALSE(server.accessLog().empty());
}

TEST_F(HttpCycle, HttpsWithAnUntrustedCertificateFailsTheCheckAndChangesNothing)
{
    uctest::TestCa ca;  // not trusted here: the system CA bundle stays in place
    Build(2);
    uctest::NginxServer server(source, &ca);
    const uchost::HostOptions o = HttpOptions({server.url("/")});
    const uchost::HostReport r = uchost::RunUpdateCycle(o);
    EXPECT_EQ(r.failedStep, "check") << uchost::Describe(r);
    EXPECT_EQ(r.code, static_cast<uint32_t>(UPDATE_ERR_OPEN_REMOTE_FILE)) << Logs(o);
    EXPECT_TRUE(r.contexts.empty());
    // Only the initialisation's empty working folders are new.
    EXPECT_EQ(Differences(Take(pristine), Take(o.productDir)), "extra: livetemp\nextra: upgrade\n");
    // The handshake failed, so the server answered no request.
    EXPECT_TRUE(server.accessLog().empty());
}

// Fall-back through an authenticating proxy: the first URL of the list fails, the
// second delivers every file of the cycle.
enum class FirstServer { Down, Empty };

struct FallbackCase {
    const char* name;
    FirstServer first;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class HttpFallback : public HttpCycle, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(HttpFallback, ThroughTheProxyTheSecondUrlDeliversAndNoFileHoldsThePassword)
{
    const std::string user = "upd-user";
    const std::string password = "Pr0xy.Secret-73";
    Build(2);
    const Snapshot local = LocalResult();

    uctest::Proxy proxy(user, password);
    uctest::NginxServer server(source);
    uctest::ClosedPort closed;
    uctest::TempDir emptyRoot;
    uctest::NginxServer empty(emptyRoot.path());
    const std::string firstUrl =
        GetParam().first == FirstServer::Down ? closed.url("/") : empty.url("/");
    // The dead server's URL carries credentials of its own, which no log may show either.
    const std::string urlPassword = "Url.Secret-19";
    std::string firstListed = firstUrl;
    if (GetParam().first == FirstServer::Down)
        firstListed.insert(firstListed.find("//") + 2, "upd:" + urlPassword + "@");

    uchost::HostOptions o = HttpOptions({firstListed, server.url("/")});
    o.proxyServer = "127.0.0.1";
    o.proxyPort = proxy.port();
    o.proxyUser = user;
    o.proxyPassword = password;
    const uchost::HostReport r = uchost::RunUpdateCycle(o);
    ASSERT_EQ(r.failedStep, "") << uchost::Describe(r) << Logs(o) << proxy.log();
    EXPECT_EQ(Differences(local, Take(o.productDir)), "");
    ExpectDownloadTempEmpty(o.productDir);

    // Every request went through the proxy; the first URL was tried once, for the
    // master index, and the rest of the cycle stayed with the URL that delivered.
    const std::vector<std::string> lines = proxy.requestLines();
    ASSERT_FALSE(lines.empty()) << proxy.log();
    const std::string firstMaster = firstUrl + kFolder + "/master.bin";
    EXPECT_NE(lines[0].find(firstMaster), std::string::npos) << lines[0];
    size_t toFirst = 0, toSecond = 0;
    for (const std::string& line : lines) {
        if (line.find(firstUrl) != std::string::npos)
            ++toFirst;
        else if (line.find(server.url("/")) != std::string::npos)
            ++toSecond;
        else
            ADD_FAILURE() << "unexpected request: " << line;
    }
    EXPECT_GE(toFirst, 1u);
    for (size_t i = toFirst; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find(firstUrl), std::string::npos) << lines[i];
    EXPECT_EQ(toSecond, server.accessLog().size());
    if (GetParam().first == FirstServer::Empty) {
        for (const uctest::AccessEntry& e : empty.accessLog())
            EXPECT_EQ(e.status, 404) << e.uri;
    }

    // The run wrote the logs, the product folder and the download temp: none holds
    // the password, plainly or in the encoded credentials.
    ASSERT_NE(ReadFile(o.logDir + "/updtengine.log").find("ProxyPassword Present"), std::string::npos);
    ASSERT_NE(ReadFile(o.logDir + "/inetfetch.log").find("Proxy Server: (127.0.0.1"),
              std::string::npos);
    for (const std::string& secret :
         {password, Base64(user + ":" + password), urlPassword, Base64("upd:" + urlPassword)}) {
        EXPECT_EQ(FilesHolding(tmp.path(), secret), std::vector<std::string>{}) << secret;
    }
}

INSTANTIATE_TEST_SUITE_P(FirstUrl, HttpFallback,
                         ::testing::Values(FallbackCase{"ServerDown", FirstServer::Down},
                                           FallbackCase{"AnswersNotFound", FirstServer::Empty}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                             return std::string(info.param.name);
                         });

// A definition download cut by the server ends the first cycle; the second cycle
// fetches only the bytes that were missing and ends like the local-folder update.
TEST_F(HttpCycle, DefinitionDownloadCutInOneCycleIsResumedByTheNext)
{
    Build(2);
    const Snapshot local = LocalResult();
    const std::string defPath = DefPath("upd_a.dat");
    const std::string defBytes = ReadFile(source + defPath);
    ASSERT_GT(defBytes.size(), kBigSize);
    const uint64_t cut = 40000;

    uctest::ScriptedServer server(source, "{\"" + defPath + "\": {\"drop_after\": " +
                                              std::to_string(cut) + "}}");
    uchost::HostOptions o = HttpOptions({server.url("/")});
    o.resume = true;
    const uchost::HostReport first = uchost::RunUpdateCycle(o);
    ASSERT_EQ(first.failedStep, "fetch") << uchost::Describe(first) << Logs(o);
    EXPECT_EQ(first.code, static_cast<uint32_t>(UPDATE_ERR_READ_REMOTE_FILE)) << Logs(o);
    uint64_t sentFirst = 0;
    for (const uctest::AccessEntry& e : server.requests())
        if (e.uri == defPath && e.method == "GET")
            sentFirst += e.bytes;
    EXPECT_EQ(sentFirst, cut);

    ExpectNextCycleResumes(server, o, local, defPath, cut);
}

// A stop asked for while the definition download waits on a server that stalls (for 30 s,
// with a transfer time-out of ten minutes) ends the cycle at once with 1001; the bytes
// already held stay, and the next cycle continues from them.
TEST_F(HttpCycle, StopWhileTheServerStallsEndsTheCycleAtOnceAndTheNextResumes)
{
    Build(2);
    const Snapshot local = LocalResult();
    const std::string defPath = DefPath("upd_a.dat");
    const uint64_t cut = 40000;
    uctest::ScriptedServer server(source, "{\"" + defPath + "\": {\"stall_after\": " +
                                              std::to_string(cut) + ", \"stall_seconds\": 30}}");
    uchost::HostOptions o = HttpOptions({server.url("/")});
    o.resume = true;
    o.transferTimeoutMs = 600000;
    std::mutex lock;
    IKXUpdtengine* current = nullptr;
    o.engineLifetime = [&](IKXUpdtengine* engine) {
        std::lock_guard<std::mutex> guard(lock);
        current = engine;
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point stoppedAt{};
    std::thread stopper([&] {
        // Once the held bytes are on disk the transfer waits for the rest: then stop.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!HoldsPartialCopyOf(o.productDir + "/downtemp", cut) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> guard(lock);
        if (current) {
            stoppedAt = Clock::now();
            current->NotifyStopUpdate();
        }
    });
    const uchost::HostReport first = uchost::RunUpdateCycle(o);
    const Clock::time_point returnedAt = Clock::now();
    stopper.join();
    ASSERT_NE(stoppedAt, Clock::time_point{}) << "the download never stalled" << Logs(o);
    const std::chrono::duration<double> took = returnedAt - stoppedAt;
    RecordProperty("stop_to_return_ms", std::to_string(static_cast<int>(took.count() * 1000)));
    printf("stop to return of the cycle: %.3f s\n", took.count());
    EXPECT_LT(took.count(), 10.0);  // the transfer would have waited 600 s
    EXPECT_EQ(first.failedStep, "fetch") << uchost::Describe(first) << Logs(o);
    EXPECT_EQ(first.code, static_cast<uint32_t>(UPDATE_ERR_STOPPED)) << Logs(o);
    EXPECT_TRUE(HoldsPartialCopyOf(o.productDir + "/downtemp", cut));

    o.transferTimeoutMs = 0;
    o.engineLifetime = nullptr;
    ExpectNextCycleResumes(server, o, local, defPath, cut);
}

}  // namespace
