// CEventMutex: the waits' results and how long they take, a signal given before the wait,
// two signals counting as one, a waiter that sleeps while nothing is set, Set from a signal
// handler and waits that signals interrupt.
#include "daemon/event_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A thread blocked in Wait(&s, 0); its result is Wait's result times 10 plus s.
struct BlockedWaiter {
    explicit BlockedWaiter(CEventMutex& event) {
        result = std::async(std::launch::async, [this, &event] {
            started.set_value(pthread_self());
            int signalled = 0;
            return event.Wait(&signalled, 0) * 10 + signalled;
        });
        thread = started.get_future().get();
    }
    std::promise<pthread_t> started;  // outlives the thread: result joins it first
    std::future<int> result;
    pthread_t thread;
};

// CPU time the thread has used so far.
std::chrono::nanoseconds CpuTimeOf(pthread_t thread) {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0)
        ADD_FAILURE() << "no CPU clock for the thread";
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

struct WaitCase {
    const char* name;
    int setsBefore;   // Set calls before the wait
    unsigned seconds;
    int result;
    int signalled;
    bool signalLeft;  // a TryWait afterwards still takes a signal
    int withinMs;     // the wait returns within this (generous; a second more is a fault)
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class EventWait : public ::testing::TestWithParam<WaitCase> {};

// Afterwards the event holds nothing, however many Sets came before: a blocked waiter
// sleeps (a token left over from a second Set would keep it spinning without end) until
// the next Set, which it takes once.
TEST_P(EventWait, ResultSignalledAndWhatRemains) {
    const WaitCase& c = GetParam();
    CEventMutex event;
    for (int i = 0; i < c.setsBefore; ++i) EXPECT_TRUE(event.Set());
    int signalled = -1;
    const auto start = Clock::now();
    EXPECT_EQ(event.Wait(&signalled, c.seconds), c.result);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              c.withinMs);
    EXPECT_EQ(signalled, c.signalled);
    EXPECT_EQ(event.TryWait(), c.signalLeft);

    BlockedWaiter waiter(event);
    const auto cpuBefore = CpuTimeOf(waiter.thread);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cpuUsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(CpuTimeOf(waiter.thread) - cpuBefore);
    EXPECT_EQ(waiter.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_LT(cpuUsedMs.count(), 50) << "CPU ms of the blocked waiter in 500 ms: it does not sleep";
    event.Set();
    ASSERT_EQ(waiter.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.result.get(), 11);
    EXPECT_FALSE(event.TryWait());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventWait,
    ::testing::Values(
        // A signal given before anyone waits is kept for the wait and consumed by it.
        WaitCase{"SetThenBlockingWait", 1, 0, 1, 1, false, 800},
        WaitCase{"SetThenTimedWait", 1, 3, 1, 1, false, 800},
        // Two signals before the wait count as one.
        WaitCase{"TwoSetsOneWait", 2, 0, 1, 1, false, 800},
        WaitCase{"TwoSetsOneTimedWait", 2, 1, 1, 1, false, 800},
        // Nobody sets it: the timed wait gives 1 with nothing taken, after its second.
        WaitCase{"TimedWaitNothingSet", 0, 1, 1, 0, false, 1000 + 800}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

TEST(EventMutex, NullSignalledGivesZeroAndKeepsTheSignal) {
    CEventMutex event;
    event.Set();
    EXPECT_EQ(event.Wait(nullptr, 0), 0);
    EXPECT_EQ(event.Wait(nullptr, 2), 0);
    EXPECT_TRUE(event.TryWait());
}

TEST(EventMutex, TryWaitAndWaitNoTimeout) {
    CEventMutex event;
    EXPECT_FALSE(event.TryWait());
    event.Set();
    EXPECT_TRUE(event.WaitNoTimeout());
    EXPECT_FALSE(event.TryWait());
}

// A blocked waiter wakes when another thread sets the event, and exactly once.
TEST(EventMutexThreads, SetFromAnotherThreadWakesBlockedWaiter) {
    CEventMutex event;
    BlockedWaiter waiter(event);
    EXPECT_EQ(waiter.result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    event.Set();
    ASSERT_EQ(waiter.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.result.get(), 11);
    EXPECT_FALSE(event.TryWait());
}

// ---- signals ----

CEventMutex* g_handlerEvent = nullptr;
std::atomic<int> g_handlerCalls{0};

void SettingHandler(int) {
    g_handlerEvent->Set();
    g_handlerCalls.fetch_add(1);
}
void NothingHandler(int) { g_handlerCalls.fetch_add(1); }

// Installs a SIGUSR1 handler without SA_RESTART, so blocking calls see EINTR; restores the
// previous one when it goes.
class Usr1Handler {
public:
    explicit Usr1Handler(void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &m_previous);
    }
    ~Usr1Handler() { sigaction(SIGUSR1, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

// Sends SIGUSR1 to thread every 20 ms until stop is set.
void Pester(pthread_t thread, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pthread_kill(thread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(EventMutexThreads, SetInsideSignalHandlerWakesWaiter) {
    CEventMutex event;
    g_handlerEvent = &event;
    g_handlerCalls = 0;
    Usr1Handler handler(SettingHandler);
    BlockedWaiter waiter(event);
    // The handler runs on the waiting thread itself: the hardest place for Set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(waiter.thread, SIGUSR1);
    ASSERT_EQ(waiter.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.result.get(), 11);
    EXPECT_EQ(g_handlerCalls.load(), 1);
}

TEST(EventMutexThreads, BlockingWaitRetriesOnInterruption) {
    CEventMutex event;
    g_handlerCalls = 0;
    Usr1Handler handler(NothingHandler);
    BlockedWaiter waiter(event);
    std::atomic<bool> stop{false};
    std::thread pester(Pester, waiter.thread, std::cref(stop));
    // Interrupted again and again, the wait neither returns nor fails.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (g_handlerCalls.load() < 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_handlerCalls.load(), 10);
    EXPECT_EQ(waiter.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    event.Set();
    ASSERT_EQ(waiter.result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stop = true;
    pester.join();
    EXPECT_EQ(waiter.result.get(), 11);
}

TEST(EventMutexThreads, TimedWaitKeepsItsSecondsUnderInterruption) {
    CEventMutex event;
    Usr1Handler handler(NothingHandler);
    std::atomic<bool> stop{false};
    std::thread pester(Pester, pthread_self(), std::cref(stop));
    int signalled = -1;
    const auto start = Clock::now();
    const int result = event.Wait(&signalled, 2);
    const auto waited = Clock::now() - start;
    stop = true;
    pester.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(signalled, 0);
    // An interrupted pause goes on for what remains of its second.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
}

}  // namespace
