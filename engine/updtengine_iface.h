// The engine's face to its host: the IKXUpdtengine interface (slot order is part of
// the contract), its C factory pair, result codes, callbacks and callback records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

// Only declared here, because the interface takes it by pointer alone in
// SetHttpCustomInetFetchInterface and never needs its full type.
class INetFetch;

// The codes are grouped by their thousands digit: general, local files, version and index reading,
// download, source files, validation, compatibility, incremental and merge, and archive work.
// Success is 1000, not 0, so a caller has to compare a result against UPDATE_ERR_SUCCESS rather
// than test it for zero. The underlying uint32_t matches the uint32_t* err out-parameters taken by
// the interface and the factory functions.
enum enumUPDATE_ERROR_CODE : uint32_t {
    UPDATE_ERR_SUCCESS = 1000,
    UPDATE_ERR_STOPPED = 1001,
    UPDATE_ERR_INVALID_PARAMS = 1002,
    UPDATE_ERR_PATH_NOT_FOUND = 1003,
    UPDATE_ERR_EXCEPTION = 1004,
    UPDATE_ERR_NO_MEMORY = 1005,
    UPDATE_ERR_NAME_FORMAT = 1006,
    UPDATE_ERR_DEF_FILE_NOT_FOUND = 1007,
    UPDATE_ERR_MAKE_DIR = 2001,
    UPDATE_ERR_LOCAL_FILE_OPEN = 2002,
    UPDATE_ERR_LOCAL_FILE_WRITE = 2003,
    UPDATE_ERR_READ_VERSION_INFO = 3001,
    UPDATE_ERR_READ_UPDATE_TYPES = 3002,
    UPDATE_ERR_READ_MASTER_INDEX = 3003,
    UPDATE_ERR_MODIFY_VERSION_INFO = 3004,
    UPDATE_ERR_LOAD_DOWNLOAD_LIBRARY = 4001,
    UPDATE_ERR_INIT_DOWNLOAD_LIBRARY = 4002,
    UPDATE_ERR_OPEN_CONNECTION = 4003,
    UPDATE_ERR_OPEN_REMOTE_FILE = 4004,
    UPDATE_ERR_READ_REMOTE_FILE = 4005,
    UPDATE_ERR_DOWNLOAD_SIZE_MISMATCH = 4006,
    UPDATE_ERR_SOURCE_MASTER_INDEX_MISSING = 5001,
    UPDATE_ERR_SOURCE_INDEX_BIN_MISSING = 5002,
    UPDATE_ERR_SOURCE_INDEX_DAT_MISSING = 5003,
    UPDATE_ERR_SOURCE_DEF_FILE_MISSING = 5004,
    UPDATE_ERR_COPY_MASTER_INDEX = 5005,
    UPDATE_ERR_COPY_INDEX_BIN = 5006,
    UPDATE_ERR_COPY_INDEX_DAT = 5007,
    UPDATE_ERR_COPY_DEF_FILE = 5008,
    UPDATE_ERR_INVALID_MASTER_INDEX = 6001,
    UPDATE_ERR_INVALID_INDEX_BIN = 6002,
    UPDATE_ERR_INVALID_INDEX_DAT = 6003,
    UPDATE_ERR_INVALID_DEF_HEADER = 6004,
    UPDATE_ERR_DEF_DATE_MISMATCH = 6005,
    UPDATE_ERR_DATE_COMPARE = 6006,
    UPDATE_ERR_DEF_OLDER_THAN_CURRENT = 6007,
    UPDATE_ERR_VERSION_FROM_GT_TO = 6008,
    UPDATE_ERR_VERSION_FROM_GT_CURRENT = 6009,
    UPDATE_ERR_VERSION_TO_LT_CURRENT = 6010,
    UPDATE_ERR_INCOMPATIBLE_PRODUCT = 7001,
    UPDATE_ERR_INCOMPATIBLE_LANGUAGE = 7002,
    UPDATE_ERR_INCOMPATIBLE_PLATFORM = 7003,
    UPDATE_ERR_INCOMPATIBLE_ARCHITECTURE = 7004,
    UPDATE_ERR_LOAD_INCREMENTAL_LIBRARY = 8001,
    UPDATE_ERR_INCREMENTAL_VERSION_LIST = 8002,
    UPDATE_ERR_LOAD_MERGE_LIBRARY = 8003,
    UPDATE_ERR_MERGE_FAILED = 8004,
    UPDATE_ERR_MERGE_1012 = 8005,
    UPDATE_ERR_LOAD_ARCHIVE_LIBRARY = 9001,
    UPDATE_ERR_EXTRACT_FAILED = 9002,
    UPDATE_ERR_FILE_LIST_INVALID = 9003,
};

// These are the first argument of UpdateProgressCallback, and 0 is kept for an unknown context.
enum enumUPDATE_PROGRESS_CONTEXT_ID : uint32_t {
    UPDATE_PROGRESS_CONTEXT_ID_UNKNOWN = 0,
    UPDATE_PROGRESS_CONTEXT_ID_DOWNLOADING = 1,
    UPDATE_PROGRESS_CONTEXT_ID_FETCHING = 2,
    UPDATE_PROGRESS_CONTEXT_ID_EXTRACTING = 3,
};

// Unlike the progress ids, these have no zero value: they run from 1 to 5 and are the first
// argument of UpdateProcessCallback.
enum enumUPDATE_PROCESS_CONTEXT_ID : uint32_t {
    UPDATE_PROCESS_CONTEXT_ID_RESTART_REQUIRED = 1,
    UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE = 2,
    UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE = 3,
    UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE = 4,
    UPDATE_PROCESS_CONTEXT_ID_FINAL_NOTIFICATION = 5,
};

// The text arrives as a const reference, so a callback that wants to keep it after it returns has
// to copy it. Both Init methods take one of these together with a void* context.
typedef void (*UpdateProgressCallback)(enumUPDATE_PROGRESS_CONTEXT_ID id, const std::string& text,
                                       void* context);
// This is the callback type ApplyUpdates takes, along with its own void* context. Unlike the
// progress callback, it returns a bool.
typedef bool (*UpdateProcessCallback)(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, void* context);

// One before-update or after-update program or library.
struct tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO {
    bool bIsExecutable = false;
    bool bShowWindow = false;
    bool bWaitForCompletion = false;
    std::string strFilePath;
};

#pragma pack(push, 1)
// Eight 16-bit fields. pack(1) and the static_assert below hold it at exactly 16 bytes with no
// padding.
struct tagUPDTENGINE_TIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// The packed layout works out as 2+2+16+2+2+16 = 40 bytes: stFromDate starts at 4, shToMajor at
// 4+16 = 20, and stToDate at 20+2+2 = 24. The static_asserts below pin each of these numbers.
struct tagUPDTENGINE_UPDATE_INFORMATION {
    int16_t shFromMajor;
    int16_t shFromMinor;
    tagUPDTENGINE_TIME stFromDate;
    int16_t shToMajor;
    int16_t shToMinor;
    tagUPDTENGINE_TIME stToDate;
};
#pragma pack(pop)
// If a field's size, order or padding changes, the build fails here instead of the offsets
// silently moving.
static_assert(sizeof(tagUPDTENGINE_TIME) == 16, "tagUPDTENGINE_TIME layout");
static_assert(sizeof(tagUPDTENGINE_UPDATE_INFORMATION) == 40, "update information layout");
static_assert(offsetof(tagUPDTENGINE_UPDATE_INFORMATION, stFromDate) == 4, "stFromDate offset");
static_assert(offsetof(tagUPDTENGINE_UPDATE_INFORMATION, shToMajor) == 20, "shToMajor offset");
static_assert(offsetof(tagUPDTENGINE_UPDATE_INFORMATION, stToDate) == 24, "stToDate offset");

// Every method except SetHttpTimeoutIntervalOptions and NotifyStopUpdate reports through a
// uint32_t* err. Most of them also return a bool, while Deinit and NotifyStopUpdate return
// nothing.
class IKXUpdtengine {
public:
    // Being virtual, the destructor lets an engine be destroyed through an IKXUpdtengine pointer
    // and still run the derived class's destructor. Being pure, it keeps the class abstract.
    virtual ~IKXUpdtengine() = 0;
    virtual bool SetLogPath(const std::string& folder, uint32_t* err) = 0;
    virtual bool SetHttpProxyOptions(const std::string& server, uint16_t port,
                                     const std::string& user, const std::string& password,
                                     uint32_t* err) = 0;
    virtual bool SetHttpPreconfigConnectionOptionsForWindows(bool use, uint32_t* err) = 0;
    // This method has no err out-parameter, so the returned bool is the only sign that it failed.
    virtual bool SetHttpTimeoutIntervalOptions(bool use, uint32_t connectMs, uint32_t sendMs,
                                               uint32_t receiveMs) = 0;
    virtual bool SetHttpDownloadResumeOptions(bool resume, uint32_t* err) = 0;
    virtual bool SetHttpCustomInetFetchInterface(INetFetch* object, uint32_t* err) = 0;
    virtual bool SetCompatibilityChecksInfoForWinAndMac(uint16_t productId, uint16_t languageId,
                                                        uint8_t platformId, uint8_t architectureId,
                                                        uint32_t* err) = 0;
    virtual bool InitUpdateOverHttp(const std::string& productPath,
                                    const std::list<std::string>& urls, uint32_t* err,
                                    UpdateProgressCallback callback,
                                    void* UpdateProgressContext) = 0;
    virtual bool InitUpdateFromLocalPath(const std::string& productPath,
                                         const std::string& fromPath, uint32_t* err,
                                         UpdateProgressCallback callback,
                                         void* UpdateProgressContext) = 0;
    // This and GetApplicableUpdates both report through a bool* upToDate in addition to their own
    // result.
    virtual bool CheckForUpdates(bool* upToDate, uint32_t* err) = 0;
    virtual bool GetApplicableUpdates(bool* upToDate, uint32_t* err) = 0;
    virtual bool ExtractUpdates(uint32_t* err) = 0;
    virtual bool ApplyUpdates(uint32_t* err, UpdateProcessCallback callback,
                              void* UpdateProcessContext) = 0;
    virtual void NotifyStopUpdate() = 0;
    virtual void Deinit(uint32_t* err) = 0;
};

// A pure virtual destructor still needs a body; inline so every user has one.
inline IKXUpdtengine::~IKXUpdtengine() {}

extern "C" {
// These pointer types match the two exported functions below. A host that loads the library at run
// time can cast the looked-up symbols to them.
typedef bool (*PFN_InitUpdtEngineInstance)(IKXUpdtengine** ppEngine, uint32_t* err);
typedef void (*PFN_DeinitUpdtEngineInstance)(IKXUpdtengine* pEngine, uint32_t* err);
// extern "C" keeps the name unmangled, and default visibility exports it even from a library built
// with hidden visibility as its default. Together these let the function be found by its plain
// name.
__attribute__((visibility("default"))) bool InitUpdtEngineInstance(IKXUpdtengine** ppEngine,
                                                                   uint32_t* err);
__attribute__((visibility("default"))) void DeinitUpdtEngineInstance(IKXUpdtengine* pEngine,
                                                                     uint32_t* err);
}
