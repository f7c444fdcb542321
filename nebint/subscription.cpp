// Subscription to the three services: loading each service library by bare name, resolving
// its entry points, authenticating the caller, unsubscription, the unload hook and the
// relay of the communication service's notifications to the product.
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstring>

#include "nebint/forwarder.h"

// Has static storage and no initializer, so all three flags start false.
std::atomic<bool> g_nebServices[3];
std::atomic<void*> g_pLoggerHandle{nullptr};
std::atomic<void*> g_pUDIHandle{nullptr};
std::atomic<void*> g_pCommHandle{nullptr};
std::atomic<NotificationCallback> g_pfnCallbackNotification{nullptr};

std::atomic<PFN_SetConfg> g_pfnProcAddSetConfig{nullptr};
std::atomic<PFN_WritLog> g_pfnProcAddWriteLog{nullptr};
std::atomic<PFN_WritCustomLog> g_pfnProcAddWriteCustomLog{nullptr};

std::atomic<PFN_GeneratUDI> g_pfnProcGetUdi{nullptr};
std::atomic<PFN_Autheticate> g_pfnProcAuthUdi{nullptr};
std::atomic<PFN_IsPhysicallMachine> g_pfnIsPhysicalMachine{nullptr};
std::atomic<PFN_GetDevDetails> g_pfnProcGetDeviceDetails{nullptr};

std::atomic<PFN_RPCSendData> g_pfnProcSendData{nullptr};
std::atomic<PFN_RPCFetchData> g_pfnProcFetchData{nullptr};
std::atomic<PFN_InitRPC> g_pfnProcInitRPC{nullptr};
std::atomic<PFN_RPCFreeResponse> g_pfnProcFreeResponse{nullptr};
std::atomic<PFN_RPCConfigureCS> g_pfnProcConfigureCS{nullptr};
std::atomic<PFN_RPCSendLogs> g_pfnProcSendLogs{nullptr};
std::atomic<PFN_RPCSendTelemetry> g_pfnProcSendTelemetry{nullptr};
std::atomic<PFN_RPCRegisterCallbackNotifications> g_pfnProcRegisterCallbackNotifyComm{nullptr};
std::atomic<PFN_RPCProcessCommand> g_pfnProcessCommand{nullptr};
std::atomic<PFN_RPCGetTenantID> g_pfnGetTenantID{nullptr};
std::atomic<PFN_RPCGetUDIFromVA> g_pfnGetUDIFromVA{nullptr};

namespace {

constexpr const char* kUnit = "nebint";
// The endpoint handed to InitRPC is always this loopback host and fixed port.
constexpr const char* kLoopbackHost = "localhost";
constexpr int32_t kRpcPort = 50061;

// Lines are logged for the operation they belong to: each function names it in kLogFunction.
#define SUB_LOG(level, ...) NebLog((level), kUnit, kLogFunction, __LINE__, __VA_ARGS__)

// Both null and "" count as empty, so either form of passphrase or product id is rejected.
bool IsEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

void SetSubscribed(enmNEB_SERVICE service)
{
    g_nebServices[service - 1].store(true);
}

// Result of the held-but-not-subscribed case, which ends in Internal_Subscribe's exit line.
constexpr int32_t kHeldNotSubscribed = -1;

// Has three outcomes. If subscribed and held, it succeeds without reloading. If held but not
// subscribed, it returns kHeldNotSubscribed, and Internal_Subscribe turns that into
// NEB_SUB_ERR_INVAL_INPUT. If not held, it loads the library. A flag that is set while the handle
// is null also falls through to loading.
int32_t SubscribeLogger()
{
    constexpr const char* kLogFunction = "Internal_Subscribe";
    if (IsSubscribed(NEB_SERVICE_LOGGER) && g_pLoggerHandle.load() != nullptr) {
        SUB_LOG(NEB_LOG_TRACE, "NEB_SUB_SUCCESS_FOR_LOGGER (SuccessCode:%d)", NEB_SUB_SUCCESS);
        return NEB_SUB_SUCCESS;
    }
    if (g_pLoggerHandle.load() != nullptr)
        return kHeldNotSubscribed;
    // A bare name with no slash, so the dynamic linker searches its usual library paths. RTLD_LAZY
    // defers binding of function symbols until first call.
    void* handle = dlopen("journal.so", RTLD_LAZY);
    if (handle == nullptr) {
        // Read at once, because a later dl call would replace the message; it can be null, hence
        // the guard below.
        const char* reason = dlerror();
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred for Logger:NEB_SUB_ERR_LOAD_LIB (ErrorCode:%d)",
                NEB_SUB_ERR_LOAD_LIB);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred while dlopen for logger (Error:%s)",
                reason ? reason : "");
        return NEB_SUB_ERR_LOAD_LIB;
    }
    // Stored before resolving, so UnSubscribe can close the library when a lookup fails.
    g_pLoggerHandle.store(handle);
    bool resolved = Resolve(handle, "SetConfg", g_pfnProcAddSetConfig);
    resolved &= Resolve(handle, "WritLog", g_pfnProcAddWriteLog);
    resolved &= Resolve(handle, "WritCustomLog", g_pfnProcAddWriteCustomLog);
    // UnSubscribe clears the flag, closes the library and nulls the three pointers, leaving the
    // next attempt to load afresh.
    if (!resolved) {
        UnSubscribe(NEB_SERVICE_LOGGER);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",
                NEB_SUB_ERR_GETPROCADDR);
        return NEB_SUB_ERR_GETPROCADDR;
    }
    SetSubscribed(NEB_SERVICE_LOGGER);
    SUB_LOG(NEB_LOG_TRACE, "NEB_SUB_SUCCESS (SuccessCode:%d)", NEB_SUB_SUCCESS);
    return NEB_SUB_SUCCESS;
}

// Follows the logger's pattern, then asks the library to authenticate the passphrase.
// Internal_Subscribe has already rejected an empty passphrase.
int32_t SubscribeDeviceIdentity(const char* passphrase)
{
    constexpr const char* kLogFunction = "Internal_Subscribe";
    if (IsSubscribed(NEB_SERVICE_UDI) && g_pUDIHandle.load() != nullptr) {
        SUB_LOG(NEB_LOG_TRACE, "NEB_SUB_SUCCESS_FOR_UDI (SuccessCode:%d)", NEB_SUB_SUCCESS);
        return NEB_SUB_SUCCESS;
    }
    if (g_pUDIHandle.load() != nullptr)
        return kHeldNotSubscribed;
    void* handle = dlopen("devident.so", RTLD_LAZY);
    if (handle == nullptr) {
        const char* reason = dlerror();
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred for UDI:NEB_SUB_ERR_LOAD_LIB (ErrorCode:%d)",
                NEB_SUB_ERR_LOAD_LIB);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred while dlopen for Udi (Error:%s)",
                reason ? reason : "");
        return NEB_SUB_ERR_LOAD_LIB;
    }
    g_pUDIHandle.store(handle);
    bool resolved = Resolve(handle, "GeneratUDI", g_pfnProcGetUdi);
    resolved &= Resolve(handle, "Autheticate", g_pfnProcAuthUdi);
    resolved &= Resolve(handle, "IsPhysicallMachine", g_pfnIsPhysicalMachine);
    resolved &= Resolve(handle, "GetDevDetails", g_pfnProcGetDeviceDetails);
    if (!resolved) {
        UnSubscribe(NEB_SERVICE_UDI);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",
                NEB_SUB_ERR_GETPROCADDR);
        return NEB_SUB_ERR_GETPROCADDR;
    }
    // The service's verdict on the caller counts: a refused caller is not subscribed.
    const int32_t verdict = g_pfnProcAuthUdi.load()(passphrase);
    // Any non-zero verdict maps to NEB_SUB_ERR_CALLER_NOT_AUTH, and the library's own code is not
    // returned.
    if (verdict != 0) {
        UnSubscribe(NEB_SERVICE_UDI);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred: failed for g_pfnProcAuthUdi (ErrorCode:%d)",
                NEB_SUB_ERR_CALLER_NOT_AUTH);
        return NEB_SUB_ERR_CALLER_NOT_AUTH;
    }
    SetSubscribed(NEB_SERVICE_UDI);
    SUB_LOG(NEB_LOG_TRACE, "Successfully Autheticate Caller for UDI (SuccessCode:%d) ",
            NEB_SUB_SUCCESS);
    return NEB_SUB_SUCCESS;
}

int32_t SubscribeCommunication(const char* passphrase, const char* productId)
{
    constexpr const char* kLogFunction = "Internal_Subscribe";
    // Checked before the held test, so an empty product id fails even while communication is
    // already subscribed.
    if (IsEmpty(productId)) {
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred: NEB_SUB_ERR_INVAL_PRD_ID (ErrorCode:%d)",
                NEB_SUB_ERR_INVAL_PRD_ID);
        return NEB_SUB_ERR_INVAL_PRD_ID;
    }
    if (IsSubscribed(NEB_SERVICE_COMMUNICATION) && g_pCommHandle.load() != nullptr) {
        SUB_LOG(NEB_LOG_TRACE, "NEB_SUB_SUCCESS_FOR_COMMUNICATION (SuccessCode:%d)",
                NEB_SUB_SUCCESS);
        return NEB_SUB_SUCCESS;
    }
    if (g_pCommHandle.load() != nullptr)
        return kHeldNotSubscribed;
    void* handle = dlopen("libcourier.so", RTLD_LAZY);
    if (handle == nullptr) {
        const char* reason = dlerror();
        SUB_LOG(NEB_LOG_ERROR,
                "Error Occurred for Communication:NEB_SUB_ERR_LOAD_LIB (ErrorCode:%d)",
                NEB_SUB_ERR_LOAD_LIB);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred while dlopen for communication (Error:%s)",
                reason ? reason : "");
        return NEB_SUB_ERR_LOAD_LIB;
    }
    g_pCommHandle.store(handle);
    bool resolved = Resolve(handle, "RPCSendData", g_pfnProcSendData);
    resolved &= Resolve(handle, "RPCFetchData", g_pfnProcFetchData);
    resolved &= Resolve(handle, "InitRPC", g_pfnProcInitRPC);
    resolved &= Resolve(handle, "RPCFreeResponse", g_pfnProcFreeResponse);
    resolved &= Resolve(handle, "RPCConfigureCS", g_pfnProcConfigureCS);
    resolved &= Resolve(handle, "RPCSendLogs", g_pfnProcSendLogs);
    resolved &= Resolve(handle, "RPCSendTelemetry", g_pfnProcSendTelemetry);
    resolved &=
        Resolve(handle, "RPCRegisterCallbackNotifications", g_pfnProcRegisterCallbackNotifyComm);
    resolved &= Resolve(handle, "RPCProcessCommand", g_pfnProcessCommand);
    resolved &= Resolve(handle, "RPCGetTenantID", g_pfnGetTenantID);
    resolved &= Resolve(handle, "RPCGetUDIFromVA", g_pfnGetUDIFromVA);
    // Both resolvers always run, so every name that exists is recorded.
    const bool protectionResolved = VASPGetProcAddresses(handle);
    const bool localUiResolved = VALUIGetProcAddresses(handle);
    // Any of the three lookup groups failing closes the library, so no subscription is left with a
    // partial set of entry points.
    if (!resolved || !protectionResolved || !localUiResolved) {
        UnSubscribe(NEB_SERVICE_COMMUNICATION);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",
                NEB_SUB_ERR_GETPROCADDR);
        return NEB_SUB_ERR_GETPROCADDR;
    }
    // Zeroed first, and strncpy copies at most size − 1 bytes, so szHost always ends in a
    // terminator. "localhost" uses 9 of the 15 usable bytes.
    tagRPCENDPOINT endpoint = {};
    std::strncpy(endpoint.szHost, kLoopbackHost, sizeof endpoint.szHost - 1);
    endpoint.nPort = kRpcPort;
    const int32_t answer = g_pfnProcInitRPC.load()(passphrase, productId, endpoint);
    if (answer != 0) {
        UnSubscribe(NEB_SERVICE_COMMUNICATION);
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred: failed for g_pfnProcInitRPC (ErrorCode:%u)",
                static_cast<unsigned>(answer));
        return answer;  // the channel's own code, untranslated
    }
    // The flag is set only after InitRPC succeeds, so a forwarder never sees communication as
    // subscribed before the channel is up.
    SetSubscribed(NEB_SERVICE_COMMUNICATION);
    SUB_LOG(NEB_LOG_TRACE, "NEB_SUB_SUCCESS_FOR_COMMUNICATION (SuccessCode:%d)", NEB_SUB_SUCCESS);
    return NEB_SUB_SUCCESS;
}

// Unloads a service library; false (handle kept) when the loader refuses.
bool Unload(std::atomic<void*>& handle)
{
    // A null handle means nothing is loaded, so it reports success without calling dlclose.
    void* held = handle.load();
    if (held == nullptr)
        return true;
    // On a dlclose failure the handle stays stored, and the caller reports NEB_SUB_ERR_FREE_LIB.
    if (dlclose(held) != 0)
        return false;
    handle.store(nullptr);
    return true;
}

int32_t UnsubscribeService(int32_t service)
{
    constexpr const char* kLogFunction = "UnSubscribe";
    SUB_LOG(NEB_LOG_TRACE, "%s", "Entry: UnSubscribe()");
    // Every case clears the flag before unloading. If dlclose then fails, the service reads as
    // unsubscribed while its handle is still held, so a later subscribe takes the
    // held-but-not-subscribed path and returns NEB_SUB_ERR_INVAL_INPUT until an unsubscribe
    // succeeds.
    switch (service) {
    case NEB_SERVICE_LOGGER:
        g_nebServices[0].store(false);
        if (!Unload(g_pLoggerHandle)) {
            SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_FREE_LIB (ErrorCode:%d)",
                    NEB_SUB_ERR_FREE_LIB);
            return NEB_SUB_ERR_FREE_LIB;
        }
        // Cleared only after the library closed; a failed close leaves these pointers set.
        g_pfnProcAddSetConfig.store(nullptr);
        g_pfnProcAddWriteLog.store(nullptr);
        g_pfnProcAddWriteCustomLog.store(nullptr);
        SUB_LOG(NEB_LOG_TRACE, "NEB UnSubscribe Successfully For Logger (SuccessCode:%d)",
                NEB_SUB_SUCCESS);
        return NEB_SUB_SUCCESS;
    case NEB_SERVICE_UDI:
        g_nebServices[1].store(false);
        if (!Unload(g_pUDIHandle)) {
            SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_FREE_LIB (ErrorCode:%d)",
                    NEB_SUB_ERR_FREE_LIB);
            return NEB_SUB_ERR_FREE_LIB;
        }
        g_pfnProcGetUdi.store(nullptr);
        g_pfnProcAuthUdi.store(nullptr);
        SUB_LOG(NEB_LOG_TRACE, "NEB UnSubscribe Successfully For UDI (SuccessCode:%d)",
                NEB_SUB_SUCCESS);
        return NEB_SUB_SUCCESS;
    case NEB_SERVICE_COMMUNICATION:
        // The communication entry points keep their values: nothing calls them while the
        // flag is clear, and the forwarders then answer "not subscribed".
        g_nebServices[2].store(false);
        if (!Unload(g_pCommHandle)) {
            SUB_LOG(NEB_LOG_ERROR, "%s", "NEB_SUB_ERR_FREE_LIB");
            return NEB_SUB_ERR_FREE_LIB;
        }
        SUB_LOG(NEB_LOG_TRACE, "NEB UnSubscribe Successfully For COMMUNICATION:(SuccessCode:%d)",
                NEB_SUB_SUCCESS);
        return NEB_SUB_SUCCESS;
    // Any value other than the three services ends here.
    default:
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_INVAL_INPUT (ErrorCode:%d)",
                NEB_SUB_ERR_INVAL_INPUT);
        SUB_LOG(NEB_LOG_TRACE, "%s", "Exit: UnSubscribe()");
        return NEB_SUB_ERR_INVAL_INPUT;
    }
}

// Unloads what is still held when the library goes; the logger goes first, so the lines
// of the later unsubscriptions are dropped.
__attribute__((destructor)) void my_fnit()
{
    // Each unsubscribe runs only for a library still held, so services that were never subscribed
    // or were already released are skipped.
    if (g_pLoggerHandle.load() != nullptr)
        UnSubscribe(NEB_SERVICE_LOGGER);
    if (g_pUDIHandle.load() != nullptr)
        UnSubscribe(NEB_SERVICE_UDI);
    if (g_pCommHandle.load() != nullptr)
        UnSubscribe(NEB_SERVICE_COMMUNICATION);
}

// The relay handed to the communication service; it calls it on a thread of its own.
extern "C" void CallbackFromNEBServices(int32_t id, char* data)
{
    // abi::__forced_unwind is how glibc unwinds a cancelled thread, and swallowing it aborts the
    // process, so it is rethrown. Everything else is caught.
    try {
        CallbackProduct(id, data);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The service's thread is C code: an exception from the product ends here.
    }
}

}  // namespace

// Every service except the logger needs a non-empty passphrase. For example,
// SubscribeV2(NEB_SERVICE_UDI, "", id) returns NEB_SUB_ERR_CALLER_NOT_AUTH without loading
// anything.
int32_t Internal_Subscribe(enmNEB_SERVICE service, const char* passphrase, const char* productId)
{
    constexpr const char* kLogFunction = "Internal_Subscribe";
    SUB_LOG(NEB_LOG_TRACE, "%s", "Entry: Internal_Subscribe()");
    if (service != NEB_SERVICE_LOGGER && IsEmpty(passphrase)) {
        SUB_LOG(NEB_LOG_TRACE, "Error Occurred:NEB_SUB_ERR_CALLER_NOT_AUTH (ErrorCode : %d)",
                NEB_SUB_ERR_CALLER_NOT_AUTH);
        return NEB_SUB_ERR_CALLER_NOT_AUTH;
    }
    // Starts at kHeldNotSubscribed, so a service value outside the three cases falls through to
    // NEB_SUB_ERR_INVAL_INPUT, the same result as a held-but-unsubscribed service.
    int32_t result = kHeldNotSubscribed;
    switch (service) {
    case NEB_SERVICE_LOGGER:
        result = SubscribeLogger();
        break;
    case NEB_SERVICE_UDI:
        result = SubscribeDeviceIdentity(passphrase);
        break;
    case NEB_SERVICE_COMMUNICATION:
        result = SubscribeCommunication(passphrase, productId);
        break;
    }
    if (result != kHeldNotSubscribed)
        return result;
    SUB_LOG(NEB_LOG_TRACE, "%s", "Exit: Internal_Subscribe()");
    return NEB_SUB_ERR_INVAL_INPUT;
}

int32_t CallbackProduct(int32_t id, char* data)
{
    constexpr const char* kLogFunction = "CallbackProduct";
    // Loaded once into a local, so a concurrent RegisterNotificationCallback cannot change the
    // pointer between the null test and the call.
    const NotificationCallback callback = g_pfnCallbackNotification.load();
    if (callback == nullptr) {
        SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_NULL_POINTER (ErrorCode:%d)",
                NEB_SUB_ERR_NULL_POINTER);
        return NEB_SUB_ERR_NULL_POINTER;
    }
    callback(id, data);
    SUB_LOG(NEB_LOG_TRACE, "Successfully g_pfnCallbackNotification (SuccessCode:%d)",
            NEB_SUB_SUCCESS);
    return NEB_SUB_SUCCESS;
}

extern "C" {

// Communication is refused here with NEB_SUB_ERR_SERVICE_DEPRECATED. The other services pass an
// empty product id, which only the communication path reads.
NEB_EXPORT int32_t Subscribe(int32_t service, const char* passphrase)
{
    constexpr const char* kLogFunction = "Subscribe";
    return CatchAll<int32_t>(NEB_SUB_ERR_INVAL_INPUT, [&]() -> int32_t {
        SUB_LOG(NEB_LOG_TRACE, "%s", "Entry: Subscribe()");
        if (service == NEB_SERVICE_COMMUNICATION) {
            SUB_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_SERVICE_DEPRECATED (ErrorCode:%d)",
                    NEB_SUB_ERR_SERVICE_DEPRECATED);
            return NEB_SUB_ERR_SERVICE_DEPRECATED;
        }
        SUB_LOG(NEB_LOG_INFO, "%s", "Subscribe successfully");
        SUB_LOG(NEB_LOG_TRACE, "%s", "Exit: Subscribe()");
        return Internal_Subscribe(static_cast<enmNEB_SERVICE>(service), passphrase, "");
    });
}

// The only exported way to subscribe communication, since it passes the caller's product id
// through.
NEB_EXPORT int32_t SubscribeV2(int32_t service, const char* passphrase, const char* productId)
{
    return CatchAll<int32_t>(NEB_SUB_ERR_INVAL_INPUT, [&]() {
        return Internal_Subscribe(static_cast<enmNEB_SERVICE>(service), passphrase, productId);
    });
}

NEB_EXPORT int32_t UnSubscribe(int32_t service)
{
    return CatchAll<int32_t>(NEB_SUB_ERR_INVAL_INPUT,
                             [&]() { return UnsubscribeService(service); });
}
// The callback is always stored, even when null, in which case CallbackProduct then answers
// NEB_SUB_ERR_NULL_POINTER. The relay is registered with the service only while communication is
// subscribed and its entry point is resolved. A callback registered before SubscribeV2 must
// therefore be registered again afterwards for notifications to arrive.
NEB_EXPORT void RegisterNotificationCallback(NotificationCallback callback)
{
    g_pfnCallbackNotification.store(callback);
    const PFN_RPCRegisterCallbackNotifications registerRelay =
        g_pfnProcRegisterCallbackNotifyComm.load();
    if (IsSubscribed(NEB_SERVICE_COMMUNICATION) && registerRelay != nullptr)
        CatchAll<int32_t>(0, [&]() { return registerRelay(CallbackFromNEBServices); });
}

}  // extern "C"
