// Mutex wrapper that serialises the log writer's lines within one library.
#pragma once

#include <pthread.h>

class CCriticalSectionGuard {
public:
    CCriticalSectionGuard();
    ~CCriticalSectionGuard();
    CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
    CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;

    bool Lock();
    bool Unlock();

private:
    pthread_mutex_t m_mutex;
};
