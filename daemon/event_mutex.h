// CEventMutex: an automatically resetting two-state event. The daemon defines and exports
// it; the service core builds its clean-up event with it. Set may be called from any thread
// and from a signal handler; two signals before a wait count as one.
#pragma once

#include <semaphore.h>

#include <atomic>

class __attribute__((visibility("default"))) CEventMutex {
public:
    CEventMutex();
    ~CEventMutex();
    CEventMutex(const CEventMutex&) = delete;
    CEventMutex& operator=(const CEventMutex&) = delete;

    // Signals the event; true when it is signalled afterwards. Async-signal-safe.
    bool Set();
    // Takes the signal. seconds 0 blocks (result 1 once taken, 0 when waiting failed);
    // otherwise tries once a second for that many seconds, *pSignalled telling whether the
    // signal was taken, result 1. A null pSignalled gives 0.
    int Wait(int* pSignalled, unsigned seconds);
    // Blocks until the signal is taken.
    bool WaitNoTimeout();
    // Takes the signal when it is there; false otherwise.
    bool TryWait();

private:
    bool TakeToken();  // sem_wait, again after an interruption

    std::atomic<int> m_state{0};  // 1 while signalled
    sem_t m_token;                // one token per change of m_state from 0 to 1
    bool m_usable = false;        // the semaphore was initialised
};
