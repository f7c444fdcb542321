// Loading and unloading of the archive, incremental and merge libraries.
#include "engine/outside_libs.h"

#include <dlfcn.h>

#include <exception>

#include "common/kx_logger.h"
#include "common/library_loader.h"
#include "engine/engine_paths.h"

// Binding of the incremental library: the handle and six entry points, all null while nothing is
// bound. LoadIncrementalUpdateEx fills them, and ClearIncremental resets them together.
void* g_hDeltaUpdLib = nullptr;
PFN_DELTA_GET_LIST_INTERNET_A g_pfnDeltaUpdGetDownloadVersionListForInternetExA = nullptr;
PFN_DELTA_GET_LIST_PATH_A g_pfnDeltaUpdGetDownloadVersionListForPathExA = nullptr;
PFN_DELTA_FREE_LIST_A g_pfnDeltaUpdFreeDownloadVersionListExA = nullptr;
PFN_DELTA_GET_LIST_INTERNET_W g_pfnDeltaUpdGetDownloadVersionListForInternetExW = nullptr;
PFN_DELTA_GET_LIST_PATH_W g_pfnDeltaUpdGetDownloadVersionListForPathExW = nullptr;
PFN_DELTA_FREE_LIST_W g_pfnDeltaUpdFreeDownloadVersionListExW = nullptr;

// Binding of the merge library, kept by the same rules through ClearMerge, LoadFusionUpdateEx and
// UnloadFusionUpdateEx.
void* g_hMergeUpdLib = nullptr;
PFN_MERGE_INX_A g_pfnDeltaUpdMergeInxForUpdateIdListA = nullptr;
PFN_MERGE_FINALIZE_A g_pfnDeltaUpdMergeInxFinalizeA = nullptr;
PFN_MERGE_INX_W g_pfnDeltaUpdMergeInxForUpdateIdList = nullptr;
PFN_MERGE_FINALIZE_W g_pfnDeltaUpdMergeInxFinalize = nullptr;

namespace {

// Gives the loader's last error text for the log lines. A null from dlerror, when no error is
// pending, becomes an empty string, so "%s" is never handed a null.
const char* DlErrorText()
{
    const char* text = dlerror();
    return text ? text : "";
}

// Looks an entry point up into a typed pointer; false when missing.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out)
{
    *out = reinterpret_cast<Fn>(KXGetProcAddress(handle, name));
    // The address is cast to the caller's pointer type whatever the symbol really is. A null
    // result is the only failure reported, so the || chains in the loaders stop at the first
    // missing name.
    return *out != nullptr;
}

// Resets the handle and pointers only and does not close the library, so callers free the handle
// before calling it.
void ClearIncremental()
{
    g_hDeltaUpdLib = nullptr;
    g_pfnDeltaUpdGetDownloadVersionListForInternetExA = nullptr;
    g_pfnDeltaUpdGetDownloadVersionListForPathExA = nullptr;
    g_pfnDeltaUpdFreeDownloadVersionListExA = nullptr;
    g_pfnDeltaUpdGetDownloadVersionListForInternetExW = nullptr;
    g_pfnDeltaUpdGetDownloadVersionListForPathExW = nullptr;
    g_pfnDeltaUpdFreeDownloadVersionListExW = nullptr;
}

void ClearMerge()
{
    g_hMergeUpdLib = nullptr;
    g_pfnDeltaUpdMergeInxForUpdateIdListA = nullptr;
    g_pfnDeltaUpdMergeInxFinalizeA = nullptr;
    g_pfnDeltaUpdMergeInxForUpdateIdList = nullptr;
    g_pfnDeltaUpdMergeInxFinalize = nullptr;
}

}  // namespace

// Starts with every member null, so the destructor and UnloadArchiveLibrary find nothing to free.
CArchiveLib::CArchiveLib() { Clear(); }

CArchiveLib::~CArchiveLib()
{
    // Only the handle is released here; LibDeinit is called only by UnloadArchiveLibrary.
    if (m_hArchiveLib)
        KXFreeLibrary(m_hArchiveLib);
}

// Forgets the handle and entry points without closing anything; callers free the handle first.
void CArchiveLib::Clear()
{
    m_hArchiveLib = nullptr;
    m_pfnLibInit = nullptr;
    m_pfnLibDeinit = nullptr;
    m_pfnExtractKXDefFile = nullptr;
}

bool CArchiveLib::LoadArchiveLibrary(const std::string& folder)
{
    CKXLogger log("LoadArchiveLibrary", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // An empty folder is refused before any state is touched.
    if (folder.empty()) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    // A second load while one is held is refused, and the held library and its pointers stay as
    // they are. UnloadArchiveLibrary must come first.
    if (m_hArchiveLib) {
        log.WriteToLog(KXLOG_ERROR, "Error: Library already loaded");
        return false;
    }
    Clear();
    std::string path;
    // JoinPath's standard exceptions are caught so the load reports false instead of throwing.
    try {
        path = JoinPath(folder, "dearc32.so");
    } catch (const std::exception&) {
        log.WriteToLog(KXLOG_ERROR, "Error: Exception");
        return false;
    }
    void* handle = KXLoadLibrary(path.c_str());
    if (!handle) {
        log.WriteToLog(KXLOG_ERROR, "Error: KXLoadLibrary failed: Path: (%s), dlerror(%s)",
                       path.c_str(), DlErrorText());
        return false;
    }
    // All three entry points are required. If any is missing, the handle is closed and the members
    // cleared, so no partial binding stays behind.
    if (!Resolve(handle, "LibInit", &m_pfnLibInit) ||
        !Resolve(handle, "LibDeinit", &m_pfnLibDeinit) ||
        !Resolve(handle, "ExtractKXDefFile", &m_pfnExtractKXDefFile)) {
        log.WriteToLog(KXLOG_ERROR, "Error: KXGetProcAddress failed: Path: (%s), dlerror(%s)",
                       path.c_str(), DlErrorText());
        KXFreeLibrary(handle);
        Clear();
        return false;
    }
    // The handle is stored before LibInit. If LibInit fails, the handle is freed and cleared
    // again, so only success leaves a handle held.
    m_hArchiveLib = handle;
    // A LibInit result of 0 is failure; any other value is success.
    if (m_pfnLibInit() == 0) {
        log.WriteToLog(KXLOG_ERROR, "Error: m_pfnLibInit failed");
        KXFreeLibrary(handle);
        Clear();
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

void CArchiveLib::UnloadArchiveLibrary()
{
    CKXLogger log("UnloadArchiveLibrary", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // With nothing held, only the entry and exit lines are written. LibDeinit runs before the
    // library is freed, because its code lives in that library.
    if (m_hArchiveLib) {
        if (m_pfnLibDeinit)
            m_pfnLibDeinit();
        KXFreeLibrary(m_hArchiveLib);
        Clear();
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}

bool LoadIncrementalUpdateEx(const std::string& folder)
{
    CKXLogger log("LoadIncrementalUpdateEx", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // A binding still held is released rather than overwritten and leaked.
    if (g_hDeltaUpdLib)
        KXFreeLibrary(g_hDeltaUpdLib);
    // The pointers are nulled before the load, so any failure below leaves the binding empty.
    ClearIncremental();
    // JoinPath is called outside any try here, so its exceptions reach the caller.
    const std::string path = JoinPath(folder, "deltaupd.so");
    void* handle = KXLoadLibrary(path.c_str());
    if (!handle) {
        log.WriteToLog(KXLOG_ERROR, "Error: KXLoadLibrary failed, Error(%s), Lib(%s)",
                       DlErrorText(), path.c_str());
        return false;
    }
    // The handle is stored before resolution, so that UnloadIncrementalUpdateEx can close it and
    // clear all six pointers when a name is missing.
    g_hDeltaUpdLib = handle;
    if (!Resolve(handle, "DeltaUpdGetDownloadVersionListForInternetExA",
                 &g_pfnDeltaUpdGetDownloadVersionListForInternetExA) ||
        !Resolve(handle, "DeltaUpdGetDownloadVersionListForPathExA",
                 &g_pfnDeltaUpdGetDownloadVersionListForPathExA) ||
        !Resolve(handle, "DeltaUpdFreeDownloadVersionListExA",
                 &g_pfnDeltaUpdFreeDownloadVersionListExA) ||
        !Resolve(handle, "DeltaUpdGetDownloadVersionListForInternetExW",
                 &g_pfnDeltaUpdGetDownloadVersionListForInternetExW) ||
        !Resolve(handle, "DeltaUpdGetDownloadVersionListForPathExW",
                 &g_pfnDeltaUpdGetDownloadVersionListForPathExW) ||
        !Resolve(handle, "DeltaUpdFreeDownloadVersionListExW",
                 &g_pfnDeltaUpdFreeDownloadVersionListExW)) {
        log.WriteToLog(KXLOG_ERROR, "Error: KXGetProcAddress failed, Error(%s), Lib(%s)",
                       DlErrorText(), path.c_str());
        // The unload closes the handle just stored and nulls every pointer already resolved.
        UnloadIncrementalUpdateEx();
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

void UnloadIncrementalUpdateEx()
{
    CKXLogger log("UnloadIncrementalUpdateEx", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (g_hDeltaUpdLib) {
        KXFreeLibrary(g_hDeltaUpdLib);
        ClearIncremental();
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}

bool LoadFusionUpdateEx(const std::string& folder)
{
    CKXLogger log("LoadFusionUpdateEx", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // As with the incremental library, a binding still held is released and its pointers cleared
    // before the new load.
    if (g_hMergeUpdLib)
        KXFreeLibrary(g_hMergeUpdLib);
    ClearMerge();
    const std::string path = JoinPath(folder, "mergeupd.so");
    void* handle = KXLoadLibrary(path.c_str());
    if (!handle) {
        log.WriteToLog(KXLOG_ERROR, "Error: KXLoadLibrary failed, Error(%s), Lib(%s)",
                       DlErrorText(), path.c_str());
        return false;
    }
    // The handle is stored first, so that UnloadFusionUpdateEx can close it when a name is
    // missing.
    g_hMergeUpdLib = handle;
    // All four merge entry points are required for the load to succeed.
    if (!Resolve(handle, "DeltaUpdMergeInxForUpdateIdListA",
                 &g_pfnDeltaUpdMergeInxForUpdateIdListA) ||
        !Resolve(handle, "DeltaUpdMergeInxFinalizeA", &g_pfnDeltaUpdMergeInxFinalizeA) ||
        !Resolve(handle, "DeltaUpdMergeInxForUpdateIdList",
                 &g_pfnDeltaUpdMergeInxForUpdateIdList) ||
        !Resolve(handle, "DeltaUpdMergeInxFinalize", &g_pfnDeltaUpdMergeInxFinalize)) {
        log.WriteToLog(KXLOG_ERROR, "Error: KXGetProcAddress failed, Error(%s), Lib(%s)",
                       DlErrorText(), path.c_str());
        UnloadFusionUpdateEx();
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

void UnloadFusionUpdateEx()
{
    CKXLogger log("UnloadFusionUpdateEx", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // The handle is freed and the four pointers cleared only when a binding is held.
    if (g_hMergeUpdLib) {
        KXFreeLibrary(g_hMergeUpdLib);
        ClearMerge();
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}
