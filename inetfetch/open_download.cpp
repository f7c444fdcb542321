// Opening a server file for download, with the earlier bytes of it resumed when they are
// proved, closing it, and dropping one or all partial downloads.
#include "inetfetch/open_download.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "common/safe_io.h"
#include "inetfetch/folders.h"
#include "inetfetch/inetfetch.h"
#include "inetfetch/local_file.h"
#include "inetfetch/range_support.h"
#include "inetfetch/resume_check.h"
#include "inetfetch/url_parts.h"

using namespace inetfetch;

namespace inetfetch {

// Frees in this order: the libcurl context, then the local descriptor, then the password bytes,
// then the handle itself. A descriptor of -1 is skipped, so a handle whose open stopped before a
// local file was opened frees cleanly. A null pointer does nothing.
void FileHandleFree::operator()(tagINETFILE_HANDLE* file) const
{
    if (!file)
        return;
    if (file->pCurlFileContext)
        CurlCloseFile(file->pCurlFileContext);
    if (file->iFileHandle != -1)
        close(file->iFileHandle);
    // The password does not outlive the handle in freed memory.
    memset(file->szPassword, 0, sizeof(file->szPassword));
    delete file;
}

// Only the record copy reaches disk through UpdateRecord, so the handle's live size and status
// must be copied into it before that call if the file is to show them.
void CopyStateToRecord(tagINETFILE_HANDLE* file)
{
    file->metadata_record.dwLocalFileSize = file->dwLocalFileSize;
    file->metadata_record.dwDwnldStatus = file->dwDwnldStatus;
}

// The record is rewritten in place at the position that StoreRecord found, with check blocks taken
// from the handle's open local file. The handle's descriptor must still be open here.
bool UpdateRecord(tagINETFILE_HANDLE* file)
{
    return UpdateMDDBRecord(file->iFileHandle, &file->metadata_record,
                            static_cast<int>(file->dwRecordIndex));
}

}  // namespace inetfetch

namespace {

// Marks a handle whose record position is not known yet. StoreRecord replaces it with the node's
// index in the list.
constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

// What an open holds until it succeeds. A failed open frees the handle and then removes
// the local file that it created or truncated.
struct OpenInProgress {
    // Owns the new handle until the open succeeds and releases it. While owned, any early return
    // frees it through FileHandleFree.
    FileHandleOwner handle;
    // Holds the list that the search or AddRecord built. StoreRecord writes this same list back,
    // and it is freed with the open either way.
    RecordList list;
    // Holds the path of a local file that this open created or truncated. It stays empty for a
    // file opened for resume, so a failed resume keeps that file's earlier bytes.
    char createdPath[kPathSize] = "";

    // The handle is reset first, so its descriptor is closed before the file it refers to is
    // removed.
    ~OpenInProgress()
    {
        handle.reset();
        if (createdPath[0])
            SafeDeleteFile(createdPath);
    }
};

// fileUrl is the file URL's log form.
void LogOpenArguments(CKXLogger& log, const tagINETCONNECTION_CONTEXT* conn, const char* fileUrl,
                      bool isHttps, const char* user, bool checkResume)
{
    log.WriteToLog(kLogTrace, "File URL: (%s), Https: (%u), User: (%s), Check resume: (%u)",
                   fileUrl, isHttps, SafeUser(user).c_str(), checkResume);
    // Both URLs pass through SafeUrl, and only the password flag, not the proxy credentials, is
    // written.
    log.WriteToLog(kLogTrace,
                   "Connection Context:\nHostname: (%s)\nComplete URL: (%s)\nUser agent: "
                   "(%s)\nConnect Option: (%u)\nProxy Server: (%s)\nHas password: (%u)\nConnect "
                   "timeout: (%u)\nSend timeout: (%u)\nReceive timeout: (%u)",
                   conn->szHostName, SafeUrl(conn->szCompleteURL).c_str(),
                   conn->szUserAgent, static_cast<unsigned>(conn->ConnectOption),
                   SafeUrl(conn->szProxyServer).c_str(), conn->bHasPassword,
                   static_cast<unsigned>(conn->lConnectTimeout),
                   static_cast<unsigned>(conn->lSendTimeout),
                   static_cast<unsigned>(conn->lReceiveTimeout));
}

// The handle's names: the credentials; the file's own name (libcurl's reading of the URL),
// split into its file name and server path; and the file URL's log form, which only log
// lines show, with its directory, which the record holds (RecordDirectory). Nothing logged
// or stored is cut from the name: libcurl takes out only the user-info it sees, and may
// leave the rest of a password in it.
bool NameHandle(CKXLogger& log, tagINETFILE_HANDLE* h, const char* fileUrl, const char* user,
                const char* password, unsigned& code)
{
    // Holds the log form of the URL: its text, directory, file name and server part, which later
    // steps use.
    const LoggedUrl logged(fileUrl);
    // If any of the three copies is refused, the open fails with INET_ERR_INVALID_PARAM before
    // libcurl sees the URL.
    if (!CopyText(h->szSrcFile, sizeof(h->szSrcFile), logged.text.c_str()) ||
        !CopyText(h->szUserName, sizeof(h->szUserName), user) ||
        !CopyText(h->szPassword, sizeof(h->szPassword), password)) {
        log.WriteToLog(kLogError, "Invalid param.");
        return Fail(code, INET_ERR_INVALID_PARAM);
    }
    const std::string named = NamedUrl(fileUrl);
    // SplitFileName fills szURL from the named form. The second copy then overwrites it with the
    // log form's directory, so the search and the record both key on that form.
    if (!SplitFileName(named.c_str(), logged, h->szURL, sizeof(h->szURL), h->szServerFileName,
                       sizeof(h->szServerFileName), h->szInetFileName,
                       sizeof(h->szInetFileName)) ||
        !CopyText(h->szURL, sizeof(h->szURL), logged.directory.c_str())) {
        log.WriteToLog(kLogError, "GetPathsFromInternetFilePath failed");
        return Fail(code, INET_ERR_FILE_OPERATION);
    }
    // Only the log forms are written to the log, never the named URL.
    log.WriteToLog(kLogTrace, "URL: (%s)", logged.directory.c_str());
    log.WriteToLog(kLogTrace, "ServerFileName: (%s)", logged.fileName.c_str());
    log.WriteToLog(kLogTrace, "InetFile: (%s)", logged.onServer.c_str());
    return true;
}

// The server's side: an easy handle with the connection's options, range support, the
// file time (only a missing host or a time-out fail the open) and the size.
bool AskServer(CKXLogger& log, tagINETFILE_HANDLE* h, bool checkResume)
{
    const tagINETCONNECTION_CONTEXT* conn = h->pConnection;
    h->pCurlFileContext =
        CurlOpenFile(conn->szCompleteURL, conn->szUserAgent, conn->ConnectOption,
                     conn->szProxyServer, conn->bHasPassword != 0, conn->szProxyCredentials,
                     conn->bUseTimeout != 0, conn->lConnectTimeout, conn->lSendTimeout,
                     conn->lReceiveTimeout);
    // The caller turns this false into INET_ERR_FILE_OPERATION.
    if (!h->pCurlFileContext) {
        log.WriteToLog(kLogError, "curl_easy_setopt failed for URL.");
        return false;
    }
    CURL* curl = h->pCurlFileContext->hcurlURL;
    // Cleared first, so when checkResume is false resume stays off without probing the server.
    h->bResumeSupported = 0;
    if (checkResume && !IsServerSupportingRandomAccess(curl, &h->bResumeSupported)) {
        // The probe may have written the flag before it failed, so the flag is cleared again.
        h->bResumeSupported = 0;
        log.WriteToLog(kLogError,
                       "Server doesn't support random access. Hence resume cannot be supported.");
    }
    log.WriteToLog(kLogTrace, "Resume Support:(%u).",
                   static_cast<unsigned>(h->bResumeSupported.load()));
    CURLcode timeCode = CURLE_OK;
    // Failures other than these two let the open go on with bFileTimeAvailable 0. The record then
    // takes whatever stServerFileTime holds.
    if (CurlGetFileTime(curl, &h->stServerFileTime, &timeCode)) {
        h->bFileTimeAvailable = 1;
    } else if (timeCode == CURLE_COULDNT_RESOLVE_HOST || timeCode == CURLE_OPERATION_TIMEDOUT) {
        log.WriteToLog(kLogError, "CurlGetFileTime failed with disallowed error. Hence returning.");
        return false;
    } else {
        h->bFileTimeAvailable = 0;
        log.WriteToLog(kLogError,
                       "CurlGetFileTime failed with allowed errors. So we can still continue.");
    }
    // Unlike the file time, the size is required: without it the open fails.
    if (!CurlGetFileSize(curl, &h->dwServerFileSize)) {
        log.WriteToLog(kLogError, "CurlGetFileSize failed.");
        return false;
    }
    // The context keeps the announced size beside the handle's copy.
    h->pCurlFileContext->AnnouncedSize = h->dwServerFileSize;
    return true;
}

// The local file of a download that resumes: opened as it is, cut to the recorded size.
bool OpenForResume(CKXLogger& log, tagINETFILE_HANDLE* h, const char* path, uint32_t recorded)
{
    log.WriteToLog(kLogTrace, "Opening def file without _O_TRUNC mode.");
    log.WriteToLog(kLogTrace, "*********WILL START THE RESUME*********.");
    // Opens only an existing file, without creating or truncating it. The descriptor goes into the
    // handle, so a later failure closes it through FileHandleFree.
    h->iFileHandle = kxio::OpenNoFollow(path, O_RDWR).Release();
    if (h->iFileHandle == -1) {
        log.WriteToLog(kLogError, "File open error in normal mode, so returning.\tError Code:(%u)",
                       static_cast<unsigned>(errno));
        return false;
    }
    long length = _filelength(h->iFileHandle);
    if (length < 0) {
        log.WriteToLog(kLogError, "_filelength failed, so returning.\tError Code:(%u)",
                       static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Local File Size(%ld) Structure File Size(%u)", length, recorded);
    // The file is only ever cut down to the recorded size. For example, 5000 bytes on disk against
    // 4096 recorded becomes 4096 bytes, while 3000 bytes on disk against 4096 recorded is left at
    // 3000.
    if (length > static_cast<long>(recorded)) {
        log.WriteToLog(kLogTrace, "File Size is more chsize to truncate");
        if (ftruncate(h->iFileHandle, recorded) != 0) {
            log.WriteToLog(kLogError, "Change fie size failed, so returning.\tError Code:(%u)",
                           static_cast<unsigned>(errno));
            return false;
        }
    }
    return true;
}

// A recorded download that cannot resume starts again in its local file, emptied.
bool OpenForRestart(CKXLogger& log, OpenInProgress& open, const char* path)
{
    log.WriteToLog(kLogTrace, "Opening def file with _O_TRUNC mode.");
    // Creates the file if it is missing and empties it if it is present, with owner-only access.
    open.handle->iFileHandle = kxio::OpenWithMode(path, O_RDWR | O_CREAT | O_TRUNC, 0600).Release();
    if (open.handle->iFileHandle == -1) {
        log.WriteToLog(kLogError,
                       "File open error in _O_TRUNC mode, so returning.\tError Code:(%u)",
                       static_cast<unsigned>(errno));
        return false;
    }
    // The path is set only after the open succeeds, so a later failure removes the emptied file.
    CopyText(open.createdPath, sizeof(open.createdPath), path);
    return true;
}

// The status that a recorded download continues with: its own when resume is supported
// and its bytes are proved, else absent (start again from byte 0). False when the proof
// could not be made.
bool ResumeStatus(CKXLogger& log, tagINETFILE_HANDLE* h, const tagKXMETADATA_RECORDLIST* found,
                  uint32_t* status)
{
    *status =
        h->bResumeSupported.load() ? found->metadata_record.dwDwnldStatus : LOCAL_DOWNLOAD_ABSENT;
    // When resume is off or nothing was downloaded, no check is made and the download starts again
    // from byte 0.
    if (*status == LOCAL_DOWNLOAD_ABSENT)
        return true;
    log.WriteToLog(kLogTrace,
                   "Calling CheckDefFileConsistency only when local download is present.");
    unsigned checkCode = 0;
    // There are three outcomes. A passed check keeps the recorded status. FILE_CONSISTENCY_FAILURE
    // restarts the download. Any other code fails the whole open.
    if (CheckDefFileConsistency(h, h->dwServerFileSize, found, &checkCode))
        return true;
    if (checkCode != FILE_CONSISTENCY_FAILURE) {
        log.WriteToLog(kLogError, "CheckDefFileConsistency failed.");
        return false;
    }
    log.WriteToLog(
        kLogError,
        "Truncate the file as CheckDefFileConsistency returned FILE_CONSISTENCY_FAILURE.");
    *status = LOCAL_DOWNLOAD_ABSENT;
    return true;
}

// An earlier download of the file has a record: its local file resumes or starts again,
// and the record takes the server file's current time and size.
tagKXMETADATA_RECORDLIST* ReuseRecord(CKXLogger& log, OpenInProgress& open,
                                      tagKXMETADATA_RECORDLIST* found)
{
    tagINETFILE_HANDLE* h = open.handle.get();
    tagKXMETADATA_RECORD& record = found->metadata_record;
    uint32_t status = LOCAL_DOWNLOAD_ABSENT;
    // Must come before the local file is opened, because the result chooses between the resume
    // open and the truncating open.
    if (!ResumeStatus(log, h, found, &status))
        return nullptr;
    char folder[kPathSize];
    char path[kPathSize];
    // The temp file name kept in the record is reused, so a restart overwrites the same local
    // file.
    if (!GetDowntempPath(folder, sizeof(folder)) ||
        !kxio::JoinPath(path, sizeof(path), folder, record.szTempFileName)) {
        log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
        return nullptr;
    }
    log.WriteToLog(kLogTrace, "Def File Path:(%s)", path);
    const bool resume = status != LOCAL_DOWNLOAD_ABSENT;
    if (resume ? !OpenForResume(log, h, path, record.dwLocalFileSize)
               : !OpenForRestart(log, open, path))
        return nullptr;
    // The handle starts from the recorded size only when resuming. For example, a resume of a
    // record holding 4096 bytes continues at 4096, and a restart continues at 0.
    h->byLocalDwnld = resume ? 1 : 0;
    h->dwDwnldStatus = status;
    h->dwLocalFileSize = resume ? record.dwLocalFileSize : 0;
    // A restart clears the size and both check blocks with their lengths, so a later resume check
    // never compares the emptied file with the old blocks.
    if (!resume) {
        record.dwLocalFileSize = 0;
        record.dwCRC32_1 = record.dwCRC32_2 = 0;
        record.dwStartCRC_Length1 = record.dwEndCRC_Length2 = 0;
    }
    // The record takes the server file's current time and size and is marked not deleted, so a
    // record marked by DeleteSpecificFileFromDownloadTemp is used again. szServerFileName and
    // szTempFileName keep their recorded values.
    record.dwDwnldStatus = status;
    CopyText(record.szURL, sizeof(record.szURL), h->szURL);
    record.stServerFileTime = h->stServerFileTime;
    record.dwServerFileSize = h->dwServerFileSize;
    record.byDeleted = 0;
    return found;
}

// No record of the file: a new local file under a unique name, and a new record for it
// behind those that the metadata file holds now.
tagKXMETADATA_RECORDLIST* AddRecord(CKXLogger& log, OpenInProgress& open)
{
    tagINETFILE_HANDLE* h = open.handle.get();
    log.WriteToLog(kLogTrace, "Creating new def file.");
    char folder[kPathSize];
    if (!GetDowntempPath(folder, sizeof(folder))) {
        log.WriteToLog(kLogError, "GetDowntempPath failed.");
        return nullptr;
    }
    char name[kPathSize];
    char path[kPathSize];
    // Both a unique-name failure and a path too long for the buffer are logged as the same error.
    if (!GetMyUniqueFileName("dntmp", ".dat", sizeof(name), name) ||
        !kxio::JoinPath(path, sizeof(path), folder, name)) {
        log.WriteToLog(kLogError, "GetMyUniqueFileName failed.");
        return nullptr;
    }
    log.WriteToLog(kLogTrace, "Unique FileName: (%s)", name);
    log.WriteToLog(kLogTrace, "Will now creating the definition file with path: (%s)", path);
    // O_EXCL fails the open instead of taking over a file that already has this name.
    h->iFileHandle = kxio::OpenWithMode(path, O_RDWR | O_CREAT | O_EXCL, 0600).Release();
    if (h->iFileHandle == -1) {
        log.WriteToLog(kLogError, "File (%s) creation failed, hence returning. Error Code: (%u)",
                       path, static_cast<unsigned>(errno));
        return nullptr;
    }
    CopyText(open.createdPath, sizeof(open.createdPath), path);
    log.WriteToLog(kLogTrace, "Def file created successfully.");
    // A search that finds no record leaves no list (and wipes the folder when the file is
    // damaged): the records are read again so that the new one goes behind those kept.
    open.list.Clear();
    // A failed read is not fatal. The new node is added to whatever list the read left, and
    // StoreRecord writes that list as the whole file.
    if (!ReadMDDBFile(open.list.Out(), nullptr))
        log.WriteToLog(kLogError, "ReadMDDBFile failed. But will continue.");
    tagKXMETADATA_RECORDLIST* node = AddNewNode(open.list.Out());
    if (!node) {
        log.WriteToLog(kLogError, "AddNewNode failed for meta data list node.");
        return nullptr;
    }
    tagKXMETADATA_RECORD& record = node->metadata_record;
    CopyText(record.szTempFileName, sizeof(record.szTempFileName), name);
    CopyText(record.szURL, sizeof(record.szURL), h->szURL);
    CopyText(record.szServerFileName, sizeof(record.szServerFileName), h->szServerFileName);
    record.stServerFileTime = h->stServerFileTime;
    record.dwServerFileSize = h->dwServerFileSize;
    h->dwLocalFileSize = 0;
    h->dwDwnldStatus = LOCAL_DOWNLOAD_ABSENT;
    h->byLocalDwnld = 0;
    // The handle's status, size and local-download flag start at none. Only the name, URL, time
    // and size fields of the record are set here.
    return node;
}

// Both ways end here: the list goes to disk, and the handle keeps a copy of its record and
// the record's place in the file.
bool StoreRecord(CKXLogger& log, OpenInProgress& open, const tagKXMETADATA_RECORDLIST* node)
{
    // Rewrites the whole metadata file from the list. On failure, the open is dropped and any file
    // it created is removed.
    if (!WriteMDDBFile(open.list.Head())) {
        log.WriteToLog(kLogError, "WriteMDDBFile failed.");
        return false;
    }
    // Counts the node's position from the head; for example, the third node gets index 2. The node
    // must be in this list, and both ReuseRecord and AddRecord return a node of open.list.
    uint32_t index = 0;
    for (const auto* n = open.list.Head(); n != node; n = n->next)
        ++index;
    open.handle->dwRecordIndex = index;
    // The handle keeps its own copy, because the list is freed when the open ends.
    open.handle->metadata_record = node->metadata_record;
    return true;
}

}  // namespace

bool Cinetfetch::OpenInternetFile(void* connection, const char* fileUrl, bool isHttps,
                                  const char* user, const char* password, bool checkResume,
                                  void** file, unsigned* pdwError)
{
    return RunOperation("OpenInternetFile", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        // A null or empty URL, a null connection or a null out-pointer fails before anything is
        // allocated.
        if (!connection || !fileUrl || fileUrl[0] == '\0' || !file) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        // A password without a user is accepted; a user without a password is not.
        if (user && !password) {
            log.WriteToLog(kLogError, "Username non NULL but password NULL.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        auto* conn = static_cast<tagINETCONNECTION_CONTEXT*>(connection);
        LogOpenArguments(log, conn, SafeUrl(fileUrl).c_str(), isHttps, user, checkResume);

        OpenInProgress open;
        // Value-initialised, so every field starts at zero.
        open.handle.reset(new (std::nothrow) tagINETFILE_HANDLE());
        tagINETFILE_HANDLE* h = open.handle.get();
        if (!h) {
            log.WriteToLog(kLogError, "INETFILE_HANDLE context alloc failed.");
            return Fail(code, INET_ERR_NO_MEMORY);
        }
        // Must be set before the first early return, because a zeroed descriptor of 0 would
        // otherwise be closed by FileHandleFree.
        h->iFileHandle = -1;
        h->dwRecordIndex = kNoRecord;
        h->pConnection = conn;
        h->bIsHttps = isHttps ? 1 : 0;
        // NameHandle sets its own error code, while a failure in AskServer is reported as a file
        // operation error.
        if (!NameHandle(log, h, fileUrl, user, password, code))
            return false;
        if (!AskServer(log, h, checkResume))
            return Fail(code, INET_ERR_FILE_OPERATION);

        // The search key is the log-form directory that NameHandle left in szURL, with the server
        // file name. A miss is logged but leads on to AddRecord.
        tagKXMETADATA_RECORDLIST* found =
            SearchURLINMDDB(h->szURL, h->szServerFileName, nullptr, open.list.Out());
        if (!found)
            log.WriteToLog(kLogError, "SearchURLINMDDB failed.");
        log.WriteToLog(kLogTrace,
                       "ServerFileDate(%u/%u/%u)\tFileSize(%u)\tFile handle: (%p)\tpTemp(%p)\t"
                       "RecordFound(%u)",
                       h->stServerFileTime.wDay, h->stServerFileTime.wMonth,
                       h->stServerFileTime.wYear, h->dwServerFileSize, static_cast<void*>(h),
                       static_cast<void*>(found), found ? 1u : 0u);
        tagKXMETADATA_RECORDLIST* node =
            found ? ReuseRecord(log, open, found) : AddRecord(log, open);
        if (!node || !StoreRecord(log, open, node))
            return Fail(code, INET_ERR_FILE_OPERATION);
        if (!found)
            log.WriteToLog(
                kLogTrace,
                "InetFile_handle:localdwnld: %u, dwnldstatus: %u, handle: %p iFilehand: %u",
                h->byLocalDwnld, h->dwDwnldStatus, static_cast<void*>(h),
                static_cast<unsigned>(h->iFileHandle));
        // Clearing the path and releasing the handle leave the destructor nothing to free or
        // delete, because the caller now owns both.
        open.createdPath[0] = '\0';
        *file = open.handle.release();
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
        // The owner frees the handle when the lambda returns, after the record update.
        FileHandleOwner h(static_cast<tagINETFILE_HANDLE*>(file));
        // Writes the handle's record copy as it stands, and its result is ignored, so the close
        // always reports success once the pointer is non-null.
        UpdateRecord(h.get());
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
        {
            // The list lives only in this block, so it is freed before the metadata file is
            // removed.
            RecordList list;
            // A failed read still deletes the temp files of whatever records the read left in the
            // list.
            if (!ReadMDDBFile(list.Out(), nullptr))
                log.WriteToLog(kLogError, "ReadMDDBFile failed.");
            // Every listed temp file is deleted, including those of records marked deleted.
            for (auto* node = list.Head(); node; node = node->next) {
                char path[kPathSize];
                if (kxio::JoinPath(path, sizeof(path), folder,
                                   node->metadata_record.szTempFileName))
                    SafeDeleteFile(path);
            }
        }
        log.WriteToLog(kLogTrace, "DownTempPath: (%s).", folder);
        char path[kPathSize];
        // The metadata file is removed last, after the files it names.
        if (kxio::JoinPath(path, sizeof(path), folder, kMetadataFileName))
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
        log.WriteToLog(kLogTrace, "Params:\nServer URL: (%s)\nFile name: (%s).",
                       SafeUrl(serverUrl).c_str(), SafeName(fileName));
        RecordList list;
        // The search fills list, so the rewrite below keeps every other record.
        tagKXMETADATA_RECORDLIST* found = SearchURLINMDDB(serverUrl, fileName, nullptr, list.Out());
        if (!found) {
            log.WriteToLog(kLogError, "SearchURLINMDDB failed.");
            return;
        }
        char folder[kPathSize];
        char path[kPathSize];
        if (!GetDowntempPath(folder, sizeof(folder))) {
            log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
            return;
        }
        if (kxio::JoinPath(path, sizeof(path), folder, found->metadata_record.szTempFileName))
            SafeDeleteFile(path);
        // The record is marked deleted rather than unlinked from the list, so it stays in the
        // file, and a later open of the same URL and name can reuse it through ReuseRecord.
        found->metadata_record.byDeleted = 1;
        if (!WriteMDDBFile(list.Head()))
            log.WriteToLog(kLogError, "WriteMDDBFile failed, so returning.");
        log.WriteToLog(kLogTrace, "Exit.");
    } catch (...) {
        log.WriteToLog(kLogError, "Exception.");
    }
}
