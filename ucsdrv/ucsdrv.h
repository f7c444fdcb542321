// The service core's exports: start-up and clean-up for the daemon, and the restart request
// of the after-update plug-in.
#pragma once

#include <cstdint>

// What a successful apply is followed by; stored by InitiateServiceRestart.
enum enumRESTART_TYPE : uint32_t {
    RESTART_TYPE_NONE = 0,
    RESTART_TYPE_AGENT = 1,
    RESTART_TYPE_UPDATE_CLIENT = 2,
};

#define UCSDRV_EXPORT __attribute__((visibility("default")))

extern "C" {
// Copies the passphrase (at most 99 characters) and starts the scheduler thread; always true.
UCSDRV_EXPORT bool UpdateClientCoreStartUp(const char* passphrase);
// Stops the scheduler thread and joins it; always true.
UCSDRV_EXPORT bool UpdateClientCoreCleanUp();
// Stores the restart type, unchanged, for after the current apply.
UCSDRV_EXPORT void InitiateServiceRestart(unsigned restartType);
}
