// CEventMutex on one futex word: Set is an atomic exchange and at most one wake, so it
// is safe inside a signal handler; a waiter sleeps in the kernel until the word changes.
#include "daemon/event_mutex.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "futex word is a plain int");

int* Word(std::atomic<int>& state) { return reinterpret_cast<int*>(&state); }

// A full second even when signals arrive: an interrupted sleep goes on for what remains.
void PauseOneSecond() {
    timespec remaining{1, 0};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

CEventMutex::CEventMutex() = default;
CEventMutex::~CEventMutex() = default;

bool CEventMutex::Set() {
    const int saved = errno;  // a handler must leave errno as it found it
    if (m_state.exchange(1) == 0)
        syscall(SYS_futex, Word(m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    errno = saved;
    return true;
}

bool CEventMutex::TryWait() { return m_state.exchange(0) == 1; }

bool CEventMutex::WaitNoTimeout() {
    while (!TryWait()) {
        // Sleeps only while the word is still 0; EINTR and EAGAIN just try again.
        if (syscall(SYS_futex, Word(m_state), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0) != 0 &&
            errno != EINTR && errno != EAGAIN)
            return false;
    }
    return true;
}

int CEventMutex::Wait(int* pSignalled, unsigned seconds) {
    if (pSignalled == nullptr) return 0;
    *pSignalled = 1;
    if (seconds == 0) return WaitNoTimeout() ? 1 : 0;
    for (unsigned pauses = 0; !TryWait(); ++pauses) {
        if (pauses == seconds) {
            *pSignalled = 0;
            break;
        }
        PauseOneSecond();
    }
    return 1;
}
