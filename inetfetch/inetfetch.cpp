// The factory pair, the stop of all transfers, the two folder settings and the last
// transfer error.
#include "inetfetch/inetfetch.h"

#include <cstdio>
#include <cstring>

#include "common/safe_io.h"
#include "inetfetch/transfer.h"

using namespace inetfetch;

namespace inetfetch {

// Only an empty log path is replaced, so a path set earlier through SetLogPath survives every
// later InitINetFetchInstance. The default, "./logs/inetfetch.log", is relative to the working
// folder.
void SetLogFilePath()
{
    if (g_szLogFilePath[0] == '\0')
        snprintf(g_szLogFilePath, sizeof(g_szLogFilePath), ".%s%s%s%s", "/", "logs", "/",
                 "inetfetch.log");
}

}  // namespace inetfetch

extern "C" bool InitINetFetchInstance(INetFetch** ppOut, unsigned* pdwError)
{
    SetLogFilePath();
    if (!pdwError)
        return false;
    *pdwError = INET_ERR_SUCCESS;
    if (!ppOut) {
        *pdwError = INET_ERR_INVALID_PARAM;
        return false;
    }
    *ppOut = new (std::nothrow) Cinetfetch;
    if (!*ppOut) {
        *pdwError = INET_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

extern "C" void DeinitINetFetchInstance(INetFetch* p, unsigned* pdwError)
{
    if (!pdwError)
        return;
    *pdwError = INET_ERR_SUCCESS;
    if (!p) {
        *pdwError = INET_ERR_INVALID_PARAM;
        return;
    }
    // Deleting through an INetFetch pointer reaches Cinetfetch's destructor because INetFetch's
    // destructor is virtual.
    delete p;
}

extern "C" void StopINetFetchTransfers(bool stop)
{
    // The flag is changed with a single store, so this can be called from another thread while
    // transfers run.
    g_bStopTransfers.store(stop);
}

// The two folder settings write no log line: the log file may be what is being set.
bool Cinetfetch::SetLogPath(const char* folder, unsigned* pdwError)
{
    return RunOperation("SetLogPath", false, pdwError, [&](CKXLogger&, unsigned& code) {
        char path[kPathSize];
        // JoinPath fails when the folder plus "inetfetch.log" does not fit kPathSize. In that case
        // the global log path is left as it was.
        if (!folder || !kxio::JoinPath(path, sizeof(path), folder, "inetfetch.log"))
            return Fail(code, INET_ERR_INVALID_PARAM);
        // The global changes only after the joined path is known to fit. The whole local buffer,
        // the same size as the global, is copied.
        memcpy(g_szLogFilePath, path, sizeof(path));
        return true;
    });
}

bool Cinetfetch::SetProductPath(const char* folder, unsigned* pdwError)
{
    return RunOperation("SetProductPath", false, pdwError, [&](CKXLogger&, unsigned& code) {
        // The length test guarantees that the CopyText below succeeds, which is why its result
        // goes unchecked. With a 260-byte field, a 259-character folder is the longest one
        // accepted.
        if (!folder || strlen(folder) >= sizeof(g_szProductPath))
            return Fail(code, INET_ERR_INVALID_PARAM);
        CopyText(g_szProductPath, sizeof(g_szProductPath), folder);
        return true;
    });
}

long Cinetfetch::InternetGetLastError() { return g_lInetError.load(); }
