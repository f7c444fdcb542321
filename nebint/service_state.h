// Subscription state shared by every caller in the process, the records handed to the
// service libraries, and the entry-point types looked up in them.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nebint/nebint.h"

// ---- Records passed to libcourier.so: exact layouts, no padding. ----
#pragma pack(push, 1)
struct tagRPCENDPOINT {
    // The endpoint assert puts nPort at offset 16, which makes MAX_LEN_IP 16. The host therefore
    // holds at most 15 characters plus the terminator that SubscribeCommunication's copy leaves in
    // place.
    char szHost[MAX_LEN_IP];
    int32_t nPort;
};
// Two opaque pointers passed by value to the send, fetch, log and telemetry calls: 16 bytes, with
// pSecond at offset 8.
struct tagRPCDATA {
    void* pFirst;
    void* pSecond;
};
// Packing puts pAnswer at offset 4, right after the 4-byte dwReserved. Natural alignment on a
// 64-bit target would move it to 8 and grow the record to 16 bytes, and the library would then
// read the wrong bytes.
struct tagRPCRESPONSE {
    uint32_t dwReserved;
    void* pAnswer;
};
// The same shape as the response record: a 4-byte id, then a text pointer at offset 4, 12 bytes in
// all, passed by value to RPCProcessCommand.
struct tagRPCCOMMAND {
    int32_t nCommandId;
    const char* pszData;
};
// Two id buffers after a 4-byte field. The asserts give 4 + 256 + 256 = 516 bytes, so MAX_LEN_UDI
// must be 256.
struct tagRPCUDIRESPONSE {
    uint32_t dwReserved;
    char szFirstId[MAX_LEN_UDI];
    char szSecondId[MAX_LEN_UDI];
};

// Argument records of the local-UI and self-protection calls, one per argument list:
// P pointer (8 bytes), I int32 (4 bytes), in argument order.
struct tagRECORD_P { const void* p1; };
// Every record is passed to its entry point by value, so these packed layouts are exactly the
// argument bytes the library reads.
struct tagRECORD_PP { const void* p1; const void* p2; };
struct tagRECORD_PPP { const void* p1; const void* p2; const void* p3; };
struct tagRECORD_PPPP { const void* p1; const void* p2; const void* p3; const void* p4; };
// An 8-byte pointer then a 4-byte int make 12 bytes with no tail padding; unpacked, the record
// would be 16.
struct tagRECORD_PI { const void* p1; int32_t n; };
// The int sits between the two pointers, so p2 lands at offset 12 rather than the 16 that natural
// alignment would give.
struct tagRECORD_PIP { const void* p1; int32_t n; const void* p2; };
struct tagRECORD_PPI { const void* p1; const void* p2; int32_t n; };
#pragma pack(pop)

// Each assert fails the build if a size or offset drifts from the layout the libraries read.
// Because pointer fields are counted as 8 bytes, the header builds only where pointers are 8 bytes
// wide.
static_assert(sizeof(tagRPCENDPOINT) == 20 && offsetof(tagRPCENDPOINT, nPort) == 16, "endpoint");
static_assert(sizeof(tagRPCDATA) == 16 && offsetof(tagRPCDATA, pSecond) == 8, "data");
static_assert(sizeof(tagRPCRESPONSE) == 12 && offsetof(tagRPCRESPONSE, pAnswer) == 4, "response");
static_assert(sizeof(tagRPCCOMMAND) == 12 && offsetof(tagRPCCOMMAND, pszData) == 4, "command");
static_assert(sizeof(tagRPCUDIRESPONSE) == 516 && offsetof(tagRPCUDIRESPONSE, szFirstId) == 4 &&
                  offsetof(tagRPCUDIRESPONSE, szSecondId) == 260,
              "udi response");
// tagCSCONFIG keeps its first 1024 bytes ahead of nValue1, and the 4 bytes of nValue4 at 1036 end
// the 1040-byte record.
static_assert(sizeof(tagCSCONFIG) == 1040 && offsetof(tagCSCONFIG, nValue1) == 1024 &&
                  offsetof(tagCSCONFIG, nValue4) == 1036,
              "cs config");
static_assert(sizeof(tagRECORD_P) == 8 && sizeof(tagRECORD_PP) == 16 && sizeof(tagRECORD_PPP) == 24 &&
                  sizeof(tagRECORD_PPPP) == 32,
              "pointer records");
static_assert(sizeof(tagRECORD_PI) == 12 && offsetof(tagRECORD_PI, n) == 8, "pointer-int record");
static_assert(sizeof(tagRECORD_PIP) == 20 && offsetof(tagRECORD_PIP, n) == 8 &&
                  offsetof(tagRECORD_PIP, p2) == 12,
              "pointer-int-pointer record");
static_assert(sizeof(tagRECORD_PPI) == 20 && offsetof(tagRECORD_PPI, n) == 16,
              "pointer-pointer-int record");
// tagLOGCONFIG is checked field by field: 16 bytes precede bFlagA, and pszExtra and qwExtra occupy
// the last 16 of its 56 bytes.
static_assert(sizeof(tagLOGCONFIG) == 56 && offsetof(tagLOGCONFIG, bFlagA) == 16 &&
                  offsetof(tagLOGCONFIG, nValueA) == 20 && offsetof(tagLOGCONFIG, bFlagB) == 24 &&
                  offsetof(tagLOGCONFIG, nValueB) == 28 && offsetof(tagLOGCONFIG, nValueC) == 32 &&
                  offsetof(tagLOGCONFIG, eDeploymentType) == 36 &&
                  offsetof(tagLOGCONFIG, pszExtra) == 40 && offsetof(tagLOGCONFIG, qwExtra) == 48,
              "log config");

// ---- Entry points of the service libraries. ----
extern "C" {
// journal.so
typedef bool (*PFN_SetConfg)(const char* title, const char* deploymentType, const char* logFile,
                             int32_t nValueA, bool bFlagB, bool bFlagA, int64_t nValueB,
                             int64_t nValueC, const char* extra, uint64_t qwExtra);
typedef int32_t (*PFN_WritLog)(int32_t level, const char* text, const char* module,
                               const char* sourceFile, const char* function, int32_t line);
typedef int32_t (*PFN_WritCustomLog)(int32_t level, const char* text, const char* customName,
                                     const char* module, const char* sourceFile,
                                     const char* function, int32_t line);
// devident.so
typedef int32_t (*PFN_GeneratUDI)(char* buffer, uint64_t size);
typedef int32_t (*PFN_Autheticate)(const char* passphrase);
typedef void (*PFN_IsPhysicallMachine)(void);  // must resolve; never called
typedef int32_t (*PFN_GetDevDetails)(void* details);
// libcourier.so
typedef int32_t (*PFN_RPCSendData)(tagRPCDATA data, tagRPCRESPONSE* response);
typedef int32_t (*PFN_RPCFetchData)(tagRPCDATA data, tagRPCRESPONSE* response);
typedef int32_t (*PFN_InitRPC)(const char* passphrase, const char* productId, tagRPCENDPOINT endpoint);
typedef int32_t (*PFN_RPCFreeResponse)(char* answer);
typedef int32_t (*PFN_RPCConfigureCS)(tagCSCONFIG config);
typedef int32_t (*PFN_RPCSendLogs)(tagRPCDATA data, void* area);
typedef int32_t (*PFN_RPCSendTelemetry)(tagRPCDATA data);
typedef int32_t (*PFN_RPCRegisterCallbackNotifications)(NotificationCallback relay);
typedef int32_t (*PFN_RPCProcessCommand)(tagRPCRESPONSE* response, tagRPCCOMMAND command);
typedef int32_t (*PFN_RPCGetTenantID)(tagRPCRESPONSE* response);
typedef int32_t (*PFN_RPCGetUDIFromVA)(tagRPCUDIRESPONSE* response);
// The generic shapes used by the self-protection forwarders: no arguments, one out value, or one
// packed record, with the PValue form adding an out value after its record.
typedef int32_t (*PFN_RPC_None)(void);
typedef int32_t (*PFN_RPC_Value)(int32_t* value);
typedef int32_t (*PFN_RPC_P)(tagRECORD_P record);
typedef int32_t (*PFN_RPC_PValue)(tagRECORD_P record, int32_t* value);
typedef int32_t (*PFN_RPC_PP)(tagRECORD_PP record);
typedef int32_t (*PFN_RPC_PPP)(tagRECORD_PPP record);
typedef int32_t (*PFN_RPC_PPPP)(tagRECORD_PPPP record);
typedef int32_t (*PFN_RPC_PI)(tagRECORD_PI record);
typedef int32_t (*PFN_RPC_PIP)(tagRECORD_PIP record);
typedef int32_t (*PFN_RPC_PPI)(tagRECORD_PPI record);
}

// ---- Shared state. Every caller in the process sees it, and the communication service's
// thread reads it, so each value is atomic. Zero at load. ----
extern std::atomic<bool> g_nebServices[3];  // 0 logger, 1 device identity, 2 communication
// A handle is non-null from the moment its library is opened until Unload has closed it. The
// Subscribe functions store it before resolving, so a failed lookup can still unload it.
extern std::atomic<void*> g_pLoggerHandle;
extern std::atomic<void*> g_pUDIHandle;
extern std::atomic<void*> g_pCommHandle;
// Stored by RegisterNotificationCallback and read by CallbackProduct, which runs on the
// communication service's thread; hence the atomic.
extern std::atomic<NotificationCallback> g_pfnCallbackNotification;

// Filled by SubscribeLogger and set back to null only after the logger library has closed.
extern std::atomic<PFN_SetConfg> g_pfnProcAddSetConfig;
extern std::atomic<PFN_WritLog> g_pfnProcAddWriteLog;
extern std::atomic<PFN_WritCustomLog> g_pfnProcAddWriteCustomLog;

extern std::atomic<PFN_GeneratUDI> g_pfnProcGetUdi;
extern std::atomic<PFN_Autheticate> g_pfnProcAuthUdi;
extern std::atomic<PFN_IsPhysicallMachine> g_pfnIsPhysicalMachine;
extern std::atomic<PFN_GetDevDetails> g_pfnProcGetDeviceDetails;

// Filled by SubscribeCommunication. Unsubscribing leaves these values in place; only the
// subscription flag and handle change.
extern std::atomic<PFN_RPCSendData> g_pfnProcSendData;
extern std::atomic<PFN_RPCFetchData> g_pfnProcFetchData;
extern std::atomic<PFN_InitRPC> g_pfnProcInitRPC;
extern std::atomic<PFN_RPCFreeResponse> g_pfnProcFreeResponse;
extern std::atomic<PFN_RPCConfigureCS> g_pfnProcConfigureCS;
extern std::atomic<PFN_RPCSendLogs> g_pfnProcSendLogs;
extern std::atomic<PFN_RPCSendTelemetry> g_pfnProcSendTelemetry;
extern std::atomic<PFN_RPCRegisterCallbackNotifications> g_pfnProcRegisterCallbackNotifyComm;
extern std::atomic<PFN_RPCProcessCommand> g_pfnProcessCommand;
extern std::atomic<PFN_RPCGetTenantID> g_pfnGetTenantID;
extern std::atomic<PFN_RPCGetUDIFromVA> g_pfnGetUDIFromVA;

// The index is service − 1 and is not range-checked, so service must be one of the three
// enumerators.
inline bool IsSubscribed(enmNEB_SERVICE service)
{
    return g_nebServices[service - 1].load();
}

// Looks an entry point up by name into its pointer; true when it resolved. The pointer is
// written in either case, so a name missing now never leaves an older value behind.
template <typename Pfn>
bool Resolve(void* handle, const char* name, std::atomic<Pfn>& slot)
{
    // dlsym returns null for a name the library does not export, so a missing symbol stores null
    // and yields false.
    Pfn pfn = reinterpret_cast<Pfn>(dlsym(handle, name));
    slot.store(pfn);
    return pfn != nullptr;
}

// ---- Internal operations shared between the source files. ----
int32_t Internal_Subscribe(enmNEB_SERVICE service, const char* passphrase, const char* productId);
int32_t CallbackProduct(int32_t id, char* data);
int32_t GetNEBErrorCode(uint32_t serviceCode);
// Defined in the self-protection source and called by SubscribeCommunication once libcourier.so is
// open.
bool VASPGetProcAddresses(void* handle);
bool VALUIGetProcAddresses(void* handle);
