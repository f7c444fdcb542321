// The library's folders: the product folder, the download temp folder with the unique
// names of partial downloads in it, and the running program's own folder.
#pragma once

#include "inetfetch/inetfetch_iface.h"

namespace inetfetch {

// The product folder, or "./" when none is set.
bool GetKXPath(char* buffer, unsigned size);
// The download temp folder with a trailing "/", created (0755) when missing.
bool GetDowntempPath(char* buffer, unsigned size);
// The local time; its milliseconds field holds a random 16-bit number instead.
bool GetSysTime(tagINET_SYSTEMTIME* time);
// prefix + time stamp + suffix, a name that no file of the download temp folder has yet.
bool GetMyUniqueFileName(const char* prefix, const char* suffix, unsigned size, char* out);
// The folder of the running program, with a trailing "/"; no caller in the system.
bool CPGetModulePath(char* buffer, unsigned size);

}  // namespace inetfetch
