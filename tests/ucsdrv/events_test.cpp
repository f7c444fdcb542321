// The scheduler's events and thread holder with real threads: which event a wait takes,
// time-outs, late signals, and a holder that joins its thread once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ucsdrv/platform/pevents.h"
#include "ucsdrv/platform/thread_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using neosmart::neosmart_event_t;

// Manual-reset events, not signalled, destroyed with the fixture.
class Events {
public:
    // Creates count events, none signalled, of the kind chosen by manualReset; the destructor
    // destroys each one.
    explicit Events(int count, bool manualReset = true)
    {
        for (int i = 0; i < count; ++i)
            m_events.push_back(neosmart::CreateEvent(manualReset, false));
    }
    ~Events()
    {
        for (neosmart_event_t event : m_events)
            neosmart::DestroyEvent(event);
    }
    neosmart_event_t operator[](int i) { return m_events[i]; }
    neosmart_event_t* data() { return m_events.data(); }
    int size() const { return static_cast<int>(m_events.size()); }

private:
    std::vector<neosmart_event_t> m_events;
};

struct WaitCase {
    const char* name;
    int count;
    std::vector<int> setBefore;  // signalled before the wait starts
    // result is the expected return code and index the expected index; the time-out rows expect
    // index -1.
    int setLater;                // signalled by another thread 50 ms into the wait; -1 none
    uint64_t timeoutMs;
    int result;
    int index;
};

class WaitForMultiple : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitForMultiple, TakesTheLowestSignalledEventOrTimesOut)
{
    const WaitCase& c = GetParam();
    Events events(c.count);
    for (int i : c.setBefore)
        ASSERT_EQ(neosmart::SetEvent(events[i]), 0);
    std::thread setter;
    if (c.setLater >= 0)
        setter = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            neosmart::SetEvent(events[c.setLater]);
        });

    // Starting at 42 shows that the wait writes index in every case, including -1 on a time-out.
    int index = 42;
    const auto start = Clock::now();
    // With waitAll false, any one signalled event ends the wait.
    const int rc = neosmart::WaitForMultipleEvents(events.data(), events.size(), false, c.timeoutMs, index);
    const auto waited = Clock::now() - start;
    // The setter is joined before the checks and before events is destroyed, since it uses both by
    // reference.
    if (setter.joinable())
        setter.join();

    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(index, c.index);
    // A time-out must not come early: the measured wait has to reach the requested time.
    if (rc == neosmart::WAIT_TIMEOUT) {
        EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs));
    }
}

// SeveralSetLowestWins sets 3, 1 and 2 but expects index 1, the lowest signalled, not the first
// set; in SetTooLate the 10 ms time-out ends before the setter's 50 ms, so the late set changes
// nothing.
INSTANTIATE_TEST_SUITE_P(Cases, WaitForMultiple, testing::Values(
    WaitCase{"NoneSet", 2, {}, -1, 150, 110, -1},
    WaitCase{"NoneSetZeroTimeout", 2, {}, -1, 0, 110, -1},
    WaitCase{"SecondSet", 2, {1}, -1, 150, 0, 1},
    WaitCase{"BothSetLowestWins", 2, {1, 0}, -1, 150, 0, 0},
    WaitCase{"SeveralSetLowestWins", 4, {3, 1, 2}, -1, 0, 0, 1},
    WaitCase{"SetWhileWaiting", 2, {}, 1, 60000, 0, 1},
    WaitCase{"UnlimitedWaitSetWhileWaiting", 1, {}, 0, neosmart::WAIT_INFINITE, 0, 0},
    WaitCase{"SetTooLate", 2, {}, 1, 10, 110, -1}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A manual-reset event stays signalled through successful waits until ResetEvent clears it.
TEST(WaitForEvent, ZeroTimeoutProbesWithoutConsumingAManualResetEvent)
{
    Events events(1);
    EXPECT_EQ(neosmart::WaitForEvent(events[0], 0), neosmart::WAIT_TIMEOUT);
    neosmart::SetEvent(events[0]);
    EXPECT_EQ(neosmart::WaitForEvent(events[0], 0), 0);
    EXPECT_EQ(neosmart::WaitForEvent(events[0], 0), 0);
    neosmart::ResetEvent(events[0]);
    EXPECT_EQ(neosmart::WaitForEvent(events[0], 0), neosmart::WAIT_TIMEOUT);
}

// An auto-reset event is cleared by the first wait that takes it, so the second zero-time-out wait
// times out.
TEST(WaitForEvent, AnAutoResetEventReleasesOneWaiter)
{
    Events events(1, false);
    neosmart::SetEvent(events[0]);
    EXPECT_EQ(neosmart::WaitForEvent(events[0], 0), 0);
    EXPECT_EQ(neosmart::WaitForEvent(events[0], 0), neosmart::WAIT_TIMEOUT);
}

// One SetEvent must release all four waiters; some may only start waiting after the set, and they
// still return 0 because the manual-reset event stays signalled.
TEST(WaitForEvent, EverySleepingWaiterWakesOnOneSet)
{
    Events events(1);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (neosmart::WaitForEvent(events[0], neosmart::WAIT_INFINITE) == 0)
                ++woken;
        });
    neosmart::SetEvent(events[0]);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}

// With waitAll true, one signalled event of two is not enough and the 20 ms wait times out; once
// both are set it returns 0.
TEST(WaitForMultipleEvents, WaitAllNeedsEveryEvent)
{
    Events events(2);
    int index = -1;
    neosmart::SetEvent(events[0]);
    EXPECT_EQ(neosmart::WaitForMultipleEvents(events.data(), 2, true, 20, index), neosmart::WAIT_TIMEOUT);
    neosmart::SetEvent(events[1]);
    EXPECT_EQ(neosmart::WaitForMultipleEvents(events.data(), 2, true, 20, index), 0);
}

// A null event in the array, or a null array, gives a nonzero result, and the first case sets
// index to -1.
TEST(WaitForMultipleEvents, NullEventsAreAnError)
{
    int index = 7;
    neosmart_event_t none[1] = {nullptr};
    EXPECT_NE(neosmart::WaitForMultipleEvents(none, 1, false, 0, index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_NE(neosmart::WaitForMultipleEvents(nullptr, 1, false, 0, index), 0);
}

// Counts thread runs across tests, so each test using it resets it first.
std::atomic<int> g_runs{0};
void* CountRun(void* arg)
{
    ++g_runs;
    return arg;
}

// Create returns 0 on success; after a Join the holder keeps the thread id and still reports a
// thread, a second Join returns true and the routine has run once, and Create can start a new
// thread afterwards.
TEST(ThreadManager, JoinsItsThreadOnceAndKeepsTheId)
{
    g_runs = 0;
    CThreadManager holder;
    EXPECT_FALSE(holder.ThreadExist());
    EXPECT_TRUE(holder.Join());  // nothing held: nothing joined

    ASSERT_EQ(holder.Create(CountRun, nullptr, 0), 0);
    EXPECT_TRUE(holder.ThreadExist());
    const pthread_t id = holder.GetThreadID();
    EXPECT_TRUE(holder.Join());
    EXPECT_EQ(g_runs.load(), 1);
    EXPECT_TRUE(holder.Join());  // a second join must not join the ended thread again
    EXPECT_TRUE(holder.ThreadExist());
    EXPECT_TRUE(pthread_equal(holder.GetThreadID(), id));

    ASSERT_EQ(holder.Create(CountRun, nullptr, 0), 0);  // a new thread after a join
    EXPECT_TRUE(holder.Join());
    EXPECT_EQ(g_runs.load(), 2);
}

TEST(ThreadManager, DetachedThreadIsNeverJoined)
{
    Events done(1);
    CThreadManager holder;
    auto start = [](void* event) -> void* {
        neosmart::SetEvent(static_cast<neosmart_event_t>(event));
        return nullptr;
    };
    // The last argument 1 starts the thread detached; waiting on done shows it ran, and Join still
    // returns true.
    ASSERT_EQ(holder.Create(start, done[0], 1), 0);
    EXPECT_EQ(neosmart::WaitForEvent(done[0], neosmart::WAIT_INFINITE), 0);
    EXPECT_TRUE(holder.Join());
}

TEST(ThreadManager, HandlersAndAFailedStart)
{
    CThreadManager holder(CountRun, nullptr);
    PFN_THREAD_START handler = nullptr;
    EXPECT_TRUE(holder.GetHandler(handler));
    EXPECT_EQ(handler, &CountRun);
    EXPECT_FALSE(holder.SetHandler(nullptr));
    // Create with a null routine returns 1 and leaves no thread, even though the holder was built
    // with CountRun as its handler.
    EXPECT_EQ(holder.Create(nullptr, nullptr, 0), 1);
    EXPECT_FALSE(holder.ThreadExist());

    // Built with no routine, the holder still answers GetHandler with true and hands back a null
    // handler.
    CThreadManager noRoutine(nullptr, &handler);  // no routine: as the default holder
    EXPECT_TRUE(noRoutine.GetHandler(handler));
    EXPECT_EQ(handler, nullptr);
}

}  // namespace
