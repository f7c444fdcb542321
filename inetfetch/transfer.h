// The library's layer over libcurl's easy interface: one easy handle per open download,
// header requests for time and size, byte ranges, and the streaming worker that hands
// the body over in chunks of at most 16384 bytes.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "inetfetch/inet_common.h"
#include "inetfetch/inetfetch_iface.h"
#include "inetfetch/task_sync.h"

namespace inetfetch {

enum EnumConnectOption : uint32_t {
    CONNECT_OPTION_DIRECT = 0,
    CONNECT_OPTION_PRECONFIG = 1,
    CONNECT_OPTION_USE_PROXY = 2,
};

constexpr size_t kChunkSize = 16384;

// One open download's transfer. The caller and the worker take turns through the two
// events; see CurlReadFile and CurlFileDownloadThread for who writes what when.
struct tagCURLFILE_CONTEXT {
    CURL* hcurlURL = nullptr;
    uint64_t BytesRead = 0;
    uint8_t Buffer[kChunkSize];
    uint64_t BufferOffset = 0;
    uint64_t BytesRemaining = 0;
    uint32_t IsInitDone = 0;
    // Read by libcurl's progress callback while the worker waits for the network.
    std::atomic<uint32_t> StopThread{0};
    uint32_t ReadSuccess = 0;
    uint32_t DownloadCompleted = 0;
    std::unique_ptr<TaskSync> ptsForProceed;
    std::unique_ptr<TaskSync> ptsForRead;
    std::thread DownloadThread;

    // The range asked for by CurlSendRangeRequest; a range answer is only taken when it
    // is 206 with a matching Content-Range (or a whole-file 200 for a range from byte 0).
    bool RangeSet = false;
    // The file size the open announced, which a range answer's total must equal; -1
    // while no size is known.
    int64_t AnnouncedSize = -1;
    uint32_t RangeStart = 0;
    uint32_t RangeEnd = 0;
    bool RangeChecked = false;  // worker only
    bool RangeAccepted = false;  // worker only
    // Worker to caller, published with the failure hand-off: the server did not honour
    // the range, so the bytes behind it cannot continue a partial copy.
    bool RangeRefused = false;
    // Worker only: it took the caller's proceed signal and owes it an answer.
    bool WorkerHasTurn = false;
    // Caller only: the worker has handed over its end (1) or its failure (2); later
    // reads give that answer again instead of waiting for a worker that is gone.
    uint32_t Finished = 0;
};

// A send time-out in milliseconds as libcurl's low-speed time: whole seconds, rounded up,
// so at least one, and at most LONG_MAX / 1000, the most libcurl takes; 0 (no limit) stays
// 0, which leaves the low-speed check off.
long StallSeconds(long ms);

bool InitCurl();
void DeinitCurl();
tagCURLFILE_CONTEXT* CurlOpenFile(const char* url, const char* userAgent, EnumConnectOption option,
                                  const char* proxy, bool useCredentials, const char* credentials,
                                  bool useTimeouts, long connectMs, long sendMs, long receiveMs);
void CurlCloseFile(tagCURLFILE_CONTEXT* context);
bool CurlGetFileTime(void* handle, tagINET_SYSTEMTIME* time, CURLcode* code);
bool CurlGetFileSize(void* handle, unsigned* size);
bool CurlSendRangeRequest(tagCURLFILE_CONTEXT* context, unsigned start, unsigned end);
bool CurlReadFile(tagCURLFILE_CONTEXT* context, void* buffer, unsigned want, unsigned* got);
size_t CurlWrite_Callback(void* data, size_t size, size_t count, void* context);
// libcurl's progress callback on the worker: non-zero aborts the transfer. It ends a
// blocked transfer once a stop is asked for (libcurl calls it at least about once a
// second even while no byte arrives), but never one whose body has fully arrived.
int StopCheck_Callback(void* context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                       curl_off_t ulnow);
void CurlFileDownloadThread(void* context);

// Set by StopINetFetchTransfers: every transfer ends as if its own stop flag were set.
extern std::atomic<bool> g_bStopTransfers;

// Records a failed transfer's response code in g_lInetError.
void RecordTransferError(CURL* handle);
// curl_easy_perform on the caller's thread; a failure is recorded in g_lInetError, logged,
// and its libcurl code stored through `code` when that is given.
bool PerformRequest(CKXLogger& log, CURL* handle, CURLcode* code);

// curl_easy_setopt with its failure logged: `failure` holds one %u for libcurl's code.
template <class Value>
bool SetOption(CKXLogger& log, CURL* handle, CURLoption option, Value value, const char* failure)
{
    CURLcode code = curl_easy_setopt(handle, option, value);
    if (code == CURLE_OK)
        return true;
    log.WriteToLog(kLogError, failure, static_cast<unsigned>(code));
    return false;
}

}  // namespace inetfetch
