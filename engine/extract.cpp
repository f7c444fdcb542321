// Extraction phase: orders the fetched definition files by their definition date,
// extracts each archive into "upgrade" and checks it against its files.lst, merges
// the index files of incremental update ids, and writes the new version record.
#include <algorithm>
#include <iterator>
#include <vector>

#include "common/kx_logger.h"
#include "engine/updtengine.h"
#include "inetfetch/inetfetch_iface.h"

// Runs the extraction phase in a fixed order: collect the present files and the update ids to
// merge, sort by definition date, extract, merge, then build the new version record. The engine's
// m_newVersionInfo, m_strNewVersion and m_lstDefFiles are written only after every step has
// succeeded, so any failure leaves their earlier values in place.
bool CKXUpdtengine::ProcessDefinitionFiles(uint32_t* err)
{
    CKXLogger log("ProcessDefinitionFiles", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
        return false;
    }

    // CollectDefinitionFiles only ever sets this flag to true, so it is cleared here first;
    // otherwise an incremental type from an earlier run would force a merge in this one.
    m_bIndexMergeRequired = false;
    std::list<CDefFileEx*> defFiles;
    std::vector<tagFUSN_MERGE_UPDT_ID> mergeIds;
    if (!CollectDefinitionFiles(log, defFiles, mergeIds, err))
        return false;

    // The sort fails only when two dates cannot be compared, and that is reported as a missing
    // definition file.
    if (!SortDefFileListByVDBDate(defFiles)) {
        log.WriteToLog(KXLOG_ERROR, "Error: SortDefFileListByVDBDate failed");
        SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
        return false;
    }
    log.WriteToLog(KXLOG_INFO, "Sorted Definition List");
    for (CDefFileEx* defFile : defFiles)
        log.WriteToLog(KXLOG_INFO, "Def: %s", defFile->m_szLocalFilePath);

    log.WriteToLog(KXLOG_INFO, "Before ExtractDefinitionFiles");
    if (!ExtractDefinitionFiles(defFiles, err)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ExtractDefinitionFiles failed");
        return false;
    }
    log.WriteToLog(KXLOG_INFO, "After ExtractDefinitionFiles");

    // Stop checks sit between the phases, so a stop asked for during extraction prevents the merge
    // and the version write.
    if (StopRequested(log, err))
        return false;
    // The flag and the id list are set together in CollectDefinitionFiles, so a merge runs only
    // when an update type 1 contributed at least one definition file.
    if (m_bIndexMergeRequired && !mergeIds.empty() && !MergeIndexFiles(log, mergeIds, err))
        return false;
    if (StopRequested(log, err))
        return false;

    log.WriteToLog(KXLOG_INFO, "Calling ModifyVersionInfo");
    tagKXVERINFO newVersion{};
    std::string newVersionText;
    // The new record is derived from the upgrade folder and the current version; any exception
    // text goes into m_strLastException.
    if (!ModifyVersionInfo(m_strUpgradePath, &m_curVersionInfo, &newVersion, newVersionText,
                           &m_strLastException)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ModifyVersionInfo failed");
        SetUpdateErrorCode(UPDATE_ERR_MODIFY_VERSION_INFO, err);
        return false;
    }

    m_newVersionInfo = newVersion;
    m_strNewVersion = newVersionText;
    // Only the pointer list is copied; the entries are the same objects the update types handed
    // out.
    m_lstDefFiles = defFiles;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Walks the update types in list order. A type with zero files is skipped before its type is
// checked, so it adds no merge id. For example, a type 1 with 2 files followed by a type with none
// gives two entries in defFiles and one merge id. The first null or absent file stops the walk
// with UPDATE_ERR_DEF_FILE_NOT_FOUND.
bool CKXUpdtengine::CollectDefinitionFiles(CKXLogger& log, std::list<CDefFileEx*>& defFiles,
                                           std::vector<tagFUSN_MERGE_UPDT_ID>& mergeIds,
                                           uint32_t* err)
{
    for (CLorvexUpdateTypeEx& updateType : m_lstUpdateTypes) {
        const uint32_t count = updateType.GetDefinitionFileCount();
        if (count == 0)
            continue;
        // One merge id is added per type, not per file.
        if (updateType.GetUpdateType() == 1) {
            m_bIndexMergeRequired = true;
            tagFUSN_MERGE_UPDT_ID id{};
            id.dwUpdateId = updateType.GetUpdateId();
            mergeIds.push_back(id);
        }
        for (uint32_t i = 0; i < count; ++i) {
            CDefFileEx* defFile = updateType.GetDefFileObject(i);
            if (!defFile) {
                log.WriteToLog(KXLOG_ERROR, "Error: NULL == pDefFile");
                SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
                return false;
            }
            log.WriteToLog(KXLOG_ENTRY_EXIT, "Def File: %s", defFile->m_szDefFileName);
            if (!defFile->m_bIsPresent) {
                log.WriteToLog(KXLOG_ERROR, "Error: File not found: %s", defFile->m_szDefFileName);
                SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
                return false;
            }
            log.WriteToLog(KXLOG_INFO, "Def File Path: %s", defFile->m_szLocalFilePath);
            defFiles.push_back(defFile);
        }
    }
    // Every type may have had zero files; an empty result counts as a missing definition file.
    if (defFiles.empty()) {
        log.WriteToLog(KXLOG_ERROR, "Error: No definition files to process");
        SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
        return false;
    }
    return true;
}

bool CKXUpdtengine::MergeIndexFiles(CKXLogger& log, std::vector<tagFUSN_MERGE_UPDT_ID>& mergeIds,
                                    uint32_t* err)
{
    // The merge library shipped with the update wins over the installed one.
    LoadedLibrary merge(UnloadFusionUpdateEx);
    log.WriteToLog(KXLOG_INFO, "LoadFusionUpdateEx from path(%s)", m_strUpgradePath.c_str());
    // The product folder is tried only when loading from the upgrade folder fails, and only both
    // failing is an error.
    if (!merge.Hold(LoadFusionUpdateEx(m_strUpgradePath))) {
        log.WriteToLog(KXLOG_INFO, "LoadFusionUpdateEx from alternate path(%s)",
                       m_strProductPath.c_str());
        if (!merge.Hold(LoadFusionUpdateEx(m_strProductPath))) {
            log.WriteToLog(KXLOG_ERROR, "Error: LoadFusionUpdateEx failed, path(%s)",
                           m_strProductPath.c_str());
            SetUpdateErrorCode(UPDATE_ERR_LOAD_MERGE_LIBRARY, err);
            return false;
        }
    }

    log.WriteToLog(KXLOG_INFO, "Calling mergeupd::DeltaUpdMergeInxForUpdateIdList");
    uint32_t mergeError = 0;
    // The ids go in as an array plus a count; the update's transport is passed as 1 for HTTP and 0
    // otherwise.
    const int merged =
        g_pfnDeltaUpdMergeInxForUpdateIdListA(mergeIds.data(),
                                              static_cast<uint32_t>(mergeIds.size()), 0,
                                              m_bUpdateOverHttp ? 1 : 0, m_strProductPath.c_str(),
                                              m_strLivetempPath.c_str(), m_strUpgradePath.c_str(),
                                              &mergeError);
    // The library is unloaded before the result is checked, so it is released on both outcomes;
    // mergeError is a local value and stays readable.
    merge.Unload();
    if (merged == 0) {
        log.WriteToLog(KXLOG_ERROR,
                       "Error: mergeupd::DeltaUpdMergeInxForUpdateIdList failed, Error(%u)",
                       mergeError);
        // Merge error 1012 has its own update code; every other merge failure becomes
        // UPDATE_ERR_MERGE_FAILED.
        SetUpdateErrorCode(mergeError == 1012 ? UPDATE_ERR_MERGE_1012 : UPDATE_ERR_MERGE_FAILED,
                           err);
        return false;
    }
    log.WriteToLog(KXLOG_INFO, "After DeltaUpdMergeInxForUpdateIdList");
    return true;
}

// Comparator of the sort. On a null argument it returns false without setting an update error
// code; otherwise the result and the difference come from CompareDates on the two VDB dates.
bool CKXUpdtengine::CompareDefVDBs(CDefFileEx* a, CDefFileEx* b, double* difference)
{
    CKXLogger log("CompareDefVDBs", KXLOG_ALL);
    if (!a || !b || !difference) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    tagKXSYSTEMTIME first = a->GetVDBDate();
    tagKXSYSTEMTIME second = b->GetVDBDate();
    return CompareDates(first, second, difference);
}

// An exchange sort over list positions, kept exactly so: it is not stable, and the
// order it leaves entries of equal date in is part of what the host sees.
bool CKXUpdtengine::SortDefFileListByVDBDate(std::list<CDefFileEx*>& list)
{
    CKXLogger log("SortDefFileListByVDBDate", KXLOG_ALL);
    // Each position is compared with every later one, so n files cost n(n-1)/2 comparisons; for
    // example, 4 files take 6. A swap changes *i at once, and the comparisons that follow in the
    // same pass use the new entry.
    for (auto i = list.begin(); i != list.end(); ++i) {
        for (auto j = std::next(i); j != list.end(); ++j) {
            double difference = 0;
            if (!CompareDefVDBs(*i, *j, &difference)) {
                log.WriteToLog(KXLOG_ERROR, "Error: CompareVDBs failed");
                return false;
            }
            if (difference > 0)
                std::swap(*i, *j);
        }
    }
    return true;
}

bool CKXUpdtengine::ExtractDefinitionFiles(std::list<CDefFileEx*>& list, uint32_t* err)
{
    CKXLogger log("ExtractDefinitionFiles", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
        return false;
    }
    if (StopRequested(log, err))
        return false;
    // The archive library is always loaded from the product folder, never from the upgrade folder.
    LoadedLibrary archive([this] { m_archiveLib.UnloadArchiveLibrary(); });
    if (!archive.Hold(m_archiveLib.LoadArchiveLibrary(m_strProductPath))) {
        log.WriteToLog(KXLOG_ERROR, "Error: LoadArchiveLibrary failed");
        SetUpdateErrorCode(UPDATE_ERR_LOAD_ARCHIVE_LIBRARY, err);
        return false;
    }

    // Files are extracted in the sorted order. The first failure ends the loop, so later files are
    // left unextracted.
    for (CDefFileEx* defFile : list) {
        if (StopRequested(log, err))
            return false;
        if (!defFile) {
            log.WriteToLog(KXLOG_ERROR, "Error: NULL == pDefFile");
            SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
            return false;
        }

        log.WriteToLog(KXLOG_ENTRY_EXIT, "Calling ExtractDef");
        if (m_pfnUpdateProgressCallback)
            m_pfnUpdateProgressCallback(UPDATE_PROGRESS_CONTEXT_ID_EXTRACTING,
                                        std::string(defFile->m_szDefFileName),
                                        m_pUpdateProgressContext);

        uint32_t extractError = 0;
        // ExtractDef gets the stop flag's address, so a stop during extraction comes back as
        // DEF_EXTRACT_ERR_STOPPED instead of as an extraction error.
        if (defFile->ExtractDef(m_strUpgradePath.c_str(), m_archiveLib, &m_bStopUpdateOperations,
                                &extractError))
            continue;

        // A stop keeps the download library's temporary copy and is reported as
        // UPDATE_ERR_STOPPED, not as a failure.
        if (extractError == DEF_EXTRACT_ERR_STOPPED) {
            log.WriteToLog(KXLOG_INFO, "StopUpdateOperations called");
            SetUpdateErrorCode(UPDATE_ERR_STOPPED, err);
            return false;
        }
        // Make the download library forget what it kept of this file, so the next
        // cycle fetches it anew.
        if (m_bUpdateOverHttp && m_pINetFetch && m_itCurrentUrl != m_lstUrls.end())
            m_pINetFetch->DeleteSpecificFileFromDownloadTemp(m_itCurrentUrl->Raw().c_str(),
                                                             defFile->m_szDefFileName);
        // Only a files.lst mismatch gets its own code; every other extraction error becomes
        // UPDATE_ERR_EXTRACT_FAILED.
        SetUpdateErrorCode(extractError == DEF_EXTRACT_ERR_FILE_LIST ? UPDATE_ERR_FILE_LIST_INVALID
                                                                     : UPDATE_ERR_EXTRACT_FAILED,
                           err);
        log.WriteToLog(KXLOG_ERROR, "Error: ExtractDef failed, ExtractDefError(%u)", extractError);
        return false;
    }

    archive.Unload();
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}
