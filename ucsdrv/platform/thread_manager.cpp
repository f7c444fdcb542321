// CThreadManager: create, join and test one POSIX thread.
#include "ucsdrv/platform/thread_manager.h"

#include "common/neb_log.h"

namespace {
constexpr const char* kSource = "threadmanager";
}

// A zero id stands for no thread held.
CThreadManager::CThreadManager() : m_threadId(0), m_pArg(nullptr), m_pfnHandler(nullptr) {}

CThreadManager::CThreadManager(PFN_THREAD_START start, void* arg) : CThreadManager()
{
    // A null start leaves both the handler and the argument null.
    if (start != nullptr) {
        m_pfnHandler = start;
        m_pArg = arg;
    }
}

int CThreadManager::Create(PFN_THREAD_START start, void* arg, int mode)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry.");
    // The handler and argument are stored even when starting fails; the id then keeps its previous
    // value.
    m_pfnHandler = start;
    m_pArg = arg;
    NEB_LOG(NEB_LOG_INFO, kSource, "ThreadCreate::Creating Thread:(%d)", mode);
    pthread_t id{};
    if (start == nullptr || pthread_create(&id, nullptr, start, arg) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "ThreadCreate::Creating Thread failed.:(%d)", 1);
        return 1;
    }
    m_threadId = id;
    // Cleared so that a thread started after an earlier join can itself be joined.
    m_bJoined = false;
    if (mode == 1) {
        // A detached thread can never be joined: Join must leave it alone.
        pthread_detach(id);
        m_bJoined = true;
    }
    return 0;
}

bool CThreadManager::Join()
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry.");
    NEB_LOG(NEB_LOG_INFO, kSource, "Thread id:(%lu)", static_cast<unsigned long>(m_threadId));
    // A holder without a thread, or one already joined or detached, skips the join and reports
    // true.
    if (m_threadId != 0 && !m_bJoined) {
        const int rc = pthread_join(m_threadId, nullptr);
        if (rc != 0) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "pthread_join failed ret:(%d)", rc);
            return false;
        }
        m_bJoined = true;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Exit.");
    return true;
}

bool CThreadManager::ThreadExist()
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry.");
    // Stays true after Join, since the id is never cleared.
    return m_threadId != 0;
}

bool CThreadManager::SetHandler(PFN_THREAD_START start)
{
    if (start == nullptr)
        return false;
    m_pfnHandler = start;
    return true;
}

bool CThreadManager::GetHandler(PFN_THREAD_START& start)
{
    start = m_pfnHandler;
    return true;
}
