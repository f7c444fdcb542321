// The after-update plug-in: asks the running service core to restart the agent once the
// apply is done. It never reports failure, so the apply goes on whatever happens here.
#include <dlfcn.h>

#include <string>

#include "common/neb_log.h"

namespace {
char s_szPstupfix[] = "pstupfix.so";
constexpr const char* kSource = "Functions";
constexpr unsigned kRestartAgent = 1;
typedef void (*PFN_InitiateServiceRestart)(unsigned restartType);
}  // namespace

extern "C" {
__attribute__((visibility("default"))) char* g_szAppName__ = s_szPstupfix;
}

extern "C" __attribute__((visibility("default"))) bool InitiateRestartUpdateClient()
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry");
    // In the daemon's process the service library is loaded already: this is a handle to
    // the running service core, kept open for the life of the process.
    void* handle = dlopen("ucsdrv.so", RTLD_NOW);
    if (!handle) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Failed to retrive module handle");
        return false;
    }
    auto restart =
        reinterpret_cast<PFN_InitiateServiceRestart>(dlsym(handle, "InitiateServiceRestart"));
    if (!restart) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Error: KXGetProcAddress failed for pfnRestartUpdateClient");
        return false;
    }
    NEB_LOG(NEB_LOG_ERROR, kSource, "Before Initiate Service Restart");
    restart(kRestartAgent);
    NEB_LOG(NEB_LOG_ERROR, kSource, "After Initiate Service Restart");
    NEB_LOG(NEB_LOG_INFO, kSource, "Exit");
    return true;
}

extern "C" __attribute__((visibility("default"))) int PerformAfterUpdateOperations(const char*)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry");
    if (!InitiateRestartUpdateClient())
        NEB_LOG(NEB_LOG_ERROR, kSource, "InitiateRestartUpdateClient failed...");
    NEB_LOG(NEB_LOG_INFO, kSource, "Exit");
    return 0;
}

__attribute__((visibility("default"))) int DeleteJunkfiles(const std::string&)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Deleting junk files");
    return 0;
}
