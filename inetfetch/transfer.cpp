// The library's layer over libcurl's easy interface and the streaming worker thread.
#include "inetfetch/transfer.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "inetfetch/inet_common.h"

namespace inetfetch {

// Checked by StopCheck_Callback next to each context's own StopThread, so setting it ends the
// open's header requests and every worker's body transfer alike.
std::atomic<bool> g_bStopTransfers{false};

// Rounded up without adding first, which would overflow for the largest values. libcurl
// compares the stall against the seconds times 1000 in a long; more than LONG_MAX / 1000
// overflows there and gives a stalled transfer up at once.
long StallSeconds(long ms)
{
    constexpr long kMostSeconds = LONG_MAX / 1000;
    // A time-out of zero or less yields 0, which leaves CURLOPT_LOW_SPEED_TIME off.
    if (ms <= 0)
        return 0;
    // Seconds are rounded up without adding 999 first: 1500 ms gives 1 + 1 = 2, 2000 ms gives 2 +
    // 0 = 2, and 1 ms gives 0 + 1 = 1, so any positive time-out stays at least one second.
    const long seconds = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
    // A value equal to the cap comes out as the cap from either branch.
    return seconds < kMostSeconds ? seconds : kMostSeconds;
}

namespace {

// Shared by both header requests, which turn CURLOPT_NOBODY on, and by the worker, which turns it
// off again before the body transfer.
constexpr char kNoBodyFailure[] = "curl_easy_setopt failed for CURLOPT_NOBODY. Error: (%u).";

// libcurl ends a transfer as failed when a callback returns anything but the size given.
constexpr size_t kAbortTransfer = static_cast<size_t>(-1);

bool IsHttpsUrl(const char* url) { return strncasecmp(url, "https://", 8) == 0; }

// "bytes <first>-<last>/<total>" naming exactly the range asked for, of the file as the
// open announced it (when it did): another total is another version of the file, whose
// bytes cannot continue a copy of this one.
bool ContentRangeMatches(const char* value, const tagCURLFILE_CONTEXT& context)
{
    unsigned long long first = 0, last = 0, total = 0;
    if (sscanf(value, " bytes %llu-%llu/%llu", &first, &last, &total) != 3)
        return false;
    // RangeEnd is exclusive: a request for start 100 and end 200 sends "100-199", and "bytes
    // 100-199/5000" matches because 199 + 1 == 200. The total of 5000 only has to equal
    // AnnouncedSize when a size was announced.
    return first == context.RangeStart && last + 1 == context.RangeEnd &&
           (context.AnnouncedSize < 0 || total == static_cast<unsigned long long>(context.AnnouncedSize));
}

// Whether the answer to the current request may be taken as the bytes of the range.
bool RangeAnswerAccepted(tagCURLFILE_CONTEXT* context)
{
    // Without a range (a plain download) every answer is taken as it comes.
    if (!context->RangeSet)
        return true;
    // The write callback asks on every chunk and the worker asks once more after the transfer, so
    // the verdict is worked out once per range and cached. CurlSendRangeRequest clears
    // RangeChecked for the next range.
    if (context->RangeChecked)
        return context->RangeAccepted;
    context->RangeChecked = true;
    long status = 0;
    // While the write callback runs, the response headers of the current request have already
    // arrived, so the status is known here.
    curl_easy_getinfo(context->hcurlURL, CURLINFO_RESPONSE_CODE, &status);
    bool accepted = false;
    if (status == 206) {
        struct curl_header* header = nullptr;
        // Request -1 selects the last request of the transfer, so after redirects the
        // Content-Range of the final answer is checked.
        accepted = curl_easy_header(context->hcurlURL, "Content-Range", 0, CURLH_HEADER, -1,
                                    &header) == CURLHE_OK &&
                   ContentRangeMatches(header->value, *context);
    } else if (status == 200 && context->RangeStart == 0) {
        // The whole file from its first byte is what a range from byte 0 asks for.
        accepted = true;
    }
    // Thanks to the cache this logs at most once per range.
    if (!accepted) {
        CKXLogger log = InetLogger("RangeAnswerAccepted");
        log.WriteToLog(kLogError, "Range answer not taken. Status: (%ld).", status);
    }
    context->RangeAccepted = accepted;
    return accepted;
}

// The worker's answer after a failure: it waits for the caller's turn like every other
// answer, so that it never writes the hand-off fields while the caller reads them.
void HandOverFailure(tagCURLFILE_CONTEXT* context)
{
    // When the write callback already took the caller's proceed signal (WorkerHasTurn), waiting
    // again would block for a read that never comes. On a stop the caller is joining the thread,
    // not reading, so the worker goes straight on.
    if (!context->WorkerHasTurn && !context->StopThread.load())
        context->ptsForProceed->Wait();
    context->WorkerHasTurn = false;
    // ReadSuccess 0 is what makes CurlReadFile mark the transfer Finished = 2. BytesRead 0 keeps
    // stale chunk data from being copied.
    context->ReadSuccess = 0;
    context->BytesRead = 0;
    // A notify with no waiter is kept once, so a caller that arrives later still gets this answer.
    context->ptsForRead->Notify();
}

// The flag is set before the notify, so a worker woken in the write callback already sees it and
// aborts. A worker blocked on the network is ended by StopCheck_Callback instead. After the join
// no worker touches the context.
void StopWorker(tagCURLFILE_CONTEXT* context)
{
    context->StopThread = 1;
    context->ptsForProceed->Notify();
    if (context->DownloadThread.joinable())
        context->DownloadThread.join();
}

// Each event is allocated without exceptions. If the second allocation fails, the first is
// released too, so a failure always leaves both null, and CurlReadFile then refuses every read.
bool MakeEvents(tagCURLFILE_CONTEXT* context, CKXLogger& log)
{
    context->ptsForProceed.reset(new (std::nothrow) TaskSync);
    if (!context->ptsForProceed) {
        log.WriteToLog(kLogError, "Allocation for curl file context ptsForProceed failed.");
        return false;
    }
    context->ptsForRead.reset(new (std::nothrow) TaskSync);
    if (!context->ptsForRead) {
        log.WriteToLog(kLogError, "Allocation for curl file context ptsForRead failed.");
        context->ptsForProceed.reset();
        return false;
    }
    return true;
}

}  // namespace

// Returning 0 lets the transfer go on. The caller writes StopThread from another thread, hence the
// atomic load.
int StopCheck_Callback(void* context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    if (!static_cast<tagCURLFILE_CONTEXT*>(context)->StopThread.load() && !g_bStopTransfers.load())
        return 0;
    // Every byte of a body of known length has arrived: the transfer is ending by itself
    // and ends as a success (libcurl calls this once more right after the last chunk, so
    // a close at the known size would otherwise record a failed transfer).
    if (dltotal > 0 && dlnow >= dltotal)
        return 0;
    // Non-zero makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
    return 1;
}

void RecordTransferError(CURL* handle)
{
    long status = 0;
    // Reset first, so a failure with no readable response code leaves 0 rather than the code of an
    // earlier transfer.
    g_lInetError = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        g_lInetError = status;
}

// Blocks the calling thread for the whole request; used by the header requests for time and size.
bool PerformRequest(CKXLogger& log, CURL* handle, CURLcode* code)
{
    CURLcode rc = curl_easy_perform(handle);
    if (rc == CURLE_OK)
        return true;
    RecordTransferError(handle);
    log.WriteToLog(kLogError, "curl_easy_perform failed. Error: (%u).", static_cast<unsigned>(rc));
    if (code)
        *code = rc;
    return false;
}

// Must succeed before CurlOpenFile creates any easy handle.
bool InitCurl()
{
    CKXLogger log = InetLogger("InitCurl");
    log.WriteToLog(kLogTrace, "Enter.");
    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        log.WriteToLog(kLogError, "curl_global_init failed. Error: (%u).", static_cast<unsigned>(code));
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Counterpart of InitCurl, meant for after every context has been closed.
void DeinitCurl()
{
    CKXLogger log = InetLogger("DeinitCurl");
    log.WriteToLog(kLogTrace, "Enter.");
    curl_global_cleanup();
    log.WriteToLog(kLogTrace, "Exit.");
}

// Returns an owned context with its two events and a configured easy handle but no worker yet. The
// first read starts the worker.
tagCURLFILE_CONTEXT* CurlOpenFile(const char* url, const char* userAgent, EnumConnectOption option,
                                  const char* proxy, bool useCredentials, const char* credentials,
                                  bool useTimeouts, long connectMs, long sendMs, long /*receiveMs*/)
{
    CKXLogger log = InetLogger("CurlOpenFile");
    log.WriteToLog(kLogTrace, "Enter.");
    // A proxy is needed only with CONNECT_OPTION_USE_PROXY, and credentials only when
    // useCredentials is set.
    if (!url || !userAgent || (option == CONNECT_OPTION_USE_PROXY && !proxy) ||
        (useCredentials && !credentials)) {
        log.WriteToLog(kLogError, "Invalid param.");
        return nullptr;
    }
    log.WriteToLog(kLogTrace, "URL: (%s)", SafeUrl(url).c_str());
    // Until release, the unique_ptr frees the context on every early return, and the context's own
    // unique_ptrs free its events.
    std::unique_ptr<tagCURLFILE_CONTEXT> context(new (std::nothrow) tagCURLFILE_CONTEXT);
    if (!context) {
        log.WriteToLog(kLogError, "Allocation for curl file context failed.");
        return nullptr;
    }
    if (!MakeEvents(context.get(), log))
        return nullptr;
    CURL* curl = curl_easy_init();
    if (!curl) {
        log.WriteToLog(kLogError, "curl_easy_init failed.");
        return nullptr;
    }
    context->hcurlURL = curl;

    // Each call logs its own failure. The && chains below stop at the first option that fails, and
    // ok carries that failure past every later group.
    auto set = [&](CURLoption opt, auto value, const char* failure) {
        return SetOption(log, curl, opt, value, failure);
    };
    // Peer verification plus host check 2 demand a valid certificate whose name matches the host.
    bool ok = set(CURLOPT_URL, url, "curl_easy_setopt failed for URL. Error: (%u).") &&
              set(CURLOPT_SSL_VERIFYPEER, 1L, "curl_easy_setopt failed for ssl. Error: (%u).") &&
              set(CURLOPT_SSL_VERIFYHOST, 2L, "curl_easy_setopt failed for ssl. Error: (%u).") &&
              set(CURLOPT_USERAGENT, userAgent,
                  "curl_easy_setopt failed for User Agent. Error: (%u).");
    if (ok) {
        // DIRECT and PRECONFIG both set NOPROXY to "*", which bypasses any proxy for every host,
        // including one configured in the environment.
        if (option != CONNECT_OPTION_USE_PROXY) {
            log.WriteToLog(kLogTrace, "ConnectOption: (%u).", static_cast<unsigned>(option));
            ok = set(CURLOPT_NOPROXY, "*", "curl_easy_setopt failed for Proxy. Error: (%u).");
        } else {
            log.WriteToLog(kLogTrace, "ConnectOption = CONNECT_OPTION_USE_PROXY.");
            ok = set(CURLOPT_PROXY, proxy, "curl_easy_setopt failed for Proxy. Error: (%u).");
        }
    }
    if (ok) {
        // The credentials string goes to libcurl as given, in its "user:password" form for the
        // proxy.
        if (useCredentials)
            ok = set(CURLOPT_PROXYUSERPWD, credentials,
                     "curl_easy_setopt failed for proxy password. Error: %u.");
        else
            log.WriteToLog(kLogTrace, "No proxy username and password.");
    }
    // The send time-out ends a transfer that makes no progress for that long (under one
    // byte a second over it), never one that is still receiving: a cap on the whole
    // transfer would cut every file that takes longer to arrive over a slow link.
    if (ok && useTimeouts)
        ok = set(CURLOPT_CONNECTTIMEOUT_MS, connectMs,
                 "curl_easy_setopt failed for connect timeout. Error: (%u).") &&
             set(CURLOPT_LOW_SPEED_LIMIT, 1L,
                 "curl_easy_setopt failed for send & receive timeout. Error: (%u).") &&
             set(CURLOPT_LOW_SPEED_TIME, StallSeconds(sendMs),
                 "curl_easy_setopt failed for send & receive timeout. Error: (%u).");
    // FAILONERROR turns an HTTP status of 400 or more into CURLE_HTTP_RETURNED_ERROR, which the
    // worker inspects for 416. Redirects are followed at most five times.
    ok = ok &&
         set(CURLOPT_FAILONERROR, 1L, "curl_easy_setopt failed for FailOnError. Error: (%u).") &&
         set(CURLOPT_FOLLOWLOCATION, 1L,
             "curl_easy_setopt failed for CURLOPT_FOLLOWLOCATION. Error: (%u).") &&
         set(CURLOPT_MAXREDIRS, 5L, "curl_easy_setopt failed for CURLOPT_MAXREDIRS. Error: (%u).");
    // A download asked for over https never continues over anything else.
    if (ok && IsHttpsUrl(url))
        ok = set(CURLOPT_REDIR_PROTOCOLS_STR, "https",
                 "curl_easy_setopt failed for CURLOPT_REDIR_PROTOCOLS_STR. Error: (%u).");
    // The worker runs beside the caller; no signal may be used for name look-up time-outs.
    ok = ok && set(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt failed for CURLOPT_NOSIGNAL. Error: (%u).");
    // A stop of all transfers also ends the header requests of the open on a stalled server.
    ok = ok &&
         set(CURLOPT_XFERINFOFUNCTION, StopCheck_Callback,
             "curl_easy_setopt failed for CURLOPT_XFERINFOFUNCTION. Error: (%u).") &&
         set(CURLOPT_XFERINFODATA, context.get(),
             "curl_easy_setopt failed for CURLOPT_XFERINFODATA. Error: (%u).") &&
         set(CURLOPT_NOPROGRESS, 0L, "curl_easy_setopt failed for CURLOPT_NOPROGRESS. Error: (%u).");
    // The struct has no destructor for the easy handle, so it is cleaned up here; the context
    // itself goes with the unique_ptr.
    if (!ok) {
        curl_easy_cleanup(curl);
        return nullptr;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    // Ownership passes to the caller, which releases it only through CurlCloseFile.
    return context.release();
}

void CurlCloseFile(tagCURLFILE_CONTEXT* context)
{
    CKXLogger log = InetLogger("CurlCloseFile");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!context) {
        log.WriteToLog(kLogError, "Invalid param.");
        return;
    }
    // A worker can exist only once the first read set IsInitDone. It is stopped and joined before
    // the handle it uses is cleaned up.
    if (context->IsInitDone == 1)
        StopWorker(context);
    if (context->hcurlURL)
        curl_easy_cleanup(context->hcurlURL);
    delete context;
    log.WriteToLog(kLogTrace, "Exit.");
}

// The handle is the context's easy handle. NOBODY stays on afterwards until the worker sets it
// back. `code` stays CURLE_OK for failures that are not the request's own.
bool CurlGetFileTime(void* handle, tagINET_SYSTEMTIME* time, CURLcode* code)
{
    CKXLogger log = InetLogger("CurlGetFileTime");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!handle || !time || !code) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    *code = CURLE_OK;
    if (!SetOption(log, handle, CURLOPT_NOBODY, 1L, kNoBodyFailure) ||
        !SetOption(log, handle, CURLOPT_FILETIME, 1L,
                   "curl_easy_setopt failed for CURLOPT_FILETIME. Error: (%u).") ||
        !PerformRequest(log, handle, code))
        return false;
    // A server that gives no modification time leaves -1, which counts as failure.
    curl_off_t seconds = -1;
    CURLcode rc = curl_easy_getinfo(handle, CURLINFO_FILETIME_T, &seconds);
    if (rc != CURLE_OK || seconds < 0) {
        log.WriteToLog(kLogError, "curl_easy_getinfo failed for CURLINFO_FILETIME. Error: (%u).", static_cast<unsigned>(rc));
        return false;
    }
    if (!LocalInetTime(static_cast<time_t>(seconds), time)) {
        log.WriteToLog(kLogError, "localtime returned NULL.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

bool CurlGetFileSize(void* handle, unsigned* size)
{
    CKXLogger log = InetLogger("CurlGetFileSize");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!handle || !size) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    if (!SetOption(log, handle, CURLOPT_NOBODY, 1L, kNoBodyFailure) ||
        !PerformRequest(log, handle, nullptr))
        return false;
    curl_off_t length = -1;
    CURLcode rc = curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // -1 means the answer carried no length, for example a response without Content-Length.
    if (rc != CURLE_OK || length == -1) {
        log.WriteToLog(kLogError, "curl_easy_getinfo failed for CURLINFO_CONTENT_LENGTH_DOWNLOAD_T. Error: (%u).", static_cast<unsigned>(rc));
        return false;
    }
    // Sizes are 32-bit: a longer file has no size here, as cutting it would give a wrong
    // one (2^32 reads as 0, which callers take for "no size known").
    if (length < 0 || length > static_cast<curl_off_t>(UINT32_MAX)) {
        log.WriteToLog(kLogError, "File size (%" CURL_FORMAT_CURL_OFF_T ") does not fit 32 bits.", length);
        return false;
    }
    *size = static_cast<unsigned>(length);
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// `end` is exclusive and must be non-zero, since end - 1 forms the last byte: start 100 and end
// 200 ask for "100-199".
bool CurlSendRangeRequest(tagCURLFILE_CONTEXT* context, unsigned start, unsigned end)
{
    CKXLogger log = InetLogger("CurlSendRangeRequest");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!context) {
        log.WriteToLog(kLogError, "pCurlFileContext NULL.");
        return false;
    }
    if (!context->hcurlURL || end == 0) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    log.WriteToLog(kLogTrace, "StartOffset:(%u) EndOffset: (%u)", start, end);
    // The previous range's worker must be gone before CURLOPT_RANGE changes the handle it
    // transfers on.
    if (context->IsInitDone == 1)
        StopWorker(context);
    char range[100];
    // Two unsigned values of at most ten digits each, plus the dash and terminator, fit the 100
    // bytes.
    snprintf(range, sizeof(range), "%u-%u", start, end - 1);
    if (!SetOption(log, context->hcurlURL, CURLOPT_RANGE, range,
                   "curl_easy_setopt failed for CURLOPT_RANGE. Error: (%u).")) {
        // Its worker is gone: reads fail from now on, closing still works.
        context->Finished = 2;
        return false;
    }
    // Fresh events ensure that no signal left by the old worker reaches the new hand-offs.
    // AnnouncedSize is kept, so each range is checked against the same total.
    context->ptsForRead.reset();
    context->ptsForProceed.reset();
    // With IsInitDone back at 0, the next read starts a new worker for this range.
    context->IsInitDone = 0;
    context->StopThread = 0;
    context->ReadSuccess = 0;
    context->DownloadCompleted = 0;
    context->BytesRead = 0;
    context->BytesRemaining = 0;
    context->BufferOffset = 0;
    context->RangeSet = true;
    context->RangeStart = start;
    context->RangeEnd = end;
    context->RangeChecked = false;
    context->RangeAccepted = false;
    context->RangeRefused = false;
    context->WorkerHasTurn = false;
    context->Finished = 0;
    // On failure both events are null, so reads are refused while closing still works.
    if (!MakeEvents(context, log))
        return false;
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Each call either serves bytes left from the last chunk or gives the worker one turn and takes
// its one chunk, its end marker or its failure.
bool CurlReadFile(tagCURLFILE_CONTEXT* context, void* buffer, unsigned want, unsigned* got)
{
    CKXLogger log = InetLogger("CurlReadFile");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!context || !buffer || !got || want == 0 || !context->ptsForProceed) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Before checking IsInitDone.");
    // The first read starts the worker. Closing checks joinable, so a thread that could not be
    // created is never joined.
    if (context->IsInitDone == 0) {
        context->IsInitDone = 1;
        log.WriteToLog(kLogTrace, "Before creating thread.");
        try {
            context->DownloadThread = std::thread(CurlFileDownloadThread, context);
        } catch (const std::system_error& e) {
            log.WriteToLog(kLogError, "Exception on thread creation %s.", e.what());
            context->Finished = 2;
            return false;
        }
    }
    log.WriteToLog(kLogTrace, "Before checking remaining bytes from previous call.");
    // Leftovers are served without waking the worker: with a 16384-byte chunk and want 10000, the
    // first call gets 10000 and leaves 6384 at offset 10000; the next gets 6384 and the offset
    // returns to 0.
    if (context->BytesRemaining > 0) {
        size_t count = std::min<uint64_t>(context->BytesRemaining, want);
        memcpy(buffer, context->Buffer + context->BufferOffset, count);
        *got = static_cast<unsigned>(count);
        context->BytesRemaining -= count;
        context->BufferOffset = context->BytesRemaining ? context->BufferOffset + count : 0;
        log.WriteToLog(kLogTrace, "Bytes remaining from previous call.");
        return true;
    }
    // The worker has already answered for good, so waiting would block forever: an end (1) returns
    // true with 0 bytes, a failure (2) returns false.
    if (context->Finished != 0) {
        log.WriteToLog(kLogError, "Transfer already ended.");
        *got = 0;
        return context->Finished == 1;
    }
    // Cleared before the turn is handed over; only a worker answer sets it to 1.
    context->ReadSuccess = 0;
    log.WriteToLog(kLogTrace, "Before ptsForProceed->Notify.");
    // The proceed signal lets the worker deliver exactly one chunk. The caller then sleeps until
    // that answer is written.
    context->ptsForProceed->Notify();
    log.WriteToLog(kLogTrace, "Before ptsForRead->Wait.");
    context->ptsForRead->Wait();
    log.WriteToLog(kLogTrace, "Before checking ReadSuccess.");
    // RangeRefused, set by the worker before its failure hand-off, tells the caller whether the
    // partial copy must be restarted.
    if (context->ReadSuccess == 0) {
        context->Finished = 2;
        log.WriteToLog(kLogError, "Read failed.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Before checking DownloadCompleted.");
    // The end marker reads as success with zero bytes.
    if (context->DownloadCompleted == 1) {
        context->Finished = 1;
        log.WriteToLog(kLogTrace, "Download completed.");
        *got = 0;
        return true;
    }
    size_t count = std::min<uint64_t>(context->BytesRead, want);
    memcpy(buffer, context->Buffer, count);
    *got = static_cast<unsigned>(count);
    // Whatever exceeds `want` stays in Buffer for the following calls.
    context->BytesRemaining = context->BytesRead - count;
    context->BufferOffset = context->BytesRemaining ? count : 0;
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Runs on the worker thread inside curl_easy_perform, once per chunk libcurl receives. Returning
// the length continues the transfer, and kAbortTransfer ends it as failed.
size_t CurlWrite_Callback(void* data, size_t size, size_t count, void* contextData)
{
    CKXLogger log = InetLogger("CurlWrite_Callback");
    log.WriteToLog(kLogTrace, "Enter.");
    auto* context = static_cast<tagCURLFILE_CONTEXT*>(contextData);
    if (!data || size == 0 || count == 0 || !context) {
        log.WriteToLog(kLogError, "Invalid param.");
        return kAbortTransfer;
    }
    size_t length = size * count;
    // The worker sets CURLOPT_BUFFERSIZE to kChunkSize, so a chunk larger than Buffer is refused
    // rather than written.
    if (length > kChunkSize) {
        log.WriteToLog(kLogError, "nmemb > read buffer size.");
        return kAbortTransfer;
    }
    // Checked before waiting for a turn: an unacceptable answer aborts at once, and the worker's
    // failure hand-off then informs the caller.
    if (!RangeAnswerAccepted(context)) {
        context->RangeRefused = true;
        return kAbortTransfer;
    }
    log.WriteToLog(kLogTrace, "Before ptsForProceed->Wait.");
    // Buffer and the answer fields are written only after this wait, while the caller is blocked
    // on ptsForRead.
    context->ptsForProceed->Wait();
    // Recorded so that a stop or failure after this point does not wait for a second turn.
    context->WorkerHasTurn = true;
    log.WriteToLog(kLogTrace, "After ptsForProceed->Wait.");
    // No answer is given here; the worker's failure hand-off after the aborted transfer skips its
    // wait because WorkerHasTurn is set.
    if (context->StopThread.load()) {
        log.WriteToLog(kLogTrace, "StopThread.");
        return kAbortTransfer;
    }
    memcpy(context->Buffer, data, length);
    context->BytesRead = length;
    context->ReadSuccess = 1;
    // Cleared before the notify because this turn's answer is now complete.
    context->WorkerHasTurn = false;
    log.WriteToLog(kLogTrace, "After ptsForRead->Notify.");
    context->ptsForRead->Notify();
    return length;
}

// Body of the worker thread: one curl_easy_perform for the whole body, with chunks traded through
// CurlWrite_Callback, followed by a final answer of end or failure.
void CurlFileDownloadThread(void* contextData)
{
    CKXLogger log = InetLogger("CurlFileDownloadThread");
    log.WriteToLog(kLogTrace, "Enter.");
    auto* context = static_cast<tagCURLFILE_CONTEXT*>(contextData);
    if (!context) {
        log.WriteToLog(kLogError, "Invalid param.");
        return;
    }
    context->DownloadCompleted = 0;
    context->WorkerHasTurn = false;
    CURL* curl = context->hcurlURL;
    auto set = [&](CURLoption option, auto value, const char* failure) {
        return SetOption(log, curl, option, value, failure);
    };
    // Set on the worker because the header requests may have left NOBODY on, and the write
    // callback must receive this context.
    if (!set(CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize),
             "curl_easy_setopt failed for CURLOPT_BUFFERSIZE. Error: (%u).") ||
        !set(CURLOPT_NOBODY, 0L, kNoBodyFailure) ||
        !set(CURLOPT_WRITEFUNCTION, CurlWrite_Callback,
             "curl_easy_setopt failed for CURLOPT_WRITEFUNCTION. Error: (%u).") ||
        !set(CURLOPT_WRITEDATA, context, "curl_easy_setopt failed for CURLOPT_WRITEDATA. Error: (%u).") ||
        !set(CURLOPT_XFERINFOFUNCTION, StopCheck_Callback,
             "curl_easy_setopt failed for CURLOPT_XFERINFOFUNCTION. Error: (%u).") ||
        !set(CURLOPT_XFERINFODATA, context,
             "curl_easy_setopt failed for CURLOPT_XFERINFODATA. Error: (%u).") ||
        !set(CURLOPT_NOPROGRESS, 0L, "curl_easy_setopt failed for CURLOPT_NOPROGRESS. Error: (%u).")) {
        HandOverFailure(context);
        return;
    }
    // Blocks for the whole transfer while the write callback trades chunks with reads.
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An empty body never reaches the write callback, so the range check runs here too.
    if (rc == CURLE_OK && !RangeAnswerAccepted(context)) {
        // An empty answer that does not honour the range is no end of data either.
        context->RangeRefused = true;
        rc = CURLE_RANGE_ERROR;
    } else if (rc == CURLE_HTTP_RETURNED_ERROR && status == 416 && context->RangeSet) {
        context->RangeRefused = true;
    }
    if (rc != CURLE_OK) {
        RecordTransferError(curl);
        log.WriteToLog(kLogError, "curl_easy_perform failed. Error: (%u).", static_cast<unsigned>(rc));
        HandOverFailure(context);
        return;
    }
    log.WriteToLog(kLogTrace, "Before ptsForProceed->Wait.");
    // After a successful transfer the worker waits for the next read and answers it with the end
    // marker.
    context->ptsForProceed->Wait();
    log.WriteToLog(kLogTrace, "After ptsForProceed->Wait.");
    context->ReadSuccess = 1;
    context->DownloadCompleted = 1;
    context->BytesRead = 0;
    log.WriteToLog(kLogTrace, "Before ptsForRead->Notify.");
    context->ptsForRead->Notify();
    log.WriteToLog(kLogTrace, "Exit.");
}

}  // namespace inetfetch
