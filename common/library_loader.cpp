// Library-loading helpers (dlopen with immediate binding), shared with the service library.
#include "common/library_loader.h"

#include <dlfcn.h>

void* KXLoadLibrary(const char* path) { return path ? dlopen(path, RTLD_NOW) : nullptr; }

void* KXGetProcAddress(void* handle, const char* name)
{
    return handle && name ? dlsym(handle, name) : nullptr;
}

void KXFreeLibrary(void* handle)
{
    if (handle)
        dlclose(handle);
}
