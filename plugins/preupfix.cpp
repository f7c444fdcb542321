// The before-update plug-in: installs nothing and reports success.
#include <string>

#include "common/neb_log.h"

namespace {
// The name sits in a writable char array because the exported char* below cannot point at a string
// literal in C++.
char s_szPreupfix[] = "preupfix.so";
constexpr const char* kSource = "Functions";
}  // namespace

extern "C" {
__attribute__((visibility("default"))) char* g_szAppName__ = s_szPreupfix;
}

__attribute__((visibility("default"))) int InstallComponents(const std::string&)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry");
    NEB_LOG(NEB_LOG_INFO, kSource, "Installing Component");
    NEB_LOG(NEB_LOG_INFO, kSource, "Exit");
    return 0;
}

extern "C" __attribute__((visibility("default"))) int PerformBeforeUpdateOperations(const char* appFolder)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Entry");
    // A null folder becomes an empty string, because constructing std::string from a null pointer
    // is undefined.
    const std::string folder = appFolder ? appFolder : "";
    // The result is whatever InstallComponents returns, which here is always 0.
    const int result = InstallComponents(folder);
    NEB_LOG(NEB_LOG_INFO, kSource, "Exit");
    return result;
}
