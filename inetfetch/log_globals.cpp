// The download library's own set of log-writer globals and library-wide variables.
#include "engine/kx_logger.h"

extern "C" {
__attribute__((visibility("default"))) char g_szLogFilePath[260] = "";
__attribute__((visibility("default"))) const char* g_szAppNameINETFETCH = "INETFETCH";
__attribute__((visibility("default"))) uint32_t g_dwCurrentTraceLevel__ = 7;
__attribute__((visibility("default"))) uint32_t g_dwMaxLogFileSizeInKBs__ = 0;
__attribute__((visibility("default"))) int32_t g_iRotateLogFile__ = 0;
__attribute__((visibility("default"))) char* g_szLogFileName__ = g_szLogFilePath;
__attribute__((visibility("default"))) char* g_szAppName__ = const_cast<char*>("INETFETCH");
}
