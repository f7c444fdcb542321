// Handles of the Win32-style layer: named-semaphore events and thread handles.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>

#include <new>

#include "common/neb_log.h"
#include "ucsdrv/platform/winxplatform.h"

namespace {

constexpr const char* kSource = "winxplatform";
// The longest name part kept after the leading slash.
constexpr size_t kMaxEventName = 14;
constexpr int32_t kKindEvent = 0;
constexpr int32_t kKindThread = 1;

struct tagWINX_EVENT {
    uint8_t created;  // 1: this handle made the semaphore and removes its name on close
    // Filled only when created is 1; CloseHandle unlinks this name.
    char name[260];
    sem_t* semaphore;
};

struct tagWINX_OBJECT {
    // Tells CloseHandle and the waits which of the two handle kinds sits behind a void*.
    int32_t kind;
    void* object;  // tagWINX_EVENT for an event, pthread_t for a thread
};

// Allocated by _beginthreadex and freed by UnixThreadProc once start returns.
struct ThreadStart {
    unsigned (*start)(void*);
    void* arg;
};

// The semaphore name for an event name: cut to 14 characters, with the leading "/" that
// POSIX names need. False (and the Part's lines) when the name cannot be used.
bool SemaphoreName(const char* name, char (&out)[260])
{
    if (name == nullptr || *name == '\0') {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Parameter validation failed for name.");
        return false;
    }
    if (strlen(name) > kMaxEventName)
        NEB_LOG(NEB_LOG_TRACE, kSource, "(%s) is greater the 14 chars, trimming the name.", name);
    // One leading slash is dropped before the prefix is added, so "/abc" and "abc" name the same
    // semaphore, and "abcdefghijklmnopq" becomes "/abcdefghijklmn".
    const char* base = name[0] == '/' ? name + 1 : name;
    snprintf(out, sizeof out, "/%.*s", static_cast<int>(kMaxEventName), base);
    // A slash left after the first character makes the name unusable for sem_open.
    return strchr(out + 1, '/') == nullptr;
}

tagWINX_OBJECT* NewEventHandle(sem_t* semaphore, bool created, const char* name)
{
    auto* event = new (std::nothrow) tagWINX_EVENT{};
    // Both allocations are nothrow. If the second fails, the first is freed and the caller gets
    // null.
    auto* handle = event ? new (std::nothrow) tagWINX_OBJECT{kKindEvent, event} : nullptr;
    if (handle == nullptr) {
        delete event;
        return nullptr;
    }
    event->created = created ? 1 : 0;
    event->semaphore = semaphore;
    // Only the creator keeps the name, so only its close unlinks the semaphore.
    if (created)
        snprintf(event->name, sizeof event->name, "%s", name);
    return handle;
}

tagWINX_EVENT* EventOf(void* handle, const char* parameter)
{
    if (handle == nullptr) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Parameter validation failed for %s.", parameter);
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    auto* object = static_cast<tagWINX_OBJECT*>(handle);
    // A thread handle passed here is refused rather than read as an event.
    if (object->kind != kKindEvent) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Invalid kernel event object. Exit.");
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    return static_cast<tagWINX_EVENT*>(object->object);
}

void* UnixThreadProc(void* argument)
{
    ThreadStart* start = static_cast<ThreadStart*>(argument);
    try {
        // The start routine's result is discarded, and an exception is swallowed so that none
        // leaves the thread's start function.
        start->start(start->arg);
    } catch (...) {
    }
    // The record belongs to the thread, so it is freed here.
    delete start;
    return nullptr;
}

// Waits for the semaphore at most ms from now (monotonic clock); 0 or the error number.
int TimedWait(sem_t* semaphore, unsigned ms)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Carries a whole second: a tv_nsec of 900 ms plus 250 ms gives 1150 ms, stored as 150 ms and
    // one more second.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    // sem_clockwait measures the same monotonic clock as the deadline. An interrupted wait retries
    // with the unchanged absolute deadline, so signals do not stretch the wait.
    while ((rc = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    // errno is read straight after the failing call, before anything else can change it.
    return rc == 0 ? 0 : errno;
}

}  // namespace

extern "C" {

uint32_t g_dwLastError = 0;

// A relaxed store makes the code itself atomic but orders no other memory.
void SetLastError(unsigned code) { __atomic_store_n(&g_dwLastError, code, __ATOMIC_RELAXED); }

void* OpenEvent(unsigned /*access*/, int /*inherit*/, const char* name)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Opening event: (%s).", name ? name : "(null)");
    char semName[260];
    if (!SemaphoreName(name, semName)) {
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    // Without O_CREAT the semaphore must already exist.
    sem_t* semaphore = sem_open(semName, O_RDWR);
    if (semaphore == SEM_FAILED) {
        SetLastError(static_cast<unsigned>(errno));
        NEB_LOG(NEB_LOG_ERROR, kSource, "sem_open() failed for (%s).", semName);
        return nullptr;
    }
    // Opened, not created, so closing this handle never unlinks the name.
    tagWINX_OBJECT* handle = NewEventHandle(semaphore, false, semName);
    if (handle == nullptr) {
        sem_close(semaphore);
        NEB_LOG(NEB_LOG_ERROR, kSource, "Memory exception, new failed.");
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    SetLastError(WINX_ERROR_SUCCESS);
    return handle;
}

void* CreateEvent(void* /*attributes*/, int /*manualReset*/, int initialState, const char* name)
{
    char semName[260];
    if (!SemaphoreName(name, semName)) {
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Creating event (%s)...", semName);
    // O_EXCL tells a new semaphore from an existing one. A new one starts with count 1, which
    // means signalled.
    sem_t* semaphore = sem_open(semName, O_CREAT | O_EXCL, 0600, 1);
    if (semaphore == SEM_FAILED) {
        if (errno != EEXIST) {
            SetLastError(static_cast<unsigned>(errno));
            NEB_LOG(NEB_LOG_ERROR, kSource, "Creating event (%s) failed.", semName);
            return nullptr;
        }
        NEB_LOG(NEB_LOG_INFO, kSource, "event (%s) already exists, trying to open.", semName);
        // An existing event is opened and reported as a success with ERROR_ALREADY_EXISTS; its
        // state stays whatever it already was.
        void* opened = OpenEvent(0, 0, semName);
        if (opened != nullptr)
            SetLastError(WINX_ERROR_ALREADY_EXISTS);
        return opened;
    }
    // A non-signalled event brings the count down to 0 at once. If that fails, the semaphore is
    // closed and its name removed, since this call made it.
    if (initialState == 0 && sem_trywait(semaphore) != 0) {
        const int error = errno;
        sem_close(semaphore);
        sem_unlink(semName);
        NEB_LOG(NEB_LOG_ERROR, kSource, "sem_trywait failed, iRet=%d.", -1);
        SetLastError(static_cast<unsigned>(error));
        return nullptr;
    }
    tagWINX_OBJECT* handle = NewEventHandle(semaphore, true, semName);
    if (handle == nullptr) {
        sem_close(semaphore);
        sem_unlink(semName);
        NEB_LOG(NEB_LOG_ERROR, kSource, "Memory exception, new failed.");
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Event Address (%p).", static_cast<void*>(semaphore));
    SetLastError(WINX_ERROR_SUCCESS);
    return handle;
}

bool SetEvent(void* handle)
{
    tagWINX_EVENT* event = EventOf(handle, "hEvent");
    if (event == nullptr)
        return false;
    // Each call raises the count by one.
    const bool posted = sem_post(event->semaphore) == 0;
    SetLastError(posted ? WINX_ERROR_SUCCESS : static_cast<unsigned>(errno));
    return posted;
}

bool ResetEvent(void* handle)
{
    tagWINX_EVENT* event = EventOf(handle, "hEvent");
    if (event == nullptr)
        return false;
    // Takes one count. EAGAIN means the count was already 0, which also counts as success.
    if (sem_trywait(event->semaphore) == 0 || errno == EAGAIN) {
        SetLastError(WINX_ERROR_SUCCESS);
        return true;
    }
    SetLastError(static_cast<unsigned>(errno));
    return false;
}

unsigned WaitForSingleObject(void* handle, unsigned ms)
{
    if (handle == nullptr) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Parameter validation failed for hHandle.");
        SetLastError(WINX_ERROR_GENERAL);
        return 1;
    }
    auto* object = static_cast<tagWINX_OBJECT*>(handle);
    // A thread handle is reported as signalled at once, without waiting for the thread.
    if (object->kind == kKindThread)
        return WINX_WAIT_OBJECT_0;
    if (object->kind != kKindEvent) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Invalid kernel object type. Exit");
        SetLastError(WINX_ERROR_INVALID_TYPE);
        return WINX_WAIT_FAILED;
    }
    sem_t* semaphore = static_cast<tagWINX_EVENT*>(object->object)->semaphore;
    NEB_LOG(NEB_LOG_TRACE, kSource, "Wait called on event.");
    int rc;
    if (ms == WINX_INFINITE) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Given miliseconds : (%u) INFINITE is (%u) Waiting infinitely.", ms,
                WINX_INFINITE);
        // sem_wait is retried whenever a signal interrupts it.
        while ((rc = sem_wait(semaphore)) != 0 && errno == EINTR) {
        }
        rc = rc == 0 ? 0 : errno;
    } else {
        NEB_LOG(NEB_LOG_INFO, kSource, "Wait for finite amount of time.");
        rc = TimedWait(semaphore, ms);
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Event address: %p.", static_cast<void*>(semaphore));
    if (rc == 0) {
        // Put the count back: a wait does not consume the event.
        if (sem_post(semaphore) != 0) {
            SetLastError(static_cast<unsigned>(errno));
            NEB_LOG(NEB_LOG_ERROR, kSource, "sem_post failed.");
            NEB_LOG(NEB_LOG_INFO, kSource, "This may result in, inconsistencies..");
            return WINX_WAIT_FAILED;
        }
        SetLastError(WINX_ERROR_SUCCESS);
        NEB_LOG(NEB_LOG_TRACE, kSource, "Wait succeded. Exit.");
        return WINX_WAIT_OBJECT_0;
    }
    // TimedWait reports a passed deadline as ETIMEDOUT, and EAGAIN is treated the same way.
    if (rc == ETIMEDOUT || rc == EAGAIN) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Wait Timeout. Exit.");
        SetLastError(WINX_ERROR_GENERAL);
        return WINX_WAIT_TIMEOUT;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Wait failed. Exit.");
    SetLastError(static_cast<unsigned>(rc));
    return WINX_WAIT_FAILED;
}

unsigned WaitForMultipleObjects(unsigned, void**, int, unsigned) { return 0; }

void* _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* arg, unsigned, unsigned*)
{
    // Each allocation runs only if the one before it succeeded. On any failure, or a null start,
    // all three are deleted, and deleting null does nothing.
    auto* id = new (std::nothrow) pthread_t{};
    auto* handle = id ? new (std::nothrow) tagWINX_OBJECT{kKindThread, id} : nullptr;
    auto* startRecord = handle ? new (std::nothrow) ThreadStart{start, arg} : nullptr;
    if (startRecord == nullptr || start == nullptr) {
        delete startRecord;
        delete handle;
        delete id;
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception caught.");
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    // The new thread gets the start record, while the handle keeps only the id.
    if (pthread_create(id, nullptr, UnixThreadProc, startRecord) != 0) {
        delete startRecord;
        delete handle;
        delete id;
        NEB_LOG(NEB_LOG_ERROR, kSource, "pthread_create() failed.");
        SetLastError(WINX_ERROR_GENERAL);
        return nullptr;
    }
    // Nothing in the layer joins it, so its resources go back when it ends.
    pthread_detach(*id);
    SetLastError(WINX_ERROR_SUCCESS);
    return handle;
}

bool CloseHandle(void* handle)
{
    if (handle == nullptr)
        return true;
    auto* object = static_cast<tagWINX_OBJECT*>(handle);
    if (object->kind == kKindEvent) {
        auto* event = static_cast<tagWINX_EVENT*>(object->object);
        // Only the handle that created the semaphore removes its name; handles that merely opened
        // it just close their own reference.
        if (event->created == 1)
            sem_unlink(event->name);
        sem_close(event->semaphore);
        delete event;
    } else if (object->kind == kKindThread) {
        // Freeing the id does not touch the thread, which was detached when it started.
        delete static_cast<pthread_t*>(object->object);
    } else {
        // An unknown kind is left allocated and reported as false.
        return false;
    }
    delete object;
    return true;
}

}  // extern "C"
