// TaskSync: a short poll, then a futex sleep, for the hand-offs between caller and worker.
#include "inetfetch/task_sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace inetfetch {

namespace {

// How long an event's waiter polls before it sleeps, in pause rounds of some tens of
// nanoseconds: up to about a hundred microseconds, more than the other side takes to
// hand over or ask for one chunk while it runs, far less than a sleep and a wake-up
// cost. Polling that did not pay is halved down to the minimum; every sixteenth wait
// polls the full length again, so a faster pace is found again.
constexpr int kMaxSpinRounds = 4000;
constexpr int kMinSpinRounds = 50;
constexpr unsigned kProbeEvery = 16;

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The event's word is only ever waited on by one thread; a failed call (interrupted,
// or the word changed before the sleep) simply sends the waiter round its loop again.
void Futex(std::atomic<int32_t>* word, int operation, int32_t value)
{
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "futex word");
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), operation, value, nullptr, nullptr, 0);
}

}  // namespace

TaskSync::TaskSync() : m_spinRounds(kMaxSpinRounds) {}

void TaskSync::Notify()
{
    if (m_state.exchange(kSignalled, std::memory_order_release) == kSleeping)
        Futex(&m_state, FUTEX_WAKE_PRIVATE, 1);
}

bool TaskSync::TryTake()
{
    int32_t expected = kSignalled;
    return m_state.load(std::memory_order_relaxed) == kSignalled &&
           m_state.compare_exchange_strong(expected, kClear, std::memory_order_acquire);
}

void TaskSync::Wait()
{
    const int rounds = ++m_waits % kProbeEvery == 0 ? kMaxSpinRounds : m_spinRounds;
    for (int round = 0; round < rounds; ++round) {
        if (TryTake()) {
            m_spinRounds = kMaxSpinRounds;
            return;
        }
        CpuRelax();
    }
    m_spinRounds = std::max(kMinSpinRounds, m_spinRounds / 2);
    for (;;) {
        int32_t expected = kSignalled;
        if (m_state.compare_exchange_strong(expected, kClear, std::memory_order_acquire))
            return;
        // Announce the sleep; a notify in between turns the state to signalled, and the
        // kernel then returns at once because the word no longer reads "sleeping".
        if (expected == kClear &&
            !m_state.compare_exchange_strong(expected, kSleeping, std::memory_order_relaxed))
            continue;
        Futex(&m_state, FUTEX_WAIT_PRIVATE, kSleeping);
    }
}

}  // namespace inetfetch
