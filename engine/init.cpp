// Engine initialisation on a product folder and an update source (URL list or local
// folder), the working folders livetemp/ and upgrade/, and the release at the end of
// a cycle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "common/kx_logger.h"
#include "engine/engine_paths.h"
#include "engine/operation_frame.h"
#include "engine/updtengine.h"

namespace {

using kxengine::ExceptionLine;
using kxengine::kPhaseException;
using kxengine::kStarLine;
using kxengine::OperationFrame;

// The initialisations name an exception of no standard type "unknown", and the
// one over HTTP ends its line with a full stop: the texts are kept as the host's
// support tools know them.
const ExceptionLine kInitOverHttpException = {"Error: Exception (%s), Code(%d).", "unknown"};
const ExceptionLine kInitException = {"Error: Exception (%s), Code(%d)", "unknown"};

// Mode change that leaves a symbolic link at the name (and its target) alone.
void SetModeNoFollow(const std::string& path, mode_t mode)
{
    // The return value of fchmodat is dropped, so a missing path or a refused change produces no
    // log line and no error code. AT_FDCWD makes a relative path resolve against the process's
    // current folder.
    fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// Checks the arguments, then every URL, then that the product folder exists. Only after all of
// these pass does it store the source in the engine's fields and call InitUpdate, so a rejected
// call leaves the previous URL list and callback as they were.
bool CKXUpdtengine::InitUpdateOverHttp(const std::string& productPath,
                                       const std::list<std::string>& urls, uint32_t* err,
                                       UpdateProgressCallback callback, void* UpdateProgressContext)
{
    CKXLogger log("InitUpdateOverHttp", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // The frame writes the error code through err. Begin either puts UPDATE_ERR_SUCCESS into *err
    // or, for an empty product path, an empty list or a null err, records
    // UPDATE_ERR_INVALID_PARAMS in the engine alone and leaves *err unwritten.
    OperationFrame frame(*this, log, err);
    if (!frame.Begin(!productPath.empty() && !urls.empty()))
        return false;
    // Run fences the body: a thrown exception is logged with the HTTP variant of the exception
    // line and turned into UPDATE_ERR_EXCEPTION.
    return frame.Run(kInitOverHttpException, [&] {
        for (const std::string& url : urls) {
            if (url.empty()) {
                log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas, Empty URLs received, Code(%d)",
                               UPDATE_ERR_INVALID_PARAMS);
                return frame.Fail(UPDATE_ERR_INVALID_PARAMS);
            }
        }
        log.WriteToLog(KXLOG_INFO, "Product Path:              (%s)", productPath.c_str());
        log.WriteToLog(KXLOG_INFO, "UpdateProgressCallback:    (%p)",
                       reinterpret_cast<void*>(callback));
        log.WriteToLog(KXLOG_INFO, "UpdateProgressContext:     (%p)", UpdateProgressContext);
        log.WriteToLog(KXLOG_INFO, "No of URLs:                (%u)",
                       static_cast<unsigned>(urls.size()));
        // Each URL is wrapped once so that the log lines below print only its log form; the raw
        // text reaches m_lstUrls unchanged.
        const std::list<LoggedText> given(urls.begin(), urls.end());
        for (const LoggedText& url : given)
            log.WriteToLog(KXLOG_INFO, "URL: (%s)", url.Log().c_str());

        // access with F_OK checks existence only, not that the path is a folder or writable. errno
        // is read at once, before WriteToLog can overwrite it.
        if (access(productPath.c_str(), F_OK) != 0) {
            const int error = errno;
            log.WriteToLog(KXLOG_ERROR,
                           "Error: Product Install Path not found (%s) err(%d), Code(%d).",
                           productPath.c_str(), error, UPDATE_ERR_PATH_NOT_FOUND);
            return frame.Fail(UPDATE_ERR_PATH_NOT_FOUND);
        }

        m_bUpdateOverHttp = true;
        // With the trailing slash, later joins such as m_strProductPath + "livetemp" in InitPaths
        // form a path without adding a separator.
        m_strProductPath = WithTrailingSlash(productPath);
        m_lstUrls = given;
        // The iterator is taken after the assignment, so it points into m_lstUrls and not into the
        // local copy that goes away when the lambda returns.
        m_itCurrentUrl = m_lstUrls.begin();
        m_pfnUpdateProgressCallback = callback;
        m_pUpdateProgressContext = UpdateProgressContext;

        log.WriteToLog(KXLOG_INFO, "UpdateOverHttp:             (%u)", m_bUpdateOverHttp ? 1u : 0u);
        log.WriteToLog(KXLOG_INFO, "UseHttpProxy:               (%u)", m_bUseHttpProxy ? 1u : 0u);
        // The proxy settings are not set here, only logged: the address in its log form, and the
        // user name and password as 0 or 1 for absent or present.
        log.WriteToLog(KXLOG_INFO, "ProxyServeraddr:            (%s)",
                       m_strProxyServerAddr.Log().c_str());
        log.WriteToLog(KXLOG_INFO, "ushProxyPort:               (%u)",
                       static_cast<unsigned>(m_ushProxyPort));
        log.WriteToLog(KXLOG_INFO, "ProxyUsername Present:      (%u)",
                       m_strProxyUsername.empty() ? 0u : 1u);
        log.WriteToLog(KXLOG_INFO, "ProxyPassword Present:      (%u)",
                       m_strProxyPassword.empty() ? 0u : 1u);
        log.WriteToLog(KXLOG_INFO, "UsePreconfigConnection:     (%u)",
                       m_bUsePreconfigConnection ? 1u : 0u);
        log.WriteToLog(KXLOG_INFO, "UseTimeout:                 (%u)", m_bUseTimeout ? 1u : 0u);
        log.WriteToLog(KXLOG_INFO, "ConnectionTimeout:          (%u)", m_dwConnectionTimeout);
        log.WriteToLog(KXLOG_INFO, "SendTimeout:                (%u)", m_dwSendTimeout);
        log.WriteToLog(KXLOG_INFO, "RecvTimeout:                (%u)", m_dwRecvTimeout);
        log.WriteToLog(KXLOG_INFO, "ResumeDownloadSupport:      (%u)",
                       m_bResumeDownloadSupport ? 1u : 0u);
        log.WriteToLog(KXLOG_INFO, "UseCustomINetFetchInterface: (%u)",
                       m_bUseCustomINetFetchInterface ? 1u : 0u);
        log.WriteToLog(KXLOG_INFO, "INetFetch:                   (%p)",
                       static_cast<void*>(m_pINetFetch));

        // InitUpdate records its own code in m_dwLastError; PhaseFailed logs that code with this
        // line and copies it into *err.
        if (!InitUpdate())
            return frame.PhaseFailed("Error: InitUpdate failed, Code(%u)");
        // The closing lines are written only on success; every failure path returns before them.
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
        return true;
    });
}

// The local counterpart of InitUpdateOverHttp. Both folders must exist before any field is set,
// and m_lstUrls and the URL iterator are left untouched.
bool CKXUpdtengine::InitUpdateFromLocalPath(const std::string& productPath,
                                            const std::string& fromPath, uint32_t* err,
                                            UpdateProgressCallback callback,
                                            void* UpdateProgressContext)
{
    CKXLogger log("InitUpdateFromLocalPath", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    OperationFrame frame(*this, log, err);
    if (!frame.Begin(!productPath.empty() && !fromPath.empty()))
        return false;
    return frame.Run(kInitException, [&] {
        const LoggedText from(fromPath);
        log.WriteToLog(KXLOG_INFO, "Product Path:           (%s)", productPath.c_str());
        log.WriteToLog(KXLOG_INFO, "Update From Path:       (%s)", from.Log().c_str());
        log.WriteToLog(KXLOG_INFO, "UpdateProgressCallback: (%p)",
                       reinterpret_cast<void*>(callback));
        log.WriteToLog(KXLOG_INFO, "UpdateProgressContext:  (%p)", UpdateProgressContext);

        if (access(productPath.c_str(), F_OK) != 0) {
            const int error = errno;
            log.WriteToLog(KXLOG_ERROR,
                           "Error: Product Install Path not found (%s) err(%d), Code(%d).",
                           productPath.c_str(), error, UPDATE_ERR_PATH_NOT_FOUND);
            return frame.Fail(UPDATE_ERR_PATH_NOT_FOUND);
        }
        // The existence check uses the raw text, while the error line shows only the log form.
        if (access(from.Raw().c_str(), F_OK) != 0) {
            const int error = errno;
            log.WriteToLog(KXLOG_ERROR, "Error: Update From Path not found (%s) err(%d), Code(%d).",
                           from.Log().c_str(), error, UPDATE_ERR_PATH_NOT_FOUND);
            return frame.Fail(UPDATE_ERR_PATH_NOT_FOUND);
        }

        // With this flag false, InitUpdate skips loading the download library, and Deinit will not
        // unload one.
        m_bUpdateOverHttp = false;
        m_strProductPath = WithTrailingSlash(productPath);
        m_strUpdateFromPath = from.WithTrailingSlash();
        m_pfnUpdateProgressCallback = callback;
        m_pUpdateProgressContext = UpdateProgressContext;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "UpdateOverHttp:            (%u)",
                       m_bUpdateOverHttp ? 1u : 0u);

        if (!InitUpdate())
            return frame.PhaseFailed("Error: InitUpdate failed, Code(%u)");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
        return true;
    });
}

// Runs the per-product steps in a fixed order, and each failure stops the rest: working folders,
// version info, update types, master index, then the download library (HTTP only) and the
// compatibility ids. It needs m_strProductPath already set, with its trailing slash, by one of the
// two callers above.
bool CKXUpdtengine::InitUpdate()
{
    CKXLogger log("InitUpdate", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!InitPaths()) {
        log.WriteToLog(KXLOG_ERROR, "Error: InitPaths failed");
        return false;
    }

    // Cleared before the read, so the fields start from zero rather than from a previous
    // initialisation.
    m_curVersionInfo = tagKXVERINFO{};
    if (!ReadVersionInfo(m_strProductPath, &m_curVersionInfo, m_strCurVersion,
                         &m_strLastException)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ReadVersionInfo failed");
        // Passing nullptr sets only m_dwLastError; the calling frame copies it into *err through
        // PhaseFailed.
        SetUpdateErrorCode(UPDATE_ERR_READ_VERSION_INFO, nullptr);
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Version: Major(%d) Minor(%d) CurVersion(%s)",
                   m_curVersionInfo.shMajor, m_curVersionInfo.shMinor, m_strCurVersion.c_str());

    if (!ReadUpdateTypes(m_strProductPath, m_lstUpdateTypes, m_strConnectionCheckFolder,
                         &m_strLastException)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ReadUpdateTypes failed");
        SetUpdateErrorCode(UPDATE_ERR_READ_UPDATE_TYPES, nullptr);
        return false;
    }
    // Reset in the same way, so a previous cycle's index does not carry over.
    m_dwCurMasterIndex = 0;
    if (!ReadMasterIndex(m_strProductPath, &m_dwCurMasterIndex)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ReadMasterIndex failed");
        SetUpdateErrorCode(UPDATE_ERR_READ_MASTER_INDEX, nullptr);
        return false;
    }
    // InitDownloadLibrary sets its own error code, so no code is set here.
    if (m_bUpdateOverHttp && !InitDownloadLibrary(log))
        return false;
    // A failed read here does not fail initialisation; ReadCompatibilityIds only turns the checks
    // off.
    if (m_bReadCompatibilityInfoFromEnupinfo)
        ReadCompatibilityIds(log);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// own is true when the engine loads the library and creates the download object itself. With the
// custom interface, the object in m_pINetFetch came from outside and is only configured here, and
// releaseOwn leaves it alone.
bool CKXUpdtengine::InitDownloadLibrary(CKXLogger& log)
{
    const bool own = !m_bUseCustomINetFetchInterface;
    unsigned code = 0;
    // Every failure from here on leaves no download object of the engine's own behind.
    auto releaseOwn = [&]() {
        if (!own)
            return;
        unsigned ignored = 0;
        if (m_pINetFetch && m_inetFetchLib.m_pfnDeinitINetFetchInstance)
            m_inetFetchLib.m_pfnDeinitINetFetchInstance(m_pINetFetch, &ignored);
        m_pINetFetch = nullptr;
        m_inetFetchLib.UnloadInetfetchLibrary();
    };
    if (own) {
        if (!m_inetFetchLib.LoadInetfetchLibrary(m_strProductPath)) {
            log.WriteToLog(KXLOG_ERROR, "Error: m_inetFetchLib.LoadInetfetchLibrary failed");
            SetUpdateErrorCode(UPDATE_ERR_LOAD_DOWNLOAD_LIBRARY, nullptr);
            return false;
        }
        INetFetch* created = nullptr;
        // Both a false return and a true return with no object count as failure; code carries
        // whatever the library reported, or 0 if it set nothing.
        if (!m_inetFetchLib.m_pfnInitINetFetchInstance(&created, &code) || !created) {
            log.WriteToLog(KXLOG_ERROR, "Error: m_pfnInitINetFetchInstance failed, Error:(%u)",
                           code);
            // No object exists yet, so only the library is unloaded; there is nothing to pass to
            // the deinit function.
            m_pINetFetch = nullptr;
            m_inetFetchLib.UnloadInetfetchLibrary();
            SetUpdateErrorCode(UPDATE_ERR_INIT_DOWNLOAD_LIBRARY, nullptr);
            return false;
        }
        m_pINetFetch = created;
        // The library may still hold the stop of an earlier engine; this one's counts.
        m_inetFetchLib.PassStop(m_bStopUpdateOperations);
    }
    // With the custom interface, a null m_pINetFetch ends here with
    // UPDATE_ERR_INIT_DOWNLOAD_LIBRARY, and code still holds 0.
    if (!m_pINetFetch || !m_pINetFetch->SetProductPath(m_strProductPath.c_str(), &code)) {
        log.WriteToLog(KXLOG_ERROR, "Error: INetFetch::SetProductPath failed, Error:(%u)", code);
        releaseOwn();
        SetUpdateErrorCode(UPDATE_ERR_INIT_DOWNLOAD_LIBRARY, nullptr);
        return false;
    }
    // m_strLogPath is not set in this function; whatever it holds is passed on.
    if (!m_pINetFetch->SetLogPath(m_strLogPath.c_str(), &code)) {
        log.WriteToLog(KXLOG_ERROR, "Error: INetFetch::SetLogPath failed, Error:(%u)", code);
        releaseOwn();
        SetUpdateErrorCode(UPDATE_ERR_INIT_DOWNLOAD_LIBRARY, nullptr);
        return false;
    }
    return true;
}

// Turns compatibility checks on and copies the ids only when the read succeeds. On failure the
// flag goes false and m_compatibilityInfo keeps its earlier content.
void CKXUpdtengine::ReadCompatibilityIds(CKXLogger& log)
{
    tagCOMPATIBILITY_INFO ids{};
    if (ReadCompatibilityInfo(m_strProductPath, &ids)) {
        m_bPerformCompatibilityChecks = true;
        m_compatibilityInfo = ids;
        log.WriteToLog(KXLOG_INFO, "ProducId:       (%u)", static_cast<unsigned>(ids.ProductId));
        log.WriteToLog(KXLOG_INFO, "LanguageId:     (%u)", static_cast<unsigned>(ids.LanguageId));
        log.WriteToLog(KXLOG_INFO, "PlatformId:     (%u)", static_cast<unsigned>(ids.PlatformId));
        log.WriteToLog(KXLOG_INFO, "ArchitectureId: (%u)",
                       static_cast<unsigned>(ids.ArchitectureId));
    } else {
        m_bPerformCompatibilityChecks = false;
        log.WriteToLog(KXLOG_INFO, "Skip Compatibility checks");
    }
    log.WriteToLog(KXLOG_INFO, "PerformCompatibilityChecks: (%u)",
                   m_bPerformCompatibilityChecks ? 1u : 0u);
}

// Builds the two working folders under the product folder and stores their paths, each ending in
// '/'. The frame gets a null err, so a failure here reaches the caller's *err only through
// m_dwLastError.
bool CKXUpdtengine::InitPaths()
{
    CKXLogger log("InitPaths", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    OperationFrame frame(*this, log, nullptr);
    const bool ok = frame.RunPhase(kPhaseException, [&] {
        // Each working folder is made (0755, must be a folder) and emptied of
        // everything but subfolders; links are removed themselves, never followed.
        auto prepare = [&](std::string& field, const char* name) {
            // For example, product path "/opt/p/" gives "/opt/p/livetemp", which becomes
            // "/opt/p/livetemp/" once the folder is made.
            field = m_strProductPath + name;
            if (!MakeDirIfNotExist(field)) {
                log.WriteToLog(KXLOG_ERROR, "Error: MakeDirIfNotExist failed (%s)", field.c_str());
                return frame.Fail(UPDATE_ERR_MAKE_DIR);
            }
            // The slash is added only after MakeDirIfNotExist has been given the plain name, so
            // the stored field ends in '/' for later joins.
            field += '/';
            CleanFolder(field);
            return true;
        };
        // The || stops at the first failure, so upgrade is neither made nor cleaned when livetemp
        // fails.
        if (!prepare(m_strLivetempPath, "livetemp") || !prepare(m_strUpgradePath, "upgrade"))
            return false;
        // downtemp is not created here; if it is missing, the mode change fails without notice.
        SetModeNoFollow(m_strProductPath + "downtemp", 0755);
        return true;
    });
    if (!ok)
        return false;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// With a null err nothing is released or cleaned. Otherwise the engine's own download object and
// library go first, then the working folders are emptied and the file modes are reset.
void CKXUpdtengine::Deinit(uint32_t* err)
{
    CKXLogger log("Deinit", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // The error is recorded in the engine alone, since there is no err to write to.
    if (!err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return;
    }
    SetUpdateErrorCode(UPDATE_ERR_SUCCESS, err);
    OperationFrame frame(*this, log, err);
    const bool ok = frame.Run(kPhaseException, [&] {
        // Only a library the engine loaded itself is released; a custom download object stays with
        // whoever supplied it.
        if (m_bUpdateOverHttp && !m_bUseCustomINetFetchInterface) {
            if (m_pINetFetch) {
                log.WriteToLog(KXLOG_ENTRY_EXIT,
                               "Calling m_inetFetchLib.m_pfnDeinitINetFetchInstance");
                unsigned code = 0;
                // m_pINetFetch is cleared whether or not the deinit function was available.
                if (m_inetFetchLib.m_pfnDeinitINetFetchInstance)
                    m_inetFetchLib.m_pfnDeinitINetFetchInstance(m_pINetFetch, &code);
                m_pINetFetch = nullptr;
            }
            log.WriteToLog(KXLOG_ENTRY_EXIT, "Calling UnloadInetfetchLibrary");
            // The library is unloaded even when no download object exists.
            m_inetFetchLib.UnloadInetfetchLibrary();
        }
        log.WriteToLog(KXLOG_INFO, "Cleanup: (%s)", m_strUpgradePath.c_str());
        log.WriteToLog(KXLOG_INFO, "Cleanup: (%s)", m_strLivetempPath.c_str());
        // upgrade is emptied before livetemp; both paths are the ones InitPaths stored with their
        // trailing slash.
        CleanFolder(m_strUpgradePath);
        CleanFolder(m_strLivetempPath);

        SetModeNoFollow(m_strProductPath + "downtemp", 0755);
        SetModeNoFollow(m_strLogPath + "updtengine.log", 0644);
        SetModeNoFollow(m_strLogPath + "inetfetch.log", 0644);
        return true;
    });
    // Exit is logged only when the body ran to its end; an exception is logged by the frame
    // instead.
    if (ok)
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
}
