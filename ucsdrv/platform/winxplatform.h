// Win32-style primitives on POSIX, exported by the service library, and GetModulePath, the
// running executable's folder (in the daemon's process the install folder).
#pragma once

#define WINX_EXPORT __attribute__((visibility("default")))

extern "C" {
// The folder of the running executable with a trailing "/"; false when it does not fit.
WINX_EXPORT bool GetModulePath(char* buf, unsigned size);
}
