/* The agent-infrastructure interface library (libnebint): plain C exports that subscribe a
 * program to the logger, device-identity and communication services and forward its calls.
 * Usable from C and C++. Every text argument is borrowed for the call; nothing is kept. */
#ifndef NEBINT_NEBINT_H
#define NEBINT_NEBINT_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define NEB_EXPORT __attribute__((visibility("default")))

/* 32-bit enumerations; in C++ every 32-bit value is a valid value of them, as in C. */
#ifdef __cplusplus
#define NEB_ENUM32(name) enum name : int32_t
#else
#define NEB_ENUM32(name) enum name
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Services of the agent infrastructure. */
typedef NEB_ENUM32(enmNEB_SERVICE) {
    NEB_SERVICE_LOGGER = 1,        /* journal.so */
    NEB_SERVICE_UDI = 2,           /* devident.so */
    NEB_SERVICE_COMMUNICATION = 3  /* libcourier.so */
} enmNEB_SERVICE;

/* Result codes of every export that answers with a code. Any other value returned by a
 * forwarder is the service's own code, passed through. */
enum {
    NEB_SUB_SUCCESS = 0,
    NEB_SUB_ERR_LOAD_LIB = 1,
    NEB_SUB_ERR_FREE_LIB = 2,
    NEB_SUB_ERR_GETPROCADDR = 3,
    NEB_SUB_ERR_INVAL_INPUT = 4,
    NEB_SUB_ERR_UDI_101 = 5,
    NEB_SUB_ERR_NULL_POINTER = 6,
    NEB_SUB_ERR_NOT_SUBSCRIBED = 7,
    NEB_SUB_ERR_CALLER_NOT_AUTH = 8,
    NEB_SUB_ERR_INVAL_PRD_ID = 9,
    NEB_SUB_ERR_SERVICE_DEPRECATED = 10,
    NEB_SUB_ERR_RPC_652 = 50,
    NEB_SUB_ERR_RPC_653 = 51,
    NEB_SUB_ERR_RPC_651 = 52
};

#define NEB_MAX_LEN_URL_LEN 1024
#define MAX_LEN_URL_LEN 1024
#define MAX_UDI_LEN 256
#define MAX_LEN_UDI 256
#define MAX_LEN_IP 16

/* Commands sent with ProcessCommand; each carries a JSON text. */
#define NEB_CMD_NEB_PROXY_DETAILS 1003
#define NEB_CMD_NEB_UPDATE_NOTIFICATION 1004
#define NEB_CMD_NEB_RESTART_UC 1006

/* Log levels used by the callers of WriteLog. */
#define NEB_LOG_ERROR 0
#define NEB_LOG_INFO 2
#define NEB_LOG_TRACE 3

/* Called on the communication service's thread for its notifications, and on the logging
 * thread with id 1 and null data when the logger answers 1 to a line. The text belongs to
 * whoever raised the notification and is valid only during the call. */
typedef void (*NotificationCallback)(int32_t id, char* data);

typedef NEB_ENUM32(enumDEPLOYMENT_TYPE) {
    DEPLOYMENT_DEFAULT = 0, /* "neb-default" (also for unknown values) */
    DEPLOYMENT_ONCLOUD = 1, /* "neb-oncloud" */
    DEPLOYMENT_ONPREM = 2   /* "neb-onprem" */
} enumDEPLOYMENT_TYPE;

/* Logger configuration handed to SetConfig; natural layout (56 bytes). The meaning of the
 * value fields lies with the logger service. */
typedef struct tagLOGCONFIG {
    const char* pszTitle;
    const char* pszLogFilePath;
    bool bFlagA;
    int32_t nValueA;
    bool bFlagB;
    int32_t nValueB;
    int32_t nValueC;
    enumDEPLOYMENT_TYPE eDeploymentType;
    const char* pszExtra;
    uint64_t qwExtra;
#ifdef __cplusplus
    tagLOGCONFIG()
        : pszTitle(nullptr), pszLogFilePath(nullptr), bFlagA(true), nValueA(1), bFlagB(true),
          nValueB(10), nValueC(1), eDeploymentType(DEPLOYMENT_DEFAULT), pszExtra(nullptr),
          qwExtra(0)
    {
    }
#endif
} tagLOGCONFIG;

/* Communication-service configuration, passed by value (1040 bytes). */
typedef struct tagCSCONFIG {
    char szText[1024];
    int32_t nValue1;
    int32_t nValue2;
    int32_t nValue3;
    int32_t nValue4;
} tagCSCONFIG;

/* Subscription and notifications. */
NEB_EXPORT int32_t Subscribe(int32_t service, const char* passphrase);
NEB_EXPORT int32_t SubscribeV2(int32_t service, const char* passphrase, const char* productId);
NEB_EXPORT int32_t UnSubscribe(int32_t service);
NEB_EXPORT void RegisterNotificationCallback(NotificationCallback callback);

/* Logging. */
NEB_EXPORT void WriteLog(int32_t level, const char* format, const char* module,
                         const char* sourceFile, const char* function, int32_t line, ...)
    __attribute__((format(printf, 2, 7)));
NEB_EXPORT void WriteCustomLog(int32_t level, const char* customName, const char* format,
                               const char* module, const char* sourceFile,
                               const char* function, int32_t line, ...)
    __attribute__((format(printf, 3, 8)));
NEB_EXPORT bool SetConfig(tagLOGCONFIG* config);

/* Communication. An answer of ProcessCommand belongs to the service until it is handed to
 * FreeResponse. GetUDIFromVA fills a 512-byte buffer: two 256-byte identifiers. */
NEB_EXPORT int32_t ProcessCommand(int32_t commandId, const char* request, char** answer);
NEB_EXPORT void FreeResponse(char* answer);
NEB_EXPORT int32_t SendData(void* first, void* second, void* third);
NEB_EXPORT int32_t FetchData(void* first, void* second, void* third);
NEB_EXPORT int32_t ConfigureCS(tagCSCONFIG config);
NEB_EXPORT int32_t SendTelemetry(void* first, void* second);
NEB_EXPORT int32_t SendLogs(void* first, void* second);
NEB_EXPORT int32_t GetTenantID(void* tenant);
NEB_EXPORT int32_t GetUDIFromVA(char* buffer);

/* Device identity. */
NEB_EXPORT int32_t GetUDI(char* buffer, uint64_t size);
NEB_EXPORT int32_t GetDeviceDetails(void* details);
NEB_EXPORT int32_t IsPhysicalMachine(void);

/* Local user interface: what the pointers designate lies with the service. */
NEB_EXPORT int32_t RegisterClientForLUI(const void* p1, const void* p2, const void* p3);
NEB_EXPORT int32_t DeregisterClientForLUI(const void* p1);
NEB_EXPORT int32_t ReloadClientLUIInfo(const void* p1, const void* p2, const void* p3);
NEB_EXPORT int32_t UpdateClientStateInfo(const void* p1, int32_t n, const void* p2);
NEB_EXPORT int32_t UpdateClientVersionInfo(const void* p1, const void* p2);
NEB_EXPORT int32_t DisplayClientNotificationWithDesc(const void* p1, const void* p2);
NEB_EXPORT int32_t DisplayClientNotificationWithDescAndInfo(const void* p1, const void* p2,
                                                            const void* p3);
NEB_EXPORT int32_t DisplayClientNotificationWithYesNoButtons(const void* p1, const void* p2,
                                                             const void* p3, const void* p4);
NEB_EXPORT int32_t SetClientMenuItemStateEnabled(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t SetClientMenuItemStateInProgress(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t SetClientCLIOptionStateEnabled(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t SetClientCLIOptionStateInProgress(const void* p1, const void* p2, int32_t n);

/* Self-protection: what the pointers designate lies with the service; an int32_t* is the
 * caller's out value, written only on success. */
NEB_EXPORT int32_t RegisterClientForVASP(const void* p1, const void* p2);
NEB_EXPORT int32_t DeregisterClientForVASP(const void* p1);
NEB_EXPORT int32_t ReloadClientConfigForVASP(const void* p1, const void* p2);
NEB_EXPORT int32_t IsVASPEnabled(int32_t* enabled);
NEB_EXPORT int32_t IsVASPEnabledForClient(const void* p1, int32_t* enabled);
NEB_EXPORT int32_t EnableVASP(void);
NEB_EXPORT int32_t DisableVASP(void);
NEB_EXPORT int32_t EnableVASPForClient(const void* p1);
NEB_EXPORT int32_t DisableVASPForClient(const void* p1);
NEB_EXPORT int32_t TrustProcessByPid(const void* p1, int32_t n);
NEB_EXPORT int32_t UntrustProcessByPid(const void* p1, int32_t n);
NEB_EXPORT int32_t TrustProcessesInDirectory(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t UntrustProcessesInDirectory(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t TrustProcessesByPath(const void* p1, const void* p2);
NEB_EXPORT int32_t UntrustProcessesByPath(const void* p1, const void* p2);
NEB_EXPORT int32_t ProtectDirectory(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t UnprotectDirectory(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t ProtectFilepath(const void* p1, const void* p2);
NEB_EXPORT int32_t UnprotectFilepath(const void* p1, const void* p2);
NEB_EXPORT int32_t ExcludeDirectoryFromProtection(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t UnexcludeDirectoryFromProtection(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t ExcludeFilepathFromProtection(const void* p1, const void* p2);
NEB_EXPORT int32_t UnexcludeFilepathFromProtection(const void* p1, const void* p2);
NEB_EXPORT int32_t ProtectProcessByPid(const void* p1, int32_t n);
NEB_EXPORT int32_t UnprotectProcessByPid(const void* p1, int32_t n);
NEB_EXPORT int32_t ProtectProcessesInDirectory(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t UnprotectProcessesInDirectory(const void* p1, const void* p2, int32_t n);
NEB_EXPORT int32_t ProtectProcessesByPath(const void* p1, const void* p2);
NEB_EXPORT int32_t UnprotectProcessesByPath(const void* p1, const void* p2);
NEB_EXPORT int32_t IsVASPRunning(int32_t* running);

#ifdef __cplusplus
}
#endif

#endif /* NEBINT_NEBINT_H */
