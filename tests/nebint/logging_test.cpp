// Logging forwarders against the logger stand-in: whole messages of every size, dropped lines
// while unsubscribed, notification 1 on the logger's answer and its bound, the configuration
// record's fields in the logger's argument order, and lines reaching the configured log file.
#include <pthread.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nebint/nebint.h"
#include "tests/nebint/nebint_test_support.h"
#include "tests/support/test_support.h"

using namespace nebtest;

// C linkage lets this C++ test call a function compiled as C. The last test expects it to return 1
// after it has configured the logger with the given file path and written one line.
extern "C" int CCallerConfigureLogger(const char* logFile);

namespace {

// Each test starts with nothing recorded and ends with no callback registered and the logger
// unsubscribed, so no test sees another test's lines or subscription.
class Logging : public ::testing::Test {
protected:
    // Clearing the recorder first makes every count and every LoggedLines call in a test start
    // from zero.
    void SetUp() override { standin_reset(); }
    // The product callbacks here use the test's globals, which are gone when the library's
    // unload hook runs at exit.
    void TearDown() override
    {
        // The callback is cleared before unsubscribing. UnSubscribe's result is ignored because
        // some tests never subscribe or have already unsubscribed.
        RegisterNotificationCallback(nullptr);
        UnSubscribe(NEB_SERVICE_LOGGER);
    }

    // Subscribes the logger and forgets the subscription's own lines.
    void SubscribeLogger()
    {
        // A failed ASSERT here returns only from this helper, not from the test, so the caller
        // keeps running after the failure is reported.
        ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
        // The reset drops the success line that the subscription itself writes, so callers see
        // only their own lines.
        standin_reset();
    }
};

// Cycles through the lowercase alphabet, so Pattern(3) is "abc" and Pattern(28) ends in "ab". A
// shifted, cut or doubled character changes the compared text.
std::string Pattern(size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(Logging, MessagesOfEveryLengthReachTheLoggerWhole)
{
    SubscribeLogger();
    // 259 characters fit the stack buffer, 260 and more take a heap buffer.
    for (size_t length : {0, 1, 259, 260, 261, 10000}) {
        // Adds the current length to any failure message from the loop's body.
        SCOPED_TRACE(length);
        // Reset for each length, so the single expected line belongs to this length only.
        standin_reset();
        const std::string message = Pattern(length);
        // The message goes in as the argument of "%s", never as the format, so its characters are
        // not read as conversions. Level, format, module, source, function and line come before
        // the values.
        WriteLog(NEB_LOG_INFO, "%s", "vaucsrvc", "ucsrvc", "main", 77, message.c_str());
        const std::vector<LogLine> lines = LoggedLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, message);
        EXPECT_EQ(lines[0].level, NEB_LOG_INFO);
        EXPECT_EQ(lines[0].module, "vaucsrvc");
        EXPECT_EQ(lines[0].source, "ucsrvc");
        EXPECT_EQ(lines[0].function, "main");
        EXPECT_EQ(lines[0].line, 77);
    }
    // Formatting with several values across the boundary.
    standin_reset();
    // Worked size: 250 pattern characters plus "-", "-42", "-7" and "-abc" make 260 characters.
    // That is one past the 259 that fit the stack buffer, so several conversions must survive the
    // switch to the heap.
    WriteLog(NEB_LOG_ERROR, "%s-%d-%u-%s", "m", "s", "f", 1, Pattern(250).c_str(), -42, 7u,
             Pattern(3).c_str());
    ASSERT_EQ(LoggedLines().size(), 1u);
    // LoggedLines rebuilds its vector from the recorder on every call, so calling it twice reads
    // the same single line.
    EXPECT_EQ(LoggedLines()[0].text, Pattern(250) + "-" + "-42-7-abc");
}

TEST_F(Logging, LinesAreDroppedWhileTheLoggerIsNotSubscribed)
{
    // Before any subscription, no entry at all reaches the recorder. standin_call_count shows this
    // more broadly than a WritLog count would.
    WriteLog(NEB_LOG_INFO, "%s", "m", "s", "f", 1, "before");
    EXPECT_EQ(standin_call_count(), 0);
    SubscribeLogger();
    WriteLog(NEB_LOG_INFO, "%s", "m", "s", "f", 1, "while");
    ASSERT_EQ(UnSubscribe(NEB_SERVICE_LOGGER), 0);
    // The line written while subscribed is discarded here. Only lines written after UnSubscribe
    // are checked.
    standin_reset();
    WriteLog(NEB_LOG_INFO, "%s", "m", "s", "f", 1, "after");
    WriteCustomLog(NEB_LOG_INFO, "custom", "%s", "m", "s", "f", 1, "after");
    // Once the logger is gone, both forwarders drop their lines, the custom one included.
    EXPECT_EQ(standin_count("WritLog"), 0);
    EXPECT_EQ(standin_count("WritCustomLog"), 0);
}

TEST_F(Logging, NullFormatLogsNothingAndAFailedFormatLogsAnEmptyText)
{
    SubscribeLogger();
    // Read through a volatile pointer, the null is known only at run time, so the compiler cannot
    // treat the call as having a known null format.
    const char* volatile noFormat = nullptr;
    WriteLog(NEB_LOG_INFO, noFormat, "m", "s", "f", 1);
    // A null format produces no line at all.
    EXPECT_EQ(LoggedLines().size(), 0u);
    // A wide character the "C" locale cannot convert makes the formatting fail.
    WriteLog(NEB_LOG_INFO, "%ls", "m", "s", "f", 1, L"caf\u00e9");
    ASSERT_EQ(LoggedLines().size(), 1u);
    // A formatting failure still sends one line, with empty text, instead of dropping it.
    EXPECT_EQ(LoggedLines()[0].text, "");
}

TEST_F(Logging, OwnLinesCarryTheLibrarysNames)
{
    // Only the last recorded line is checked, so whatever the first subscription wrote before it
    // does not matter.
    ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    const std::vector<LogLine> lines = LoggedLines();
    ASSERT_FALSE(lines.empty());
    const LogLine& last = lines.back();
    EXPECT_EQ(last.text, "NEB_SUB_SUCCESS_FOR_LOGGER (SuccessCode:0)");
    EXPECT_EQ(last.module, "nebint.dll");
    EXPECT_EQ(last.source, "nebint");
    EXPECT_EQ(last.function, "Internal_Subscribe");
    // NEB_LOG_TRACE is the level 3 that the subscription tests pass to Logged for this same text.
    EXPECT_EQ(last.level, NEB_LOG_TRACE);
}

// What the product's callback saw.
struct Delivery {
    // The notification number the library passed.
    int32_t id;
    // Kept as the raw pointer; the tests only compare it with nullptr.
    const char* data;
    // The delivering thread, compared with the test's own thread to show that delivery is
    // synchronous.
    pthread_t thread;
};
std::vector<Delivery> g_deliveries;

// Writes two lines from inside the delivery, so the test can show that lines logged during a
// notification raise no further notification.
void ProductCallbackThatLogs(int32_t id, char* data)
{
    g_deliveries.push_back({id, data, pthread_self()});
    WriteLog(NEB_LOG_INFO, "notification %d", "vaucsrvc", "ucsdrv", "Callback", 1, id);
    WriteLog(NEB_LOG_TRACE, "%s", "vaucsrvc", "ucsdrv", "Callback", 2, "handled");
}

TEST_F(Logging, LoggerAnswering1RaisesNotification1OncePerLine)
{
    g_deliveries.clear();
    SubscribeLogger();
    RegisterNotificationCallback(ProductCallbackThatLogs);
    // With both entries answering 1, every forwarded line asks the library to raise notification
    // 1.
    standin_set_answer("WritLog", 1);
    standin_set_answer("WritCustomLog", 1);

    WriteLog(NEB_LOG_INFO, "%s", "m", "s", "f", 1, "first");
    // Delivered once, on this thread, before WriteLog returned; the lines written while it
    // is delivered (the relay's own and the callback's two) raise nothing further.
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].id, 1);
    EXPECT_EQ(g_deliveries[0].data, nullptr);
    EXPECT_TRUE(pthread_equal(g_deliveries[0].thread, pthread_self()));
    // Worked count: "first", the relay's line and the callback's two lines give 4 WritLog calls.
    EXPECT_EQ(standin_count("WritLog"), 4);

    WriteLog(NEB_LOG_INFO, "%s", "m", "s", "f", 1, "second");
    // "second" repeats the same four calls, bringing WritLog to 8.
    EXPECT_EQ(g_deliveries.size(), 2u);
    WriteCustomLog(NEB_LOG_INFO, "custom", "%s", "m", "s", "f", 1, "third");
    EXPECT_EQ(g_deliveries.size(), 3u);
    // Worked count: 8 after "second", then the relay's line and the callback's two lines add 3,
    // giving 11.
    EXPECT_EQ(standin_count("WritLog"), 11);  // the custom line itself went to WritCustomLog
}

TEST_F(Logging, LoggerAnswering1WithoutCallbackLogsTheNullPointerLineOnce)
{
    SubscribeLogger();
    standin_set_answer("WritLog", 1);
    WriteLog(NEB_LOG_INFO, "%s", "m", "s", "f", 1, "line");
    // Worked count: the line itself plus the error line about the missing callback make 2. That
    // error line is also answered with 1 but raises nothing more.
    EXPECT_EQ(standin_count("WritLog"), 2);
    // The error line is written at level 0 under the function name CallbackProduct.
    EXPECT_TRUE(Logged("CallbackProduct", "Error Occurred:NEB_SUB_ERR_NULL_POINTER (ErrorCode:6)", 0));
}

TEST_F(Logging, SetConfigPassesTheFieldsInTheLoggersOrder)
{
    tagLOGCONFIG config;
    // The default record is refused while no logger is subscribed.
    EXPECT_FALSE(SetConfig(&config));  // logger not subscribed
    ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    // A null record is refused, and neither refusal reaches SetConfg.
    EXPECT_FALSE(SetConfig(nullptr));
    EXPECT_EQ(standin_count("SetConfg"), 0);

    // 7 is outside the named deployment types and is passed as "neb-default", the same name as
    // DEPLOYMENT_DEFAULT.
    const std::vector<std::pair<int, const char*>> deployments = {
        {DEPLOYMENT_DEFAULT, "neb-default"}, {DEPLOYMENT_ONCLOUD, "neb-oncloud"},
        {DEPLOYMENT_ONPREM, "neb-onprem"}, {7, "neb-default"}};
    for (const auto& [type, text] : deployments) {
        config.pszTitle = "VantuAgent Update Client";
        config.pszLogFilePath = "/nonexistent/uclogs/uc.log";
        config.bFlagA = false;
        config.nValueA = 2;
        config.bFlagB = true;
        config.nValueB = -10;
        config.nValueC = 3;
        // The cast lets the loop feed the out-of-range 7 through the enum field.
        config.eDeploymentType = static_cast<enumDEPLOYMENT_TYPE>(type);
        config.pszExtra = "";
        // Eight distinct bytes make any truncation or byte reordering of the 64-bit field visible.
        config.qwExtra = 0x1122334455667788ull;
        EXPECT_TRUE(SetConfig(&config));
        const standin_call* call = standin_last("SetConfg");
        ASSERT_NE(call, nullptr);
        EXPECT_STREQ(call->texts[0], "VantuAgent Update Client");
        EXPECT_STREQ(call->texts[1], text);
        EXPECT_STREQ(call->texts[2], "/nonexistent/uclogs/uc.log");
        // An empty pszExtra arrives as an empty string.
        EXPECT_STREQ(call->texts[3], "");
        // nValueA, bFlagB, bFlagA, nValueB, nValueC (widened with their sign), qwExtra.
        const std::vector<int64_t> numbers(call->numbers, call->numbers + call->numbers_count);
        EXPECT_EQ(numbers, (std::vector<int64_t>{2, 1, 0, -10, 3, 0x1122334455667788ll}));
    }
    // SetConfig reports false when SetConfg answers 0, even with a valid record and a subscribed
    // logger.
    standin_set_answer("SetConfg", 0);
    EXPECT_FALSE(SetConfig(&config));
}

TEST_F(Logging, DefaultConfigurationRecord)
{
    // A default-constructed record. The log-file test relies on these defaults and changes only
    // the path.
    const tagLOGCONFIG config;
    EXPECT_EQ(config.pszTitle, nullptr);
    EXPECT_EQ(config.pszLogFilePath, nullptr);
    EXPECT_TRUE(config.bFlagA);
    EXPECT_EQ(config.nValueA, 1);
    EXPECT_TRUE(config.bFlagB);
    EXPECT_EQ(config.nValueB, 10);
    EXPECT_EQ(config.nValueC, 1);
    EXPECT_EQ(config.eDeploymentType, DEPLOYMENT_DEFAULT);
    EXPECT_EQ(config.pszExtra, nullptr);
    EXPECT_EQ(config.qwExtra, 0u);
}

TEST_F(Logging, LinesReachTheConfiguredLogFile)
{
    uctest::TempDir dir;
    ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    tagLOGCONFIG config;
    const std::string path = dir / "uc.log";
    // The pointer stays valid because path lives as long as config is used in this test.
    config.pszLogFilePath = path.c_str();
    ASSERT_TRUE(SetConfig(&config));
    WriteLog(NEB_LOG_INFO, "Service started (%d)", "vaucsrvc", "ucsrvc", "main", 12, 5);
    WriteCustomLog(NEB_LOG_INFO, "custom", "%s", "m", "s", "f", 1, "custom lines stay apart");
    // Fields are tab-separated in the order level, module, source, function, line, text, and level
    // 2 is NEB_LOG_INFO. The exact match also shows that the custom line did not reach this file.
    EXPECT_EQ(uctest::ReadFile(path), "2\tvaucsrvc\tucsrvc\tmain\t12\tService started (5)\n");
    const standin_call* custom = standin_last("WritCustomLog");
    ASSERT_NE(custom, nullptr);
    // WritCustomLog receives the formatted text first and the custom log's name second.
    EXPECT_STREQ(custom->texts[0], "custom lines stay apart");
    EXPECT_STREQ(custom->texts[1], "custom");
}

TEST_F(Logging, CallersInCSeeTheSameRecords)
{
    uctest::TempDir dir;
    const std::string path = dir / "c.log";
    // 1 is the function's success result.
    ASSERT_EQ(CCallerConfigureLogger(path.c_str()), 1);
    const standin_call* call = standin_last("SetConfg");
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(call->texts[0], "C caller");
    EXPECT_STREQ(call->texts[1], "neb-onprem");
    const std::vector<int64_t> numbers(call->numbers, call->numbers + call->numbers_count);
    // In the logger's order these are nValueA 2, bFlagB false, bFlagA true, nValueB -10, nValueC 3
    // and qwExtra 9.
    EXPECT_EQ(numbers, (std::vector<int64_t>{2, 0, 1, -10, 3, 9}));
    // The C caller's line is written with line number 7 and arrives in the same tab-separated
    // form.
    EXPECT_EQ(uctest::ReadFile(path),
              "2\tc_caller\tc_caller\tCCallerConfigureLogger\t7\tfrom C 42\n");
}

}  // namespace
