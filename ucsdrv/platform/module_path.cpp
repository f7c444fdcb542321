// GetModulePath: the folder of the running executable, read from its /proc link.
//
// A target that fills the caller's buffer may have been cut, so it fails rather than
// hand back a wrong folder. When the running program was renamed, the link names its new
// place; when it was deleted, the kernel appends " (deleted)" to the file name, which the
// cut at the last "/" drops, so the result is the folder the program ran from.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ucsdrv/platform/winxplatform.h"

extern "C" bool GetModulePath(char* buf, unsigned size)
{
    if (buf == nullptr || size == 0) {
        fputs("Invalid input", stdout);
        return false;
    }
    char link[1024];
    const int length = snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    if (length <= 0 || length >= static_cast<int>(sizeof link)) {
        fputs("Couldn't copy module path", stdout);
        return false;
    }
    const ssize_t read = readlink(link, buf, size);
    if (read <= 0 || static_cast<size_t>(read) >= size) {
        fputs("readlink failed", stdout);
        return false;
    }
    buf[read] = '\0';
    char* slash = strrchr(buf, '/');
    if (slash == nullptr) {
        fputs("readlink failed", stdout);
        return false;
    }
    slash[1] = '\0';
    return true;
}
