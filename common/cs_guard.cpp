// Mutex wrapper that serialises the log writer's lines within one library.
#include "common/cs_guard.h"

CCriticalSectionGuard::CCriticalSectionGuard() { pthread_mutex_init(&m_mutex, nullptr); }
CCriticalSectionGuard::~CCriticalSectionGuard() { pthread_mutex_destroy(&m_mutex); }

bool CCriticalSectionGuard::Lock()
{
    pthread_mutex_lock(&m_mutex);
    return true;
}

bool CCriticalSectionGuard::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
    return true;
}
