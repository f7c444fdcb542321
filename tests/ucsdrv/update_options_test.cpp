// The options file and the proxy details: each option key present, missing and of the
// wrong type, damaged and odd files, and the courier's answers; every case gives its result
// and log line and leaves the fields as they should be.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "tests/ucsdrv/options_fixture.h"
#include "ucsdrv/update_options.h"

namespace {

using ucsdrvtest::OptionsJson;

// Short names for the three log levels; a case matches only when the reader's line has exactly
// this level.
constexpr int kError = NEB_LOG_ERROR, kInfo = NEB_LOG_INFO, kTrace = NEB_LOG_TRACE;

// The CUpdateOptions fields a case checks after the read, in the order the brace lists below use:
// inet mode, URL list, resume, time-out switch and time-out in milliseconds.
struct Fields {
    bool inet = false;
    std::list<std::string> urls;
    bool resume = false;
    bool useTimeout = false;
    uint32_t timeoutMs = 0;
};

// How Make lays down ucopt.dat. Tool runs make_ucopt.py on the case's plain text and Missing
// leaves no file. The others write what the tool cannot make: an empty file, a valid file padded
// with NULs and junk past byte 2048, non-base64 text, a FIFO or a folder.
enum class File { Tool, Missing, Empty, ValidThenNulAndJunkPast2048, NotBase64, Fifo, Folder };

// One row of the OptionsFile table: the input, whether PopulateUpdtOptionsFrom returns true, one
// reader log line that must be seen with its level, and the fields after the call.
struct OptionsCase {
    const char* name;
    std::string plain;
    std::string flags;
    File file;
    bool ok;
    std::string line;  // a line of the reader that must be logged
    int level;
    Fields fields;
};

// Every option key with a valid value. Read back it gives {true, kUrls, true, true, 30000}, the 30
// seconds stored as milliseconds.
const std::string kAll = OptionsJson(
    "\"inetmode\": true, \"urllist\": [\"http://127.0.0.1:1/a\", \"http://127.0.0.1:1/b\"], "
    "\"downloadresume\": true, \"inettimeout_sec\": 30");
const std::list<std::string> kUrls = {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"};
// Missing timeout still turns the time-out on, with 0 ms.
const Fields kDefaults{false, {}, false, true, 0};

// The URLs differ only in their trailing index, so Big and the expected field list agree entry by
// entry.
std::list<std::string> ManyUrls(int count)
{
    std::list<std::string> urls;
    for (int i = 0; i < count; ++i)
        urls.push_back("http://127.0.0.1:1/long/path/number/" + std::to_string(i));
    return urls;
}

// An options text with `count` URLs: 12 make about 700 letters, 40 over 2048.
std::string Big(int count)
{
    // Joins the URLs into a JSON array body, quoting each one and putting ", " before every entry
    // except the first.
    std::string urls;
    for (const std::string& url : ManyUrls(count))
        urls += (urls.empty() ? "\"" : ", \"") + url + "\"";
    return OptionsJson("\"inetmode\": true, \"urllist\": [" + urls + "]");
}

// Makes gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const OptionsCase& c, std::ostream* out) { *out << c.name; }

// Runs each OptionsCase in its own temporary folder. StandinServices subscribes the logger and
// courier once per suite and clears their calls before each test.
class OptionsFile : public ucsdrvtest::StandinServices, public testing::WithParamInterface<OptionsCase> {
protected:
    void Make(const OptionsCase& c, const std::string& path)
    {
        switch (c.file) {
        case File::Tool:
            ucsdrvtest::WriteOptionsFile(path, c.plain, c.flags);
            break;
        case File::Missing:
            break;
        case File::Empty:
            uctest::WriteFile(path, "");
            break;
        // Pads a valid file with NULs to exactly 2048 bytes, so the junk lies past that size. The
        // case passes only if the read stops at byte 2048 and the NULs end the text.
        case File::ValidThenNulAndJunkPast2048: {
            ucsdrvtest::WriteOptionsFile(path, c.plain);
            std::string text = uctest::ReadFile(path);
            text.resize(2048, '\0');
            uctest::WriteFile(path, text + "junk beyond the limit!!");
            break;
        }
        case File::NotBase64:
            uctest::WriteFile(path, "!!!!");
            break;
        case File::Fifo:  // no writer: a blocking open would wait for ever
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case File::Folder:
            // With the expected line kNotRegular, a folder must be turned away by its file type
            // rather than failing later in open or read.
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        }
    }
    uctest::TempDir m_dir;
};

TEST_P(OptionsFile, ResultLineAndFields)
{
    const OptionsCase& c = GetParam();
    const std::string path = m_dir / "ucopt.dat";
    Make(c, path);
    // Clears the logs again after Make, so the log checked below holds only lines from the read
    // itself.
    standin_reset();
    CUpdateOptions options;
    EXPECT_EQ(options.PopulateUpdtOptionsFrom(path.c_str()), c.ok);
    EXPECT_TRUE(OptionsLogged(c.line, c.level)) << c.line;
    EXPECT_EQ(options.m_bIsModeInet, c.fields.inet);
    EXPECT_EQ(options.m_lstUpdateURLs, c.fields.urls);
    EXPECT_EQ(options.m_bIsResumeOn, c.fields.resume);
    EXPECT_EQ(options.m_bUseInetTimeout, c.fields.useTimeout);
    EXPECT_EQ(options.m_dwInetTimeout, c.fields.timeoutMs);
    // Each log line is searched for any piece of the user-info password, so no case may log a
    // URL's credentials, even in part.
    for (const nebtest::LogLine& line : nebtest::LoggedLines())
        EXPECT_EQ(uctest::PiecesHeld(line.text, uctest::kSecretUserInfoPassword), "") << line.text;
}

// Log lines the reader writes on its failure paths, shared by several cases.
const char* const kException = "Exception occured in reading info";
const char* const kDecrypt = "Decrypting data failed.";
const char* const kParse = "jrReader.parse() failed, Exit.";
const char* const kNotRegular = "tnt info file is not a regular file.";
// All fields at their defaults, for cases that fail before any field is set.
const Fields kUntouched{};
// Without "inetmode", or with it false, the first URL is the local update source.
const std::string kUrlWithUserInfo =
    std::string("http://updater:") + uctest::kSecretUserInfoPassword + "@127.0.0.1:1/defs/";
// The password with a NUL (the JSON escape) where its "/" was: no line may show either piece.
const std::string kNulPassword = uctest::Replaced(uctest::kSecretUserInfoPassword, "/", "\\u0000");
// The NUL sits inside the user-info part, so cutting the string at the NUL would leave a shortened
// URL. The cases instead expect the entry to be dropped and an error logged.
const std::string kUrlWithNul = "http://updater:" + kNulPassword + "@127.0.0.1:1/defs/";
const std::string kUrlListWithNul = "\"urllist\": [\"" + kUrlWithNul + "\", \"/srv/updates/\"]";

// TimeoutWrapsIn32Bits: 5000000 s × 1000 = 5000000000 ms, minus 2^32 (4294967296), gives
// 705032704. A missing inettimeout_sec still turns the time-out on. Fields are stored key by key
// as they are read: UrlListWithAnObject keeps inet true and "a" from before its bad entry.
// UrlListOfMixedValues turns 42, null and true into "42", "" and "true". A URL list that is not an
// array is passed over without failing.
INSTANTIATE_TEST_SUITE_P(Cases, OptionsFile, testing::Values(
    OptionsCase{"AllKeys", kAll, "", File::Tool, true, "m_dwInetTimeout is:30000", kInfo,
                {true, kUrls, true, true, 30000}},
    OptionsCase{"CrLfLineBreaks", Big(12), "--crlf", File::Tool, true, "m_bIsModeInet is:1", kInfo,
                {true, ManyUrls(12), false, true, 0}},
    OptionsCase{"NoKeys", OptionsJson(""), "", File::Tool, true, "m_bIsModeInet is:0", kInfo, kDefaults},
    OptionsCase{"InetModeWrongType", OptionsJson("\"inetmode\": \"yes\", \"downloadresume\": true"), "",
                File::Tool, false, kException, kTrace, kUntouched},
    OptionsCase{"UrlListNotAnArray", OptionsJson("\"urllist\": \"http://127.0.0.1:1/\""), "", File::Tool,
                true, "m_bIsResumeOn is:0", kInfo, kDefaults},
    OptionsCase{"LocalModeUrlWithUserInfo",
                OptionsJson("\"inetmode\": false, \"urllist\": [\"" + kUrlWithUserInfo + "\"]"), "",
                File::Tool, true, "m_bIsModeInet is:0", kInfo, {false, {kUrlWithUserInfo}, false, true, 0}},
    OptionsCase{"NoModeUrlWithUserInfo", OptionsJson("\"urllist\": [\"" + kUrlWithUserInfo + "\"]"), "",
                File::Tool, true, "m_bIsResumeOn is:0", kInfo, {false, {kUrlWithUserInfo}, false, true, 0}},
    OptionsCase{"UrlHoldingANulIsSkipped", OptionsJson("\"inetmode\": true, " + kUrlListWithNul), "",
                File::Tool, true, "urllist entry 0 holds a NUL, skipped.", kError,
                {true, {"/srv/updates/"}, false, true, 0}},
    // The next entry becomes the local source.
    OptionsCase{"LocalModeSourceHoldingANulIsSkipped", OptionsJson("\"inetmode\": false, " + kUrlListWithNul),
                "", File::Tool, true, "urllist entry 0 holds a NUL, skipped.", kError,
                {false, {"/srv/updates/"}, false, true, 0}},
    OptionsCase{"UrlListOfMixedValues", OptionsJson("\"urllist\": [42, null, true, \"u\"]"), "", File::Tool,
                true, "Exit.", kTrace, {false, {"42", "", "true", "u"}, false, true, 0}},
    OptionsCase{"UrlListWithAnObject", OptionsJson("\"inetmode\": true, \"urllist\": [\"a\", {}]"), "",
                File::Tool, false, kException, kTrace, {true, {"a"}, false, false, 0}},
    OptionsCase{"ResumeWrongType", OptionsJson("\"inetmode\": true, \"downloadresume\": [1]"), "", File::Tool,
                false, kException, kTrace, {true, {}, false, false, 0}},
    OptionsCase{"TimeoutMissing", OptionsJson("\"downloadresume\": true"), "", File::Tool, true,
                "m_dwInetTimeout is:0", kInfo, {false, {}, true, true, 0}},
    OptionsCase{"TimeoutWrapsIn32Bits", OptionsJson("\"inettimeout_sec\": 5000000"), "", File::Tool, true,
                "m_dwInetTimeout is:705032704", kInfo, {false, {}, false, true, 705032704u}},
    OptionsCase{"TimeoutWrongType", OptionsJson("\"inettimeout_sec\": \"30\""), "", File::Tool, false,
                kException, kTrace, kUntouched},
    OptionsCase{"TimeoutNegative", OptionsJson("\"inettimeout_sec\": -1"), "", File::Tool, false,
                kException, kTrace, kUntouched},
    OptionsCase{"OnlyTheFirst2048BytesAreRead", kAll, "", File::ValidThenNulAndJunkPast2048, true,
                "m_dwInetTimeout is:30000", kInfo, {true, kUrls, true, true, 30000}},
    OptionsCase{"TextLongerThan2048IsCut", Big(40), "", File::Tool, false, kDecrypt,
                kError, kUntouched},
    OptionsCase{"BadPadding", OptionsJson("\"inetmode\": true, \"x\": 1"), "--no-padding", File::Tool, false,
                kDecrypt, kError, kUntouched},
    OptionsCase{"CipherNotWholeBlocks", kAll, "--cipher-bytes 12", File::Tool, false, kDecrypt, kError,
                kUntouched},
    OptionsCase{"NotBase64", "", "", File::NotBase64, false, kDecrypt, kError, kUntouched},
    OptionsCase{"NotJson", std::string("not json ") + uctest::kSecretOptionsMarker, "", File::Tool, false,
                kParse, kError, kUntouched},
    OptionsCase{"EmptyObject", "{}", "", File::Tool, false, kParse, kError, kUntouched},
    OptionsCase{"ArrayNotObject", std::string("[\"") + uctest::kSecretOptionsMarker + "\"]", "", File::Tool,
                false, kException, kTrace, kUntouched},
    OptionsCase{"NumberNotObject", "42", "", File::Tool, false, kException, kTrace, kUntouched},
    OptionsCase{"NoFile", "", "", File::Missing, false, "Unable to open tnt info file failed (Err = 2).", kError,
                kUntouched},
    OptionsCase{"EmptyFile", "", "", File::Empty, false, "Read tnt info file failed (Err = 0).", kError,
                kUntouched},
    OptionsCase{"FifoIsNotWaitedFor", "", "", File::Fifo, false, kNotRegular, kError, kUntouched},
    OptionsCase{"FolderIsRefused", "", "", File::Folder, false, kNotRegular, kError, kUntouched}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// Fixture for tests that call the reader's helpers directly rather than through a parameter table.
class ReadOptions : public ucsdrvtest::StandinServices {};

TEST_F(ReadOptions, GivesTheDecipheredTextAndRefusesBadArguments)
{
    uctest::TempDir dir;
    const std::string path = dir / "ucopt.dat";
    ucsdrvtest::WriteOptionsFile(path, kAll);
    CUpdateOptions options;
    char out[2048];
    // ReadUCOptions deciphers a whole file into out, and the text must come back byte for byte as
    // kAll.
    ASSERT_TRUE(options.ReadUCOptions(path.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), kAll);
    EXPECT_FALSE(options.ReadUCOptions(nullptr, out, sizeof out));
    EXPECT_FALSE(options.ReadUCOptions(path.c_str(), out, 0));
    EXPECT_TRUE(OptionsLogged("Invalid input to function.", kError));
    // An empty input of length 0 gives false.
    EXPECT_FALSE(options.GetReadableUCOptions("", 0, out, sizeof out));
    // A text that stops at a NUL before its given length.
    std::string text = uctest::ReadFile(path) + std::string("\0AAAA", 5);
    // The full length, tail included, is passed, yet the result is still kAll, so decoding stops
    // at the NUL rather than at the length given.
    ASSERT_TRUE(options.GetReadableUCOptions(text.data(), static_cast<unsigned>(text.size()), out, sizeof out));
    EXPECT_EQ(std::string(out), kAll);
    // An output smaller than the plaintext.
    EXPECT_FALSE(options.GetReadableUCOptions(text.data(), static_cast<unsigned>(text.size()), out, 16));
}

// ---- Proxy details ----

struct ProxyCase {
    // One row of the ProxyDetails table: the courier's answer text and result code, the expected
    // return and log line, and the five proxy fields after FetchDetailsFromNEB.
    const char* name;
    const char* answer;  // nullptr: no answer handed out
    int64_t code;        // the courier's result
    bool ok;
    std::string line;
    int level;
    std::string host, user, pass;
    uint16_t port;
    bool useProxy;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyDetails : public ucsdrvtest::StandinServices, public testing::WithParamInterface<ProxyCase> {};

// Wraps members in braces; unlike OptionsJson it adds no marker note.
std::string Answer(const std::string& members) { return "{" + members + "}"; }
const std::string kPass = std::string("\"password\": \"") + uctest::kSecretProxyPassword + "\"";
// A complete answer with all four keys, the password taken from the test secrets.
const std::string kFull = Answer("\"host\": \"proxy.test\", \"port\": 3128, \"username\": \"proxyuser\", " + kPass);

TEST_P(ProxyDetails, ResultLineFieldsAndOneFreePerAnswer)
{
    const ProxyCase& c = GetParam();
    // A nullptr answer makes the courier hand out no text. Otherwise the answer text is registered
    // for the call, and the result code is set separately below.
    if (c.answer == nullptr)
        standin_set_answer("RPCProcessCommand.null", 1);
    else
        standin_set_text("RPCProcessCommand.1003", c.answer);
    standin_set_answer("RPCProcessCommand", c.code);
    // Counts taken before the call, so the checks below see only the answers this call handled.
    const long handedBefore = standin_handed_out(), takenBefore = standin_taken_back();

    CUpdateOptions options;
    EXPECT_EQ(options.FetchDetailsFromNEB(), c.ok);
    EXPECT_TRUE(OptionsLogged(c.line, c.level)) << c.line;
    EXPECT_EQ(options.m_strProxyServer, c.host);
    EXPECT_EQ(options.m_strProxyUser, c.user);
    EXPECT_EQ(options.m_strProxyPass, c.pass);
    EXPECT_EQ(options.m_ushPort, c.port);
    EXPECT_EQ(options.m_bUseProxy, c.useProxy);

    // The proxy request must go out as command NEB_CMD_NEB_PROXY_DETAILS with an empty JSON object
    // as its text argument.
    const standin_call* call = standin_last("RPCProcessCommand");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->numbers[0], NEB_CMD_NEB_PROXY_DETAILS);
    EXPECT_STREQ(call->texts[0], "{}");
    const long handed = standin_handed_out() - handedBefore;
    EXPECT_EQ(standin_taken_back() - takenBefore, handed);  // every answer freed exactly once
    // Only a text answer with code 0 is handed out. For example, NonZeroCode (651) and NullAnswer
    // expect none, while Answered expects exactly one, which must then be taken back once.
    EXPECT_EQ(handed, c.answer != nullptr && c.code == 0 ? 1 : 0);
    EXPECT_EQ(standin_unknown_frees(), 0);
    // Neither password may appear, even in part, in any log line, including the lines that echo a
    // host or user name.
    for (const nebtest::LogLine& line : nebtest::LoggedLines())
        for (const char* password : {uctest::kSecretProxyPassword, uctest::kSecretUserInfoPassword})
            EXPECT_EQ(uctest::PiecesHeld(line.text, password), "") << line.text;
}

const std::string kSecret = uctest::kSecretProxyPassword;
// libcurl takes a user-info part of the proxy host as the proxy's credentials.
const std::string kHostWithUserInfo =
    Answer("\"host\": \"http://puser:" + kSecret + "@proxy.test\", \"port\": 3128, \"username\": \"\"");
// A Basic user name cannot hold ":": what follows it is a password typed into the name.
const std::string kNameWithPassword = std::string("updater:") + uctest::kSecretUserInfoPassword;
// The user name holds "updater:" and then a password. The field keeps it whole, but the expected
// log line shows only "updater".
const std::string kUserWithPassword =
    Answer("\"host\": \"proxy.test\", \"port\": 3128, \"username\": \"" + kNameWithPassword + "\", " + kPass);

// A full answer but for one text holding a NUL: refused before any field changes.
const std::string kHostWithNul = Answer("\"host\": \"http://puser:" + kNulPassword +
                                        "@proxy.test\", \"port\": 3128, \"username\": \"proxyuser\", " + kPass);
// The three NUL cases each expect false with no field changed: the port stays 80 and the proxy
// stays off.
const std::string kUserWithNul =
    Answer("\"host\": \"proxy.test\", \"port\": 3128, \"username\": \"updater:" + kNulPassword + "\", " + kPass);
const std::string kPasswordWithNul = Answer("\"host\": \"proxy.test\", \"port\": 3128, \"username\": \"proxyuser\", "
                                            "\"password\": \"" + kNulPassword + "\"");

// PortCutTo16Bits stores 70000 in 16 bits as 70000 − 65536 = 4464. Port 80 is what an untouched
// object holds. UserWrongType and HostWrongType keep port 1 because it was read before the bad
// key. PortMissing stores 0 and leaves the proxy off. HostWithUserInfo logs the host without its
// user-info part but keeps it whole in the field. A numeric username is read as text.
INSTANTIATE_TEST_SUITE_P(Cases, ProxyDetails, testing::Values(
    ProxyCase{"Answered", kFull.c_str(), 0, true, "m_strProxyServer is:proxy.test", kInfo, "proxy.test",
              "proxyuser", kSecret, 3128, true},
    ProxyCase{"HostWithUserInfo", kHostWithUserInfo.c_str(), 0, true, "m_strProxyServer is:http://proxy.test",
              kInfo, "http://puser:" + kSecret + "@proxy.test", "", "", 3128, true},
    ProxyCase{"UserNameHoldingAPassword", kUserWithPassword.c_str(), 0, true, "m_strProxyUser is:updater", kInfo,
              "proxy.test", kNameWithPassword, kSecret, 3128, true},
    ProxyCase{"HostHoldingANul", kHostWithNul.c_str(), 0, false, "host holds a NUL, Exit.", kError, "", "", "", 80,
              false},
    ProxyCase{"UserNameHoldingANul", kUserWithNul.c_str(), 0, false, "username holds a NUL, Exit.", kError, "", "",
              "", 80, false},
    ProxyCase{"PasswordHoldingANul", kPasswordWithNul.c_str(), 0, false, "password holds a NUL, Exit.", kError, "",
              "", "", 80, false},
    ProxyCase{"NonZeroCode", kFull.c_str(), 651, false, "Error occured in process command 52", kError, "", "", "",
              80, false},
    ProxyCase{"NullAnswer", nullptr, 0, true, "pszResponse found NULL", kError, "", "", "", 80, false},
    ProxyCase{"EmptyText", "", 0, false, "Empty response", kTrace, "", "", "", 80, false},
    ProxyCase{"NotJson", "proxy details", 0, false, "jrReader.parse() failed, Exit.", kError, "", "", "", 80,
              false},
    ProxyCase{"EmptyObject", "{}", 0, false, "jrReader.parse() failed, Exit.", kError, "", "", "", 80, false},
    ProxyCase{"NotAnObject", "[1, 2]", 0, false, kException, kTrace, "", "", "", 80, false},
    ProxyCase{"PortMissing", "{\"host\": \"proxy.test\"}", 0, true, "username key not found, Exit.", kError,
              "proxy.test", "", "", 0, false},
    ProxyCase{"PortCutTo16Bits", "{\"port\": 70000, \"host\": \"h\"}", 0, true, "m_ushPort is:4464", kInfo, "h",
              "", "", 4464, true},
    ProxyCase{"PortWrongType", "{\"port\": \"3128\", \"host\": \"h\"}", 0, false, kException, kTrace, "", "", "",
              80, false},
    ProxyCase{"UserWrongType", "{\"port\": 1, \"username\": {\"a\": 1}}", 0, false, kException, kTrace, "", "",
              "", 1, false},
    ProxyCase{"HostWrongType", "{\"port\": 1, \"host\": [\"h\"]}", 0, false, kException, kTrace, "", "", "", 1,
              false},
    ProxyCase{"UserNumberReadsAsText", "{\"port\": 8, \"username\": 5}", 0, true, "m_strProxyUser is:5", kInfo,
              "", "5", "", 8, false}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// Two answers on one object: FetchDetailsFromNEB merges the second into what the first set.
TEST_F(ReadOptions, ALaterAnswerKeepsWhatItDoesNotCarry)
{
    CUpdateOptions options;
    standin_set_text("RPCProcessCommand.1003", kFull.c_str());
    ASSERT_TRUE(options.FetchDetailsFromNEB());
    // No port stores 0; the texts that are missing keep their values; the proxy stays on.
    standin_set_text("RPCProcessCommand.1003", "{\"username\": \"\"}");
    ASSERT_TRUE(options.FetchDetailsFromNEB());
    EXPECT_EQ(options.m_ushPort, 0);
    EXPECT_EQ(options.m_strProxyServer, "proxy.test");
    EXPECT_EQ(options.m_strProxyUser, "proxyuser");
    EXPECT_EQ(options.m_strProxyPass, kSecret);
    EXPECT_TRUE(options.m_bUseProxy);
    // Both answers were handed out and taken back, so the counts match for the whole test.
    EXPECT_EQ(standin_handed_out(), standin_taken_back());
}

TEST_F(ReadOptions, ProxyFailureDoesNotStopTheOptionsRead)
{
    uctest::TempDir dir;
    const std::string path = dir / "ucopt.dat";
    ucsdrvtest::WriteOptionsFile(path, kAll);
    standin_reset();
    // The courier fails the proxy call with 651, yet PopulateUpdtOptionsFrom still returns true
    // and fills the URL list; the proxy failure is only logged.
    standin_set_answer("RPCProcessCommand", 651);
    CUpdateOptions options;
    EXPECT_TRUE(options.PopulateUpdtOptionsFrom(path.c_str()));
    EXPECT_TRUE(OptionsLogged("failed to fetch proxy details.", kError));
    EXPECT_EQ(options.m_lstUpdateURLs, kUrls);
}

TEST_F(ReadOptions, KeyFormsRefuseNullAndEmptyRoots)
{
    CUpdateOptions options;
    Json::Value empty(Json::objectValue), root(Json::objectValue);
    // 300 does not fit in a byte, so the unsigned char form below gives 300 & 0xFF, which is 44.
    root["n"] = 300;
    std::string text = "kept";
    // The text form with a null key or an empty root fails and leaves its output at "kept".
    EXPECT_FALSE(options.GetInfoOfGivenKey(nullptr, &root, text));
    EXPECT_FALSE(options.GetInfoOfGivenKey("n", &empty, text));
    EXPECT_TRUE(OptionsLogged("m_jsonKeyValue is empty, Exit.", kError));
    EXPECT_EQ(text, "kept");
    // The pointer forms allocate their result, and the caller releases it with free, as done
    // below.
    unsigned char* byte = nullptr;
    EXPECT_FALSE(options.GetInfoOfGivenKey("n", nullptr, &byte));
    EXPECT_FALSE(options.GetInfoOfGivenKey("n", &empty, &byte));
    EXPECT_TRUE(OptionsLogged("m_jsonKeyValue is Invalid.", kError));
    ASSERT_TRUE(options.GetInfoOfGivenKey("n", &root, &byte));
    EXPECT_EQ(*byte, 300 & 0xFF);
    free(byte);
    bool* flag = nullptr;
    // A missing key still succeeds for the bool form and gives an allocated false.
    ASSERT_TRUE(options.GetInfoOfGivenKey("missing", &root, &flag));
    EXPECT_FALSE(*flag);
    free(flag);
}

}  // namespace

namespace {

TEST(PopulateOptions, ReadsTheFileBesideTheRunningProgram)
{
    uctest::TempDir dir;
    const std::string probe = dir / "probe";
    // The probe is copied into a fresh folder because PopulateUpdtOptions reads ucopt.dat beside
    // the running program. With no file there, the probe exits with 1.
    ASSERT_EQ(uctest::Run("cp '" + std::string(OPTIONS_PROBE) + "' '" + probe + "'"), 0);
    EXPECT_EQ(uctest::Run("'" + probe + "' >/dev/null"), 1);  // no options file yet

    // --crlf writes the options with CRLF line breaks, and the read must still give every field.
    ucsdrvtest::WriteOptionsFile(dir / "ucopt.dat", kAll, "--crlf");
    EXPECT_EQ(uctest::Capture("'" + probe + "'"),
              "inet=1 resume=1 timeout=1:30000\nurl=http://127.0.0.1:1/a\nurl=http://127.0.0.1:1/b\n");
}

}  // namespace
