// Start-up and clean-up of the service core and its scheduler thread: the subscription to
// the communication service and the engine driver's initialisation, each on a worker that
// the scheduler waits for, then one update cycle at once and, after every cycle wait, the
// next once the previous one has ended, until the stop event fires. Also the notification
// callback and the library's static objects.
#include <cstring>
#include <exception>
#include <new>

#include <atomic>

#include "common/neb_log.h"
#include "daemon/event_mutex.h"
#include "ucsdrv/installation.h"
#include "ucsdrv/platform/pevents.h"
#include "ucsdrv/platform/thread_manager.h"
#include "ucsdrv/timings.h"
#include "ucsdrv/ucs_interface.h"
#include "ucsdrv/ucsdrv.h"

using neosmart::neosmart_event_t;

// Static objects, built in this order when the library is loaded.
CEventMutex g_CleanupEvent;
CThreadManager g_hHeartbeatThread;
UCSInterface g_ucsInt;

char g_szPassphrase[100];
neosmart_event_t g_hEvtSchedThreadStop = nullptr;
neosmart_event_t g_hEvtInitCommChanExit = nullptr;
neosmart_event_t g_hEvtInitUpdtEngineExit = nullptr;
bool g_bIsSchedThreadStarted = false;
std::atomic<bool> g_bIsCommSubscribed{false};

void CallbackForNotification(int32_t id, char* data);
void ChangeDllPermissionsAfterUpgrade();

namespace {

constexpr const char* kSource = "ucsdrv";
constexpr const char kProductId[] = "Update_Client";
constexpr int kSubscribeAttempts = 6;

struct SchedThreadArg {
    neosmart_event_t stopEvent;
};

// Set when the scheduler stops waiting for its worker (stop event or bound). A worker is
// never cancelled: it ends at its next pause, which waits on this event, and is joined.
// Calls into the interface library or the engine are therefore never cut off midway.
neosmart_event_t g_hEvtWorkerQuit = nullptr;
// Set by the update thread when its cycle ends (set while no cycle runs).
neosmart_event_t g_hEvtCycleEnd = nullptr;

enum class WorkerEnd { Stopped, Exited, TimedOut };

void DestroyEventHandle(neosmart_event_t& event)
{
    if (event)
        neosmart::DestroyEvent(event);
    event = nullptr;
}

bool StopEventFired(neosmart_event_t stop)
{
    return neosmart::WaitForEvent(stop, 0) == 0;
}

// Runs steps of a thread body; an exception ends them with a log line instead of the process.
template <class Steps>
void Fenced(const char* what, Steps steps)
{
    try {
        steps();
    } catch (const std::exception& e) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in the %s: %s", what, e.what());
    } catch (...) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Unknown exception in the %s", what);
    }
}

// Starts a worker and waits for its exit event or the stop event, at most the worker bound;
// the stop event wins when both fired. On every path the worker is joined before return,
// so it never outlives the wait. False when the worker could not be started.
bool RunWorker(PFN_THREAD_START body, void* arg, neosmart_event_t stop, neosmart_event_t& exitEvent,
               const char* startFailure, WorkerEnd& end)
{
    exitEvent = neosmart::CreateEvent(true, false);
    g_hEvtWorkerQuit = neosmart::CreateEvent(true, false);
    CThreadManager worker;
    if (!exitEvent || !g_hEvtWorkerQuit || worker.Create(body, arg, 0) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "%s", startFailure);
        DestroyEventHandle(exitEvent);
        DestroyEventHandle(g_hEvtWorkerQuit);
        return false;
    }
    neosmart_event_t events[2] = {stop, exitEvent};
    int index = -1;
    const int result =
        neosmart::WaitForMultipleEvents(events, 2, false, uctime::kWorkerBoundMs, index);
    if (result == 0 && index == 0) {
        end = WorkerEnd::Stopped;
        NEB_LOG(NEB_LOG_ERROR, kSource, "Stop event fired. Breaking off the thread");
    } else if (result == 0 && index == 1) {
        end = WorkerEnd::Exited;
        NEB_LOG(NEB_LOG_INFO, kSource, "Thread exited");
    } else {
        end = WorkerEnd::TimedOut;
        NEB_LOG(NEB_LOG_ERROR, kSource, "Worker did not end within its bound (%d)", result);
    }
    neosmart::SetEvent(g_hEvtWorkerQuit);
    worker.Join();
    DestroyEventHandle(exitEvent);
    DestroyEventHandle(g_hEvtWorkerQuit);
    return true;
}

// A pause of the subscription worker; false when the scheduler stopped waiting for it.
bool Pause(uint64_t ms)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Sleeping for %d millisec", static_cast<int>(ms));
    return neosmart::WaitForEvent(g_hEvtWorkerQuit, ms) != 0;
}

// Up to six attempts with their pauses; ends early at a pause that the scheduler cut short.
void SubscribeWithRetries()
{
    g_bIsCommSubscribed = false;
    for (int attempt = 1; attempt <= kSubscribeAttempts; ++attempt) {
        NEB_LOG(NEB_LOG_INFO, kSource, "subscribing communication (Attempt %d)", attempt);
        int32_t result;
        try {
            result = SubscribeV2(NEB_SERVICE_COMMUNICATION, g_szPassphrase, kProductId);
        } catch (const std::exception& e) {
            NEB_LOG(NEB_LOG_TRACE, kSource, "Exception occured %s", e.what());
            break;
        }
        if (result == NEB_SUB_SUCCESS) {
            g_bIsCommSubscribed = true;
            NEB_LOG(NEB_LOG_TRACE, kSource, "Communication subscribed");
            NEB_LOG(NEB_LOG_TRACE, kSource, "RegisterNotificationCallback .....");
            RegisterNotificationCallback(CallbackForNotification);
            break;
        }
        NEB_LOG(NEB_LOG_ERROR, kSource, "Failed to subscribe for communication (Error:%d) ", result);
        if (attempt == kSubscribeAttempts ||
            !Pause(attempt < kSubscribeAttempts - 1 ? uctime::kShortPauseMs : uctime::kLongPauseMs))
            return;
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
}

void* InitCommChannelWithNEB(void*)
{
    Fenced("subscription worker", SubscribeWithRetries);
    neosmart::SetEvent(g_hEvtInitCommChanExit);
    return nullptr;
}

void* InitUpdtEngine(void* arg)
{
    int* flag = static_cast<int*>(arg);
    if (!flag) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Invalid input params");
        return nullptr;
    }
    Fenced("engine initialisation worker", [flag] {
        if (g_ucsInt.Init())
            *flag = 1;
        else
            NEB_LOG(NEB_LOG_ERROR, kSource, "g_ucsInt.Init() failed");
    });
    neosmart::SetEvent(g_hEvtInitUpdtEngineExit);
    return nullptr;
}

// False when the stop event fired; true otherwise, subscribed or not.
bool InitializeCommChannel(neosmart_event_t stop)
{
    WorkerEnd end = WorkerEnd::Exited;
    if (!RunWorker(InitCommChannelWithNEB, nullptr, stop, g_hEvtInitCommChanExit,
                   "Failed to create InitiateCommChannel thread.", end))
        return true;
    return end != WorkerEnd::Stopped;
}

// True when the engine driver is initialised.
bool InitializeUpdtEngine(neosmart_event_t stop)
{
    int flag = 0;
    WorkerEnd end = WorkerEnd::Exited;
    if (!RunWorker(InitUpdtEngine, &flag, stop, g_hEvtInitUpdtEngineExit,
                   "Failed to create InitUpdtEngine thread.", end))
        return false;
    if (end == WorkerEnd::Stopped)
        return false;
    if (flag == 0)
        NEB_LOG(NEB_LOG_INFO, kSource, "InitUpdtEngine failed");
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return flag == 1;
}

// The update thread's body: one cycle, then the scheduler learns that it ended.
void* RunUpdateCycle(void*)
{
    HandleUpdates(nullptr);
    neosmart::SetEvent(g_hEvtCycleEnd);
    return nullptr;
}

// Waits for the running cycle, if any, to end and joins it; false when the stop event fired
// first. A cycle may outlast the cycle wait, and a stop must then reach its engine at once
// rather than after the cycle's natural end.
bool WaitForCycleEnd(neosmart_event_t stop, CThreadManager& updateThread)
{
    if (!updateThread.ThreadExist())
        return true;
    if (neosmart::WaitForEvent(g_hEvtCycleEnd, 0) != 0)
        NEB_LOG(NEB_LOG_INFO, kSource, "The previous update cycle still runs; waiting for its end");
    neosmart_event_t events[2] = {stop, g_hEvtCycleEnd};
    int index = -1;
    if (neosmart::WaitForMultipleEvents(events, 2, false, neosmart::WAIT_INFINITE, index) != 0 || index != 1)
        return false;
    updateThread.Join();
    return true;
}

// Subscribes again when needed, then starts one update cycle after the previous one ended.
void RunCyclePass(neosmart_event_t stop, CThreadManager& updateThread)
{
    if (!g_bIsCommSubscribed) {
        if (!InitializeCommChannel(stop))
            NEB_LOG(NEB_LOG_ERROR, kSource, "Stop event received");
        if (g_bIsCommSubscribed && !g_ucsInt.ResetProxyDetails())
            NEB_LOG(NEB_LOG_ERROR, kSource, "ResetProxyDetails failed.");
    }
    if (!g_bIsCommSubscribed || !WaitForCycleEnd(stop, updateThread) || StopEventFired(stop))
        return;
    neosmart::ResetEvent(g_hEvtCycleEnd);
    if (updateThread.Create(RunUpdateCycle, nullptr, 0) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Failed to create update thread.");
        neosmart::SetEvent(g_hEvtCycleEnd);  // no cycle runs
    }
}

// Whatever the scheduler ends on: the running engine stops, its cycle is joined, the engine
// and its library are released and the communication service unsubscribed.
void ReleaseAll(CThreadManager& updateThread)
{
    g_ucsInt.NotifyStop();
    updateThread.Join();
    g_ucsInt.DeInit();
    if (g_bIsCommSubscribed) {
        NEB_LOG(NEB_LOG_TRACE, kSource, "Unsubscribing communication service");
        UnSubscribe(NEB_SERVICE_COMMUNICATION);
        g_bIsCommSubscribed = false;
    }
}

// The scheduler's work from the subscription to the stop.
void RunScheduler(neosmart_event_t stop, CThreadManager& updateThread)
{
    if (!InitializeCommChannel(stop) || StopEventFired(stop)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Stop event received, leaving thread.");
        return;
    }
    if (!InitializeUpdtEngine(stop)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "InitializeUpdtEngine failed.");
        return;
    }
    for (;;) {
        RunCyclePass(stop, updateThread);
        int index = -1;
        neosmart_event_t events[1] = {stop};
        if (neosmart::WaitForMultipleEvents(events, 1, false, uctime::kCycleWaitMs, index) == 0 && index == 0)
            break;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Stop event fired. Breaking off from the loop...");
}

void* SchedThread(void* arg)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry");
    SchedThreadArg* holder = static_cast<SchedThreadArg*>(arg);
    if (!holder || !holder->stopEvent) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Invalid input to function.");
        return nullptr;
    }
    const neosmart_event_t stop = holder->stopEvent;
    delete holder;

    CThreadManager updateThread;
    g_hEvtCycleEnd = neosmart::CreateEvent(true, true);
    if (g_hEvtCycleEnd)
        Fenced("scheduler", [&] { RunScheduler(stop, updateThread); });
    else
        NEB_LOG(NEB_LOG_ERROR, kSource, "CreateEvent(cycle end) Failed");
    Fenced("scheduler's release", [&] { ReleaseAll(updateThread); });
    DestroyEventHandle(g_hEvtCycleEnd);
    return nullptr;
}

bool StartSchedThread()
{
    if (g_hHeartbeatThread.ThreadExist() && g_bIsSchedThreadStarted) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Thread already running. Returning TRUE...");
        return true;
    }
    if (g_hHeartbeatThread.ThreadExist())
        g_hHeartbeatThread.Join();  // a thread that ended; joined at most once
    g_bIsSchedThreadStarted = false;
    DestroyEventHandle(g_hEvtSchedThreadStop);
    g_hEvtSchedThreadStop = neosmart::CreateEvent(true, false);
    if (!g_hEvtSchedThreadStop) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "CreateEvent(heartbeat) Failed");
        return false;
    }
    SchedThreadArg* holder = new (std::nothrow) SchedThreadArg{g_hEvtSchedThreadStop};
    if (!holder) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Thread param memory allocation failed.");
        DestroyEventHandle(g_hEvtSchedThreadStop);
        return false;
    }
    if (g_hHeartbeatThread.Create(SchedThread, holder, 0) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Failed to create heartbeat thread");
        delete holder;
        DestroyEventHandle(g_hEvtSchedThreadStop);
        return false;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Exit");
    return true;
}

bool StopSchedThread()
{
    if (!g_hHeartbeatThread.ThreadExist() && !g_bIsSchedThreadStarted) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Thread already stopped. Returning TRUE");
        return true;
    }
    if (g_hEvtSchedThreadStop)
        neosmart::SetEvent(g_hEvtSchedThreadStop);
    if (g_hHeartbeatThread.ThreadExist())
        g_hHeartbeatThread.Join();
    DestroyEventHandle(g_hEvtSchedThreadStop);
    return true;
}

}  // namespace

extern "C" UCSDRV_EXPORT bool UpdateClientCoreStartUp(const char* passphrase)
{
    std::strncpy(g_szPassphrase, passphrase ? passphrase : "", sizeof g_szPassphrase - 1);
    g_szPassphrase[sizeof g_szPassphrase - 1] = '\0';
    NEB_LOG(NEB_LOG_INFO, kSource, "Starting schedular thread");
    g_bIsSchedThreadStarted = StartSchedThread();
    if (!g_bIsSchedThreadStarted)
        NEB_LOG(NEB_LOG_ERROR, kSource, "StartSchedThread() failed. Continuing...");
    return true;
}

extern "C" UCSDRV_EXPORT bool UpdateClientCoreCleanUp()
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Before setting cleanup event.");
    g_CleanupEvent.Set();
    NEB_LOG(NEB_LOG_INFO, kSource, "After setting cleanup event.");
    if (g_bIsSchedThreadStarted) {
        NEB_LOG(NEB_LOG_TRACE, kSource, "Calling StopSchedThread");
        StopSchedThread();
        g_bIsSchedThreadStarted = false;
    }
    return true;
}

void CallbackForNotification(int32_t id, char* data)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "notification from NEB %d ", id);
    if (!data)
        return;
    if (id == NEB_CMD_NEB_UPDATE_NOTIFICATION) {
        NEB_LOG(NEB_LOG_INFO, kSource, "data is %s ", data);
    } else if (id == 6) {
        NEB_LOG(NEB_LOG_INFO, kSource, "data is %s ", data);
        ChangeDllPermissionsAfterUpgrade();
    }
}

void ChangeDllPermissionsAfterUpgrade() {}
