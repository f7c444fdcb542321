// The download library's own set of log-writer globals and library-wide variables.
#include <atomic>

#include "common/kx_logger.h"

// One "INETFETCH" text behind both application-name pointers.
static char s_szInetfetch[] = "INETFETCH";

extern "C" {
__attribute__((visibility("default"))) char g_szLogFilePath[260] = "";
__attribute__((visibility("default"))) char g_szProductPath[260] = "";
__attribute__((visibility("default"))) char g_szDownTempPath[260] = "";
__attribute__((visibility("default"))) bool g_bCompareURLs = false;
// Set by the streaming worker and read by the caller: atomic, with the layout of a long.
__attribute__((visibility("default"))) std::atomic<long> g_lInetError{0};
__attribute__((visibility("default"))) const char* g_szAppNameINETFETCH = s_szInetfetch;
__attribute__((visibility("default"))) uint32_t g_dwCurrentTraceLevel__ = 7;
__attribute__((visibility("default"))) uint32_t g_dwMaxLogFileSizeInKBs__ = 0;
__attribute__((visibility("default"))) int32_t g_iRotateLogFile__ = 0;
__attribute__((visibility("default"))) char* g_szLogFileName__ = g_szLogFilePath;
__attribute__((visibility("default"))) char* g_szAppName__ = s_szInetfetch;
}
static_assert(sizeof(std::atomic<long>) == sizeof(long), "g_lInetError keeps the layout of a long");
