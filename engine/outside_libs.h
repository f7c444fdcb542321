// Bindings of the three outside libraries the engine loads by folder and name for
// one phase: the archive library (dearc32.so), the incremental library (deltaupd.so)
// and the merge library (mergeupd.so); the records they exchange with the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/records.h"

extern "C" {
// Loader family for other programs: LibInit/LibDeinit aware. Not used by the engine.
__attribute__((visibility("default"))) void* MyLoadLibrary(const char* path);
__attribute__((visibility("default"))) void MyFreeLibrary(void* handle);
__attribute__((visibility("default"))) void* MyGetProcAddress(void* handle, const char* name);
}

#pragma pack(push, 1)
// One incremental update id handed to the merge library.
struct tagFUSN_MERGE_UPDT_ID {
    uint32_t dwUpdateId;
    uint32_t dwReserved;
    uint8_t byReserved[8];
};

// One node of the incremental library's version list; the library owns the chain.
struct tagDOWNLOAD_VERSION_NODE {
    uint8_t byReserved1[9];
    uint32_t dwUpdateFrequency;
    char szDefFileName[260];
    uint32_t dwIsSolo;
    uint32_t dwHasDefDate;
    tagKXDEFDATE stDefDate;
    uint8_t byReserved2[4];
    tagDOWNLOAD_VERSION_NODE* pNext;
};
#pragma pack(pop)
static_assert(sizeof(tagFUSN_MERGE_UPDT_ID) == 16, "tagFUSN_MERGE_UPDT_ID layout");
static_assert(sizeof(tagDOWNLOAD_VERSION_NODE) == 300, "tagDOWNLOAD_VERSION_NODE layout");
static_assert(offsetof(tagDOWNLOAD_VERSION_NODE, dwUpdateFrequency) == 9, "frequency offset");
static_assert(offsetof(tagDOWNLOAD_VERSION_NODE, szDefFileName) == 13, "name offset");
static_assert(offsetof(tagDOWNLOAD_VERSION_NODE, dwIsSolo) == 273, "solo offset");
static_assert(offsetof(tagDOWNLOAD_VERSION_NODE, dwHasDefDate) == 277, "has-date offset");
static_assert(offsetof(tagDOWNLOAD_VERSION_NODE, stDefDate) == 281, "date offset");
static_assert(offsetof(tagDOWNLOAD_VERSION_NODE, pNext) == 292, "next offset");

// Entry points of the archive library.
typedef int (*PFN_ARCHIVE_LIBINIT)();
typedef int (*PFN_ARCHIVE_LIBDEINIT)();
typedef int (*PFN_EXTRACTKXDEFFILE)(const char* definitionFile, const char* targetFolder);

// Entry points of the incremental library (only the "A" forms are called).
typedef int (*PFN_DELTA_GET_LIST_INTERNET_A)(uint32_t updateId, const char* productFolder,
                                             const char* livetempFolder,
                                             tagDOWNLOAD_VERSION_NODE** list, uint32_t* error);
typedef int (*PFN_DELTA_GET_LIST_PATH_A)(uint32_t updateId, const char* productFolder,
                                         const char* livetempFolder, const char* sourceFolder,
                                         tagDOWNLOAD_VERSION_NODE** list, uint32_t* error);
typedef int (*PFN_DELTA_FREE_LIST_A)(tagDOWNLOAD_VERSION_NODE* list);
typedef int (*PFN_DELTA_GET_LIST_INTERNET_W)(uint32_t updateId, const wchar_t* productFolder,
                                             const wchar_t* livetempFolder,
                                             tagDOWNLOAD_VERSION_NODE** list, uint32_t* error);
typedef int (*PFN_DELTA_GET_LIST_PATH_W)(uint32_t updateId, const wchar_t* productFolder,
                                         const wchar_t* livetempFolder, const wchar_t* sourceFolder,
                                         tagDOWNLOAD_VERSION_NODE** list, uint32_t* error);
typedef int (*PFN_DELTA_FREE_LIST_W)(tagDOWNLOAD_VERSION_NODE* list);

// Entry points of the merge library (only the "A" forms are called).
typedef int (*PFN_MERGE_INX_A)(tagFUSN_MERGE_UPDT_ID* ids, uint32_t count, uint32_t reserved,
                               uint8_t overHttp, const char* productFolder,
                               const char* livetempFolder, const char* upgradeFolder,
                               uint32_t* error);
typedef int (*PFN_MERGE_FINALIZE_A)(const char* productFolder, const char* livetempFolder,
                                    const char* upgradeFolder, uint32_t reserved1,
                                    uint32_t reserved2, uint32_t* error);
typedef int (*PFN_MERGE_INX_W)(tagFUSN_MERGE_UPDT_ID* ids, uint32_t count, uint32_t reserved,
                               uint8_t overHttp, const wchar_t* productFolder,
                               const wchar_t* livetempFolder, const wchar_t* upgradeFolder,
                               uint32_t* error);
typedef int (*PFN_MERGE_FINALIZE_W)(const wchar_t* productFolder, const wchar_t* livetempFolder,
                                    const wchar_t* upgradeFolder, uint32_t reserved1,
                                    uint32_t reserved2, uint32_t* error);

// The archive library, held by the engine object for the extraction phase.
class CArchiveLib {
public:
    CArchiveLib();
    // Closes a library still held, without LibDeinit.
    ~CArchiveLib();
    CArchiveLib(const CArchiveLib&) = delete;
    CArchiveLib& operator=(const CArchiveLib&) = delete;

    bool LoadArchiveLibrary(const std::string& folder);
    void UnloadArchiveLibrary();

    void* m_hArchiveLib;
    PFN_ARCHIVE_LIBINIT m_pfnLibInit;
    PFN_ARCHIVE_LIBDEINIT m_pfnLibDeinit;
    PFN_EXTRACTKXDEFFILE m_pfnExtractKXDefFile;

private:
    void Clear();
};

// Process-wide binding of the incremental library; used by the update thread only,
// one phase at a time, cleared when unloaded.
extern void* g_hDeltaUpdLib;
extern PFN_DELTA_GET_LIST_INTERNET_A g_pfnDeltaUpdGetDownloadVersionListForInternetExA;
extern PFN_DELTA_GET_LIST_PATH_A g_pfnDeltaUpdGetDownloadVersionListForPathExA;
extern PFN_DELTA_FREE_LIST_A g_pfnDeltaUpdFreeDownloadVersionListExA;
extern PFN_DELTA_GET_LIST_INTERNET_W g_pfnDeltaUpdGetDownloadVersionListForInternetExW;
extern PFN_DELTA_GET_LIST_PATH_W g_pfnDeltaUpdGetDownloadVersionListForPathExW;
extern PFN_DELTA_FREE_LIST_W g_pfnDeltaUpdFreeDownloadVersionListExW;

bool LoadIncrementalUpdateEx(const std::string& folder);
void UnloadIncrementalUpdateEx();

// Process-wide binding of the merge library, likewise.
extern void* g_hMergeUpdLib;
extern PFN_MERGE_INX_A g_pfnDeltaUpdMergeInxForUpdateIdListA;
extern PFN_MERGE_FINALIZE_A g_pfnDeltaUpdMergeInxFinalizeA;
extern PFN_MERGE_INX_W g_pfnDeltaUpdMergeInxForUpdateIdList;
extern PFN_MERGE_FINALIZE_W g_pfnDeltaUpdMergeInxFinalize;

bool LoadFusionUpdateEx(const std::string& folder);
void UnloadFusionUpdateEx();

// Owner of an outside library loaded for one phase: unloads it when it goes, so no
// path out of the phase leaves it bound. Unload() lets the phase unload it earlier,
// where its unload lines belong before the phase's own.
template <typename UnloadFn>
class LoadedLibrary {
public:
    explicit LoadedLibrary(UnloadFn unload) : m_unload(unload) {}
    ~LoadedLibrary() { Unload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Takes charge of the library when the load succeeded; the load's result.
    bool Hold(bool loaded)
    {
        m_held = loaded;
        return loaded;
    }
    void Unload()
    {
        if (m_held) {
            m_held = false;
            m_unload();
        }
    }

private:
    UnloadFn m_unload;
    bool m_held = false;
};
