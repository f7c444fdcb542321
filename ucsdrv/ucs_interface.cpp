// The engine driver: the engine library loaded by path, one engine object per update cycle
// configured from the options, the cycle from the update check to the apply, the update
// notification and the restart that follow a successful apply, and the object's release.
#include "ucsdrv/ucs_interface.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/neb_log.h"
#include "common/library_loader.h"
#include "ucsdrv/installation.h"
#include "ucsdrv/platform/winxplatform.h"
#include "ucsdrv/ucsdrv.h"

// The engine library is loaded once per scheduler start by LoadUpdate, which keeps its handle and
// two entry points in these globals; UnloadUpdate clears them. Each cycle in HandleUpdates creates
// an engine object through the init entry point, configures it for a local path or HTTP from
// m_options, then checks, fetches, extracts and applies, and releases the object in
// DeInitUpdtEngine. m_engineLock joins the object with the stop flag, so NotifyStop from another
// thread reaches a live object or is kept for the next one. A successful apply without
// g_bUpdateFailed is followed by the update notification and InitiateRestart.
void* g_hUpdtengine = nullptr;
PFN_InitUpdtEngineInstance g_pfnInitUpdtEngineInstance = nullptr;
PFN_DeinitUpdtEngineInstance g_pfnDeinitUpdtEngineInstance = nullptr;

namespace {

constexpr const char* kSource = "ucsint";
constexpr unsigned kModulePathSize = 260;
constexpr unsigned kLibraryPathSize = 1024;
constexpr const char kEngineLibrary[] = "updtengine.so";
constexpr const char kLogFolder[] = "uclogs/";

// The engine accepts only an existing log folder.
void MakeLogFolder(const std::string& folder)
{
    // A folder that already exists (EEXIST) is not an error; any other failure is only logged, and
    // SetLogPath then decides whether the cycle goes on.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        NEB_LOG(NEB_LOG_ERROR, kSource, "mkdir failed for %s (%d)", folder.c_str(), errno);
}

}  // namespace

UCSInterface::UCSInterface() : m_bInitialized(false), m_pEngine(nullptr), m_bStopRequested(false)
{
}

bool UCSInterface::Init()
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    {
        std::lock_guard<std::mutex> lock(m_engineLock);
        // Clears a request left from an earlier run; otherwise SetGlobalObjectForCtrCHandling
        // would stop the first engine object of this run as soon as it is registered.
        m_bStopRequested = false;  // a new start of the scheduler
    }
    // The options are read before the library is loaded, so an options failure leaves nothing
    // loaded and DeInit has nothing to free.
    if (!m_options.PopulateUpdtOptions()) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "PopulateUpdtOptions failed.");
        return false;
    }
    char folder[kModulePathSize];
    if (!GetModulePath(folder, sizeof folder)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "GetModulePath failed.");
        return false;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "ModulePath %s", folder);
    NEB_LOG(NEB_LOG_INFO, kSource, "Load update library");
    if (!LoadUpdate(folder)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Unable to load update library: %s", folder);
        return false;
    }
    SetCopyFilterList();
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

void UCSInterface::DeInit()
{
    DeInitUpdtEngine();
    UnloadUpdate();
}

void UCSInterface::NotifyStop()
{
    std::lock_guard<std::mutex> lock(m_engineLock);
    m_bStopRequested = true;
    // With no object, only the flag is set; SetGlobalObjectForCtrCHandling passes it on when the
    // next object is registered.
    if (m_pEngine)
        m_pEngine->NotifyStopUpdate();
}

void UCSInterface::SetGlobalObjectForCtrCHandling(IKXUpdtengine* engine)
{
    std::lock_guard<std::mutex> lock(m_engineLock);
    m_pEngine = engine;
    // Covers a stop requested after the cycle began but before its object existed; passing nullptr
    // only unregisters.
    if (m_pEngine && m_bStopRequested)
        m_pEngine->NotifyStopUpdate();
}

bool UCSInterface::MakeFilePath(const char* folder, const char* name, char* out, unsigned size)
{
    if (!folder || !name || !out) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "NULL parameter received");
        return false;
    }
    std::string path = folder;
    // A separator is added only when the folder lacks one, so "/opt/uc" and "/opt/uc/" both give
    // "/opt/uc/updtengine.so"; an empty folder gives "/updtengine.so".
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    // The size must also hold the NUL: that 21-character path needs a size of at least 22. When
    // the path is too long, out is left untouched.
    if (path.size() + 1 > size)
        return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool UCSInterface::LoadUpdate(const char* folder)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    // The globals are cleared first, so every failure below leaves them null and InitUpdtEngine
    // refuses to create an object.
    g_hUpdtengine = nullptr;
    g_pfnInitUpdtEngineInstance = nullptr;
    g_pfnDeinitUpdtEngineInstance = nullptr;
    if (!folder) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "LOADUPDATE::Invalid param");
        return false;
    }
    char path[kLibraryPathSize];
    if (!MakeFilePath(folder, kEngineLibrary, path, sizeof path)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "MakeFilePath failed");
        return false;
    }
    void* handle = KXLoadLibrary(path);
    if (!handle) {
        // dlerror can return null, so an empty text is logged in its place.
        const char* reason = dlerror();
        NEB_LOG(NEB_LOG_ERROR, kSource, "KXLoadLibrary failed (%s)", reason ? reason : "");
        NEB_LOG(NEB_LOG_ERROR, kSource, "LOADUPDATE::KXLoadLibrary Failed:(%s)", path);
        return false;
    }
    auto init = reinterpret_cast<PFN_InitUpdtEngineInstance>(
        KXGetProcAddress(handle, "InitUpdtEngineInstance"));
    if (!init) {
        NEB_LOG(NEB_LOG_ERROR, kSource,
                "Error: KXGetProcAddress failed for g_pfnInitUpdtEngineInstance(%s)", path);
        // Freed on a missing symbol, so no half-loaded library stays behind.
        KXFreeLibrary(handle);
        return false;
    }
    auto deinit = reinterpret_cast<PFN_DeinitUpdtEngineInstance>(
        KXGetProcAddress(handle, "DeinitUpdtEngineInstance"));
    if (!deinit) {
        NEB_LOG(NEB_LOG_ERROR, kSource,
                "Error: KXGetProcAddress failed for g_pfnDeinitUpdtEngineInstance(%s)", path);
        KXFreeLibrary(handle);
        return false;
    }
    // Published only once both entry points have resolved.
    g_hUpdtengine = handle;
    g_pfnInitUpdtEngineInstance = init;
    g_pfnDeinitUpdtEngineInstance = deinit;
    NEB_LOG(NEB_LOG_INFO, kSource, "LOADUPDATE::Success...");
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

void UCSInterface::UnloadUpdate()
{
    // Nothing loaded makes this a no-op, so DeInit can follow a failed Init.
    if (!g_hUpdtengine)
        return;
    KXFreeLibrary(g_hUpdtengine);
    g_hUpdtengine = nullptr;
    g_pfnInitUpdtEngineInstance = nullptr;
    g_pfnDeinitUpdtEngineInstance = nullptr;
}

bool UCSInterface::ResetProxyDetails()
{
    // Refetches the proxy details into m_options; the engine only sees them when ConfigureEngine
    // runs for the next object.
    if (!m_options.FetchDetailsFromNEB()) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "FetchDetailsFromNEB failed.");
        return false;
    }
    return true;
}

bool UCSInterface::InitUpdtEngine()
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    char folder[kModulePathSize];
    if (!GetModulePath(folder, sizeof folder)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "GetModulePath failed.");
        return false;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "ModulePath %s", folder);
    NEB_LOG(NEB_LOG_INFO, kSource, "Calling InitUpdtEngineInstance.");
    // Both entry points are needed: without the release one, an object could be made but never
    // given back.
    if (!g_pfnInitUpdtEngineInstance || !g_pfnDeinitUpdtEngineInstance)
        return false;
    IKXUpdtengine* engine = nullptr;
    uint32_t code = 0;
    // A false return and a null object both count as failure; code carries the engine's error
    // number for the log.
    if (!g_pfnInitUpdtEngineInstance(&engine, &code) || !engine) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "InitUpdtEngineInstance failed.(%u)", code);
        return false;
    }
    // Registered before configuration so that a stop request can reach the object while it is
    // being configured; on failure it is unregistered before being released.
    SetGlobalObjectForCtrCHandling(engine);
    if (!ConfigureEngine(engine, folder)) {
        SetGlobalObjectForCtrCHandling(nullptr);
        g_pfnDeinitUpdtEngineInstance(engine, &code);
        return false;
    }
    // This flag is what CheckForUpdates tests before it uses m_pEngine.
    m_bInitialized = true;
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

// Log folder, proxy, time-outs and resume (over HTTP), then the update source.
bool UCSInterface::ConfigureEngine(IKXUpdtengine* engine, const std::string& folder)
{
    uint32_t code = 0;
    const std::string logFolder = folder + kLogFolder;
    NEB_LOG(NEB_LOG_TRACE, kSource, "updtengine log path %s", logFolder.c_str());
    MakeLogFolder(logFolder);
    if (!engine->SetLogPath(logFolder, &code)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "SetLogPath failed %u", code);
        return false;
    }
    // Outside Inet mode only the first URL is used, as a local source; proxy, time-out and resume
    // settings are skipped.
    if (!m_options.m_bIsModeInet) {
        if (m_options.m_lstUpdateURLs.empty() || m_options.m_lstUpdateURLs.front().empty()) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "Empty update URL received");
            return false;
        }
        if (!engine->InitUpdateFromLocalPath(folder, m_options.m_lstUpdateURLs.front(), &code,
                                             UpdateProgressCallBack, nullptr)) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "InitUpdateFromLocalPath failed %u.\n", code);
            return false;
        }
        return true;
    }
    // The proxy is set only when the options enabled it; otherwise the engine keeps its own
    // defaults.
    if (m_options.m_bUseProxy &&
        !engine->SetHttpProxyOptions(m_options.m_strProxyServer, m_options.m_ushPort,
                                     m_options.m_strProxyUser, m_options.m_strProxyPass, &code)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "SetHttpProxyOptions failed %u", code);
        return false;
    }
    if (m_options.m_bUseInetTimeout) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Using Timeout Options");
        const uint32_t ms = m_options.m_dwInetTimeout;
        // One value, in milliseconds, serves all three intervals; it comes from the seconds read
        // from the options.
        if (!engine->SetHttpTimeoutIntervalOptions(true, ms, ms, ms)) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "SetHttpTimeoutIntervalOptions failed");
            return false;
        }
    }
    if (!engine->SetHttpDownloadResumeOptions(m_options.m_bIsResumeOn, &code)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "SetHttpDownloadResumeOptions failed %u", code);
        return false;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Using HTTP URLs");
    if (!engine->InitUpdateOverHttp(folder, m_options.m_lstUpdateURLs, &code,
                                    UpdateProgressCallBack, nullptr)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "InitUpdateOverHttp failed %u", code);
        return false;
    }
    return true;
}

void UCSInterface::DeInitUpdtEngine()
{
    // The pointer is cleared first, so a stop request never reaches an object being released.
    IKXUpdtengine* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_engineLock);
        // The pointer is taken and cleared in one locked step, so NotifyStop sees either the
        // object or nothing.
        engine = m_pEngine;
        m_pEngine = nullptr;
    }
    if (engine) {
        uint32_t code = 0;
        // Order: stop any running work, let the object deinitialise, then hand it back to the
        // library that made it.
        engine->NotifyStopUpdate();
        engine->Deinit(&code);
        g_pfnDeinitUpdtEngineInstance(engine, &code);
    }
    // Cleared even when no object existed, so CheckForUpdates fails until InitUpdtEngine succeeds
    // again.
    m_bInitialized = false;
}

bool UCSInterface::CheckForUpdates(bool* upToDate)
{
    // Reset at the start of each check, so a restart type stored through InitiateServiceRestart
    // during an earlier apply cannot carry into this cycle.
    g_RestartType = RESTART_TYPE_NONE;
    if (!m_bInitialized) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "UpdtEngine not initialised");
        return false;
    }
    uint32_t code = 0;
    if (!m_pEngine->CheckForUpdates(upToDate, &code)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "CheckForUpdates failed with error %u", code);
        return false;
    }
    return true;
}

bool UCSInterface::ApplyUpdates()
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    uint32_t code = 0;
    bool upToDate = false;
    // Here upToDate means nothing applicable was found; that case ends the apply successfully
    // without extracting.
    if (!m_pEngine->GetApplicableUpdates(&upToDate, &code)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "GetApplicableUpdates failed (%u)", code);
        return false;
    }
    if (upToDate) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Up to date");
        return true;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Applicable updates copied/downloaded.");
    if (!m_pEngine->ExtractUpdates(&code)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "ExtractUpdates failed (%u)", code);
        return false;
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Updates extracted successfully");
    ResetApplyState();
    // The callback receives m_options as its context.
    if (!m_pEngine->ApplyUpdates(&code, UpdateProcessCallBack, &m_options)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "ApplyUpdates failed (%u)", code);
        return false;
    }
    // Notification and restart follow only when g_bUpdateFailed is clear after a successful
    // ApplyUpdates.
    if (!g_bUpdateFailed) {
        char* answer = nullptr;
        const int32_t result = ProcessCommand(NEB_CMD_NEB_UPDATE_NOTIFICATION,
                                              "{NEB Update Notification}", &answer);
        if (result != NEB_SUB_SUCCESS)
            NEB_LOG(NEB_LOG_TRACE, kSource, "Error occured in process command %d", result);
        else
            NEB_LOG(NEB_LOG_TRACE, kSource, "NEB update notification sent");
        // The answer is freed whatever the command returned, and the restart is started even when
        // the notification failed.
        FreeResponse(answer);
        InitiateRestart();
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

void* HandleUpdates(void*)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    // An exception must not end the process from this thread: it ends the cycle, and the
    // engine object, if one was made, is released as after any other cycle.
    try {
        // On failure InitUpdtEngine leaves no object registered, so this early return has nothing
        // for DeInitUpdtEngine to release.
        if (!g_ucsInt.InitUpdtEngine()) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "InitUpdtEngine failed");
            return nullptr;
        }
        bool upToDate = false;
        // A failed check and an up-to-date result both end the cycle without an apply.
        if (!g_ucsInt.CheckForUpdates(&upToDate))
            NEB_LOG(NEB_LOG_ERROR, kSource, "CheckForUpdates failed");
        else if (upToDate)
            NEB_LOG(NEB_LOG_INFO, kSource, "Up to date.");
        else if (!g_ucsInt.ApplyUpdates())
            NEB_LOG(NEB_LOG_ERROR, kSource, "g_ucsInt.ApplyUpdates failed");
    } catch (const std::exception& e) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in the update cycle: %s", e.what());
    } catch (...) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Unknown exception in the update cycle");
    }
    // Reached after every path except the early return above, including a caught exception.
    g_ucsInt.DeInitUpdtEngine();
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return nullptr;
}
