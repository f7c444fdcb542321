// Binding of the download library and the URL helpers of the download orchestration.
#include "engine/inetfetch_lib.h"

#include <dlfcn.h>
#include <strings.h>

#include <exception>

#include "common/kx_logger.h"
#include "common/library_loader.h"
#include "engine/engine_paths.h"

namespace {

const char* DlErrorText()
{
    // dlerror can return null when no error is pending, and the call clears its text; the empty
    // fallback keeps the %s in the log calls from receiving null.
    const char* text = dlerror();
    return text ? text : "";
}

}  // namespace

CInetFetchLib::~CInetFetchLib()
{
    if (m_hInetFetchLib)
        KXFreeLibrary(m_hInetFetchLib);
}

bool CInetFetchLib::LoadInetfetchLibrary(const std::string& folder)
{
    CKXLogger log("LoadInetfetchLibrary", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (folder.empty()) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    // A second load would overwrite the first handle without freeing it, so it is refused until
    // UnloadInetfetchLibrary runs.
    if (m_hInetFetchLib) {
        log.WriteToLog(KXLOG_ERROR, "Error: Library already loaded");
        return false;
    }
    try {
        m_hInetFetchLib = nullptr;
        m_pfnInitINetFetchInstance = nullptr;
        m_pfnDeinitINetFetchInstance = nullptr;

        const std::string path = JoinPath(folder, "inetfetch.so");

        m_hInetFetchLib = KXLoadLibrary(path.c_str());
        if (!m_hInetFetchLib) {
            log.WriteToLog(KXLOG_ERROR, "Error: KXLoadLibrary failed: Path: (%s), dlerror(%s)",
                           path.c_str(), DlErrorText());
            return false;
        }
        m_pfnInitINetFetchInstance = reinterpret_cast<PFN_InitINetFetchInstance>(
            KXGetProcAddress(m_hInetFetchLib, "InitINetFetchInstance"));
        m_pfnDeinitINetFetchInstance = reinterpret_cast<PFN_DeinitINetFetchInstance>(
            KXGetProcAddress(m_hInetFetchLib, "DeinitINetFetchInstance"));
        if (!m_pfnInitINetFetchInstance || !m_pfnDeinitINetFetchInstance) {
            log.WriteToLog(KXLOG_ERROR, "Error: KXGetProcAddress failed: Path: (%s), dlerror(%s)",
                           path.c_str(), DlErrorText());
            // A library missing either required export is freed again and all fields are cleared.
            UnloadInetfetchLibrary();
            return false;
        }
        // Optional: a library without it still loads; a stop then waits for its transfer.
        std::lock_guard<std::mutex> lock(m_stopLock);
        // Stored under m_stopLock because PassStop may read it from another thread as soon as the
        // handle is set.
        m_pfnStopTransfers = reinterpret_cast<PFN_StopINetFetchTransfers>(
            KXGetProcAddress(m_hInetFetchLib, "StopINetFetchTransfers"));
    } catch (const std::exception&) {
        log.WriteToLog(KXLOG_ERROR, "Error: Exception");
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

void CInetFetchLib::UnloadInetfetchLibrary()
{
    if (!m_hInetFetchLib)
        return;
    {
        // The stop export is cleared under the lock before the library is freed: a PassStop
        // already inside the call holds the lock, so the free waits until it returns, and a later
        // one finds null.
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_pfnStopTransfers = nullptr;
    }
    KXFreeLibrary(m_hInetFetchLib);
    m_hInetFetchLib = nullptr;
    m_pfnInitINetFetchInstance = nullptr;
    m_pfnDeinitINetFetchInstance = nullptr;
}

void CInetFetchLib::PassStop(const std::atomic<bool>& stop)
{
    // The lock is held across the call, so the library cannot be freed while its export runs, and
    // the flag is read only once the lock is held.
    std::lock_guard<std::mutex> lock(m_stopLock);
    if (m_pfnStopTransfers)
        m_pfnStopTransfers(stop.load());
}

bool IsHttpsProtocol(const std::string& url)
{
    return url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}
