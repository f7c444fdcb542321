// The engine object's public operations: factory pair, option setters and the four
// cycle operations, each on the operation frame.
#include "engine/updtengine.h"

#include <new>

#include "common/kx_logger.h"
#include "engine/engine_paths.h"
#include "engine/operation_frame.h"

namespace {

using kxengine::kOperationException;
using kxengine::kStarLine;
using kxengine::OperationFrame;
using kxengine::StopNote;

// Converts the callback to a plain pointer only so it can be printed with %p.
inline void* AsPointer(UpdateProcessCallback callback) { return reinterpret_cast<void*>(callback); }

// Opening of every option setter: the entry line, then the first argument check,
// whose failure records 1002 in the last error only; otherwise success is preset.
bool BeginSetter(CKXUpdtengine& engine, CKXLogger& log, bool argumentsOk, uint32_t* err)
{
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    // A null err fails like a bad argument, so every setter built on this needs an err. On success
    // *err holds success before the setter does its own work.
    if (!argumentsOk || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        engine.SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    engine.SetUpdateErrorCode(UPDATE_ERR_SUCCESS, err);
    return true;
}

}  // namespace

// m_lstUrls is declared before m_itCurrentUrl, so the list exists when its begin() is taken. On
// the empty list that iterator equals end().
CKXUpdtengine::CKXUpdtengine() : m_itCurrentUrl(m_lstUrls.begin()) {}

CKXUpdtengine::~CKXUpdtengine() = default;

bool CKXUpdtengine::SetLogPath(const std::string& folder, uint32_t* err)
{
    // Checks its arguments itself, without the entry line the other setters write, and sets
    // success before any log is written. A logger that refuses the new path still leaves
    // m_strLogPath changed.
    if (folder.empty() || !err) {
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    SetUpdateErrorCode(UPDATE_ERR_SUCCESS, err);
    const char* const name = __FUNCTION__;
    // Built before the log path changes, this logger serves only the frame. The name is kept so
    // the second logger writes under the same function name.
    CKXLogger quiet(name, KXLOG_ALL);
    OperationFrame frame(*this, quiet, err);
    // The frame gets an ExceptionLine of two null texts where the other operations pass
    // kOperationException.
    return frame.Run(kxengine::ExceptionLine{nullptr, nullptr}, [&] {
        if (!IsDirectory(folder)) {
            SetUpdateErrorCode(UPDATE_ERR_PATH_NOT_FOUND, err);
            return false;
        }
        m_strLogPath = WithTrailingSlash(folder);
        if (!SetLoggerPath(m_strLogPath)) {
            SetUpdateErrorCode(UPDATE_ERR_PATH_NOT_FOUND, err);
            return false;
        }
        // Built after the switch, so these lines open the new file.
        CKXLogger log(name, KXLOG_ALL);
        log.WriteToLog(KXLOG_INFO, "Log Path: (%s)", m_strLogPath.c_str());
        log.WriteToLog(KXLOG_INFO, "Log File: (%s)", log.m_szLogFile);
        return true;
    });
}

bool CKXUpdtengine::SetHttpProxyOptions(const std::string& server, uint16_t port,
                                        const std::string& user, const std::string& password,
                                        uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    // An empty server is refused before the frame starts. A user name without a password is
    // refused inside it, while a password without a user name is accepted. Nothing is stored on
    // either refusal, so the previous proxy settings stay.
    if (!BeginSetter(*this, log, !server.empty(), err))
        return false;
    OperationFrame frame(*this, log, err);
    return frame.Run(kOperationException, [&] {
        if (!user.empty() && password.empty()) {
            log.WriteToLog(KXLOG_ERROR,
                           "Error: Invalid Params, password should not be empty, Code(%d)",
                           UPDATE_ERR_INVALID_PARAMS);
            SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
            return false;
        }
        // From here the proxy is on; no setter in this file turns it off again.
        m_bUseHttpProxy = true;
        m_strProxyServerAddr = LoggedText(server);
        m_ushProxyPort = port;
        m_strProxyUsername = user;
        m_strProxyPassword = password;
        // Whether a user name and a password are present, never the texts; nor a
        // "user:password@" part written into the server address.
        log.WriteToLog(KXLOG_INFO, "Use Proxy              : (%u)", unsigned{m_bUseHttpProxy});
        log.WriteToLog(KXLOG_INFO, "ProxyServeraddr        : (%s)",
                       m_strProxyServerAddr.Log().c_str());
        log.WriteToLog(KXLOG_INFO, "ProxyPort              : (%u)", unsigned{m_ushProxyPort});
        log.WriteToLog(KXLOG_INFO, "ProxyUsername Present  : (%u)",
                       unsigned{!m_strProxyUsername.empty()});
        log.WriteToLog(KXLOG_INFO, "ProxyPassword Present  : (%u)",
                       unsigned{!m_strProxyPassword.empty()});
        // The Exit line is written only on success.
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        return true;
    });
}

bool CKXUpdtengine::SetHttpPreconfigConnectionOptionsForWindows(bool use, uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    // The argument check always passes here, so only a null err makes this setter or the resume
    // setter fail.
    if (!BeginSetter(*this, log, true, err))
        return false;
    m_bUsePreconfigConnection = use;
    log.WriteToLog(KXLOG_INFO, "UsePreconfigConnection : (%u)",
                   unsigned{m_bUsePreconfigConnection});
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Takes no err, so it writes success straight into m_dwLastError and cannot fail. The three times
// are stored and logged as given, zero included.
bool CKXUpdtengine::SetHttpTimeoutIntervalOptions(bool use, uint32_t connectMs, uint32_t sendMs,
                                                  uint32_t receiveMs)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    m_dwLastError = UPDATE_ERR_SUCCESS;
    m_bUseTimeout = use;
    m_dwConnectionTimeout = connectMs;
    m_dwSendTimeout = sendMs;
    m_dwRecvTimeout = receiveMs;
    log.WriteToLog(KXLOG_INFO, "UseTimeout             : (%u)", unsigned{m_bUseTimeout});
    log.WriteToLog(KXLOG_INFO, "ConnectionTimeout      : (%u)", m_dwConnectionTimeout);
    log.WriteToLog(KXLOG_INFO, "SendTimeout            : (%u)", m_dwSendTimeout);
    log.WriteToLog(KXLOG_INFO, "RecvTimeout            : (%u)", m_dwRecvTimeout);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::SetHttpDownloadResumeOptions(bool resume, uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    if (!BeginSetter(*this, log, true, err))
        return false;
    m_bResumeDownloadSupport = resume;
    log.WriteToLog(KXLOG_INFO, "ResumeDownloadSupport  : (%u)", unsigned{m_bResumeDownloadSupport});
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::SetHttpCustomInetFetchInterface(INetFetch* object, uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    // A null object is refused. The pointer is stored as given, and the custom interface is
    // switched on.
    if (!BeginSetter(*this, log, object != nullptr, err))
        return false;
    m_bUseCustomINetFetchInterface = true;
    m_pINetFetch = object;
    log.WriteToLog(KXLOG_INFO, "UseCustomINetFetchInterface: (%u)",
                   unsigned{m_bUseCustomINetFetchInterface});
    log.WriteToLog(KXLOG_INFO, "INetFetch                  : (%p)",
                   static_cast<void*>(m_pINetFetch));
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::SetCompatibilityChecksInfoForWinAndMac(uint16_t productId, uint16_t languageId,
                                                           uint8_t platformId,
                                                           uint8_t architectureId, uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    // Giving the ids here turns compatibility checks on and clears the flag for reading them from
    // enupinfo. The ids are taken without any range check.
    if (!BeginSetter(*this, log, true, err))
        return false;
    m_compatibilityInfo.ProductId = productId;
    m_compatibilityInfo.LanguageId = languageId;
    m_compatibilityInfo.PlatformId = platformId;
    m_compatibilityInfo.ArchitectureId = architectureId;
    m_bPerformCompatibilityChecks = true;
    m_bReadCompatibilityInfoFromEnupinfo = false;
    log.WriteToLog(KXLOG_INFO, "ProducId:       (%u)", unsigned{m_compatibilityInfo.ProductId});
    log.WriteToLog(KXLOG_INFO, "LanguageId:     (%u)", unsigned{m_compatibilityInfo.LanguageId});
    log.WriteToLog(KXLOG_INFO, "PlatformId:     (%u)", unsigned{m_compatibilityInfo.PlatformId});
    log.WriteToLog(KXLOG_INFO, "ArchitectureId: (%u)",
                   unsigned{m_compatibilityInfo.ArchitectureId});
    log.WriteToLog(KXLOG_INFO, "PerformCompatibilityChecks: (%u)",
                   unsigned{m_bPerformCompatibilityChecks});
    log.WriteToLog(KXLOG_INFO, "ReadCompatibilityInfoFromEnupinfo: (%u)",
                   unsigned{m_bReadCompatibilityInfoFromEnupinfo});
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Runs up to three phases (master index, index.bin files, index dat files) and stops at the first
// that reports up to date, setting *upToDate to true. For example, an unchanged master index ends
// the call after one phase. A stop request is checked only between phases. *upToDate is false only
// when the dat phase finds new files.
bool CKXUpdtengine::CheckForUpdates(bool* upToDate, uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    OperationFrame frame(*this, log, err);
    // A null upToDate fails in Begin before any phase runs.
    if (!frame.Begin(upToDate != nullptr))
        return false;
    return frame.RunStoppable([&] {
        bool flag = false;

        if (!GetAndCheckMasterIndex(&flag, err))
            return frame.PhaseFailed("Error: GetAndCheckMasterIndex failed, Code(%u)");
        // The early up-to-date returns skip the Exit and star lines written at the end.
        if (flag) {
            log.WriteToLog(KXLOG_INFO, "Master index is up to date");
            *upToDate = true;
            return true;
        }
        log.WriteToLog(KXLOG_INFO, "New master index is available");
        if (frame.Stopped(StopNote::WithCode))
            return false;

        if (!GetAndCheckIndexBinFiles(&flag, err))
            return frame.PhaseFailed("Error: GetAndCheckIndexBinFiles failed, Code(%u)");
        if (flag) {
            log.WriteToLog(KXLOG_INFO, "Index files are up to date");
            *upToDate = true;
            return true;
        }
        log.WriteToLog(KXLOG_INFO, "New Index files are available");
        if (frame.Stopped(StopNote::WithCode))
            return false;

        // Logs, per update id, m_bIndexBinChanged as it stands after the index-bin phase and
        // before the dat phase runs.
        for (const CLorvexUpdateTypeEx& type : m_lstUpdateTypes)
            log.WriteToLog(KXLOG_ENTRY_EXIT, "UpdateId: (%08X) Get Index Dat (%u)",
                           type.m_dwUpdateId, type.m_bIndexBinChanged);

        if (!GetAndCheckIndexDatFiles(&flag, err))
            return frame.PhaseFailed("Error: GetAndCheckIndexDatFiles failed, Code(%u)");
        if (flag) {
            log.WriteToLog(KXLOG_INFO, "Index dat files are up to date");
            *upToDate = true;
            return true;
        }
        log.WriteToLog(KXLOG_INFO, "New Index dat files are available");
        *upToDate = false;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
        return true;
    });
}

bool CKXUpdtengine::GetApplicableUpdates(bool* upToDate, uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    OperationFrame frame(*this, log, err);
    if (!frame.Begin(upToDate != nullptr))
        return false;
    return frame.RunStoppable([&] {
        // Lists every definition file name of every update type before the check.
        for (const CLorvexUpdateTypeEx& type : m_lstUpdateTypes)
            for (const CDefFileEx& def : type.m_vecDefFiles)
                log.WriteToLog(KXLOG_ENTRY_EXIT, "Def File: %s", def.m_szDefFileName);

        bool flag = false;
        // A single phase, with *upToDate written on both outcomes.
        if (!GetAndCheckDefinitionFiles(&flag, err))
            return frame.PhaseFailed("Error: GetAndCheckDefinitionFiles failed, Code(%u)");
        if (flag) {
            log.WriteToLog(KXLOG_INFO, "Definition files are up to date");
            *upToDate = true;
        } else {
            log.WriteToLog(KXLOG_INFO, "New Definition files are available");
            *upToDate = false;
        }
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "%s", kStarLine);
        return true;
    });
}

bool CKXUpdtengine::ExtractUpdates(uint32_t* err)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    OperationFrame frame(*this, log, err);
    // Has no output argument to check, so Begin is given true.
    if (!frame.Begin(true))
        return false;
    return frame.RunStoppable([&] {
        if (!ProcessDefinitionFiles(err))
            return frame.PhaseFailed("Error: ProcessDefinitionFiles failed, Code(%u)");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        return true;
    });
}

bool CKXUpdtengine::ApplyUpdates(uint32_t* err, UpdateProcessCallback callback,
                                 void* UpdateProcessContext)
{
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    OperationFrame frame(*this, log, err);
    // A null callback fails in Begin. The context is not checked and goes to every phase as given.
    if (!frame.Begin(callback != nullptr))
        return false;
    return frame.RunStoppable([&] {
        log.WriteToLog(KXLOG_INFO, "UpdateProcessCallback: %p", AsPointer(callback));
        log.WriteToLog(KXLOG_INFO, "UpdateProcessContext:  %p", UpdateProcessContext);

        // Once the pre-check has started the apply runs to its end or to a
        // failing phase; the stop request is not polled again.
        log.WriteToLog(KXLOG_INFO, "PerformPreCheckOperations");
        if (!PerformPreCheckOperations(callback, UpdateProcessContext, err))
            return frame.PhaseFailed("Error: PerformPreCheckOperations failed, Code(%u)");
        log.WriteToLog(KXLOG_INFO, "PerformBeforeUpdateOperations");
        // These two failures pass no message format to PhaseFailed, unlike the pre-check.
        if (!PerformBeforeUpdateOperations(callback, UpdateProcessContext, err))
            return frame.PhaseFailed(nullptr);
        log.WriteToLog(KXLOG_INFO, "PerformApplyUpdateOperations");
        if (!PerformApplyUpdateOperations(callback, UpdateProcessContext, err))
            return frame.PhaseFailed(nullptr);
        log.WriteToLog(KXLOG_INFO, "PerformAfterUpdateOperations");
        // The last three phases return nothing, so once the apply phase succeeds the call returns
        // true whatever they do.
        PerformAfterUpdateOperations(callback, UpdateProcessContext);
        log.WriteToLog(KXLOG_INFO, "PerformCleanupOperations");
        PerformCleanupOperations();
        log.WriteToLog(KXLOG_INFO, "PerformFinalNotificationOperations");
        PerformFinalNotificationOperations(callback, UpdateProcessContext);
        log.WriteToLog(KXLOG_INFO, "Done");
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        return true;
    });
}

void CKXUpdtengine::NotifyStopUpdate()
{
    // An atomic store, so the host may call this from another thread while an operation runs. The
    // flag is set before it is passed on and logged.
    m_bStopUpdateOperations.store(true);
    // A transfer blocked on a stalled server would otherwise hold the update thread until
    // its time-out. A host-supplied download object is the host's to stop.
    m_inetFetchLib.PassStop(m_bStopUpdateOperations);
    CKXLogger log(__FUNCTION__, KXLOG_ALL);
    log.WriteToLog(KXLOG_INFO, "StopUpdateOperations: (%u)",
                   unsigned{m_bStopUpdateOperations.load()});
}

extern "C" {

bool InitUpdtEngineInstance(IKXUpdtengine** ppEngine, uint32_t* err)
{
    // A null ppEngine or err gives false with nothing written; with both given, *err starts at
    // success.
    if (!ppEngine || !err)
        return false;
    *err = UPDATE_ERR_SUCCESS;
    try {
        *ppEngine = new (std::nothrow) CKXUpdtengine();
    } catch (...) {
        // A member that throws while being built: no object, and nothing escapes.
        *ppEngine = nullptr;
        *err = UPDATE_ERR_EXCEPTION;
        return false;
    }
    if (!*ppEngine) {
        *err = UPDATE_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

void DeinitUpdtEngineInstance(IKXUpdtengine* pEngine, uint32_t* err)
{
    // A null err returns before deleting, so the object stays alive. Deleting through
    // IKXUpdtengine reaches ~CKXUpdtengine because that destructor overrides a virtual one.
    if (!pEngine || !err)
        return;
    *err = UPDATE_ERR_SUCCESS;
    delete pEngine;  // destructors do not throw
}

}  // extern "C"
