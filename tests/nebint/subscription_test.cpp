// Subscription, unsubscription and the result codes, against the stand-in service libraries
// loaded for real by bare name. Which folder the loader finds them in is set per test by
// ctest (LD_LIBRARY_PATH): the complete stand-ins, none at all, or one variant lacking a name.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nebint/nebint.h"
#include "tests/nebint/nebint_test_support.h"
#include "tests/support/test_support.h"

using namespace nebtest;

namespace {

// When set above 0, that many unloads are refused, as the loader may refuse one.
std::atomic<int> g_refusedUnloads{0};

}  // namespace

// The test program's dlclose comes first in the lookup order, so libnebint calls this one.
extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) noexcept
{
    using Close = int (*)(void*);
    // Resolved once through RTLD_NEXT to the loader's own dlclose, which every call that is not
    // refused reaches.
    static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    // The compare-exchange consumes exactly one refusal per call, even if several threads unload
    // at once. A failed exchange reloads refused and tries again, and the loop ends at 0.
    int refused = g_refusedUnloads.load();
    while (refused > 0)
        if (g_refusedUnloads.compare_exchange_weak(refused, refused - 1))
            return -1;
    return real(handle);
}

namespace {

// Libraries held by the loader, as a mask.
constexpr unsigned kNone = 0;
// The bits are ORed so that one mask names every library held at once; for example, kJournal |
// kCourier is 5.
constexpr unsigned kJournal = 1;
constexpr unsigned kDevident = 2;
constexpr unsigned kCourier = 4;

enum class Op { Subscribe, SubscribeV2, UnSubscribe };

// One call with its expected result and the loader's state after it. Sub, V2 and Un fill only the
// first six fields, leaving no answer and no refusal.
struct Step {
    Op op;
    // As the table uses them, service 1 loads journal.so, 2 loads devident.so and 3 loads
    // libcourier.so.
    int service;
    // May be "" or nullptr; the table tests both.
    const char* passphrase;
    // Used only by SubscribeV2.
    const char* productId;
    // The exact code the call must return.
    int expected;
    unsigned loadedAfter;              // libraries the loader holds after the step
    const char* answerEntry = nullptr; // the stand-in is told this answer before the step
    // Ignored unless answerEntry is set.
    int64_t answer = 0;
    bool refuseUnload = false;         // the loader refuses the next unload
};

struct Scenario {
    // Also used as the test's name, so it must be unique and made only of identifier characters.
    const char* name;
    // Run in order within one test, so each step sees the libraries and subscriptions that the
    // earlier steps left.
    std::vector<Step> steps;
    std::function<void()> check;  // what else must hold afterwards
};

Step Sub(int service, const char* passphrase, int expected, unsigned loaded)
{
    return {Op::Subscribe, service, passphrase, nullptr, expected, loaded};
}
Step V2(int service, const char* passphrase, const char* productId, int expected, unsigned loaded)
{
    return {Op::SubscribeV2, service, passphrase, productId, expected, loaded};
}
Step Un(int service, int expected, unsigned loaded)
{
    return {Op::UnSubscribe, service, nullptr, nullptr, expected, loaded};
}
// Takes the step by value and returns a modified copy, so Told and Refused can wrap one another.
Step Told(Step step, const char* entry, int64_t answer)
{
    step.answerEntry = entry;
    step.answer = answer;
    return step;
}
Step Refused(Step step)
{
    step.refuseUnload = true;
    return step;
}

int RunStep(const Step& step)
{
    switch (step.op) {
    case Op::Subscribe:
        return Subscribe(step.service, step.passphrase);
    case Op::SubscribeV2:
        return SubscribeV2(step.service, step.passphrase, step.productId);
    case Op::UnSubscribe:
        return UnSubscribe(step.service);
    }
    // Reached only for an Op value outside the three cases.
    return -1;
}

unsigned LoadedLibraries()
{
    return (IsLoaded("journal.so") ? kJournal : 0) | (IsLoaded("devident.so") ? kDevident : 0) |
           (IsLoaded("libcourier.so") ? kCourier : 0);
}

// Short names keep the table rows readable.
const char* const P = kPassphrase;
const char* const ID = kProductId;

// Each scenario's masks assume it starts with no service library held and no service subscribed.
const std::vector<Scenario> kScenarios = {
    {"LoggerSubscribesOnceAndAgainAtOnce",
     {Sub(1, "", 0, kJournal), Sub(1, "", 0, kJournal)},
     [] {
         // Two subscriptions but one load: the second subscription leaves the held library alone.
         EXPECT_EQ(standin_count("load:journal.so"), 1);
         EXPECT_TRUE(Logged("Internal_Subscribe", "NEB_SUB_SUCCESS_FOR_LOGGER (SuccessCode:0)", 3));
     }},
    {"CommunicationThroughSubscribeIsDeprecated",
     {Sub(3, P, NEB_SUB_ERR_SERVICE_DEPRECATED, kNone)},
     [] { EXPECT_EQ(standin_count("load:libcourier.so"), 0); }},
    {"PassphraseRequiredForEveryServiceButTheLogger",
     {V2(2, "", "", 8, kNone), V2(2, nullptr, "", 8, kNone), Sub(0, "", 8, kNone),
      V2(3, "", ID, 8, kNone), V2(3, nullptr, ID, 8, kNone), Sub(1, nullptr, 0, kJournal)},
     nullptr},
    {"UnknownServiceNumbers",
     {Sub(5, P, 4, kNone), V2(5, P, ID, 4, kNone), Un(7, 4, kNone), Un(0, 4, kNone)},
     nullptr},
    {"UnSubscribeWithNothingLoaded", {Un(1, 0, kNone), Un(2, 0, kNone), Un(3, 0, kNone)}, nullptr},
    {"ProductIdRequiredAlsoWhileSubscribed",
     {V2(3, P, "", 9, kNone), V2(3, P, nullptr, 9, kNone), V2(3, P, ID, 0, kCourier),
      V2(3, P, "", 9, kCourier), V2(3, P, ID, 0, kCourier)},
     [] { EXPECT_EQ(standin_count("InitRPC"), 1); }},
    {"DeviceIdentityAuthenticatesTheCaller",
     {V2(2, P, "", 0, kDevident), V2(2, P, "", 0, kDevident)},
     [] {
         // The second subscription of the same service does not authenticate again.
         ASSERT_EQ(standin_count("Autheticate"), 1);
         // The caller's passphrase is what Autheticate receives.
         EXPECT_STREQ(standin_last("Autheticate")->texts[0], kPassphrase);
         // Subscribing only authenticates; no machine check runs.
         EXPECT_EQ(standin_count("IsPhysicallMachine"), 0);
     }},
    {"RefusedCallerIsNotSubscribed",
     {Told(V2(2, P, "", 8, kNone), "Autheticate", 1), Told(V2(2, P, "", 0, kDevident), "Autheticate", 0)},
     nullptr},
    {"PassphraseNeverReachesTheLog",
     {Sub(1, "", 0, kJournal), Told(V2(2, P, "", 8, kJournal), "Autheticate", 1),
      Told(V2(2, P, "", 0, kJournal | kDevident), "Autheticate", 0),
      Told(V2(3, P, ID, 651, kJournal | kDevident), "InitRPC", 651),
      Told(V2(3, P, ID, 0, kJournal | kDevident | kCourier), "InitRPC", 0),
      Un(2, 0, kJournal | kCourier), Un(3, 0, kJournal)},
     [] {
         // A refused caller is logged at level 0 with code 8, the same code the step returns,
         // while the passphrase itself stays out of the line.
         EXPECT_TRUE(Logged("Internal_Subscribe",
                            "Error Occurred: failed for g_pfnProcAuthUdi (ErrorCode:8)", 0));
         // One refused and one accepted attempt each for Autheticate and InitRPC. The masks after
         // the failed attempts show that their libraries were released.
         EXPECT_EQ(standin_count("Autheticate"), 2);
         EXPECT_EQ(standin_count("InitRPC"), 2);
     }},
    {"ChannelStartCodeReturnedUntranslated",
     {Sub(1, "", 0, kJournal), Told(V2(3, P, ID, 651, kJournal), "InitRPC", 651),
      Told(V2(3, P, ID, 700, kJournal), "InitRPC", 700)},
     [] {
         // The code InitRPC answered appears unchanged both in the log line and as the step's
         // result: 651, then 700.
         EXPECT_TRUE(Logged("Internal_Subscribe",
                            "Error Occurred: failed for g_pfnProcInitRPC (ErrorCode:651)", 0));
         // The entry points stay resolved, the service is not subscribed.
         char* answer = nullptr;
         // After the failed start, the call answers NEB_SUB_ERR_NOT_SUBSCRIBED, not the
         // NEB_SUB_ERR_GETPROCADDR it returns when no library was ever loaded.
         EXPECT_EQ(ProcessCommand(1003, "{}", &answer), NEB_SUB_ERR_NOT_SUBSCRIBED);
     }},
    {"CommunicationStartsTheChannel",
     {V2(3, P, ID, 0, kCourier)},
     [] {
         const standin_call* init = standin_last("InitRPC");
         ASSERT_NE(init, nullptr);
         EXPECT_STREQ(init->texts[0], kPassphrase);
         EXPECT_STREQ(init->texts[1], kProductId);
         // Endpoint record: "localhost" zero-filled to 16 bytes, then port 50061.
         std::string expected("localhost", 9);
         expected.resize(16, '\0');
         const int32_t port = 50061;
         // The port's four bytes are appended in this machine's byte order, as they sit in memory.
         expected.append(reinterpret_cast<const char*>(&port), 4);
         // Worked size: 16 bytes of host name plus 4 bytes of port make 20.
         ASSERT_EQ(init->blob_sizes[0], 20u);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(init->blobs[0]), 20), expected);
         // Self-protection and local-UI entry points came with the subscription.
         int32_t running = -1;
         const char item[] = "item";
         // Each of these returns 0 only because its entry point was resolved during the
         // subscription.
         EXPECT_EQ(IsVASPRunning(&running), 0);
         EXPECT_EQ(RegisterClientForVASP(item, item), 0);
         EXPECT_EQ(RegisterClientForLUI(item, item, item), 0);
         EXPECT_EQ(SetClientCLIOptionStateInProgress(item, item, 1), 0);
     }},
    {"ResubscriptionAfterUnSubscribe",
     {V2(3, P, ID, 0, kCourier), Un(3, 0, kNone), V2(3, P, ID, 0, kCourier), Sub(1, "", 0, kJournal | kCourier),
      Un(1, 0, kCourier), Sub(1, "", 0, kJournal | kCourier), V2(2, P, "", 0, kJournal | kDevident | kCourier),
      Un(2, 0, kJournal | kCourier), V2(2, P, "", 0, kJournal | kDevident | kCourier)},
     [] {
         // InitRPC ran once per communication subscription, twice in all.
         EXPECT_EQ(standin_count("InitRPC"), 2);
         EXPECT_EQ(standin_count("load:libcourier.so"), 2);
         // Loaded twice but unloaded once: only Un(3) released it, and the second subscription
         // still holds it at the end.
         EXPECT_EQ(standin_count("unload:libcourier.so"), 1);
     }},
    {"EachServiceUnloadsOnlyItsOwnLibrary",
     {Sub(1, "", 0, kJournal), V2(2, P, "", 0, kJournal | kDevident),
      V2(3, P, ID, 0, kJournal | kDevident | kCourier), Un(2, 0, kJournal | kCourier),
      Un(1, 0, kCourier), Un(3, 0, kNone)},
     nullptr},
    {"RefusedUnloadHoldsTheLibraryUntilUnloaded",
     {Sub(1, "", 0, kJournal), Refused(Un(1, NEB_SUB_ERR_FREE_LIB, kJournal)),
      Sub(1, "", NEB_SUB_ERR_INVAL_INPUT, kJournal), Un(1, 0, kNone), Sub(1, "", 0, kJournal),
      V2(3, P, ID, 0, kJournal | kCourier), Refused(Un(3, NEB_SUB_ERR_FREE_LIB, kJournal | kCourier)),
      V2(3, P, ID, NEB_SUB_ERR_INVAL_INPUT, kJournal | kCourier), Un(3, 0, kJournal),
      V2(3, P, ID, 0, kJournal | kCourier)},
     [] {
         // The refused unload is logged at level 0 by UnSubscribe. Until a later unload succeeds,
         // subscribing again returns NEB_SUB_ERR_INVAL_INPUT.
         EXPECT_TRUE(Logged("UnSubscribe", "NEB_SUB_ERR_FREE_LIB", 0));
         EXPECT_TRUE(Logged("Internal_Subscribe", "Exit: Internal_Subscribe()", 3));
     }},
};

// Found by gtest through argument-dependent lookup when it prints a parameter, so failures show
// the scenario's name rather than its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class SubscriptionTable : public ::testing::TestWithParam<Scenario> {
protected:
    // Only the recorder is reset between scenarios.
    void SetUp() override { standin_reset(); }
};

TEST_P(SubscriptionTable, CodesAndLoadedLibraries)
{
    const Scenario& scenario = GetParam();
    int index = 0;
    for (const Step& step : scenario.steps) {
        // Failures name the step's index within the scenario.
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.answerEntry)
            standin_set_answer(step.answerEntry, step.answer);
        if (step.refuseUnload)
            g_refusedUnloads = 1;
        EXPECT_EQ(RunStep(step), step.expected);
        // Cleared before LoadedLibraries, because IsLoaded calls dlclose through the same
        // override. A leftover refusal would keep a handle open there and skew the masks.
        g_refusedUnloads = 0;
        EXPECT_EQ(LoadedLibraries(), step.loadedAfter);
    }
    if (scenario.check)
        scenario.check();
    // The passphrase goes to the services only, never into a line.
    for (const LogLine& line : LoggedLines())
        EXPECT_EQ(line.text.find(kPassphrase), std::string::npos) << line.text;
}

// Each scenario becomes its own test, named after Scenario::name.
INSTANTIATE_TEST_SUITE_P(Scenarios, SubscriptionTable, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// Run with no stand-in on the loader's path.
TEST(NoServiceInstalled, EveryServiceFailsToLoad)
{
    // Every service fails with NEB_SUB_ERR_LOAD_LIB when its library cannot be found.
    EXPECT_EQ(Subscribe(1, ""), NEB_SUB_ERR_LOAD_LIB);
    EXPECT_EQ(SubscribeV2(2, kPassphrase, ""), NEB_SUB_ERR_LOAD_LIB);
    EXPECT_EQ(SubscribeV2(3, kPassphrase, kProductId), NEB_SUB_ERR_LOAD_LIB);
    EXPECT_EQ(LoadedLibraries(), kNone);
    char* answer = nullptr;
    // With the communication library never loaded, ProcessCommand fails with
    // NEB_SUB_ERR_GETPROCADDR rather than NEB_SUB_ERR_NOT_SUBSCRIBED.
    EXPECT_EQ(ProcessCommand(1003, "{}", &answer), NEB_SUB_ERR_GETPROCADDR);
}

// Run with one stand-in variant lacking the name in NEBINT_MISSING_NAME.
struct MissingNameCase {
    // The entry name the variant lacks, matched against NEBINT_MISSING_NAME.
    const char* missing;
    std::function<int()> subscribe;
    // Bare name of the library that must no longer be held after the failure.
    const char* library;
    std::function<void()> check;  // what the forwarders and the log show afterwards
};

const std::vector<MissingNameCase> kMissingNames = {
    {"WritCustomLog", [] { return Subscribe(1, ""); }, "journal.so",
     [] {
         // Because the logger's subscription failed, the line is dropped and WritLog is never
         // called.
         WriteLog(2, "%s", "test", "test.cpp", "check", 1, "dropped");
         EXPECT_EQ(standin_count("WritLog"), 0);
     }},
    {"IsPhysicallMachine", [] { return SubscribeV2(2, kPassphrase, ""); }, "devident.so",
     [] {
         // Authentication never runs when the library lacks an entry.
         EXPECT_EQ(standin_count("Autheticate"), 0);
         char buffer[64];
         EXPECT_EQ(GetUDI(buffer, sizeof buffer), NEB_SUB_ERR_GETPROCADDR);
     }},
    {"RPCGetTenantID", [] { return SubscribeV2(3, kPassphrase, kProductId); }, "libcourier.so",
     [] {
         EXPECT_EQ(standin_count("InitRPC"), 0);
         char tenant[16];
         char* answer = nullptr;
         // The unresolved entry answers NEB_SUB_ERR_GETPROCADDR, while ProcessCommand reports the
         // service as not subscribed.
         EXPECT_EQ(GetTenantID(tenant), NEB_SUB_ERR_GETPROCADDR);
         EXPECT_EQ(ProcessCommand(1003, "{}", &answer), NEB_SUB_ERR_NOT_SUBSCRIBED);
     }},
    {"RPCIsVASPRunning", [] { return SubscribeV2(3, kPassphrase, kProductId); }, "libcourier.so",
     [] {
         int32_t value = 0;
         // Only the self-protection group fails to resolve; the local-UI group still logs its
         // success line at level 2.
         EXPECT_EQ(IsVASPRunning(&value), NEB_SUB_ERR_GETPROCADDR);
         EXPECT_EQ(IsVASPEnabled(&value), NEB_SUB_ERR_NOT_SUBSCRIBED);
         EXPECT_TRUE(Logged("VASPGetProcAddresses", "Error Occurred:GETPROCADDR failed (ErrorCode:0)", 0));
         EXPECT_TRUE(Logged("VALUIGetProcAddresses", " VALUIGetProcAddresses Success", 2));
     }},
    {"RPCSetClientCLIOptionStateInProgress", [] { return SubscribeV2(3, kPassphrase, kProductId); },
     "libcourier.so",
     [] {
         const char item[] = "item";
         // The reverse case: the self-protection group resolves and the local-UI group fails.
         EXPECT_EQ(SetClientCLIOptionStateInProgress(item, item, 0), NEB_SUB_ERR_GETPROCADDR);
         EXPECT_EQ(SetClientCLIOptionStateEnabled(item, item, 0), NEB_SUB_ERR_NOT_SUBSCRIBED);
         EXPECT_TRUE(Logged("VASPGetProcAddresses", "VASPGetProcAddresses Success", 2));
         EXPECT_TRUE(Logged("VALUIGetProcAddresses", "Error Occurres:GETPROCADDR failed (ErrorCode:0)", 0));
     }},
};

TEST(MissingName, SubscriptionFailsAndUnloadsTheLibrary)
{
    const char* missing = std::getenv("NEBINT_MISSING_NAME");
    if (missing == nullptr)
        GTEST_SKIP() << "run by ctest with a stand-in variant";
    const MissingNameCase* found = nullptr;
    // Names in the table are distinct, so at most one case matches.
    for (const MissingNameCase& c : kMissingNames)
        if (std::string(c.missing) == missing)
            found = &c;
    ASSERT_NE(found, nullptr) << missing;
    standin_reset();
    // The logger records the lines of the failing subscription, unless it is the one failing.
    const bool loggerRecords = std::string(found->library) != "journal.so";
    if (loggerRecords) {
        ASSERT_EQ(Subscribe(1, ""), 0);
    }
    EXPECT_EQ(found->subscribe(), NEB_SUB_ERR_GETPROCADDR);
    EXPECT_FALSE(IsLoaded(found->library));
    // The recorder counts exactly one unload of the failing library.
    EXPECT_EQ(standin_count((std::string("unload:") + found->library).c_str()), 1);
    if (loggerRecords) {
        // The failure is logged at level 0 with code 3.
        EXPECT_TRUE(Logged("Internal_Subscribe", "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:3)", 0));
    }
    found->check();
}

// Run by ctest with the stand-ins' switches in the environment, as a whole-system run sets them.
int32_t g_environmentNotification = -1;
std::string g_environmentNotificationText;

TEST(StandinEnvironment, AnswersTextsCallLogAndNotificationsComeFromTheEnvironment)
{
    // The file to which each call is logged, one line per call.
    const char* callLog = std::getenv("UC_STANDIN_CALL_LOG");
    if (callLog == nullptr)
        GTEST_SKIP() << "run by ctest with the stand-ins' environment";
    // Removing the file first leaves only this run's calls in it.
    std::remove(callLog);
    ASSERT_EQ(SubscribeV2(3, kPassphrase, kProductId), 0);
    // A captureless lambda converts to the plain function pointer that the library takes.
    RegisterNotificationCallback([](int32_t id, char* data) {
        g_environmentNotification = id;
        g_environmentNotificationText = data ? data : "";
    });
    // Checked right after registering, so the notification named in the environment is delivered
    // before RegisterNotificationCallback returns.
    EXPECT_EQ(g_environmentNotification, 6);
    EXPECT_EQ(g_environmentNotificationText, "from-environment");
    char* answer = nullptr;
    ASSERT_EQ(ProcessCommand(NEB_CMD_NEB_PROXY_DETAILS, "{}", &answer), 0);
    EXPECT_STREQ(answer, "{proxy-details}");
    // The answer is released through the library's FreeResponse.
    FreeResponse(answer);
    char first[8], second[8];
    // 700 is the answer the environment sets for this entry.
    EXPECT_EQ(SendTelemetry(first, second), 700);
    const std::string calls = uctest::ReadFile(callLog);
    // Each logged call is the entry name followed by its text arguments, tab-separated and ending
    // in a newline.
    EXPECT_NE(calls.find("InitRPC\t" + std::string(kPassphrase) + "\t" + kProductId + "\n"),
              std::string::npos) << calls;
    EXPECT_NE(calls.find("RPCProcessCommand\t1003\t{}\n"), std::string::npos) << calls;
    // Unregistered because the lambda writes to this file's globals.
    RegisterNotificationCallback(nullptr);
}

}  // namespace
