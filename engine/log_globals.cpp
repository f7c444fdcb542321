// The update library's own set of log-writer globals; exported so a host can change them.
#include "common/kx_logger.h"

extern "C" {
__attribute__((visibility("default"))) char __g_szAppName[] = "updtengine";
__attribute__((visibility("default"))) char g_szUpdtengineLibLogFileName[260] =
    "./logs/updtengine.log";
__attribute__((visibility("default"))) uint32_t g_dwCurrentTraceLevel__ = 7;
__attribute__((visibility("default"))) uint32_t g_dwMaxLogFileSizeInKBs__ = 0;
__attribute__((visibility("default"))) int32_t g_iRotateLogFile__ = 0;
__attribute__((visibility("default"))) char* g_szLogFileName__ = g_szUpdtengineLibLogFileName;
__attribute__((visibility("default"))) char* g_szAppName__ = __g_szAppName;
}
