// The scheduler at work in the host: subscription retries with their pauses, stop requests
// that meet a pause, a subscription being accepted, a cycle wait, a stalled download or a
// cycle that is only starting, the notification callback with texts that look like formats,
// and a logger that answers 1 to every line.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/servers/test_servers.h"
#include "tests/service/service_tree.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kStopBoundMs = 5000;  // instrumented builds run several times slower
#else
constexpr int kStopBoundMs = 1000;
#endif

// A product folder with the standard update from a local folder.
class Scheduler : public ::testing::Test {
public:
    uctest::TempDir tmp;
    svc::UpdateTree tree{tmp.path(), tmp / "product"};
    svc::Snapshot before;

    void SetUp() override
    {
        tree.Build(svc::UpdateTree::Standard(std::string(UC_PRODUCT_DIR) + "/pstupfix.so"));
        LocalOptions();
        before = svc::Take(tree.product);
    }

    void LocalOptions()
    {
        svc::WriteOptions(tree.product, "{\"inetmode\": false, \"urllist\": [\"" + tree.LocalSource() + "\"]}");
    }

    // Stops the host within the bound; every thread of the service core is joined by then.
    static void ExpectPromptCleanStop(svc::Host& host)
    {
        EXPECT_TRUE(host.Stop(kStopBoundMs)) << host.Output() << host.Log();
        EXPECT_EQ(host.ThreadsLeft(), 1) << host.Output();
        EXPECT_EQ(host.LogCount("Unsubscribing communication service"),
                  host.LogCount("Communication subscribed") > 0 ? 1 : 0);
    }
};

struct RetryCase {
    const char* name;
    int failures;       // answers of the service before it accepts; 99: never
    int shortPauses;    // pauses of 10 s in the product
    int longPauses;     // pauses of 180 s in the product
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class SubscriptionRetry : public Scheduler, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SubscriptionRetry, PausesBetweenAttemptsThenCyclesOnceSubscribed)
{
    const RetryCase& c = GetParam();
    svc::Host host(tree.product, tree.records,
                   {"UC_STANDIN_ANSWERS=InitRPC=651*" + std::to_string(c.failures)});
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    EXPECT_EQ(host.LogCount("subscribing communication (Attempt"), c.failures + 1);
    EXPECT_EQ(host.LogCount("Failed to subscribe for communication (Error:651) "), c.failures);
    EXPECT_EQ(host.LogCount("Sleeping for " + std::to_string(svc::kShortPauseMs) + " millisec"), c.shortPauses);
    EXPECT_EQ(host.LogCount("Sleeping for " + std::to_string(svc::kLongPauseMs) + " millisec"), c.longPauses);
    EXPECT_EQ(host.Notifications(), 1) << host.Calls();
    // Subscribed only in the scheduler's loop: the proxy details are asked for once more.
    EXPECT_EQ(svc::CountLines(host.Calls(), "RPCProcessCommand\t1003\t{}"), 1) << host.Calls();
    ExpectPromptCleanStop(host);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubscriptionRetry,
                         ::testing::Values(RetryCase{"AcceptsAtOnce", 0, 0, 0},
                                           RetryCase{"FailsThreeTimes", 3, 3, 0},
                                           RetryCase{"FailsFiveTimesWithTheLongPause", 5, 4, 1},
                                           RetryCase{"FailsAWholeRoundThenAccepts", 6, 4, 1}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Scheduler, ServiceNeverAcceptingRunsNoCycleAndRetriesOnTheNextPass)
{
    svc::Host host(tree.product, tree.records, {"UC_STANDIN_ANSWERS=InitRPC=651"});
    // Start-up's round, the loop's first pass, then one more pass after a cycle wait.
    ASSERT_TRUE(svc::WaitUntil([&] { return host.LogCount("subscribing communication (Attempt") >= 18; },
                               svc::kWaitMs))
        << host.Log();
    EXPECT_EQ(host.LogCount("Calling InitUpdtEngineInstance."), 0);
    EXPECT_EQ(host.CyclesEnded(), 0);
    EXPECT_EQ(host.Notifications(), 0);
    EXPECT_EQ(svc::Differences(before, svc::Take(tree.product), svc::kWorkingFolders), "");
    ExpectPromptCleanStop(host);
}

TEST_F(Scheduler, StopDuringASubscriptionPauseEndsTheWorkerAtThePause)
{
    svc::Host host(tree.product, tree.records, {"UC_STANDIN_ANSWERS=InitRPC=651"});
    ASSERT_TRUE(svc::WaitUntil([&] { return host.LogCount("Sleeping for") >= 1; }, 30000)) << host.Log();
    ExpectPromptCleanStop(host);
    EXPECT_LT(host.LogCount("subscribing communication (Attempt"), 18);
    EXPECT_EQ(host.LogCount("Calling InitUpdtEngineInstance."), 0);
    EXPECT_EQ(host.LogCount("Stop event fired. Breaking off the thread"), 1) << host.Log();
    // The worker ends at the pause the stop cut short: at most the attempt whose pause ran
    // out as the stop came follows the stop.
    const std::string log = host.Log();
    size_t at = log.find("Stop event fired. Breaking off the thread");
    ASSERT_NE(at, std::string::npos);
    int attemptsAfterTheStop = 0;
    while ((at = log.find("subscribing communication (Attempt", at + 1)) != std::string::npos)
        ++attemptsAfterTheStop;
    EXPECT_LE(attemptsAfterTheStop, 1) << log;
}

// A stop that comes while the service is accepting a subscription, at start-up or on the
// loop's first pass after a start-up round it refused: the subscription goes through after
// the stop, and no cycle may start after it.
struct AcceptCase {
    const char* name;
    int failures;  // answers of the service before the one that accepts
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class StopWhileAccepting : public Scheduler, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(StopWhileAccepting, StartsNoCycleAfterTheStop)
{
    const AcceptCase& c = GetParam();
    const std::string release = tmp / "release";
    svc::Host host(tree.product, tree.records,
                   {"UC_STANDIN_ANSWERS=InitRPC=651*" + std::to_string(c.failures),
                    "UC_STANDIN_HOLD_ACCEPTING_InitRPC=" + release});
    // The accepting call is held in the stand-in until the release file exists.
    ASSERT_TRUE(svc::WaitUntil([&] { return svc::CountLines(host.Calls(), "InitRPC\t") > c.failures; },
                               svc::kWaitMs))
        << host.Log();
    // The stop ends only once the worker is released, after the scheduler has seen the stop.
    bool stopped = false;
    std::thread stopper([&] { stopped = host.Stop(svc::kWaitMs); });
    const bool stopSeen = svc::WaitUntil(
        [&] { return host.LogCount("Stop event fired. Breaking off the thread") >= 1; }, svc::kWaitMs);
    uctest::WriteFile(release, "", 0600);
    stopper.join();
    ASSERT_TRUE(stopSeen) << host.Log();
    EXPECT_TRUE(stopped) << host.Output() << host.Log();
    EXPECT_EQ(host.ThreadsLeft(), 1) << host.Output();
    EXPECT_EQ(host.LogCount("Communication subscribed"), 1) << host.Log();
    EXPECT_EQ(host.LogCount("Unsubscribing communication service"), 1) << host.Log();
    EXPECT_EQ(host.CyclesStarted(), 0) << host.Log();
    EXPECT_EQ(host.Notifications(), 0) << host.Calls();
}

INSTANTIATE_TEST_SUITE_P(Cases, StopWhileAccepting,
                         ::testing::Values(AcceptCase{"AtStartUp", 0},
                                           AcceptCase{"OnTheLoopsFirstPass", 6}),
                         [](const ::testing::TestParamInfo<AcceptCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Scheduler, StopDuringTheCycleWaitEndsItAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    svc::Host host(tree.product, tree.records);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    // The wait began after the host started: no second cycle within most of it.
    const auto mostOfTheWait = std::chrono::milliseconds(svc::kCycleWaitMs * 8 / 10);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        start + mostOfTheWait - std::chrono::steady_clock::now());
    EXPECT_FALSE(svc::WaitUntil([&] { return host.CyclesStarted() >= 2; }, static_cast<int>(left.count())))
        << host.Log();
    ExpectPromptCleanStop(host);  // well inside the cycle wait
    EXPECT_EQ(host.CyclesEnded(), 1);
    EXPECT_EQ(host.LogCount("Stop event fired. Breaking off from the loop..."), 1);
}

TEST_F(Scheduler, StopAsTheCycleStartsStopsItsEngineAndInstallsNothing)
{
    svc::Host host(tree.product, tree.records);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.LogCount("Calling InitUpdtEngineInstance.") >= 1; }, svc::kWaitMs))
        << host.Log();
    ExpectPromptCleanStop(host);
    // Whether the stop came before the engine object or after, the cycle did not go through.
    if (host.LogCount("Updates extracted successfully") == 0) {
        EXPECT_EQ(svc::Differences(before, svc::Take(tree.product), svc::kWorkingFolders), "");
        EXPECT_EQ(host.Notifications(), 0);
    }
    EXPECT_LE(host.CyclesEnded(), 1);
}

// A download that stalls mid-body under a transfer time-out far longer than the test: only
// the stop can end it, whether the scheduler is in its cycle wait or, once the wait has
// passed, waiting for the cycle that outlasts it.
struct StallCase {
    const char* name;
    bool pastTheCycleWait;  // stopped only after the cycle wait has passed
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledDownload : public Scheduler, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledDownload, StopEndsTheCycleWith1001AndStartsNoOther)
{
    uctest::ScriptedServer server(
        tree.source, "{\"/daily/def/0000001a/upd_1.dat\": {\"stall_after\": 16, \"stall_seconds\": 900}}");
    svc::WriteOptions(tree.product, "{\"inetmode\": true, \"urllist\": [\"" + server.url("/") +
                                        "\"], \"downloadresume\": true, \"inettimeout_sec\": 600}");
    before = svc::Take(tree.product);
    svc::Host host(tree.product, tree.records);
    // The server logs a request once answered, so the download's own start is watched.
    ASSERT_TRUE(svc::WaitUntil([&] { return host.LogCount("upd_1.dat") >= 1; }, svc::kWaitMs)) << host.Log();
    if (GetParam().pastTheCycleWait) {
        // The wait began as the cycle started, before the stall.
        std::this_thread::sleep_for(std::chrono::milliseconds(svc::kCycleWaitMs + 2000));
        ASSERT_EQ(host.CyclesEnded(), 0) << host.Log();
    }
    ExpectPromptCleanStop(host);
    EXPECT_EQ(host.CyclesStarted(), 1) << host.Log();
    EXPECT_EQ(host.CyclesEnded(), 1) << host.Log();
    EXPECT_EQ(host.LogCount("(1001)"), 1) << host.Log();
    EXPECT_EQ(host.Notifications(), 0);
    EXPECT_EQ(svc::Differences(before, svc::Take(tree.product), svc::kWorkingFolders), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledDownload,
                         ::testing::Values(StallCase{"DuringTheCycleWait", false},
                                           StallCase{"WhileTheCycleOutlastsTheWait", true}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Scheduler, StopWithAFifoInPlaceOfTheOptionsFileIsPrompt)
{
    const std::string options = tree.product + "/ucopt.dat";
    ASSERT_EQ(unlink(options.c_str()), 0);
    ASSERT_EQ(mkfifo(options.c_str(), 0600), 0);
    svc::Host host(tree.product, tree.records);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.Log().find("\tReadUCOptions\t") != std::string::npos; },
                               svc::kWaitMs))
        << host.Log();
    ExpectPromptCleanStop(host);
    EXPECT_EQ(host.LogCount("tnt info file is not a regular file."), 1) << host.Log();
    EXPECT_EQ(host.CyclesStarted(), 0);
}

TEST_F(Scheduler, NotificationTextsAreLoggedAsText)
{
    svc::Host host(tree.product, tree.records,
                   {"UC_STANDIN_NOTIFY=1004:%n%s%n;6:%s%x%p;6;77:%n"});
    ASSERT_TRUE(svc::WaitUntil([&] { return host.LogCount("notification from NEB 77 ") >= 1; }, svc::kWaitMs))
        << host.Log();
    EXPECT_EQ(host.LogCount("data is %n%s%n "), 1) << host.Log();
    EXPECT_EQ(host.LogCount("data is %s%x%p "), 1);
    EXPECT_EQ(host.LogCount("notification from NEB 6 "), 2);
    EXPECT_EQ(host.LogCount("data is "), 2) << "only ids 1004 and 6 with a text log it";
    ExpectPromptCleanStop(host);
}

TEST_F(Scheduler, LoggerAnsweringOneToEveryLineKeepsTheChainBounded)
{
    svc::Host host(tree.product, tree.records, {"UC_STANDIN_ANSWERS=WritLog=1"});
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    ExpectPromptCleanStop(host);
    // Each line the service core writes raises at most one notification 1, whose own line
    // raises none.
    const int raised = host.LogCount("notification from NEB 1 ");
    EXPECT_GT(raised, 0);
    EXPECT_LE(2 * raised, svc::CountLines(host.Log(), ""));
    EXPECT_EQ(host.Notifications(), 1);
}

}  // namespace
