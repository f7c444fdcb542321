// Open downloads with resume: opening a server file with the proof of earlier bytes,
// the reads that serve local bytes and mirror network bytes, size and time, close, and
// dropping one or all partial downloads.
#include "inetfetch/open_download.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "inetfetch/inetfetch.h"
#include "inetfetch/url_path.h"

using namespace inetfetch;

namespace {

constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

// What an open holds until it succeeds; a failed open releases all of it, and removes a
// local file that it created or truncated.
struct OpenGuard {
    tagINETFILE_HANDLE* handle = nullptr;
    tagKXMETADATA_RECORDLIST* list = nullptr;
    char createdPath[kPathSize] = "";

    ~OpenGuard()
    {
        DeleteLinkedList(&list);
        if (!handle)
            return;
        if (handle->pCurlFileContext)
            CurlCloseFile(handle->pCurlFileContext);
        if (handle->iFileHandle != -1)
            close(handle->iFileHandle);
        if (createdPath[0])
            SafeDeleteFile(createdPath);
        delete handle;
    }
    tagINETFILE_HANDLE* Release()
    {
        tagINETFILE_HANDLE* kept = handle;
        handle = nullptr;
        return kept;
    }
};

void CopyStateToRecord(tagINETFILE_HANDLE* file)
{
    file->metadata_record.dwLocalFileSize = file->dwLocalFileSize;
    file->metadata_record.dwDwnldStatus = file->dwDwnldStatus;
}

bool UpdateRecord(tagINETFILE_HANDLE* file)
{
    return UpdateMDDBRecord(file->iFileHandle, &file->metadata_record,
                            static_cast<int>(file->dwRecordIndex));
}

// Reads one check block of the server file through the transfer, positioned at `start`.
// False with code 101 when the server does not give the block, code 0 on a failure.
bool ReadServerBlock(CKXLogger& log, tagINETFILE_HANDLE* file, unsigned start, unsigned end,
                     uint32_t length, uint32_t expectedCrc, int which, unsigned* code)
{
    tagCURLFILE_CONTEXT* transfer = file->pCurlFileContext;
    file->bRangeRequestNeeded = 1;
    if (!CurlSendRangeRequest(transfer, start, end)) {
        log.WriteToLog(kLogError, which == 1 ? "RangeRequest failed." : "SendRangeRequest failed.");
        return false;
    }
    uint8_t block[kMaxCheckBlock];
    uint32_t total = 0;
    while (total < length) {
        unsigned got = 0;
        if (!CurlReadFile(transfer, block + total, length - total, &got)) {
            if (transfer->RangeRefused) {
                log.WriteToLog(kLogError, "Range not honoured by the server.");
                *code = FILE_CONSISTENCY_FAILURE;
                return false;
            }
            log.WriteToLog(kLogError, "ReadFile failed from Internet. Error: (%u)",
                           static_cast<unsigned>(g_lInetError.load()));
            return false;
        }
        if (got == 0)
            break;
        total += got;
        log.WriteToLog(kLogTrace, which == 1 ? "ReadFile Bytes Read: (%u)" : "InternetReadFile Bytes Read: (%u)", got);
        log.WriteToLog(kLogTrace, "ReadFile Total Bytes Read: (%u)", total);
    }
    log.WriteToLog(kLogTrace, which == 1 ? "Comparing CRC1 Length." : "Comparing CRC2 Length.");
    if (total < length) {
        log.WriteToLog(kLogError, which == 1 ? "ReadFile read bytes != metadata start CRC Length."
                                             : "InternetReadFile _read bytes != metadata end CRC Length.");
        *code = FILE_CONSISTENCY_FAILURE;
        return false;
    }
    uint32_t crc = StandardCrc32(block, length);
    log.WriteToLog(kLogTrace, which == 1 ? "Comparing CRC1\tCalculated(%u)\tStructure(%u)"
                                         : "Comparing CRC2\tCalculated(%u)\tStructure(%u)",
                   crc, expectedCrc);
    if (crc != expectedCrc) {
        log.WriteToLog(kLogError, which == 1 ? "dwCrc32 != pTemp->metadata_record.dwCRC32_1. Start CRC mismatch"
                                             : "dwCrc32 != pTemp->metadata_record.dwCRC32_2(End CRC mismatch.)");
        *code = FILE_CONSISTENCY_FAILURE;
        return false;
    }
    return true;
}

// The CRC of `length` bytes (at most 200) at the local copy's current position; false
// when fewer bytes are there.
bool LocalBlockCrc(int fd, uint32_t length, uint32_t* crc)
{
    uint8_t block[kMaxCheckBlock];
    if (ReadFull(fd, block, length) != static_cast<ssize_t>(length))
        return false;
    *crc = StandardCrc32(block, length);
    return true;
}

}  // namespace

namespace inetfetch {

bool CheckDefFileConsistency(tagINETFILE_HANDLE* file, unsigned currentServerSize,
                             const tagKXMETADATA_RECORDLIST* node, unsigned* code)
{
    CKXLogger log = InetLogger("CheckDefFileConsistency");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!file || !node || !code || !file->pCurlFileContext) {
        log.WriteToLog(kLogError, "Invalid i/p parameters received, so returning.");
        return false;
    }
    *code = 0;
    const tagKXMETADATA_RECORD& record = node->metadata_record;
    auto inconsistent = [&] {
        *code = FILE_CONSISTENCY_FAILURE;
        return false;
    };
    log.WriteToLog(kLogTrace, "I/P Parameters:pInetFile->hHttpFile(%p), pInetFile->szInetFileName(%s), Current Server File size:(%u), struct Server file size:(%u)",
                   static_cast<void*>(file->pCurlFileContext->hcurlURL), file->szInetFileName,
                   currentServerSize, record.dwServerFileSize);
    if (record.dwServerFileSize != currentServerSize) {
        log.WriteToLog(kLogError, "File Size mismatch.");
        return inconsistent();
    }
    log.WriteToLog(kLogTrace, "Comparing CRCs.");
    const uint32_t local = record.dwLocalFileSize;
    const uint32_t length1 = record.dwStartCRC_Length1;
    const uint32_t length2 = record.dwEndCRC_Length2;
    if (local != 0 && length1 == 0 && length2 == 0) {
        log.WriteToLog(kLogError, "Local bytes without check blocks.");
        return inconsistent();
    }
    // The blocks lie within the recorded local part, which lies within the server file.
    if (local > currentServerSize || length1 > local || length2 > local) {
        log.WriteToLog(kLogError, "Check blocks outside the local part.");
        return inconsistent();
    }
    // A complete copy holds the whole file, an incomplete one less: a short copy marked
    // complete would be served as the file, a full one marked incomplete has nothing to
    // continue.
    if ((record.dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE) != (local == currentServerSize)) {
        log.WriteToLog(kLogError, record.dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE
                                      ? "Complete copy differs from the server size."
                                      : "Incomplete copy holds the whole server size.");
        return inconsistent();
    }

    if (length1 != 0) {
        if (length1 > kMaxCheckBlock) {
            log.WriteToLog(kLogError, "Invalid dwStartCRC_Length1(%u).", length1);
            return inconsistent();
        }
        if (!ReadServerBlock(log, file, 0, currentServerSize, length1, record.dwCRC32_1, 1, code))
            return false;
    }
    if (length2 != 0) {
        log.WriteToLog(kLogTrace, "Local size (%u), end block (%u), range (%u-%u).", local, length2,
                       local - length2, currentServerSize);
        if (length2 > kMaxCheckBlock) {
            log.WriteToLog(kLogError, "Invalid dwEndCRC_Length2(%u).", length2);
            return inconsistent();
        }
        if (!ReadServerBlock(log, file, local - length2, currentServerSize, length2,
                             record.dwCRC32_2, 2, code))
            return false;
    }

    char folder[kPathSize];
    char path[kPathSize];
    if (!GetDowntempPath(folder, sizeof(folder)) ||
        !JoinPath(path, sizeof(path), folder, record.szTempFileName)) {
        log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
        return false;
    }
    UniqueFd fd(SafeOpen(path, O_RDONLY));
    if (fd.Get() == -1) {
        log.WriteToLog(kLogError, "_topen(%s) failed for the def file.\t Error code:(%u)", path, static_cast<unsigned>(errno));
        return inconsistent();
    }
    uint32_t crc = 0;
    if (length1 != 0) {
        if (!LocalBlockCrc(fd.Get(), length1, &crc)) {
            log.WriteToLog(kLogError, "File _read error for !_eof, so returning(CRC Length1 mismatch). Error Code: %u",
                           static_cast<unsigned>(errno));
            return inconsistent();
        }
        if (crc != record.dwCRC32_1) {
            log.WriteToLog(kLogError, "dwCrc32 != pTemp->metadata_record.dwCRC32_1");
            return inconsistent();
        }
    }
    long fileLength = _filelength(fd.Get());
    if (fileLength < 0) {
        log.WriteToLog(kLogError, "_filelength failed Error Code:(%u)", static_cast<unsigned>(errno));
        return inconsistent();
    }
    if (fileLength < static_cast<long>(local)) {
        log.WriteToLog(kLogError, "Local File Length(%ld) < Structure file size(%u)", fileLength, local);
        return inconsistent();
    }
    if (length2 != 0) {
        const off_t at = off_t{local} - length2;
        if (lseek(fd.Get(), at, SEEK_SET) != at) {
            log.WriteToLog(kLogError, "_lseek failed. Error:(%u)", static_cast<unsigned>(errno));
            return inconsistent();
        }
        if (!LocalBlockCrc(fd.Get(), length2, &crc)) {
            log.WriteToLog(kLogError, "File _read error for !_eof, so returning(CRC Length2 mismatch). Error Code:(%u)",
                           static_cast<unsigned>(errno));
            return inconsistent();
        }
        if (crc != record.dwCRC32_2) {
            log.WriteToLog(kLogError, "dwCrc32 != pTemp->metadata_record.dwCRC32_2");
            return inconsistent();
        }
    }
    log.WriteToLog(kLogTrace, "All checks are successful. So Exiting successfully.");
    return true;
}

}  // namespace inetfetch

bool Cinetfetch::OpenInternetFile(void* connection, const char* fileUrl, bool isHttps,
                                  const char* user, const char* password, bool checkResume,
                                  void** file, unsigned* pdwError)
{
    return RunOperation("OpenInternetFile", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!connection || !fileUrl || fileUrl[0] == '\0' || !file) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        if (user && !password) {
            log.WriteToLog(kLogError, "Username non NULL but password NULL.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        auto* conn = static_cast<tagINETCONNECTION_CONTEXT*>(connection);
        log.WriteToLog(kLogTrace, "File URL: (%s), Https: (%u), User: (%s), Check resume: (%u)",
                       SafeUrl(fileUrl).c_str(), isHttps, user ? user : "", checkResume);
        log.WriteToLog(kLogTrace, "Connection Context:\nHostname: (%s)\nComplete URL: (%s)\nUser agent: (%s)\nConnect Option: (%u)\nProxy Server: (%s)\nHas password: (%u)\nConnect timeout: (%u)\nSend timeout: (%u)\nReceive timeout: (%u)",
                       SafeUrl(conn->szHostName).c_str(), SafeUrl(conn->szCompleteURL).c_str(),
                       conn->szUserAgent, static_cast<unsigned>(conn->ConnectOption),
                       SafeUrl(conn->szProxyServer).c_str(), conn->bHasPassword,
                       static_cast<unsigned>(conn->lConnectTimeout), static_cast<unsigned>(conn->lSendTimeout),
                       static_cast<unsigned>(conn->lReceiveTimeout));

        OpenGuard guard;
        guard.handle = new (std::nothrow) tagINETFILE_HANDLE();
        tagINETFILE_HANDLE* h = guard.handle;
        if (!h) {
            log.WriteToLog(kLogError, "INETFILE_HANDLE context alloc failed.");
            return Fail(code, INET_ERR_NO_MEMORY);
        }
        h->iFileHandle = -1;
        h->dwRecordIndex = kNoRecord;
        h->pConnection = conn;
        h->bIsHttps = isHttps ? 1 : 0;
        if (!CopyText(h->szSrcFile, sizeof(h->szSrcFile), SafeUrl(fileUrl).c_str()) ||
            !CopyText(h->szUserName, sizeof(h->szUserName), user) ||
            !CopyText(h->szPassword, sizeof(h->szPassword), password)) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }

        if (!GetPathsFromInternetFilePath(fileUrl, h->szURL, sizeof(h->szURL), h->szServerFileName,
                                          sizeof(h->szServerFileName), h->szInetFileName,
                                          sizeof(h->szInetFileName))) {
            log.WriteToLog(kLogError, "GetPathsFromInternetFilePath failed");
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        // The directory URL is stored in the metadata file: never with user-info.
        CopyText(h->szURL, sizeof(h->szURL), SafeUrl(h->szURL).c_str());
        log.WriteToLog(kLogTrace, "URL: (%s)", h->szURL);
        log.WriteToLog(kLogTrace, "ServerFileName: (%s)", h->szServerFileName);
        log.WriteToLog(kLogTrace, "InetFile: (%s)", h->szInetFileName);

        h->pCurlFileContext = CurlOpenFile(conn->szCompleteURL, conn->szUserAgent, conn->ConnectOption,
                                           conn->szProxyServer, conn->bHasPassword != 0,
                                           conn->szProxyCredentials, conn->bUseTimeout != 0,
                                           conn->lConnectTimeout, conn->lSendTimeout,
                                           conn->lReceiveTimeout);
        if (!h->pCurlFileContext) {
            log.WriteToLog(kLogError, "curl_easy_setopt failed for URL.");
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        CURL* curl = h->pCurlFileContext->hcurlURL;

        h->bResumeSupported = 0;
        if (checkResume && !IsServerSupportingRandomAccess(curl, &h->bResumeSupported)) {
            h->bResumeSupported = 0;
            log.WriteToLog(kLogError, "Server doesn't support random access. Hence resume cannot be supported.");
        }
        log.WriteToLog(kLogTrace, "Resume Support:(%u).", static_cast<unsigned>(h->bResumeSupported.load()));

        CURLcode timeCode = CURLE_OK;
        if (CurlGetFileTime(curl, &h->stServerFileTime, &timeCode)) {
            h->bFileTimeAvailable = 1;
        } else if (timeCode == CURLE_COULDNT_RESOLVE_HOST || timeCode == CURLE_OPERATION_TIMEDOUT) {
            log.WriteToLog(kLogError, "CurlGetFileTime failed with disallowed error. Hence returning.");
            return Fail(code, INET_ERR_FILE_OPERATION);
        } else {
            h->bFileTimeAvailable = 0;
            log.WriteToLog(kLogError, "CurlGetFileTime failed with allowed errors. So we can still continue.");
        }
        if (!CurlGetFileSize(curl, &h->dwServerFileSize)) {
            log.WriteToLog(kLogError, "CurlGetFileSize failed.");
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        h->pCurlFileContext->AnnouncedSize = h->dwServerFileSize;

        unsigned searchCode = 0;
        tagKXMETADATA_RECORDLIST* found = SearchURLINMDDB(h->szURL, h->szServerFileName, &searchCode, &guard.list);
        if (!found)
            log.WriteToLog(kLogError, "SearchURLINMDDB failed.");
        log.WriteToLog(kLogTrace, "ServerFileDate(%u/%u/%u)\tFileSize(%u)\tFile handle: (%p)\tpTemp(%p)\tRecordFound(%u)",
                       h->stServerFileTime.wDay, h->stServerFileTime.wMonth, h->stServerFileTime.wYear,
                       h->dwServerFileSize, static_cast<void*>(h), static_cast<void*>(found), found ? 1u : 0u);

        char folder[kPathSize];
        char path[kPathSize];
        if (found) {
            tagKXMETADATA_RECORD& record = found->metadata_record;
            uint32_t status = h->bResumeSupported.load() ? record.dwDwnldStatus : LOCAL_DOWNLOAD_ABSENT;
            if (status != LOCAL_DOWNLOAD_ABSENT) {
                log.WriteToLog(kLogTrace, "Calling CheckDefFileConsistency only when local download is present.");
                unsigned checkCode = 0;
                if (!CheckDefFileConsistency(h, h->dwServerFileSize, found, &checkCode)) {
                    if (checkCode != FILE_CONSISTENCY_FAILURE) {
                        log.WriteToLog(kLogError, "CheckDefFileConsistency failed.");
                        return Fail(code, INET_ERR_FILE_OPERATION);
                    }
                    log.WriteToLog(kLogError, "Truncate the file as CheckDefFileConsistency returned FILE_CONSISTENCY_FAILURE.");
                    status = LOCAL_DOWNLOAD_ABSENT;
                }
            }
            if (!GetDowntempPath(folder, sizeof(folder)) ||
                !JoinPath(path, sizeof(path), folder, record.szTempFileName)) {
                log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            log.WriteToLog(kLogTrace, "Def File Path:(%s)", path);
            if (status != LOCAL_DOWNLOAD_ABSENT) {
                log.WriteToLog(kLogTrace, "Opening def file without _O_TRUNC mode.");
                log.WriteToLog(kLogTrace, "*********WILL START THE RESUME*********.");
                h->iFileHandle = SafeOpen(path, O_RDWR);
                if (h->iFileHandle == -1) {
                    log.WriteToLog(kLogError, "File open error in normal mode, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
                    return Fail(code, INET_ERR_FILE_OPERATION);
                }
                long length = _filelength(h->iFileHandle);
                if (length < 0) {
                    log.WriteToLog(kLogError, "_filelength failed, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
                    return Fail(code, INET_ERR_FILE_OPERATION);
                }
                log.WriteToLog(kLogTrace, "Local File Size(%ld) Structure File Size(%u)", length, record.dwLocalFileSize);
                if (length > static_cast<long>(record.dwLocalFileSize)) {
                    log.WriteToLog(kLogTrace, "File Size is more chsize to truncate");
                    if (ftruncate(h->iFileHandle, record.dwLocalFileSize) != 0) {
                        log.WriteToLog(kLogError, "Change fie size failed, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
                        return Fail(code, INET_ERR_FILE_OPERATION);
                    }
                }
            } else {
                log.WriteToLog(kLogTrace, "Opening def file with _O_TRUNC mode.");
                h->iFileHandle = SafeOpen(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
                if (h->iFileHandle == -1) {
                    log.WriteToLog(kLogError, "File open error in _O_TRUNC mode, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
                    return Fail(code, INET_ERR_FILE_OPERATION);
                }
                CopyText(guard.createdPath, sizeof(guard.createdPath), path);
            }
            h->byLocalDwnld = status != LOCAL_DOWNLOAD_ABSENT ? 1 : 0;
            h->dwDwnldStatus = status;
            h->dwLocalFileSize = status != LOCAL_DOWNLOAD_ABSENT ? record.dwLocalFileSize : 0;
            if (status == LOCAL_DOWNLOAD_ABSENT) {
                record.dwLocalFileSize = 0;
                record.dwCRC32_1 = record.dwCRC32_2 = 0;
                record.dwStartCRC_Length1 = record.dwEndCRC_Length2 = 0;
            }
            record.dwDwnldStatus = status;
            CopyText(record.szURL, sizeof(record.szURL), h->szURL);
            record.stServerFileTime = h->stServerFileTime;
            record.dwServerFileSize = h->dwServerFileSize;
            record.byDeleted = 0;
            if (!WriteMDDBFile(guard.list)) {
                log.WriteToLog(kLogError, "WriteMDDBFile failed.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            uint32_t index = 0;
            for (auto* node = guard.list; node != found; node = node->next)
                ++index;
            h->dwRecordIndex = index;
            h->metadata_record = record;
        } else {
            log.WriteToLog(kLogTrace, "Creating new def file.");
            if (!GetDowntempPath(folder, sizeof(folder))) {
                log.WriteToLog(kLogError, "GetDowntempPath failed.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            char name[kPathSize];
            if (!GetMyUniqueFileName("dntmp", ".dat", sizeof(name), name) ||
                !JoinPath(path, sizeof(path), folder, name)) {
                log.WriteToLog(kLogError, "GetMyUniqueFileName failed.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            log.WriteToLog(kLogTrace, "Unique FileName: (%s)", name);
            log.WriteToLog(kLogTrace, "Will now creating the definition file with path: (%s)", path);
            h->iFileHandle = SafeOpen(path, O_RDWR | O_CREAT | O_EXCL, 0600);
            if (h->iFileHandle == -1) {
                log.WriteToLog(kLogError, "File (%s) creation failed, hence returning. Error Code: (%u)", path, static_cast<unsigned>(errno));
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            CopyText(guard.createdPath, sizeof(guard.createdPath), path);
            log.WriteToLog(kLogTrace, "Def file created successfully.");
            DeleteLinkedList(&guard.list);
            if (!ReadMDDBFile(&guard.list, nullptr))
                log.WriteToLog(kLogError, "ReadMDDBFile failed. But will continue.");
            tagKXMETADATA_RECORDLIST* node = AddNewNode(&guard.list);
            if (!node) {
                log.WriteToLog(kLogError, "AddNewNode failed for meta data list node.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            tagKXMETADATA_RECORD& record = node->metadata_record;
            CopyText(record.szTempFileName, sizeof(record.szTempFileName), name);
            CopyText(record.szURL, sizeof(record.szURL), h->szURL);
            CopyText(record.szServerFileName, sizeof(record.szServerFileName), h->szServerFileName);
            record.stServerFileTime = h->stServerFileTime;
            record.dwServerFileSize = h->dwServerFileSize;
            if (!WriteMDDBFile(guard.list)) {
                log.WriteToLog(kLogError, "WriteMDDBFile failed.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            uint32_t index = 0;
            for (auto* n = guard.list; n != node; n = n->next)
                ++index;
            h->dwRecordIndex = index;
            h->metadata_record = record;
            h->dwLocalFileSize = 0;
            h->dwDwnldStatus = LOCAL_DOWNLOAD_ABSENT;
            h->byLocalDwnld = 0;
            log.WriteToLog(kLogTrace, "InetFile_handle:localdwnld: %u, dwnldstatus: %u, handle: %p iFilehand: %u",
                           h->byLocalDwnld, h->dwDwnldStatus, static_cast<void*>(h),
                           static_cast<unsigned>(h->iFileHandle));
        }
        guard.createdPath[0] = '\0';
        *file = guard.Release();
        return true;
    });
}

namespace {

// Writes network bytes behind the local part and advances the handle's state.
bool MirrorNetworkBytes(CKXLogger& log, tagINETFILE_HANDLE* h, const void* buffer, unsigned n,
                        const char* failure)
{
    if (!WriteAll(h->iFileHandle, buffer, n)) {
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
        log.WriteToLog(kLogError, "File _read error for !_eof, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
        return Fail(code, INET_ERR_FILE_OPERATION);
    }
    *got = static_cast<unsigned>(n);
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
        tagCURLFILE_CONTEXT* transfer = h->pCurlFileContext;
        *bytesRead = 0;
        log.WriteToLog(kLogTrace, "byLocalDwnld: (%u)\tdwDwnldStatus: (%u)\thHttpFile: (%u)\tFile Handle: (%u)szSrcFile: (%s)\tdwServerFileSize: (%u)\tdwLocalFileSize: (%u)\tBytes To Read: (%u)",
                       h->byLocalDwnld, h->dwDwnldStatus, transfer ? 1u : 0u,
                       static_cast<unsigned>(h->iFileHandle), h->szSrcFile, h->dwServerFileSize,
                       h->dwLocalFileSize, bytesToRead);
        const bool rangeDue = h->bResumeSupported.load() == 1 && h->bRangeRequestSent == 0 &&
                              h->bRangeRequestNeeded != 0;

        if (h->byLocalDwnld == 0) {
            log.WriteToLog(kLogTrace, "Case 1:Local Download Absent.");
            log.WriteToLog(kLogTrace, "ServerFileName: (%s)", h->szServerFileName);
            if (rangeDue) {
                log.WriteToLog(kLogTrace, "Resume supported, calling RangeRequest.");
                if (!CurlSendRangeRequest(transfer, 0, h->dwServerFileSize)) {
                    log.WriteToLog(kLogError, "RangeRequest failed.");
                    return Fail(code, INET_ERR_FILE_OPERATION);
                }
                h->bRangeRequestSent = 1;
            }
            unsigned n = 0;
            if (!CurlReadFile(transfer, buffer, bytesToRead, &n)) {
                RecordFailedRead(log, h);
                log.WriteToLog(kLogError, "CurlReadFile failed.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            if (n > 0) {
                log.WriteToLog(kLogTrace, "Bytes Read (%u)", n);
                log.WriteToLog(kLogTrace, "***********Writing at:(%ld)***********",
                               static_cast<long>(lseek(h->iFileHandle, 0, SEEK_CUR)));
                if (!MirrorNetworkBytes(log, h, buffer, n, "Def File _write error, so returning. Error Code:(%u)"))
                    return Fail(code, INET_ERR_FILE_OPERATION);
                *bytesRead = n;
                return true;
            }
            log.WriteToLog(kLogError, "Zero Bytes Read i.e.EOF.******Download Complete*****");
            h->byLocalDwnld = 1;
            if (!FinishNetworkData(log, h, "UpdateMDDBRecord failed for case 1, so returning."))
                return Fail(code, INET_ERR_FILE_OPERATION);
            return true;
        }

        if (h->byLocalDwnld == 1 && h->dwDwnldStatus == LOCAL_DOWNLOAD_INCOMPLETE) {
            log.WriteToLog(kLogTrace, "Case 2:Local Download Present & Local Download Incomplete, checking for EOF.");
            off_t position = lseek(h->iFileHandle, 0, SEEK_CUR);
            if (position < 0) {
                log.WriteToLog(kLogError, "tell failed.\tError Code:(%u)", static_cast<unsigned>(errno));
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            long remaining = static_cast<long>(h->dwLocalFileSize) - static_cast<long>(position);
            log.WriteToLog(kLogTrace, "lRemainingLocalFileToRead:(%ld), pInetFile->dwLocalFileSize:(%u), lFileOffset:(%ld)",
                           remaining, h->dwLocalFileSize, static_cast<long>(position));
            if (!_eof(h->iFileHandle) && remaining >= 1) {
                log.WriteToLog(kLogTrace, "!EOF, Request Size b4 change:(%u)", bytesToRead);
                unsigned want = static_cast<unsigned>(std::min<long>(bytesToRead, remaining));
                if (!ReadLocal(log, h, buffer, want, bytesRead, code))
                    return false;
                if (*bytesRead == 0) {
                    log.WriteToLog(kLogError, "File _read error for !_eof, so returning.\tError Code:(%u)", 0u);
                    return Fail(code, INET_ERR_FILE_OPERATION);
                }
                log.WriteToLog(kLogTrace, "Bytes Read:(%u)", *bytesRead);
                return true;
            }
            log.WriteToLog(kLogTrace, "EOF.");
            if (rangeDue) {
                log.WriteToLog(kLogTrace, "Easy handle: (%p)", static_cast<void*>(transfer->hcurlURL));
                if (!CurlSendRangeRequest(transfer, h->dwLocalFileSize, h->dwServerFileSize)) {
                    log.WriteToLog(kLogError, "Range Request failed.");
                    return Fail(code, INET_ERR_FILE_OPERATION);
                }
                h->bRangeRequestSent = 1;
            }
            unsigned n = 0;
            if (!CurlReadFile(transfer, buffer, bytesToRead, &n)) {
                RecordFailedRead(log, h);
                log.WriteToLog(kLogError, "CurlReadFile failed for EOF.");
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            log.WriteToLog(kLogTrace, "Bytes Read (%u)", n);
            if (n == 0) {
                log.WriteToLog(kLogError, "Zero Bytes Read i.e.EOF.*****Download Complete*****");
                if (!FinishNetworkData(log, h, "UpdateMDDBRecord failed for case 2, so returning."))
                    return Fail(code, INET_ERR_FILE_OPERATION);
                return true;
            }
            if (lseek(h->iFileHandle, h->dwLocalFileSize, SEEK_SET) < 0) {
                log.WriteToLog(kLogError, "_lseek failed.\tError Code:(%u)", static_cast<unsigned>(errno));
                return Fail(code, INET_ERR_FILE_OPERATION);
            }
            log.WriteToLog(kLogTrace, "Writing file at:(%u)", h->dwLocalFileSize);
            if (!MirrorNetworkBytes(log, h, buffer, n, "File _write error, so returning.\tError Code:(%u)"))
                return Fail(code, INET_ERR_FILE_OPERATION);
            *bytesRead = n;
            return true;
        }

        if (h->byLocalDwnld == 1 && h->dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE) {
            log.WriteToLog(kLogTrace, "Case 3: Local Download Present & Local Download Complete.");
            if (!_eof(h->iFileHandle) && !ReadLocal(log, h, buffer, bytesToRead, bytesRead, code))
                return false;
            log.WriteToLog(kLogTrace, "Bytes read(%u)", *bytesRead);
            return true;
        }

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
            log.WriteToLog(kLogTrace, "Entered in Case 2: Local Download Present & Local Download Complete.");
            *size = h->dwLocalFileSize;
        } else if (h->byLocalDwnld == 0 ||
                   (h->byLocalDwnld == 1 && (h->dwDwnldStatus == LOCAL_DOWNLOAD_ABSENT ||
                                             h->dwDwnldStatus == LOCAL_DOWNLOAD_INCOMPLETE))) {
            log.WriteToLog(kLogTrace, "Entered in Case 1: Local Copy Absent OR Local Copy Present & No Download. OR Partial Download.");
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

bool Cinetfetch::CloseInternetFile(void* file, unsigned* pdwError)
{
    return RunOperation("CloseInternetFile", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!file) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        auto* h = static_cast<tagINETFILE_HANDLE*>(file);
        UpdateRecord(h);
        CurlCloseFile(h->pCurlFileContext);
        if (h->iFileHandle != -1)
            close(h->iFileHandle);
        memset(h->szPassword, 0, sizeof(h->szPassword));
        delete h;
        return true;
    });
}

void Cinetfetch::CleanDownloadTemp()
{
    CKXLogger log = InetLogger("CleanDownloadTemp");
    log.WriteToLog(kLogTrace, "Enter.");
    try {
        char folder[kPathSize];
        if (!GetDowntempPath(folder, sizeof(folder))) {
            log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
            return;
        }
        tagKXMETADATA_RECORDLIST* list = nullptr;
        if (!ReadMDDBFile(&list, nullptr))
            log.WriteToLog(kLogError, "ReadMDDBFile failed.");
        for (auto* node = list; node; node = node->next) {
            char path[kPathSize];
            if (JoinPath(path, sizeof(path), folder, node->metadata_record.szTempFileName))
                SafeDeleteFile(path);
        }
        DeleteLinkedList(&list);
        log.WriteToLog(kLogTrace, "DownTempPath: (%s).", folder);
        char path[kPathSize];
        if (JoinPath(path, sizeof(path), folder, kMetadataFileName))
            SafeDeleteFile(path);
        log.WriteToLog(kLogTrace, "Exit.");
    } catch (...) {
        log.WriteToLog(kLogError, "Exception.");
    }
}

void Cinetfetch::DeleteSpecificFileFromDownloadTemp(const char* serverUrl, const char* fileName)
{
    CKXLogger log = InetLogger("DeleteSpecificFileFromDownloadTemp");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!serverUrl || !fileName) {
        log.WriteToLog(kLogError, "Invalid param.");
        return;
    }
    try {
        log.WriteToLog(kLogTrace, "Params:\nServer URL: (%s)\nFile name: (%s).", SafeUrl(serverUrl).c_str(), fileName);
        tagKXMETADATA_RECORDLIST* list = nullptr;
        tagKXMETADATA_RECORDLIST* found = SearchURLINMDDB(serverUrl, fileName, nullptr, &list);
        if (!found) {
            log.WriteToLog(kLogError, "SearchURLINMDDB failed.");
            return;
        }
        char folder[kPathSize];
        char path[kPathSize];
        if (!GetDowntempPath(folder, sizeof(folder))) {
            log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
            DeleteLinkedList(&list);
            return;
        }
        if (JoinPath(path, sizeof(path), folder, found->metadata_record.szTempFileName))
            SafeDeleteFile(path);
        found->metadata_record.byDeleted = 1;
        if (!WriteMDDBFile(list))
            log.WriteToLog(kLogError, "WriteMDDBFile failed, so returning.");
        DeleteLinkedList(&list);
        log.WriteToLog(kLogTrace, "Exit.");
    } catch (...) {
        log.WriteToLog(kLogError, "Exception.");
    }
}
