// Reading an open download: the three cases of where its bytes come from (the network,
// a partial local copy and then the network, a complete local copy), its size and time.
#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "common/safe_io.h"
#include "inetfetch/inetfetch.h"
#include "inetfetch/local_file.h"
#include "inetfetch/open_download.h"

using namespace inetfetch;

namespace {

// One ReadInternetFile call: the caller's buffer, its size, where the count goes, and
// whether the range request of the handle is still due.
struct ReadRequest {
    void* buffer;
    unsigned want;
    unsigned* got;
    bool rangeDue;
};

// Writes network bytes behind the local part and advances the handle's state.
bool MirrorNetworkBytes(CKXLogger& log, tagINETFILE_HANDLE* h, const void* buffer, unsigned n,
                        const char* failure)
{
    if (!kxio::WriteAll(h->iFileHandle, buffer, n)) {
        log.WriteToLog(kLogError, failure, static_cast<unsigned>(errno));
        return false;
    }
    h->dwLocalFileSize += n;
    h->byLocalDwnld = 1;
    if (h->dwLocalFileSize == h->dwServerFileSize) {
        log.WriteToLog(kLogTrace, "Setting status to LOCAL_DOWNLOAD_COMPLETE.");
        h->dwDwnldStatus = LOCAL_DOWNLOAD_COMPLETE;
    } else if (h->dwDwnldStatus == LOCAL_DOWNLOAD_ABSENT) {
        log.WriteToLog(kLogTrace, "Setting status to LOCAL_DOWNLOAD_INCOMPLETE.");
        h->dwDwnldStatus = LOCAL_DOWNLOAD_INCOMPLETE;
    }
    CopyStateToRecord(h);
    log.WriteToLog(kLogTrace, "Total Bytes Downloaded (%u).", h->dwLocalFileSize);
    return true;
}

// The end of the network data: complete when every byte is held; the record goes to disk.
bool FinishNetworkData(CKXLogger& log, tagINETFILE_HANDLE* h, const char* failure)
{
    if (h->dwLocalFileSize == h->dwServerFileSize)
        h->dwDwnldStatus = LOCAL_DOWNLOAD_COMPLETE;
    CopyStateToRecord(h);
    if (!UpdateRecord(h)) {
        log.WriteToLog(kLogError, "%s", failure);
        return false;
    }
    return true;
}

// A failed network read: the record keeps the bytes held so far for a later open, unless
// the server did not honour the range; then the partial copy is dropped, since bytes that
// do not continue it must never be appended, and the next open starts from byte 0.
void RecordFailedRead(CKXLogger& log, tagINETFILE_HANDLE* h)
{
    if (h->pCurlFileContext->RangeRefused) {
        log.WriteToLog(kLogError, "Range not honoured by the server; the partial copy is dropped.");
        if (ftruncate(h->iFileHandle, 0) == 0)
            lseek(h->iFileHandle, 0, SEEK_SET);
        h->dwLocalFileSize = 0;
        h->byLocalDwnld = 0;
        h->dwDwnldStatus = LOCAL_DOWNLOAD_ABSENT;
        h->bRangeRequestSent = 0;
    }
    CopyStateToRecord(h);
    UpdateRecord(h);
}

bool ReadLocal(CKXLogger& log, tagINETFILE_HANDLE* h, void* buffer, unsigned want, unsigned* got,
               unsigned& code)
{
    ssize_t n = read(h->iFileHandle, buffer, want);
    if (n < 0) {
        log.WriteToLog(kLogError, "File _read error for !_eof, so returning.\tError Code:(%u)",
                       static_cast<unsigned>(errno));
        return Fail(code, INET_ERR_FILE_OPERATION);
    }
    *got = static_cast<unsigned>(n);
    return true;
}

// The network part of a read: the range from `start` to the end first when one is due,
// then one chunk from the transfer. A failed read writes the record back first.
bool ReadChunk(CKXLogger& log, tagINETFILE_HANDLE* h, const ReadRequest& read, unsigned start,
               const char* rangeFailure, const char* readFailure, unsigned* n, unsigned& code)
{
    tagCURLFILE_CONTEXT* transfer = h->pCurlFileContext;
    if (read.rangeDue) {
        if (!CurlSendRangeRequest(transfer, start, h->dwServerFileSize)) {
            log.WriteToLog(kLogError, "%s", rangeFailure);
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        h->bRangeRequestSent = 1;
    }
    if (!CurlReadFile(transfer, read.buffer, read.want, n)) {
        RecordFailedRead(log, h);
        log.WriteToLog(kLogError, "%s", readFailure);
        return Fail(code, INET_ERR_FILE_OPERATION);
    }
    return true;
}

// Case 1, no local bytes to serve: from the network (a range from byte 0 first when one is
// due), each chunk mirrored into the local file.
bool ReadWithoutLocalBytes(CKXLogger& log, tagINETFILE_HANDLE* h, const ReadRequest& read,
                           unsigned& code)
{
    log.WriteToLog(kLogTrace, "Case 1:Local Download Absent.");
    log.WriteToLog(kLogTrace, "ServerFileName: (%s)", SafeName(h->szServerFileName));
    if (read.rangeDue)
        log.WriteToLog(kLogTrace, "Resume supported, calling RangeRequest.");
    unsigned n = 0;
    if (!ReadChunk(log, h, read, 0, "RangeRequest failed.", "CurlReadFile failed.", &n, code))
        return false;
    if (n > 0) {
        log.WriteToLog(kLogTrace, "Bytes Read (%u)", n);
        log.WriteToLog(kLogTrace, "***********Writing at:(%ld)***********",
                       static_cast<long>(lseek(h->iFileHandle, 0, SEEK_CUR)));
        if (!MirrorNetworkBytes(log, h, read.buffer, n,
                                "Def File _write error, so returning. Error Code:(%u)"))
            return Fail(code, INET_ERR_FILE_OPERATION);
        *read.got = n;
        return true;
    }
    log.WriteToLog(kLogError, "Zero Bytes Read i.e.EOF.******Download Complete*****");
    h->byLocalDwnld = 1;
    if (!FinishNetworkData(log, h, "UpdateMDDBRecord failed for case 1, so returning."))
        return Fail(code, INET_ERR_FILE_OPERATION);
    return true;
}

// Case 2, a partial local copy: its bytes first, then the network from where they end (a
// range from the local size first when one is due), each chunk mirrored behind them.
bool ReadPartialCopy(CKXLogger& log, tagINETFILE_HANDLE* h, const ReadRequest& read, unsigned& code)
{
    log.WriteToLog(kLogTrace,
                   "Case 2:Local Download Present & Local Download Incomplete, checking for EOF.");
    off_t position = lseek(h->iFileHandle, 0, SEEK_CUR);
    if (position < 0) {
        log.WriteToLog(kLogError, "tell failed.\tError Code:(%u)", static_cast<unsigned>(errno));
        return Fail(code, INET_ERR_FILE_OPERATION);
    }
    long remaining = static_cast<long>(h->dwLocalFileSize) - static_cast<long>(position);
    log.WriteToLog(kLogTrace,
                   "lRemainingLocalFileToRead:(%ld), pInetFile->dwLocalFileSize:(%u), "
                   "lFileOffset:(%ld)",
                   remaining, h->dwLocalFileSize, static_cast<long>(position));
    if (!_eof(h->iFileHandle, position) && remaining >= 1) {
        log.WriteToLog(kLogTrace, "!EOF, Request Size b4 change:(%u)", read.want);
        unsigned want = static_cast<unsigned>(std::min<long>(read.want, remaining));
        if (!ReadLocal(log, h, read.buffer, want, read.got, code))
            return false;
        // Not at the end, yet nothing came: the local copy was cut behind the handle's back.
        // Serving 0 bytes would end the download short, so it is a failed read.
        if (*read.got == 0) {
            log.WriteToLog(kLogError, "File _read error for !_eof, so returning.\tError Code:(%u)",
                           0u);
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        log.WriteToLog(kLogTrace, "Bytes Read:(%u)", *read.got);
        return true;
    }
    log.WriteToLog(kLogTrace, "EOF.");
    if (read.rangeDue)
        log.WriteToLog(kLogTrace, "Easy handle: (%p)",
                       static_cast<void*>(h->pCurlFileContext->hcurlURL));
    unsigned n = 0;
    if (!ReadChunk(log, h, read, h->dwLocalFileSize, "Range Request failed.",
                   "CurlReadFile failed for EOF.", &n, code))
        return false;
    log.WriteToLog(kLogTrace, "Bytes Read (%u)", n);
    if (n == 0) {
        log.WriteToLog(kLogError, "Zero Bytes Read i.e.EOF.*****Download Complete*****");
        if (!FinishNetworkData(log, h, "UpdateMDDBRecord failed for case 2, so returning."))
            return Fail(code, INET_ERR_FILE_OPERATION);
        return true;
    }
    // Usually the position is already the end of the local bytes.
    if (position != static_cast<off_t>(h->dwLocalFileSize) &&
        lseek(h->iFileHandle, h->dwLocalFileSize, SEEK_SET) < 0) {
        log.WriteToLog(kLogError, "_lseek failed.\tError Code:(%u)", static_cast<unsigned>(errno));
        return Fail(code, INET_ERR_FILE_OPERATION);
    }
    log.WriteToLog(kLogTrace, "Writing file at:(%u)", h->dwLocalFileSize);
    if (!MirrorNetworkBytes(log, h, read.buffer, n,
                            "File _write error, so returning.\tError Code:(%u)"))
        return Fail(code, INET_ERR_FILE_OPERATION);
    *read.got = n;
    return true;
}

// Case 3, a complete local copy: served from disk, no network.
bool ReadCompleteCopy(CKXLogger& log, tagINETFILE_HANDLE* h, const ReadRequest& read,
                      unsigned& code)
{
    log.WriteToLog(kLogTrace, "Case 3: Local Download Present & Local Download Complete.");
    if (!_eof(h->iFileHandle) && !ReadLocal(log, h, read.buffer, read.want, read.got, code))
        return false;
    log.WriteToLog(kLogTrace, "Bytes read(%u)", *read.got);
    return true;
}

}  // namespace

bool Cinetfetch::ReadInternetFile(void* file, void* buffer, unsigned bytesToRead,
                                  unsigned* bytesRead, unsigned* pdwError)
{
    return RunOperation("ReadInternetFile", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!file || !buffer || !bytesRead || bytesToRead == 0) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        auto* h = static_cast<tagINETFILE_HANDLE*>(file);
        *bytesRead = 0;
        log.WriteToLog(kLogTrace,
                       "byLocalDwnld: (%u)\tdwDwnldStatus: (%u)\thHttpFile: (%u)\tFile Handle: "
                       "(%u)szSrcFile: (%s)\tdwServerFileSize: (%u)\tdwLocalFileSize: "
                       "(%u)\tBytes To Read: (%u)",
                       h->byLocalDwnld, h->dwDwnldStatus, h->pCurlFileContext ? 1u : 0u,
                       static_cast<unsigned>(h->iFileHandle), h->szSrcFile, h->dwServerFileSize,
                       h->dwLocalFileSize, bytesToRead);
        const ReadRequest read{buffer, bytesToRead, bytesRead,
                               h->bResumeSupported.load() == 1 && h->bRangeRequestSent == 0 &&
                                   h->bRangeRequestNeeded != 0};
        if (h->byLocalDwnld == 0)
            return ReadWithoutLocalBytes(log, h, read, code);
        if (h->byLocalDwnld == 1 && h->dwDwnldStatus == LOCAL_DOWNLOAD_INCOMPLETE)
            return ReadPartialCopy(log, h, read, code);
        if (h->byLocalDwnld == 1 && h->dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE)
            return ReadCompleteCopy(log, h, read, code);
        log.WriteToLog(kLogError, "Undetermined case. Exit.");
        return Fail(code, INET_ERR_UNEXPECTED_STATE);
    });
}

bool Cinetfetch::GetFileSize(void* file, unsigned* size, unsigned* pdwError)
{
    return RunOperation("GetFileSize", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!file || !size) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        auto* h = static_cast<tagINETFILE_HANDLE*>(file);
        if (h->byLocalDwnld == 1 && h->dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE) {
            log.WriteToLog(kLogTrace,
                           "Entered in Case 2: Local Download Present & Local Download Complete.");
            *size = h->dwLocalFileSize;
        } else if (h->byLocalDwnld == 0 ||
                   (h->byLocalDwnld == 1 && (h->dwDwnldStatus == LOCAL_DOWNLOAD_ABSENT ||
                                             h->dwDwnldStatus == LOCAL_DOWNLOAD_INCOMPLETE))) {
            log.WriteToLog(kLogTrace,
                           "Entered in Case 1: Local Copy Absent OR Local Copy Present & No "
                           "Download. OR Partial Download.");
            *size = h->dwServerFileSize;
        } else {
            log.WriteToLog(kLogError, "Unexpected download status localdwnld(%u), dwnldstatus(%u)",
                           h->byLocalDwnld, h->dwDwnldStatus);
            *size = 0;
            return Fail(code, INET_ERR_UNEXPECTED_STATE);
        }
        log.WriteToLog(kLogTrace, "FileSize (%u)", *size);
        return true;
    });
}

bool Cinetfetch::GetFileTime(void* file, tagINET_SYSTEMTIME* time, unsigned* pdwError)
{
    return RunOperation("GetFileTime", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!file || !time) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        auto* h = static_cast<tagINETFILE_HANDLE*>(file);
        if (!h->bFileTimeAvailable) {
            log.WriteToLog(kLogError, "Server FileTime not Available");
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        *time = h->stServerFileTime;
        return true;
    });
}
