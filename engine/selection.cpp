// Selection of the definition files an update check ends with: the entries of the
// regular types' new index files that apply to the installed version and are new,
// and the incremental type's files as the incremental library lists them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "common/kx_logger.h"
#include "engine/index_file.h"
#include "engine/outside_libs.h"
#include "engine/updtengine.h"

namespace {

// Bound on an index file's entry count, inclusive at both ends: 1 to 256 entries pass. Every
// reader of index files here rejects an empty file (count 0) or one with 257 entries.
constexpr uint32_t kMaxIndexEntries = 256;
// The update type whose files come from the incremental library rather than from its index file.
// ValidateIndexDatEntries and PopulateDatFileNames skip it, and PopulateDatFileNamesForSoloUpdates
// handles only it.
constexpr uint32_t kIncrementalType = 1;

// Two entries match when the frequency, the reserved byte, both version bounds and the 7 date
// bytes agree. The file name is not compared, so an entry with the same identity under another
// name still counts as installed.
bool SameIdentity(const tagINDEX_ENTRY& a, const tagINDEX_ENTRY& b)
{
    return a.chUpdateFrequency == b.chUpdateFrequency && a.byReserved1 == b.byReserved1 &&
           a.byFromMajorVer == b.byFromMajorVer && a.byFromMinorVer == b.byFromMinorVer &&
           a.byToMajorVer == b.byToMajorVer && a.byToMinorVer == b.byToMinorVer &&
           memcmp(&a.stDefDate, &b.stDefDate, sizeof(tagKXDEFDATE)) == 0;
}

// Widens the packed date into a system time for SystemTimeToTm. Day of week and milliseconds stay
// zero because the packed form has neither.
tagKXSYSTEMTIME SystemTimeOf(const tagKXDEFDATE& packed)
{
    const tagKXDEFDATE date = packed;
    tagKXSYSTEMTIME time{};
    time.wYear = date.wYear;
    time.wMonth = date.byMonth;
    time.wDay = date.byDay;
    time.wHour = date.byHour;
    time.wMinute = date.byMinute;
    time.wSecond = date.bySecond;
    return time;
}

// The entry's file name: at most its first 49 characters.
std::string EntryName(const tagINDEX_ENTRY& entry)
{
    // strnlen stops at the first NUL or at 49 bytes. "abc" followed by a NUL gives "abc"; a field
    // with no NUL in its first 49 bytes gives exactly those 49 characters.
    return std::string(entry.szDefFileName, strnlen(entry.szDefFileName, 49));
}

// Whether the installed index file already lists the entry. An installed index that
// cannot be read is removed (the apply phase installs the new one) and the entry taken.
bool AlreadyInstalled(CKXUpdtengine& engine, CKXLogger& log, const std::string& installedPath,
                      const tagINDEX_ENTRY& entry)
{
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Compare with existing Index");
    int found = 0;
    // CompareWithOldIndex returns false when the installed index cannot be opened or read. True
    // with found set to 1 means a matching entry exists.
    if (engine.CompareWithOldIndex(installedPath, &entry, &found)) {
        if (found == 1) {
            log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry already present");
            return true;
        }
        log.WriteToLog(KXLOG_ENTRY_EXIT, "New Entry Found");
    } else {
        // The installed index cannot be read: drop it, and the new one is
        // installed by the apply phase. Every later entry meets the same failure.
        log.WriteToLog(KXLOG_ERROR, "Error: Unable to read old index file (%s)",
                       installedPath.c_str());
        log.WriteToLog(KXLOG_INFO, "Attempt to remove old index file (%s)", installedPath.c_str());
        // Neither call's result is checked, so the entry is taken whether or not the file is gone.
        fchmodat(AT_FDCWD, installedPath.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
        unlink(installedPath.c_str());
        log.WriteToLog(KXLOG_INFO, "Process the new entry");
    }
    return false;
}

// The incremental library's list of versions to fetch for one update id, over HTTP
// or from the local folder; the library's result.
int GetVersionList(CKXUpdtengine& engine, CKXLogger& log, uint32_t updateId,
                   tagDOWNLOAD_VERSION_NODE** list)
{
    // The library's error code is used only in the failure log line; the return value alone
    // decides.
    uint32_t code = 0;
    int result;
    // The engine's flag picks the source: the internet form, or the path form reading from
    // livetemp.
    if (engine.m_bUpdateOverHttp) {
        log.WriteToLog(KXLOG_INFO,
                       "Calling DeltaUpdGetDownloadVersionListForInternetEx, UpdateId(%08x)",
                       updateId);
        result = g_pfnDeltaUpdGetDownloadVersionListForInternetExA(updateId,
                                                                   engine.m_strProductPath.c_str(),
                                                                   engine.m_strLivetempPath.c_str(),
                                                                   list, &code);
        if (!result)
            log.WriteToLog(KXLOG_ERROR,
                           "Error: DeltaUpdGetDownloadVersionListForInternetEx failed. "
                           "Error(%u)",
                           code);
    } else {
        log.WriteToLog(KXLOG_INFO,
                       "Calling DeltaUpdGetDownloadVersionListForPathEx, UpdateId(%08x)", updateId);
        // The new index file was copied into livetemp, which is passed in both places.
        result =
            g_pfnDeltaUpdGetDownloadVersionListForPathExA(updateId, engine.m_strProductPath.c_str(),
                                                          engine.m_strLivetempPath.c_str(),
                                                          engine.m_strLivetempPath.c_str(), list,
                                                          &code);
        if (!result)
            log.WriteToLog(KXLOG_ERROR,
                           "Error: DeltaUpdGetDownloadVersionListForPathEx failed. Error(%u)",
                           code);
    }
    // Zero means failure. A non-zero result with a null list means nothing to fetch, which is how
    // PopulateDatFileNamesForSoloUpdates reads it.
    return result;
}

}  // namespace

bool CKXUpdtengine::GetDatFileNames(bool* available, uint32_t* err)
{
    CKXLogger log("GetDatFileNames", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // With err null there is no slot to write, so the code is set with a null slot.
    if (!available || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    *available = false;
    // The three steps run in order: validate the new index files, select regular entries, then
    // incremental ones. A failure at any step returns false with its code in *err and *available
    // left false.
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Before ValidateIndexDatEntries");
    if (!ValidateIndexDatEntries(err)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ValidateIndexDatEntries failed, Error(%u)", *err);
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Before PopulateDatFileNames");
    int regular = 0;
    if (!PopulateDatFileNames(&regular, err)) {
        log.WriteToLog(KXLOG_ERROR, "Error: PopulateDatFileNames failed, Error(%u)", *err);
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Update Available (%d)", regular);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Before PopulateDatFileNamesForSoloUpdates");
    int solo = 0;
    if (!PopulateDatFileNamesForSoloUpdates(&solo, err)) {
        log.WriteToLog(KXLOG_ERROR, "Error: PopulateDatFileNamesForSoloUpdates failed, Error(%u)",
                       *err);
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Solo Update Available (%d)", solo);
    // Either source alone makes an update available; for example, regular 0 and solo 1 give true.
    if (regular == 0 && solo == 0) {
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Up to date");
        *available = false;
    } else {
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Update is available");
        *available = true;
    }
    // True means the check completed; *available says whether any file names were added.
    return true;
}

bool CKXUpdtengine::ValidateIndexDatEntries(uint32_t* err)
{
    CKXLogger log("ValidateIndexDatEntries", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    // The installed version as a MakeFloatVersion value, with its signed parts cast to the
    // unsigned 16-bit arguments the function takes.
    const float current = MakeFloatVersion(static_cast<uint16_t>(m_curVersionInfo.shMajor),
                                           static_cast<uint16_t>(m_curVersionInfo.shMinor));
    log.WriteToLog(KXLOG_INFO, "CurrVersion: str(%s) num(%.2f)", m_strCurVersion.c_str(),
                   static_cast<double>(current));

    for (CLorvexUpdateTypeEx& type : m_lstUpdateTypes) {
        // Only types whose new index is marked valid (exactly 1) and that are not the incremental
        // type are checked.
        if (type.m_bIndexDatValid != 1 || type.GetUpdateType() == kIncrementalType)
            continue;
        // The name is appended directly to the livetemp path with no separator added.
        const std::string path = m_strLivetempPath + type.m_strIndexDatName;
        log.WriteToLog(KXLOG_INFO, "File: (%s)", path.c_str());
        CKxIndexFileEx index;
        // Every rejection closes the file and sets the invalid-index code. One bad file fails the
        // whole check, and later types are not read.
        auto invalid = [&]() {
            index.CloseIndexFile();
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_DAT, err);
            return false;
        };
        if (!index.OpenIndexFileEx(path)) {
            log.WriteToLog(KXLOG_ERROR, "Error: OpenIndexFileEx failed, File(%s)", path.c_str());
            return invalid();
        }
        tagINDEX_HEADER header{};
        // The header is read only to prove the file can be read; its contents are not used here.
        if (!index.ReadHeader(&header)) {
            log.WriteToLog(KXLOG_ERROR, "Error: ReadHeader failed, File(%s)", path.c_str());
            return invalid();
        }
        const uint32_t count = index.GetCount();
        // A count of 0 or above 256 marks the file invalid before any entry is read.
        if (count < 1 || count > kMaxIndexEntries) {
            log.WriteToLog(KXLOG_ERROR, "Error: GetCount(%d) failed, File(%s)",
                           static_cast<int>(count), path.c_str());
            return invalid();
        }
        for (int i = 0; i < static_cast<int>(count); ++i) {
            tagINDEX_ENTRY entry{};
            if (!index.GetEntry(i, &entry)) {
                log.WriteToLog(KXLOG_ERROR, "Error: GetEntry(%d) failed, File(%s)", i,
                               path.c_str());
                return invalid();
            }
            // Major definitions are never taken, in range or not.
            if (entry.chUpdateFrequency == 'j') {
                log.WriteToLog(KXLOG_ERROR,
                               "Error: Invalid Entry (DEF_MAJOR) Entry(%d) failed, File(%s)", i,
                               path.c_str());
                return invalid();
            }
            const float from = MakeFloatVersion(entry.byFromMajorVer, entry.byFromMinorVer);
            const float to = MakeFloatVersion(entry.byToMajorVer, entry.byToMinorVer);
            log.WriteToLog(KXLOG_INFO, "Entry:(%d) FromVersion:(%.2f) ToVersion:(%.2f)", i,
                           static_cast<double>(from), static_cast<double>(to));
            // Both bounds are inclusive. With current at 3.50, an entry from 3.50 to 3.90 is in
            // range and one from 3.60 upward is not.
            const bool inRange = current >= from && to >= current;
            const tagCOMPATIBILITY_INFO ids = entry.stCompatibility;
            // Compatibility is checked only for in-range entries, and only when the engine's flag
            // is set. Out-of-range entries pass unchecked.
            if (inRange && m_bPerformCompatibilityChecks && !CheckCompatibility(ids, err)) {
                log.WriteToLog(KXLOG_ERROR, "Error: CheckCompatibility failed, Entry(%d), File(%s)",
                               i, path.c_str());
                // The file is closed without invalid(), so err keeps whatever CheckCompatibility
                // left in it.
                index.CloseIndexFile();
                return false;
            }
        }
        index.CloseIndexFile();
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::PopulateDatFileNames(int* available, uint32_t* err)
{
    CKXLogger log("PopulateDatFileNames", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!available || !err) {
        log.WriteToLog(KXLOG_ERROR, "Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    const float current = MakeFloatVersion(static_cast<uint16_t>(m_curVersionInfo.shMajor),
                                           static_cast<uint16_t>(m_curVersionInfo.shMinor));
    log.WriteToLog(KXLOG_INFO, "CurrVersion: (%.2f)", static_cast<double>(current));
    *available = 0;

    for (CLorvexUpdateTypeEx& type : m_lstUpdateTypes) {
        // Types whose new index is not marked valid are skipped. The incremental type is logged
        // and then left to PopulateDatFileNamesForSoloUpdates.
        if (type.m_bIndexDatValid != 1)
            continue;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "UpdateType (%u)", type.GetUpdateType());
        if (type.GetUpdateType() == kIncrementalType)
            continue;
        // The first failing type stops the loop. Names already added for earlier types stay in
        // their lists.
        if (!PopulateFromIndexDat(log, type, current, available, err))
            return false;
    }
    log.WriteToLog(KXLOG_INFO, "UpdateAvailable (%d)", *available);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::PopulateFromIndexDat(CKXLogger& log, CLorvexUpdateTypeEx& type, float current,
                                         int* available, uint32_t* err)
{
    // The installed index lives in the product folder and the new one in livetemp, under the same
    // name.
    const std::string installedPath = m_strProductPath + type.m_strIndexDatName;
    const std::string newPath = m_strLivetempPath + type.m_strIndexDatName;
    bool compare = true;
    // With no installed index, comparison is switched off and every in-range, new-enough entry is
    // taken.
    if (access(installedPath.c_str(), F_OK) != 0) {
        compare = false;
        log.WriteToLog(KXLOG_INFO, "Existing index dat not found (%s)", installedPath.c_str());
    }
    log.WriteToLog(KXLOG_INFO, "File: (%s)", newPath.c_str());
    CKxIndexFileEx index;
    if (!index.OpenIndexFileEx(newPath)) {
        log.WriteToLog(KXLOG_ERROR, "Error: OpenIndexFileEx failed, File: (%s)", newPath.c_str());
        SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_DAT, err);
        return false;
    }
    // The header is not read here; GetDatFileNames runs ValidateIndexDatEntries over the same
    // files before this.
    const uint32_t count = index.GetCount();
    if (count < 1 || count > kMaxIndexEntries) {
        log.WriteToLog(KXLOG_ERROR, "Error: GetCount failed, Count: (%d), File: (%s)",
                       static_cast<int>(count), newPath.c_str());
        index.CloseIndexFile();
        SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_DAT, err);
        return false;
    }
    for (int i = 0; i < static_cast<int>(count); ++i) {
        tagINDEX_ENTRY entry{};
        if (!index.GetEntry(i, &entry)) {
            log.WriteToLog(KXLOG_ERROR, "Error: GetEntry failed, Entry: (%d) File: (%s)", i,
                           newPath.c_str());
            index.CloseIndexFile();
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_DAT, err);
            return false;
        }
        const float from = MakeFloatVersion(entry.byFromMajorVer, entry.byFromMinorVer);
        const float to = MakeFloatVersion(entry.byToMajorVer, entry.byToMinorVer);
        // An entry outside the inclusive range is skipped without being compared or dated.
        if (!(current >= from && to >= current)) {
            log.WriteToLog(KXLOG_INFO, "Version not in range, skipping: Entry: (%d) File: (%s)", i,
                           newPath.c_str());
            log.WriteToLog(KXLOG_INFO,
                           "Version: FromVersion: (%.2f) ToVersion: (%.2f) CurrVersion: (%.2f)",
                           static_cast<double>(from), static_cast<double>(to),
                           static_cast<double>(current));
            continue;
        }
        // Entries the installed index already lists are skipped; if that index cannot be read,
        // AlreadyInstalled removes it and the entry is taken.
        if (compare && AlreadyInstalled(*this, log, installedPath, entry))
            continue;

        tagKXSYSTEMTIME entryDate = SystemTimeOf(entry.stDefDate);
        struct tm installedTm {};
        struct tm entryTm {};
        SystemTimeToTm(m_curVersionInfo.stVDBDate, installedTm);
        SystemTimeToTm(entryDate, entryTm);
        // difftime is positive only when the installed definitions are dated later than the entry.
        // An entry dated the same second as the installed ones is kept.
        if (difftime(mktime(&installedTm), mktime(&entryTm)) > 0) {
            log.WriteToLog(KXLOG_INFO,
                           "Skipping Index Entry with OLD VDB Date: Entry (%d) File: (%s)", i,
                           newPath.c_str());
            continue;
        }

        const std::string name = EntryName(entry);
        // The positions that the incremental path fills with the node's solo flag, has-date flag
        // and date are given 0, 0 and null here.
        if (!type.AddDefinitionFileNameEntry(name, &m_curVersionInfo, 0, 0, nullptr)) {
            log.WriteToLog(KXLOG_ERROR, "Error: AddDefinitionFileNameEntry failed (%s)",
                           name.c_str());
            index.CloseIndexFile();
            // A name the type refuses ends the whole selection with the name-format code.
            SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, err);
            return false;
        }
        log.WriteToLog(KXLOG_INFO, "AddDefinitionFileNameEntry: Applicable Def File (%s)",
                       name.c_str());
        *available = 1;
    }
    // The new index is closed on the success path as on every failure path above.
    index.CloseIndexFile();
    return true;
}

bool CKXUpdtengine::CompareWithOldIndex(const std::string& oldIndexPath,
                                        const tagINDEX_ENTRY* entry, int* found)
{
    CKXLogger log("CompareWithOldIndex", KXLOG_ALL);
    // No error code is set on any failure here; the caller reads false as an unreadable installed
    // index.
    if (!entry || !found) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    *found = 0;
    CKxIndexFileEx index;
    if (!index.OpenIndexFileEx(oldIndexPath)) {
        log.WriteToLog(KXLOG_ERROR, "Error: OpenIndexFileEx failed, File (%s)",
                       oldIndexPath.c_str());
        return false;
    }
    const uint32_t count = index.GetCount();
    if (count < 1 || count > kMaxIndexEntries) {
        log.WriteToLog(KXLOG_ERROR, "Error: GetCount failed, Count(%d), File (%s)",
                       static_cast<int>(count), oldIndexPath.c_str());
        index.CloseIndexFile();
        return false;
    }
    for (int i = 0; i < static_cast<int>(count); ++i) {
        tagINDEX_ENTRY installed{};
        if (!index.GetEntry(i, &installed)) {
            log.WriteToLog(KXLOG_ERROR, "Error: GetEntry failed, Entry (%d), File (%s)", i,
                           oldIndexPath.c_str());
            index.CloseIndexFile();
            return false;
        }
        // The search stops at the first match; found stays 0 when no entry matches.
        if (SameIdentity(installed, *entry)) {
            *found = 1;
            break;
        }
    }
    index.CloseIndexFile();
    return true;
}

bool CKXUpdtengine::PopulateDatFileNamesForSoloUpdates(int* available, uint32_t* err)
{
    CKXLogger log("PopulateDatFileNamesForSoloUpdates", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!available || !err) {
        log.WriteToLog(KXLOG_ERROR, "Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    // The holder keeps a pointer to UnloadIncrementalUpdateEx. After a successful Hold, every
    // return below unloads the library through the destructor.
    LoadedLibrary incremental(UnloadIncrementalUpdateEx);
    // On a failed load Hold(false) leaves nothing held, since LoadIncrementalUpdateEx has already
    // closed any handle it opened.
    if (!incremental.Hold(LoadIncrementalUpdateEx(m_strProductPath))) {
        log.WriteToLog(KXLOG_ERROR, "Error: LoadIncrementalUpdate failed for (%s).",
                       m_strProductPath.c_str());
        SetUpdateErrorCode(UPDATE_ERR_LOAD_INCREMENTAL_LIBRARY, err);
        return false;
    }

    for (CLorvexUpdateTypeEx& type : m_lstUpdateTypes) {
        if (type.m_bIndexDatValid != 1 || type.GetUpdateType() != kIncrementalType)
            continue;
        const uint32_t updateId = type.GetUpdateId();
        tagDOWNLOAD_VERSION_NODE* list = nullptr;
        const int result = GetVersionList(*this, log, updateId, &list);
        // A failed list call ends the whole phase with the version-list code, and later
        // incremental types are not asked.
        if (!result) {
            SetUpdateErrorCode(UPDATE_ERR_INCREMENTAL_VERSION_LIST, err);
            return false;
        }
        // Success with a null list means nothing to fetch for this id, so the loop moves to the
        // next type.
        if (!list) {
            log.WriteToLog(KXLOG_INFO, "No incremental updates available, UpdateId(%08x)",
                           updateId);
            continue;
        }

        // The chain is walked until pNext is null. The list is freed once after the walk, or
        // before either early return inside it.
        for (tagDOWNLOAD_VERSION_NODE* node = list; node; node = node->pNext) {
            // The library's name field is not trusted to carry its terminator.
            char rawName[sizeof node->szDefFileName + 1] = {};
            // rawName has one byte more than the field and starts zeroed, so copying all 260 bytes
            // still leaves a final NUL.
            memcpy(rawName, node->szDefFileName, sizeof node->szDefFileName);
            // The date is copied from the packed node into a local whose address is passed below.
            tagKXDEFDATE date = node->stDefDate;
            std::string name;
            // The name is built from the raw name and the node's date. On failure the list is
            // freed and the name-format code set.
            if (!GetDefFileNameInTesselFormat(rawName, date, name)) {
                log.WriteToLog(KXLOG_ERROR, "Error: GetDefFileNameInTesselFormat failed");
                g_pfnDeltaUpdFreeDownloadVersionListExA(list);
                SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, err);
                return false;
            }
            // The node's solo and has-date flags are passed as int, along with the local date
            // copy.
            if (!type.AddDefinitionFileNameEntry(name, &m_curVersionInfo,
                                                 static_cast<int>(node->dwIsSolo),
                                                 static_cast<int>(node->dwHasDefDate), &date)) {
                log.WriteToLog(KXLOG_ERROR, "Error: AddDefinitionFileNameEntry failed");
                g_pfnDeltaUpdFreeDownloadVersionListExA(list);
                SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, err);
                return false;
            }
            log.WriteToLog(KXLOG_INFO, "AddDefinitionFileNameEntry: Applicable Def File (%s)",
                           name.c_str());
            *available = 1;
        }
        // Each id's list is freed through the library that produced it, before the next id is
        // asked.
        g_pfnDeltaUpdFreeDownloadVersionListExA(list);
    }
    // After this the holder holds nothing, so its destructor does not unload a second time.
    incremental.Unload();
    // *available is 1 when any node of any incremental type was added, else still 0.
    log.WriteToLog(KXLOG_INFO, "UpdateAvailable (%d)", *available);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}
