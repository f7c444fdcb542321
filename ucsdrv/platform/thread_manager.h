// CThreadManager: holder of one POSIX thread with its start routine, argument and id.
// Each holder is used by the one thread that owns it; the destructor neither joins nor
// detaches.
#pragma once

#include <pthread.h>

typedef void* (*PFN_THREAD_START)(void*);

class CThreadManager {
public:
    CThreadManager();
    CThreadManager(PFN_THREAD_START start, void* arg);

    // 0 when the thread was started (detached when mode is 1), 1 when starting it failed.
    int Create(PFN_THREAD_START start, void* arg, int mode = 0);
    // Joins the held thread once; a holder without a thread, or one joined already, gives
    // true without joining. The id stays in the holder.
    bool Join();
    bool ThreadExist();
    pthread_t GetThreadID() const { return m_threadId; }
    bool SetHandler(PFN_THREAD_START start);
    bool GetHandler(PFN_THREAD_START& start);

private:
    pthread_t m_threadId;
    void* m_pArg;
    PFN_THREAD_START m_pfnHandler;
    bool m_bJoined = false;  // the held thread was joined (or detached): never join it again
};
