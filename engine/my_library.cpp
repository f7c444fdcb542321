// Exported loader family for other programs: like the KXLoadLibrary family, but
// aware of a library's own LibInit and LibDeinit. Not used inside the engine.
#include <dlfcn.h>

#include <cstdio>

#include "engine/outside_libs.h"

namespace {
typedef int (*PFN_LIBINIT)();
typedef int (*PFN_LIBDEINIT)();
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* MyLoadLibrary(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        const char* error = dlerror();
        printf("\n%s", error ? error : "");
        return nullptr;
    }
    if (auto init = reinterpret_cast<PFN_LIBINIT>(dlsym(handle, "LibInit"))) {
        if (init() == 0) {
            dlclose(handle);
            return nullptr;
        }
    }
    return handle;
}

__attribute__((visibility("default"))) void MyFreeLibrary(void* handle)
{
    if (!handle)
        return;
    if (auto deinit = reinterpret_cast<PFN_LIBDEINIT>(dlsym(handle, "LibDeinit")))
        deinit();
    dlclose(handle);
}

__attribute__((visibility("default"))) void* MyGetProcAddress(void* handle, const char* name)
{
    return handle && name ? dlsym(handle, name) : nullptr;
}

}  // extern "C"
