// Whether a server takes byte ranges: the header request and its callback, against the
// scripted server's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "inetfetch/range_support.h"
#include "inetfetch/transfer.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using namespace inettest;

namespace {

// Fixture with a served 1000-byte file; libcurl is set up before each test and released after it.
class RangeSupportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uctest::WriteFile(root / "f.dat", Content(1000));
        ASSERT_TRUE(InitCurl());
    }
    void TearDown() override { DeinitCurl(); }
    tagCURLFILE_CONTEXT* Open(const std::string& path)
    {
        return CurlOpenFile(server.url(path).c_str(), "inetfetch", CONNECT_OPTION_DIRECT, nullptr,
                            false, nullptr, false, 0, 0, 0);
    }

    LibraryOnFolder library;
    uctest::TempDir root;
    uctest::ScriptedServer server{root.path()};
};

TEST_F(RangeSupportTest, AcceptRangesHeaderSetsTheFlag)
{
    // Each case pairs a script rule for the Accept-Ranges header with the flag expected; "x,
    // BYTES" shows bytes is found in a list regardless of case.
    struct {
        const char* rule;
        uint8_t expected;
    } cases[] = {{R"({"accept_ranges": true})", 1},
                 {R"({"accept_ranges": "none"})", 0},
                 {R"({"accept_ranges": false})", 0},
                 {R"({"accept_ranges": "x, BYTES"})", 1}};
    for (const auto& c : cases) {
        server.setScript(std::string(R"({"/f.dat": )") + c.rule + "}");
        tagCURLFILE_CONTEXT* context = Open("/f.dat");
        ASSERT_NE(context, nullptr);
        // Starts at 7 so a flag left unwritten cannot pass for 0 or 1.
        std::atomic<uint8_t> flag{7};
        // The call succeeds whether or not ranges are taken; the answer is in the flag.
        EXPECT_TRUE(IsServerSupportingRandomAccess(context->hcurlURL, &flag));
        EXPECT_EQ(flag.load(), c.expected) << c.rule;
        CurlCloseFile(context);
    }
    std::atomic<uint8_t> flag{0};
    // Over 1000 bytes long: every byte is reported consumed, as libcurl requires, yet the flag
    // stays 0.
    std::string longLine = "Accept-Ranges: bytes" + std::string(1010, ' ');
    EXPECT_EQ(CheckAcceptRange_Callback(&longLine[0], 1, longLine.size(), &flag), longLine.size());
    EXPECT_EQ(flag.load(), 0);
    // Name and value match regardless of case, with extra spaces after the colon.
    std::string line = "ACCEPT-RANGES:  Bytes\r\n";
    EXPECT_EQ(CheckAcceptRange_Callback(&line[0], 1, line.size(), &flag), line.size());
    EXPECT_EQ(flag.load(), 1);
}

}  // namespace
