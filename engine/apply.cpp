// Apply phases: the engine installs nothing itself; it hands the host, through its
// process callback, the restart request, the before-update and after-update plug-ins,
// the files to install and the old and new versions, then cleans up.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "common/kx_logger.h"
#include "engine/file_copy.h"
#include "engine/updtengine.h"
#include "inetfetch/inetfetch_iface.h"

namespace {

// Deleter for the unique_ptr in PerformApplyUpdateOperations, so the directory stream is closed as
// soon as the listing block ends; a null handle from a failed opendir is never passed to it.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Copies each field unchanged, one by one, so the host receives dates in the engine's own time
// type; no field is converted or range-checked.
tagUPDTENGINE_TIME KXSysTimeToUpdtEngineTime(const tagKXSYSTEMTIME& time)
{
    tagUPDTENGINE_TIME out;
    out.wYear = time.wYear;
    out.wMonth = time.wMonth;
    out.wDayOfWeek = time.wDayOfWeek;
    out.wDay = time.wDay;
    out.wHour = time.wHour;
    out.wMinute = time.wMinute;
    out.wSecond = time.wSecond;
    out.wMilliseconds = time.wMilliseconds;
    return out;
}

// One plug-in entry for the host. Executables carry the def file's show-window and wait flags;
// library entries are always built with all three flags false.
tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO PlugIn(bool executable, bool showWindow, bool wait,
                                             std::string path)
{
    tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO info;
    info.bIsExecutable = executable;
    info.bShowWindow = showWindow;
    info.bWaitForCompletion = wait;
    info.strFilePath = std::move(path);
    return info;
}

}  // namespace

// Asks the host, with no data, whether the update may go on when any selected def file needs a
// restart. The scan stops at the first such file, so a null entry after it is never reached, while
// a null entry before it fails the phase. With no restart needed the callback is never called and
// the phase succeeds; a callback answer of false becomes UPDATE_ERR_STOPPED.
bool CKXUpdtengine::PerformPreCheckOperations(UpdateProcessCallback callback, void* context,
                                              uint32_t* err)
{
    CKXLogger log("PerformPreCheckOperations", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!callback || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
        return false;
    }

    bool restartRequired = false;
    for (CDefFileEx* defFile : m_lstDefFiles) {
        if (!defFile) {
            log.WriteToLog(KXLOG_ERROR, "Error: pDefFile is NULL");
            SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
            return false;
        }
        if (defFile->IsRestartRequired()) {
            restartRequired = true;
            break;
        }
    }

    if (restartRequired &&
        !callback(UPDATE_PROCESS_CONTEXT_ID_RESTART_REQUIRED, nullptr, context)) {
        log.WriteToLog(KXLOG_ERROR, "Error: updateProcessCallback failed");
        SetUpdateErrorCode(UPDATE_ERR_STOPPED, err);
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Collects, per def file in list order, its before-upgrade executable and then its libraries, all
// taken from the upgrade folder where the new files wait. The host is called only when at least
// one entry exists, and its refusal stops the update.
bool CKXUpdtengine::PerformBeforeUpdateOperations(UpdateProcessCallback callback, void* context,
                                                  uint32_t* err)
{
    CKXLogger log("PerformBeforeUpdateOperations", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!callback || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
        return false;
    }

    std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO> plugIns;
    for (CDefFileEx* defFile : m_lstDefFiles) {
        if (!defFile) {
            log.WriteToLog(KXLOG_ERROR, "Error: pDefFile is NULL");
            SetUpdateErrorCode(UPDATE_ERR_DEF_FILE_NOT_FOUND, err);
            return false;
        }
        if (defFile->IsBeforeUpgradeExePresent())
            plugIns.push_back(PlugIn(true, defFile->IsBeforeUpgradeShowWindow(),
                                     defFile->IsBeforeUpgradeWaitForCompletion(),
                                     m_strUpgradePath + defFile->GetBeforeUpgradeExeName()));
        if (defFile->IsBeforeUpgradeDllPresent()) {
            const uint32_t count = defFile->GetBeforeUpgradeDllCount();
            // Library indexes run from 1 to count inclusive: a count of 3 asks for names 1, 2 and
            // 3; a count of 0 adds nothing.
            for (uint32_t i = 1; i <= count; ++i)
                plugIns.push_back(PlugIn(false, false, false,
                                         m_strUpgradePath + defFile->GetBeforeUpgradeDllName(i)));
        }
    }

    if (!plugIns.empty() && !callback(UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE, &plugIns, context)) {
        log.WriteToLog(KXLOG_ERROR, "Error: updateProcessCallback failed");
        SetUpdateErrorCode(UPDATE_ERR_STOPPED, err);
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Builds the full list of files the host must install: every regular file directly in the upgrade
// folder, then the index files from the live temp folder for each valid update type, then
// master.bin. Paths are plain concatenations, so both folder strings must end with a separator.
bool CKXUpdtengine::PerformApplyUpdateOperations(UpdateProcessCallback callback, void* context,
                                                 uint32_t* err)
{
    CKXLogger log("PerformApplyUpdateOperations", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!callback || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
        return false;
    }

    std::list<std::string> files;
    {
        std::unique_ptr<DIR, DirCloser> dir(opendir(m_strUpgradePath.c_str()));
        if (!dir) {
            // An upgrade folder that cannot be listed would install nothing while
            // reporting success; the update fails as a missing path instead.
            log.WriteToLog(KXLOG_ERROR, "Error: opendir failed (%s), errno(%d)",
                           m_strUpgradePath.c_str(), errno);
            SetUpdateErrorCode(UPDATE_ERR_PATH_NOT_FOUND, err);
            return false;
        }
        // Only the top level is listed and subfolders are never entered; readdir gives no fixed
        // order, so neither does this part of the list.
        while (struct dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = m_strUpgradePath + name;
            struct stat st;
            // lstat does not follow links, so a symbolic link is skipped even when it points to a
            // regular file; an entry removed since readdir fails lstat and is skipped too.
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            files.push_back(path);
        }
    }

    for (CLorvexUpdateTypeEx& updateType : m_lstUpdateTypes) {
        if (!updateType.m_bIndexDatValid)
            continue;
        const std::string indexDat = m_strLivetempPath + updateType.m_strIndexDatName;
        files.push_back(indexDat);
        files.push_back(m_strLivetempPath + updateType.m_strIndexBinName);
        // A patch-version type also gets its index under the fixed name index.dat; a failed copy
        // stops the phase before the host is called.
        if (updateType.UseForPatchVersion()) {
            const std::string patchIndex = m_strLivetempPath + "index.dat";
            if (!CopyFile(indexDat.c_str(), patchIndex.c_str())) {
                log.WriteToLog(KXLOG_ERROR, "Error: CopyFile failed Src(%s) Dest(%s), Error(%d)",
                               indexDat.c_str(), patchIndex.c_str(), errno);
                SetUpdateErrorCode(UPDATE_ERR_PATH_NOT_FOUND, err);
                return false;
            }
            files.push_back(patchIndex);
        }
    }
    // Added for every update, whether or not any type was valid; its existence is not checked
    // here.
    files.push_back(m_strLivetempPath + "master.bin");

    log.WriteToLog(KXLOG_INFO, "Calling updateProcessCallback");
    if (!callback(UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE, &files, context)) {
        log.WriteToLog(KXLOG_ERROR, "Error: updateProcessCallback failed");
        SetUpdateErrorCode(UPDATE_ERR_STOPPED, err);
        return false;
    }
    log.WriteToLog(KXLOG_INFO, "After updateProcessCallback");
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Mirrors the before-update phase, but the paths come from the product folder, where the files are
// now installed. There is no error output: a refusal by the host is only logged.
void CKXUpdtengine::PerformAfterUpdateOperations(UpdateProcessCallback callback, void* context)
{
    CKXLogger log("PerformAfterUpdateOperations", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!callback) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return;
    }

    std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO> plugIns;
    for (CDefFileEx* defFile : m_lstDefFiles) {
        // A null entry returns at once, before the host is called, so none of the collected
        // after-update plug-ins is passed on.
        if (!defFile)
            return;
        if (defFile->IsAfterUpgradeExePresent())
            plugIns.push_back(PlugIn(true, defFile->IsAfterUpgradeShowWindow(),
                                     defFile->IsAfterUpgradeWaitForCompletion(),
                                     m_strProductPath + defFile->GetAfterUpgradeExeName()));
        if (defFile->IsAfterUpgradeDllPresent()) {
            const uint32_t count = defFile->GetAfterUpgradeDllCount();
            for (uint32_t i = 1; i <= count; ++i)
                plugIns.push_back(PlugIn(false, false, false,
                                         m_strProductPath + defFile->GetAfterUpgradeDllName(i)));
        }
    }

    if (!plugIns.empty() && !callback(UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE, &plugIns, context))
        log.WriteToLog(KXLOG_ERROR, "Error: updateProcessCallback failed");
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}

// When an index merge is required, the merge library is loaded from the product folder and its
// finalize step gets the product, live temp and upgrade folders; its error output is not
// inspected. Over HTTP, the download temp area is cleaned afterwards.
void CKXUpdtengine::PerformCleanupOperations()
{
    CKXLogger log("PerformCleanupOperations", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (m_bIndexMergeRequired) {
        log.WriteToLog(KXLOG_INFO, "LoadFusionUpdateEx from path(%s)", m_strProductPath.c_str());
        LoadedLibrary merge(UnloadFusionUpdateEx);
        // The finalize call is made only when Hold accepts what LoadFusionUpdateEx returns; merge
        // was given UnloadFusionUpdateEx as its release function.
        if (merge.Hold(LoadFusionUpdateEx(m_strProductPath))) {
            log.WriteToLog(KXLOG_INFO, "Calling DeltaUpdMergeInxFinalize");
            uint32_t error = 0;
            g_pfnDeltaUpdMergeInxFinalizeA(m_strProductPath.c_str(), m_strLivetempPath.c_str(),
                                           m_strUpgradePath.c_str(), 0, 0, &error);
            log.WriteToLog(KXLOG_INFO, "After DeltaUpdMergeInxFinalize");
        }
    }
    if (m_bUpdateOverHttp && m_pINetFetch)
        m_pINetFetch->CleanDownloadTemp();
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}

// Reports the version change to the host: current and new major, minor and definitions date. The
// log lines print the minor with two digits, so major 3 minor 7 shows as 3.07, and dates as
// day/month/year.
void CKXUpdtengine::PerformFinalNotificationOperations(UpdateProcessCallback callback,
                                                       void* context)
{
    CKXLogger log("PerformFinalNotificationOperations", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");

    tagUPDTENGINE_UPDATE_INFORMATION info;
    info.shFromMajor = m_curVersionInfo.shMajor;
    info.shFromMinor = m_curVersionInfo.shMinor;
    info.stFromDate = KXSysTimeToUpdtEngineTime(m_curVersionInfo.stVDBDate);
    info.shToMajor = m_newVersionInfo.shMajor;
    info.shToMinor = m_newVersionInfo.shMinor;
    info.stToDate = KXSysTimeToUpdtEngineTime(m_newVersionInfo.stVDBDate);

    const tagUPDTENGINE_TIME& from = info.stFromDate;
    const tagUPDTENGINE_TIME& to = info.stToDate;
    log.WriteToLog(KXLOG_INFO, "From Version: %d.%02d", info.shFromMajor, info.shFromMinor);
    log.WriteToLog(KXLOG_INFO, "From Date:    %02u/%02u/%04u %02u:%02u:%02u", from.wDay,
                   from.wMonth, from.wYear, from.wHour, from.wMinute, from.wSecond);
    log.WriteToLog(KXLOG_INFO, "To Version:   %d.%02d", info.shToMajor, info.shToMinor);
    log.WriteToLog(KXLOG_INFO, "To Date:      %02u/%02u/%04u %02u:%02u:%02u", to.wDay, to.wMonth,
                   to.wYear, to.wHour, to.wMinute, to.wSecond);

    // A null callback is logged the same way as a refusal; neither changes any state, since this
    // phase has no error output.
    if (!callback || !callback(UPDATE_PROCESS_CONTEXT_ID_FINAL_NOTIFICATION, &info, context))
        log.WriteToLog(KXLOG_ERROR, "Error: updateProcessCallback failed");
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}
