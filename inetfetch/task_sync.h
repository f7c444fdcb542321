// TaskSync, the event by which a download's caller and its worker thread take turns.
#pragma once

#include <atomic>
#include <cstdint>

namespace inetfetch {

// Automatically resetting two-state event between two threads: a notify given before
// the wait is kept once, a second one before the wait changes nothing. Each event has
// one waiter (the worker waits on ptsForProceed, the caller on ptsForRead), and the
// other side often answers within microseconds: Wait polls the event for a while before
// it sleeps, and Notify enters the kernel only to wake a waiter that sleeps.
class TaskSync {
public:
    TaskSync();
    void Notify();
    void Wait();

private:
    bool TryTake();

    enum : int32_t { kClear = 0, kSignalled = 1, kSleeping = 2 };
    std::atomic<int32_t> m_state{kClear};
    // The waiter's own: how long it polls, shortened while polling does not pay.
    int m_spinRounds;
    unsigned m_waits = 0;
};

}  // namespace inetfetch
