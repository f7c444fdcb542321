// CEventMutex on an atomic flag and a process-private semaphore. Set changes the flag from 0
// to 1 and posts one token for that change: an exchange and sem_post, both safe inside a
// signal handler, so a second Set before a wait adds nothing. A waiter that clears the flag
// takes that change's token; a waiter that finds it clear sleeps on the semaphore, puts the
// token back and looks again.
#include "daemon/event_mutex.h"

#include <cerrno>
#include <ctime>

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "Set runs inside signal handlers");

// A full second even when signals arrive: an interrupted sleep goes on for what remains.
void PauseOneSecond() {
    timespec remaining{1, 0};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

CEventMutex::CEventMutex() { m_usable = sem_init(&m_token, 0, 0) == 0; }

CEventMutex::~CEventMutex() {
    if (m_usable) sem_destroy(&m_token);
}

bool CEventMutex::Set() {
    const int saved = errno;  // a handler must leave errno as it found it
    bool set = true;
    if (m_state.exchange(1) == 0) set = m_usable && sem_post(&m_token) == 0;
    errno = saved;
    return set;
}

bool CEventMutex::TakeToken() {
    while (sem_wait(&m_token) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool CEventMutex::TryWait() {
    // The Set that changed the flag posts its token at once; the wait for it is short.
    return m_usable && m_state.exchange(0) == 1 && TakeToken();
}

bool CEventMutex::WaitNoTimeout() {
    if (!m_usable) return false;
    while (m_state.exchange(0) == 0) {
        // Asleep until a Set posts; the token goes back for the exchange above to claim.
        if (!TakeToken() || sem_post(&m_token) != 0) return false;
    }
    return TakeToken();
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
