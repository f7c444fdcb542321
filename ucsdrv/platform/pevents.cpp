// Win32-style events on one process-wide mutex and condition variable. Every state change
// wakes all waiters, and each waiter re-checks its own events in array order: simple, and
// correct for auto-reset events (the first waiter to look takes the signal). The service
// core holds a handful of events, so the shared wake-up costs nothing that matters.
#include "ucsdrv/platform/pevents.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

struct neosmart::neosmart_event_t_ {
    bool manualReset;
    bool signalled;
};

namespace neosmart {
namespace {

class Registry {
public:
    Registry()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);  // immune to wall-clock changes
        pthread_cond_init(&m_changed, &attr);
        pthread_condattr_destroy(&attr);
    }
    pthread_mutex_t* mutex() { return &m_mutex; }
    pthread_cond_t* changed() { return &m_changed; }

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_changed;
};

Registry& Events()
{
    static Registry registry;
    return registry;
}

class Lock {
public:
    Lock() { pthread_mutex_lock(Events().mutex()); }
    ~Lock() { pthread_mutex_unlock(Events().mutex()); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Absolute CLOCK_MONOTONIC time `ms` from now.
timespec DeadlineIn(uint64_t ms)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t seconds = ms / 1000;
    long nanos = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(seconds) + nanos / 1000000000L;
    deadline.tv_nsec = nanos % 1000000000L;
    return deadline;
}

// With the lock held: the index of the event that satisfies the wait (taking auto-reset
// signals), or -1. For waitAll, 0 once every event is signalled.
int TakeReady(neosmart_event_t* events, int count, bool waitAll)
{
    if (!waitAll) {
        for (int i = 0; i < count; ++i) {
            if (events[i]->signalled) {
                if (!events[i]->manualReset)
                    events[i]->signalled = false;
                return i;
            }
        }
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (!events[i]->signalled)
            return -1;
    for (int i = 0; i < count; ++i)
        if (!events[i]->manualReset)
            events[i]->signalled = false;
    return 0;
}

int Wait(neosmart_event_t* events, int count, bool waitAll, uint64_t ms, int& index)
{
    index = -1;
    if (events == nullptr || count <= 0)
        return EINVAL;
    for (int i = 0; i < count; ++i)
        if (events[i] == nullptr)
            return EINVAL;
    const bool unlimited = ms == WAIT_INFINITE;
    const timespec deadline = unlimited ? timespec{} : DeadlineIn(ms);
    Lock lock;
    for (;;) {
        const int ready = TakeReady(events, count, waitAll);
        if (ready >= 0) {
            index = ready;
            return 0;
        }
        if (ms == 0)
            return WAIT_TIMEOUT;
        const int rc = unlimited ? pthread_cond_wait(Events().changed(), Events().mutex())
                                 : pthread_cond_timedwait(Events().changed(), Events().mutex(), &deadline);
        if (rc == ETIMEDOUT) {
            // One last look: a signal that raced the deadline still counts.
            const int late = TakeReady(events, count, waitAll);
            if (late >= 0) {
                index = late;
                return 0;
            }
            return WAIT_TIMEOUT;
        }
        if (rc != 0)
            return rc;
    }
}

}  // namespace

neosmart_event_t CreateEvent(bool manualReset, bool initialState)
{
    return new (std::nothrow) neosmart_event_t_{manualReset, initialState};
}

int DestroyEvent(neosmart_event_t event)
{
    if (event == nullptr)
        return EINVAL;
    Lock lock;
    delete event;
    return 0;
}

int SetEvent(neosmart_event_t event)
{
    if (event == nullptr)
        return EINVAL;
    Lock lock;
    event->signalled = true;
    pthread_cond_broadcast(Events().changed());
    return 0;
}

int ResetEvent(neosmart_event_t event)
{
    if (event == nullptr)
        return EINVAL;
    Lock lock;
    event->signalled = false;
    return 0;
}

int WaitForEvent(neosmart_event_t event, uint64_t milliseconds)
{
    int index = -1;
    return Wait(&event, 1, false, milliseconds, index);
}

int WaitForMultipleEvents(neosmart_event_t* events, int count, bool waitAll,
                          uint64_t milliseconds, int& index)
{
    return Wait(events, count, waitAll, milliseconds, index);
}

}  // namespace neosmart
