// What every part of the download library shares: its library-wide variables, the
// log writer bound to its own file and name, field limits and small text helpers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "common/kx_logger.h"
#include "common/url_text.h"
#include "inetfetch/inetfetch_iface.h"

extern "C" {
extern char g_szLogFilePath[260];
extern char g_szProductPath[260];
extern char g_szDownTempPath[260];
extern bool g_bCompareURLs;
extern std::atomic<long> g_lInetError;
extern const char* g_szAppNameINETFETCH;
}

namespace inetfetch {

// Field widths, each including the terminating zero.
constexpr unsigned kPathSize = 260;
constexpr unsigned kUrlSize = 2048;
constexpr unsigned kHostSize = 256;
constexpr unsigned kSchemeSize = 32;

// The library writes two levels: failures and everything else.
constexpr uint32_t kLogError = KXLOG_ERROR;
constexpr uint32_t kLogTrace = KXLOG_ENTRY_EXIT;

// A log writer for one function of this library, on the library's file and name.
inline CKXLogger InetLogger(const char* function)
{
    return CKXLogger(g_szLogFilePath, g_szAppNameINETFETCH, function, KXLOG_ALL);
}

// Copies a whole text into a field of the given size; false, with the field left
// empty, when it does not fit.
bool CopyText(char* field, size_t size, const char* text);

// A moment as local time in the library's time record, with 0 milliseconds; false when
// it cannot be converted.
bool LocalInetTime(time_t moment, tagINET_SYSTEMTIME* out);

// A URL (or proxy text) as it may be logged or stored: any user-info ("user:password@")
// in front of the host is left out.
inline std::string SafeUrl(const char* url) { return UrlForLog(url ? url : ""); }
// A file name as it may be logged: the text after its last "@", which is what the file
// URL's log form leaves of it.
inline const char* SafeName(const char* name)
{
    const char* at = name ? strrchr(name, '@') : nullptr;
    return at ? at + 1 : name ? name : "";
}
// A user name as it may be logged: up to its first ":".
inline std::string SafeUser(const char* user) { return UserForLog(user ? user : ""); }

}  // namespace inetfetch
