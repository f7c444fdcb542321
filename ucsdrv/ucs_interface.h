// UCSInterface: the service core's driver of the update engine. Init (once per scheduler
// start) reads the options and loads the engine library by path from the daemon's folder;
// each update cycle (HandleUpdates, on the update thread) creates one engine object,
// configures it, runs the check, fetch, extraction and apply, notifies the agent
// infrastructure, acts on a requested restart and releases the object.
#pragma once

#include <mutex>

#include "engine/updtengine_iface.h"
#include "ucsdrv/update_options.h"

class UCSInterface {
public:
    UCSInterface();

    bool Init();
    void DeInit();
    // Asks the current engine object to stop; with none, the request is kept for the next one.
    void NotifyStop();
    void SetGlobalObjectForCtrCHandling(IKXUpdtengine* engine);
    bool CheckForUpdates(bool* upToDate);
    bool ApplyUpdates();
    bool MakeFilePath(const char* folder, const char* name, char* out, unsigned size);
    bool LoadUpdate(const char* folder);
    bool ResetProxyDetails();
    void UnloadUpdate();
    bool InitUpdtEngine();
    void DeInitUpdtEngine();

private:
    bool ConfigureEngine(IKXUpdtengine* engine, const std::string& folder);

    bool m_bInitialized;
    IKXUpdtengine* m_pEngine;  // guarded by m_engineLock
    CUpdateOptions m_options;
    // The scheduler's stop request meets the update thread's engine object under this lock,
    // so it reaches a live object or none; a request made while none exists is kept.
    std::mutex m_engineLock;
    bool m_bStopRequested;  // guarded by m_engineLock
};

extern UCSInterface g_ucsInt;
extern void* g_hUpdtengine;
extern PFN_InitUpdtEngineInstance g_pfnInitUpdtEngineInstance;
extern PFN_DeinitUpdtEngineInstance g_pfnDeinitUpdtEngineInstance;

// The update thread's body: one update cycle.
void* HandleUpdates(void* unused);
