// Path joining, the folder test and the engine's log path.
#include "engine/engine_paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/kx_logger.h"
#include "engine/format_io.h"

extern "C" char g_szUpdtengineLibLogFileName[260];

std::string WithTrailingSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + '/';
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return WithTrailingSlash(folder) + name;
}

bool IsDirectory(const std::string& path)
{
    // "link/" would make lstat follow the link; the name itself is tested.
    const std::string target = kxio::StripTrailingSlashes(path);
    struct stat st;
    return lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetLoggerPath(const std::string& folder)
{
    char path[sizeof(g_szUpdtengineLibLogFileName)];
    int n = snprintf(path, sizeof(path), "%s%s", folder.c_str(), "updtengine.log");
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
        return false;
    CKXLogger::GetCSGuardObj()->Lock();
    memcpy(g_szUpdtengineLibLogFileName, path, static_cast<size_t>(n) + 1);
    CKXLogger::GetCSGuardObj()->Unlock();
    return true;
}
