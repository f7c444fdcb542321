// The streaming transfer against the scripted server: hand-off of chunks, ranges,
// failures with their response code, redirects, and stop requests that end a stalled
// transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "inetfetch/connection.h"
#include "inetfetch/open_download.h"
#include "inetfetch/transfer.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using namespace inettest;
using Clock = std::chrono::steady_clock;

namespace {

// Far more than the one second a stop may take, far less than the server's stall.
constexpr auto kStopBound = std::chrono::seconds(5);

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = Content(100000);
        uctest::WriteFile(root / "f.dat", content);
        ASSERT_TRUE(InitCurl());
    }
    void TearDown() override { DeinitCurl(); }
    tagCURLFILE_CONTEXT* Open(const std::string& path)
    {
        return CurlOpenFile(server.url(path).c_str(), "inetfetch", CONNECT_OPTION_DIRECT, nullptr,
                            false, nullptr, false, 0, 0, 0);
    }
    // Reads until the end (true) or a failure (false), `want` bytes at a time.
    bool ReadAll(tagCURLFILE_CONTEXT* context, std::string& out, unsigned want = 16384,
                 size_t stopAt = SIZE_MAX)
    {
        std::string buffer(want, '\0');
        while (out.size() < stopAt) {
            unsigned got = 0;
            if (!CurlReadFile(context, &buffer[0], want, &got))
                return false;
            if (got == 0)
                return true;
            EXPECT_LE(got, want);
            out.append(buffer.data(), got);
        }
        return true;
    }

    LibraryOnFolder library;
    uctest::TempDir root;
    uctest::ScriptedServer server{root.path()};
    std::string content;
};

TEST_F(TransferTest, SmallReadsAreServedFromTheChunkAndEndWithZeroBytes)
{
    for (unsigned want : {1000u, 16384u, 70000u}) {
        tagCURLFILE_CONTEXT* context = Open("/f.dat");
        ASSERT_NE(context, nullptr);
        std::string data;
        EXPECT_TRUE(ReadAll(context, data, want)) << want;
        EXPECT_TRUE(data == content) << want;
        // Reading on after the end gives the end again instead of waiting for ever.
        char byte;
        unsigned got = 7;
        EXPECT_TRUE(CurlReadFile(context, &byte, 1, &got));
        EXPECT_EQ(got, 0u);
        CurlCloseFile(context);
    }
}

TEST_F(TransferTest, RangeAsksForStartUpToEndMinusOne)
{
    tagCURLFILE_CONTEXT* context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(CurlSendRangeRequest(context, 0, 0));
    ASSERT_TRUE(CurlSendRangeRequest(context, 0, 100));
    std::string data;
    EXPECT_TRUE(ReadAll(context, data));
    EXPECT_TRUE(data == content.substr(0, 100));
    // A second range replaces the running transfer.
    ASSERT_TRUE(CurlSendRangeRequest(context, 99000, 100000));
    data.clear();
    EXPECT_TRUE(ReadAll(context, data));
    EXPECT_TRUE(data == content.substr(99000));
    CurlCloseFile(context);
    auto gets = Gets(server.requests());
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].range, "bytes=0-99");
    EXPECT_EQ(gets[1].range, "bytes=99000-99999");
}

TEST_F(TransferTest, RangeAnswerThatIsNo206IsRefused)
{
    server.setScript(R"({"/f.dat": {"ignore_range": true}})");
    tagCURLFILE_CONTEXT* context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(CurlSendRangeRequest(context, 500, 100000));
    std::string data;
    EXPECT_FALSE(ReadAll(context, data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(context->RangeRefused);
    // From byte 0 the whole file is what was asked for.
    ASSERT_TRUE(CurlSendRangeRequest(context, 0, 100000));
    EXPECT_TRUE(ReadAll(context, data));
    EXPECT_TRUE(data == content);
    CurlCloseFile(context);
}

TEST_F(TransferTest, DroppedConnectionIsAFailureNotTheEnd)
{
    for (const char* how : {"fin", "rst"}) {
        server.setScript(std::string(R"({"/f.dat": {"drop_after": 30000, "drop": ")") + how + "\"}}");
        tagCURLFILE_CONTEXT* context = Open("/f.dat");
        ASSERT_NE(context, nullptr);
        std::string data;
        EXPECT_FALSE(ReadAll(context, data)) << how;
        EXPECT_LE(data.size(), 30000u);
        CurlCloseFile(context);
    }
}

TEST_F(TransferTest, ErrorStatusFailsTheReadAndIsKept)
{
    server.setScript(R"({"/f.dat": {"status": 404}})");
    tagCURLFILE_CONTEXT* context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    std::string data;
    EXPECT_FALSE(ReadAll(context, data));
    EXPECT_EQ(library->InternetGetLastError(), 404);
    CurlCloseFile(context);
    // A later success leaves the last failure's code in place.
    server.setScript("{}");
    FetchResult ok = Fetch(library.get(), server.url("/f.dat"), false);
    EXPECT_TRUE(ok.complete);
    EXPECT_EQ(library->InternetGetLastError(), 404);
}

// A stop aborts a transfer that still waits for bytes, never one whose body has fully
// arrived: a close right at the known size is no failed transfer (g_lInetError stays).
TEST(StopCheckTest, AbortsOnlyAStoppedTransferWithBytesOutstanding)
{
    struct {
        uint32_t stop;
        curl_off_t total;
        curl_off_t now;
        int expected;
    } cases[] = {
        {0, 100, 50, 0},   // no stop asked for
        {1, 100, 50, 1},   // bytes outstanding
        {1, 100, 100, 0},  // the last byte has arrived
        {1, 0, 0, 1},      // length unknown, nothing yet
        {1, 0, 500, 1},    // length unknown
    };
    for (const auto& c : cases) {
        tagCURLFILE_CONTEXT context;
        context.StopThread = c.stop;
        EXPECT_EQ(StopCheck_Callback(&context, c.total, c.now, 0, 0), c.expected)
            << c.stop << " " << c.total << " " << c.now;
    }
}

TEST_F(TransferTest, FiveRedirectsAreFollowedASixthFails)
{
    std::string script = "{";
    for (int i = 0; i < 6; ++i)
        script += "\"/r" + std::to_string(i) + "\": {\"redirect\": \"/r" + std::to_string(i + 1) + "\"},";
    script += R"("/r6": {"file": "f.dat"}})";
    server.setScript(script);
    for (int first : {1, 0}) {
        tagCURLFILE_CONTEXT* context = Open("/r" + std::to_string(first));
        ASSERT_NE(context, nullptr);
        std::string data;
        EXPECT_EQ(ReadAll(context, data), first == 1) << "from /r" << first;
        CurlCloseFile(context);
    }
}

TEST_F(TransferTest, FileTimeAndSizeQueries)
{
    server.setScript(R"({"/f.dat": [{"last_modified": 1700000000}, {"last_modified": false}, {"content_length": false},
                                    {"content_length": 4294967296}, {"content_length": 4294967295}]})");
    tagCURLFILE_CONTEXT* context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    tagINET_SYSTEMTIME time{};
    CURLcode code = CURLE_OK;
    EXPECT_TRUE(CurlGetFileTime(context->hcurlURL, &time, &code));
    EXPECT_EQ(time.wYear, 2023);
    EXPECT_FALSE(CurlGetFileTime(context->hcurlURL, &time, &code));
    EXPECT_EQ(code, CURLE_OK);
    unsigned size = 0;
    EXPECT_FALSE(CurlGetFileSize(context->hcurlURL, &size));
    // A length past 32 bits is no size either: 2^32 must not read as 0, "unknown".
    EXPECT_FALSE(CurlGetFileSize(context->hcurlURL, &size));
    EXPECT_TRUE(CurlGetFileSize(context->hcurlURL, &size));
    EXPECT_EQ(size, 4294967295u);
    CurlCloseFile(context);

    // Through the interface: no file time is no failure of the open; no length is.
    server.setScript(R"({"/f.dat": {"last_modified": false}})");
    void* connection = nullptr;
    unsigned err = 0;
    std::string url = server.url("/f.dat");
    ASSERT_TRUE(library->OpenInternetConnection(url.c_str(), false, false, nullptr, 0, nullptr,
                                                nullptr, false, 0, 0, 0, &connection, &err));
    void* file = nullptr;
    ASSERT_TRUE(library->OpenInternetFile(connection, url.c_str(), false, nullptr, nullptr, true, &file, &err));
    EXPECT_FALSE(library->GetFileTime(file, &time, &err));
    EXPECT_EQ(err, INET_ERR_FILE_OPERATION);
    EXPECT_TRUE(library->CloseInternetFile(file, &err));
    server.setScript(R"({"/f.dat": {"content_length": false}})");
    EXPECT_FALSE(library->OpenInternetFile(connection, url.c_str(), false, nullptr, nullptr, true, &file, &err));
    EXPECT_EQ(err, INET_ERR_FILE_OPERATION);
    EXPECT_TRUE(library->CloseInternetConnection(connection, &err));
}

TEST_F(TransferTest, CloseEndsAStalledTransferPromptly)
{
    server.setScript(R"({"/f.dat": {"stall_after": 20000}})");
    std::string url = server.url("/f.dat");
    void* connection = nullptr;
    unsigned err = 0;
    ASSERT_TRUE(library->OpenInternetConnection(url.c_str(), false, false, nullptr, 0, nullptr,
                                                nullptr, false, 0, 0, 0, &connection, &err));
    void* file = nullptr;
    ASSERT_TRUE(library->OpenInternetFile(connection, url.c_str(), false, nullptr, nullptr, true, &file, &err));
    std::string buffer(1000, '\0');
    unsigned total = 0;
    while (total < 20000) {
        unsigned got = 0;
        ASSERT_TRUE(library->ReadInternetFile(file, &buffer[0], 1000, &got, &err));
        ASSERT_GT(got, 0u);
        total += got;
    }
    // The worker now waits for bytes that do not come; closing must not wait with it.
    const auto start = Clock::now();
    EXPECT_TRUE(library->CloseInternetFile(file, &err));
    EXPECT_LT(Clock::now() - start, kStopBound);
    EXPECT_TRUE(library->CloseInternetConnection(connection, &err));
}

TEST_F(TransferTest, StopFlagEndsAReadBlockedOnAStall)
{
    server.setScript(R"({"/f.dat": {"stall_after": 20000}})");
    tagCURLFILE_CONTEXT* context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    std::string data;
    std::atomic<size_t> held{0};
    std::atomic<bool> result{true};
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        char buffer[16384];
        unsigned got = 0;
        bool ok;
        while ((ok = CurlReadFile(context, buffer, sizeof(buffer), &got)) && got > 0) {
            data.append(buffer, got);
            held = data.size();
        }
        result = ok;
        returned = true;
    });
    // The reader blocks once it has the 20000 bytes and waits for the rest; the stop is
    // asked for only then (a loaded machine may take long to deliver them).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (held.load() < 20000 && !returned.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(held.load(), 20000u);
    EXPECT_FALSE(returned.load());
    const auto start = Clock::now();
    context->StopThread = 1;
    while (!returned.load() && Clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(Clock::now() - start, kStopBound);
    reader.join();
    EXPECT_FALSE(result.load());
    EXPECT_TRUE(data == content.substr(0, 20000));
    CurlCloseFile(context);
}

// The library-wide stop that the engine passes on: it reaches a read blocked inside the
// interface, keeps the bytes held for the next open, and ends the header requests of an
// open too, until it is taken back.
TEST_F(TransferTest, StopOfAllTransfersEndsABlockedReadAndTheCopyStaysResumable)
{
    server.setScript(R"({"/f.dat": {"stall_after": 20000, "stall_seconds": 600}})");
    const std::string url = server.url("/f.dat");
    void* connection = nullptr;
    unsigned err = 0;
    // A transfer time-out far longer than any wait of the test.
    ASSERT_TRUE(library->OpenInternetConnection(url.c_str(), false, false, nullptr, 0, nullptr,
                                                nullptr, true, 0, 600000, 600000, &connection, &err));
    void* file = nullptr;
    ASSERT_TRUE(library->OpenInternetFile(connection, url.c_str(), false, nullptr, nullptr, true, &file, &err));
    std::atomic<unsigned> held{0};
    std::atomic<bool> returned{false};
    bool result = true;
    unsigned readCode = 0;
    std::thread reader([&] {
        char buffer[16384];
        unsigned got = 0;
        while ((result = library->ReadInternetFile(file, buffer, sizeof(buffer), &got, &readCode)) && got > 0)
            held += got;
        returned = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (held.load() < 20000 && !returned.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(held.load(), 20000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    const auto start = Clock::now();
    StopINetFetchTransfers(true);
    while (!returned.load() && Clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = Clock::now() - start;
    if (!returned.load())  // the stop did not arrive: end the transfer the handle's own way
        static_cast<tagINETFILE_HANDLE*>(file)->pCurlFileContext->StopThread = 1;
    reader.join();
    EXPECT_LT(took, kStopBound);
    EXPECT_FALSE(result);
    EXPECT_EQ(readCode, INET_ERR_FILE_OPERATION);
    EXPECT_TRUE(library->CloseInternetFile(file, &err));

    // While the stop holds, an open fails at once even on a server that stalls its heads.
    server.setScript(R"({"/f.dat": {"stall_headers": true, "stall_seconds": 20}})");
    const auto openStart = Clock::now();
    EXPECT_FALSE(library->OpenInternetFile(connection, url.c_str(), false, nullptr, nullptr, true, &file, &err));
    EXPECT_LT(Clock::now() - openStart, kStopBound);

    StopINetFetchTransfers(false);
    server.setScript("{}");
    server.clearRequests();
    FetchResult next = Fetch(library.get(), url, true);
    ASSERT_TRUE(next.complete) << "code " << next.code;
    EXPECT_TRUE(next.data == content);
    size_t continuations = 0;
    for (const auto& get : Gets(server.requests()))
        continuations += get.range == RangeFrom(20000, content.size()) ? 1 : 0;
    EXPECT_EQ(continuations, 1u);
    EXPECT_TRUE(library->CloseInternetConnection(connection, &err));
}

// The send time-out ends a transfer that makes no progress for that long, never one that
// is still receiving: a file that arrives steadily over about twice the time-out comes
// whole in one try, without resume; a server that stalls mid-body is still given up.
TEST_F(TransferTest, SendTimeOutEndsOnlyATransferThatStopsMoving)
{
    constexpr unsigned kTimeOutMs = 2000;
    struct {
        const char* name;
        const char* rule;
        bool opened;
        bool complete;
        size_t gets;
    } cases[] = {
        // 100000 bytes at 25000 a second: about 4 s.
        {"SteadyOverTwiceTheTimeOut", R"({"bytes_per_second": 25000})", true, true, 1},
        {"StallMidBody", R"({"stall_after": 20000, "stall_seconds": 120})", true, false, 1},
        // The open's header request waits for an answer that never comes.
        {"StallBeforeTheHeaders", R"({"stall_headers": true, "stall_seconds": 120})", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setScript(std::string(R"({"/f.dat": )") + c.rule + "}");
        server.clearRequests();
        const auto start = Clock::now();
        FetchResult r = Fetch(library.get(), server.url("/f.dat"), false, {}, 16384, kTimeOutMs);
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.opened, c.opened) << "code " << r.code;
        EXPECT_EQ(r.complete, c.complete) << "code " << r.code << ", " << r.data.size() << " bytes";
        EXPECT_TRUE(r.data == content.substr(0, r.data.size()));
        // Each took longer than the time-out (or the case shows nothing); a stall ends
        // long before the server would give up (libcurl measures the pace over the last
        // few seconds, so the end may come some seconds after the time-out).
        EXPECT_GT(took, std::chrono::milliseconds(kTimeOutMs));
        EXPECT_LT(took, std::chrono::seconds(40));
        EXPECT_EQ(Gets(server.requests()).size(), c.gets);
    }
}

// A connect that hangs (a host gone silent) ends at the connect time-out, which is given
// in milliseconds; the long send and receive time-outs cannot end it. Past the bound a
// stop of all transfers ends the open, so a fault shows as the time it took.
TEST_F(TransferTest, ConnectTimeOutEndsAConnectThatHangs)
{
    constexpr unsigned kConnectMs = 1000;
    constexpr auto kConnectBound = std::chrono::seconds(20);
    uctest::HangingPort hanging;
    const std::string url = hanging.url("/f.dat");
    void* connection = nullptr;
    unsigned err = 0;
    ASSERT_TRUE(library->OpenInternetConnection(url.c_str(), false, false, nullptr, 0, nullptr,
                                                nullptr, true, kConnectMs, 600000, 600000,
                                                &connection, &err));
    void* file = nullptr;
    bool opened = true;
    const auto start = Clock::now();
    {
        uctest::Watchdog watchdog(kConnectBound, [] { StopINetFetchTransfers(true); });
        opened = library->OpenInternetFile(connection, url.c_str(), false, nullptr, nullptr, false,
                                           &file, &err);
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    StopINetFetchTransfers(false);
    EXPECT_FALSE(opened);
    EXPECT_EQ(err, INET_ERR_FILE_OPERATION);
    EXPECT_GE(tookMs, kConnectMs) << "the connect did not hang";
    EXPECT_LT(tookMs, std::chrono::milliseconds(kConnectBound).count())
        << "a hanging connect held the open for " << tookMs << " ms";
    EXPECT_TRUE(library->CloseInternetConnection(connection, &err));
}

// The send time-out in milliseconds as libcurl's low-speed time in whole seconds: rounded
// up, so any time-out gives at least a second; 0 means no limit at all. libcurl multiplies
// the seconds by 1000 in a long, so they stop at LONG_MAX / 1000: one more, and a stalled
// transfer is given up at once.
TEST(StallSecondsTest, MillisecondsRoundUpToWholeSecondsAndZeroIsNoLimit)
{
    constexpr long kMostSeconds = LONG_MAX / 1000;
    const struct {
        long ms;
        long seconds;
    } cases[] = {
        {0, 0},
        {1, 1},
        {999, 1},
        {1000, 1},
        {1001, 2},
        {1500, 2},
        {kMostSeconds * 1000 - 1, kMostSeconds},
        {kMostSeconds * 1000, kMostSeconds},
        {kMostSeconds * 1000 + 1, kMostSeconds},
        {LONG_MAX, kMostSeconds},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StallSeconds(c.ms), c.seconds) << c.ms << " ms";
}

TEST_F(TransferTest, ClosingBeforeAnyReadAndAfterAFailureIsClean)
{
    tagCURLFILE_CONTEXT* context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    CurlCloseFile(context);  // no worker was started, none is joined

    server.setScript(R"({"/f.dat": {"status": 500}})");
    context = Open("/f.dat");
    ASSERT_NE(context, nullptr);
    std::string data;
    EXPECT_FALSE(ReadAll(context, data));
    char byte;
    unsigned got = 0;
    EXPECT_FALSE(CurlReadFile(context, &byte, 1, &got));  // fails again, does not hang
    CurlCloseFile(context);
}

}  // namespace
