// The interface library between threads: notifications relayed on the communication
// service's own thread, and WriteLog and ProcessCommand from several threads at once while
// notifications arrive and the product callback changes.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nebint/nebint.h"
#include "tests/nebint/nebint_test_support.h"

using namespace nebtest;

namespace {

struct Received {
    int32_t id = -1;
    std::string data;
    bool dataWasNull = false;
    const void* pointer = nullptr;
    pthread_t thread{};
    int count = 0;
};
Received g_received;

void RecordingCallback(int32_t id, char* data)
{
    g_received.id = id;
    g_received.dataWasNull = data == nullptr;
    g_received.data = data ? data : "";
    g_received.pointer = data;
    g_received.thread = pthread_self();
    ++g_received.count;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_reset();
        g_received = Received();
        ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    }
};

TEST_F(Threads, NotificationsArriveOnTheServicesOwnThread)
{
    ASSERT_EQ(SubscribeV2(NEB_SERVICE_COMMUNICATION, kPassphrase, kProductId), 0);
    RegisterNotificationCallback(RecordingCallback);
    EXPECT_EQ(standin_count("RPCRegisterCallbackNotifications"), 1);

    const unsigned long serviceThread = standin_raise_notification(6, "{\"upgrade\":1}");
    ASSERT_NE(serviceThread, 0u);
    EXPECT_EQ(g_received.count, 1);
    EXPECT_EQ(g_received.id, 6);
    EXPECT_EQ(g_received.data, "{\"upgrade\":1}");
    // The service's own text, not a copy, on the service's thread.
    EXPECT_EQ(g_received.pointer, standin_last_notification_data());
    EXPECT_EQ(static_cast<unsigned long>(g_received.thread), serviceThread);
    EXPECT_FALSE(pthread_equal(g_received.thread, pthread_self()));

    standin_raise_notification(1004, nullptr);
    EXPECT_EQ(g_received.id, 1004);
    EXPECT_TRUE(g_received.dataWasNull);
}

TEST_F(Threads, CallbackStoredBeforeSubscriptionRegistersNoRelay)
{
    RegisterNotificationCallback(RecordingCallback);
    ASSERT_EQ(SubscribeV2(NEB_SERVICE_COMMUNICATION, kPassphrase, kProductId), 0);
    EXPECT_EQ(standin_count("RPCRegisterCallbackNotifications"), 0);
    EXPECT_EQ(standin_raise_notification(6, "x"), 0u);
    EXPECT_EQ(g_received.count, 0);
}

TEST_F(Threads, RelayWithoutProductCallbackAnswersNullPointer)
{
    ASSERT_EQ(SubscribeV2(NEB_SERVICE_COMMUNICATION, kPassphrase, kProductId), 0);
    RegisterNotificationCallback(nullptr);
    ASSERT_EQ(standin_count("RPCRegisterCallbackNotifications"), 1);
    const unsigned long serviceThread = standin_raise_notification(6, "x");
    ASSERT_NE(serviceThread, 0u);
    EXPECT_TRUE(Logged("CallbackProduct", "Error Occurred:NEB_SUB_ERR_NULL_POINTER (ErrorCode:6)", 0));
}

std::atomic<int> g_firstCallbackCalls{0};
std::atomic<int> g_secondCallbackCalls{0};
thread_local int t_notificationsOnThisThread = 0;

void FirstCallback(int32_t id, char*)
{
    if (id == 1)
        ++t_notificationsOnThisThread;
    ++g_firstCallbackCalls;
}
void SecondCallback(int32_t id, char*)
{
    if (id == 1)
        ++t_notificationsOnThisThread;
    ++g_secondCallbackCalls;
}

struct ConcurrencyCase {
    const char* name;
    int writLogAnswer;  // 1: every line raises notification 1 on its own thread
};

void PrintTo(const ConcurrencyCase& c, std::ostream* out) { *out << c.name; }

class Concurrency : public ::testing::TestWithParam<ConcurrencyCase> {};

TEST_P(Concurrency, WriteLogAndProcessCommandFromSeveralThreads)
{
    constexpr int kThreads = 8;
    constexpr int kIterations = 250;
    standin_reset();
    ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    ASSERT_EQ(SubscribeV2(NEB_SERVICE_COMMUNICATION, kPassphrase, kProductId), 0);
    RegisterNotificationCallback(FirstCallback);
    standin_set_answer("WritLog", GetParam().writLogAnswer);
    g_firstCallbackCalls = 0;
    g_secondCallbackCalls = 0;
    // The stand-in's answer counters run for the whole process; count from here so the test
    // can repeat in one process.
    const long handedBefore = standin_handed_out();
    const long takenBefore = standin_taken_back();
    const long unknownBefore = standin_unknown_frees();

    std::atomic<int> failures{0};
    std::atomic<int> unboundedThreads{0};
    std::atomic<int> workersWithoutNotification{0};
    std::atomic<bool> done{false};
    // Meanwhile the service raises notifications, one after another; `raised` counts those
    // that have ended.
    std::atomic<int> raised{0};
    std::thread notifier([&] {
        while (!done) {
            standin_raise_notification(1004, "{}");
            ++raised;
        }
    });
    // Each worker makes its last call only once a whole notification was raised after its
    // first call, so its calls span notifications however the machine schedules threads.
    // The one counted next after `seen` may have begun before that; the one after it cannot
    // have. Bounded, so that a notifier that stops fails the test instead of hanging it.
    auto awaitNotificationSince = [&](int seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (raised < seen + 2) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            int seenAfterFirstCall = 0;
            for (int i = 0; i < kIterations; ++i) {
                if (i == 1)
                    seenAfterFirstCall = raised;
                if (i == kIterations - 1 && !awaitNotificationSince(seenAfterFirstCall))
                    ++workersWithoutNotification;
                WriteLog(NEB_LOG_INFO, "thread %d line %d", "vaucsrvc", "worker", "Worker", i, t, i);
                char* answer = nullptr;
                if (ProcessCommand(NEB_CMD_NEB_UPDATE_NOTIFICATION, "{NEB Update Notification}",
                                   &answer) != 0 || answer == nullptr)
                    ++failures;
                FreeResponse(answer);
            }
            // One notification 1 per outer line: its own, and ProcessCommand's entry,
            // success and exit lines.
            const int expected = GetParam().writLogAnswer == 1 ? 4 * kIterations : 0;
            if (t_notificationsOnThisThread != expected)
                ++unboundedThreads;
        });
    }
    // And the product changes its callback.
    for (int i = 0; i < 200; ++i)
        RegisterNotificationCallback(i % 2 ? FirstCallback : SecondCallback);
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    notifier.join();

    EXPECT_EQ(workersWithoutNotification, 0) << "no notification was raised while they ran";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unboundedThreads, 0);
    EXPECT_GT(g_firstCallbackCalls + g_secondCallbackCalls, 0);
    EXPECT_EQ(standin_handed_out() - handedBefore, kThreads * kIterations);
    EXPECT_EQ(standin_taken_back() - takenBefore, kThreads * kIterations);
    EXPECT_EQ(standin_unknown_frees() - unknownBefore, 0);
    std::set<std::string> lines;
    for (const LogLine& line : LoggedLines())
        if (line.function == "Worker") {
            EXPECT_TRUE(lines.insert(line.text).second) << line.text;
        }
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kIterations));
    EXPECT_TRUE(lines.count("thread 7 line 249"));
}

INSTANTIATE_TEST_SUITE_P(LoggerAnswers, Concurrency,
                         ::testing::Values(ConcurrencyCase{"Zero", 0}, ConcurrencyCase{"One", 1}),
                         [](const ::testing::TestParamInfo<ConcurrencyCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
