// Download orchestration: URL fall-back, one download attempt through INetFetch with
// an early check of the first bytes, and the copy that replaces a download when the
// engine updates from a local folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "engine/engine_paths.h"
#include "engine/file_copy.h"
#include "engine/format_io.h"
#include "common/kx_logger.h"
#include "common/safe_io.h"
#include "engine/updtengine.h"

namespace {

constexpr uint32_t kReadBufferSize = 16384;
constexpr uint32_t kHeaderBytes = sizeof(tagDEF_HEADER);
constexpr uint32_t kSizeNotAnnounced = 0xFFFFFFFF;

// Opens the local file of a download: an existing file is truncated and made
// writable by its owner only, a missing one is created 0644. A symbolic link at
// the name is never followed (the open fails).
kxio::UniqueFd OpenLocalFile(const std::string& path)
{
    kxio::UniqueFd fd = kxio::OpenNoFollow(path.c_str(), O_RDWR | O_TRUNC);
    if (fd.Valid()) {
        fchmod(fd.Get(), 0600);
        return fd;
    }
    if (errno != ENOENT)
        return fd;
    return kxio::OpenNoFollow(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
}

}  // namespace

bool CKXUpdtengine::DownloadFileFromAvailableURLs(uint32_t fileType, bool isDefFile,
                                                  CDefFileEx* def,
                                                  const std::string& fileToDownload,
                                                  const std::string& downloadToFile,
                                                  const std::string& fileName, bool resume,
                                                  uint32_t* code)
{
    CKXLogger log("DownloadFileFromAvailableURLs", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!code) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    if (isDefFile && !def) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, code);
        return false;
    }
    if (m_lstUrls.empty() || m_itCurrentUrl == m_lstUrls.end()) {
        log.WriteToLog(KXLOG_ERROR, "Error: URL list is empty");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, code);
        return false;
    }

    bool result = false;
    while (m_itCurrentUrl != m_lstUrls.end()) {
        result = DownloadFile(fileType, isDefFile, def, *m_itCurrentUrl, fileToDownload,
                              downloadToFile, fileName, resume, code);
        if (result)
            break;
        log.WriteToLog(KXLOG_ERROR, "Error: DownloadFile failed, Error(%u)", *code);
        ++m_itCurrentUrl;
    }
    // After the last URL has failed, the next file starts again at the first.
    if (m_itCurrentUrl == m_lstUrls.end())
        m_itCurrentUrl = m_lstUrls.begin();

    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return result;
}

bool CKXUpdtengine::DownloadFile(uint32_t fileType, bool isDefFile, CDefFileEx* def,
                                 const std::string& url, const std::string& fileToDownload,
                                 const std::string& downloadToFile, const std::string& fileName,
                                 bool resume, uint32_t* code)
{
    CKXLogger log("DownloadFile", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (url.empty() || fileToDownload.empty() || downloadToFile.empty() || fileName.empty() ||
        !code || !m_pINetFetch) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    if (isDefFile && !def) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, code);
        return false;
    }
    if (StopCalled(log, code))
        return false;

    log.WriteToLog(KXLOG_INFO, "FileType:                  (%u)", fileType);
    log.WriteToLog(KXLOG_INFO, "IsDefFileDownload:         (%d)", isDefFile ? 1 : 0);
    log.WriteToLog(KXLOG_INFO, "DownloadFromURL:           (%s)", UrlForLog(url).c_str());
    log.WriteToLog(KXLOG_INFO, "FileToDownload:            (%s)", fileToDownload.c_str());
    log.WriteToLog(KXLOG_INFO, "ResumeDownloadForThisFile: (%u)", resume ? 1u : 0u);
    log.WriteToLog(KXLOG_INFO, "DownloadToFile:            (%s)", downloadToFile.c_str());
    log.WriteToLog(KXLOG_INFO, "FileName:                  (%s)", fileName.c_str());

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReadBufferSize]);
    if (!buffer) {
        log.WriteToLog(KXLOG_ERROR, "Error: malloc failed, Insufficient memory");
        SetUpdateErrorCode(UPDATE_ERR_NO_MEMORY, code);
        return false;
    }

    std::string fullUrl;
    try {
        fullUrl = JoinPath(url, fileToDownload);
    } catch (const std::exception& e) {
        SetLastException(e);
        log.WriteToLog(KXLOG_ERROR, "Error: Exception %s)", m_strLastException.c_str());
        SetUpdateErrorCode(UPDATE_ERR_EXCEPTION, code);
        return false;
    }
    const std::string urlText = UrlForLog(fullUrl);
    log.WriteToLog(KXLOG_INFO, "FullUrlWithFileName:       (%s)", urlText.c_str());
    if (m_pfnUpdateProgressCallback)
        m_pfnUpdateProgressCallback(UPDATE_PROGRESS_CONTEXT_ID_DOWNLOADING, fullUrl,
                                    m_pUpdateProgressContext);

    INetFetch* fetch = m_pINetFetch;
    unsigned inetCode = 0;
    void* connection = nullptr;
    void* download = nullptr;
    kxio::UniqueFd local;
    bool localOpened = false;

    // Whether a failure drops the download library's temporary copy of the file.
    enum class Drop { Never, UnlessResume, Always };
    // Clean-up of a failed attempt, in its fixed order: the local file closed and
    // removed, the download closed before its connection, the buffer freed, the
    // temporary copy dropped (after the close, which rewrites its record), the code.
    auto fail = [&](uint32_t failCode, Drop drop) {
        local.Reset();
        if (localOpened)
            unlink(downloadToFile.c_str());
        if (download)
            fetch->CloseInternetFile(download, &inetCode);
        if (connection)
            fetch->CloseInternetConnection(connection, &inetCode);
        buffer.reset();
        if (drop == Drop::Always || (drop == Drop::UnlessResume && !resume))
            fetch->DeleteSpecificFileFromDownloadTemp(fullUrl.c_str(), fileName.c_str());
        SetUpdateErrorCode(failCode, code);
        return false;
    };

    log.WriteToLog(KXLOG_INFO, "InetFetch::OpenInternetConnection");
    const bool proxy = m_bUseHttpProxy;
    if (!fetch->OpenInternetConnection(
            fullUrl.c_str(), m_bUsePreconfigConnection, proxy,
            proxy ? m_strProxyServerAddr.c_str() : nullptr, proxy ? m_ushProxyPort : 0,
            proxy ? m_strProxyUsername.c_str() : nullptr,
            proxy ? m_strProxyPassword.c_str() : nullptr, m_bUseTimeout,
            m_bUseTimeout ? m_dwConnectionTimeout : 0, m_bUseTimeout ? m_dwSendTimeout : 0,
            m_bUseTimeout ? m_dwRecvTimeout : 0, &connection, &inetCode) ||
        !connection) {
        log.WriteToLog(KXLOG_ERROR,
                       "Error: InetFetch::OpenInternetConnection failed, Error(%u), InetError(%ld)",
                       inetCode, fetch->InternetGetLastError());
        connection = nullptr;
        return fail(UPDATE_ERR_OPEN_CONNECTION, Drop::Never);
    }
    if (m_bStopUpdateOperations) {
        log.WriteToLog(KXLOG_INFO, "StopUpdateOperations called, File(%s)", urlText.c_str());
        return fail(UPDATE_ERR_STOPPED, Drop::Never);
    }

    log.WriteToLog(KXLOG_INFO, "InetFetch::OpenInternetFile");
    if (!fetch->OpenInternetFile(connection, fullUrl.c_str(), IsHttpsProtocol(fullUrl), nullptr,
                                 nullptr, resume, &download, &inetCode) ||
        !download) {
        log.WriteToLog(KXLOG_ERROR,
                       "Error: InetFetch::OpenInternetFile failed, URL(%s), Error(%u), "
                       "InetError(%ld)",
                       urlText.c_str(), inetCode, fetch->InternetGetLastError());
        download = nullptr;
        return fail(UPDATE_ERR_OPEN_REMOTE_FILE, Drop::Never);
    }
    if (m_bStopUpdateOperations) {
        log.WriteToLog(KXLOG_INFO, "StopUpdateOperations called, File(%s)", urlText.c_str());
        return fail(UPDATE_ERR_STOPPED, Drop::UnlessResume);
    }

    log.WriteToLog(KXLOG_INFO, "InetFetch::GetFileSize");
    unsigned size = 0;
    bool sizeAnnounced = true;
    if (!fetch->GetFileSize(download, &size, &inetCode) || size == 0) {
        log.WriteToLog(KXLOG_INFO,
                       "HTTP/s File size is not available, error(%u), InetError(%ld), File(%s)",
                       inetCode, fetch->InternetGetLastError(), urlText.c_str());
        log.WriteToLog(KXLOG_INFO, "Continue with download...");
        size = kSizeNotAnnounced;
        sizeAnnounced = false;
    }
    log.WriteToLog(KXLOG_INFO, "FileSizeAvailable(%u), FileSize(%u)", sizeAnnounced ? 1u : 0u,
                   size);
    if (m_bStopUpdateOperations) {
        log.WriteToLog(KXLOG_INFO, "StopUpdateOperations called, File(%s)", urlText.c_str());
        return fail(UPDATE_ERR_STOPPED, Drop::UnlessResume);
    }

    local = OpenLocalFile(downloadToFile);
    if (!local.Valid()) {
        log.WriteToLog(KXLOG_ERROR, "Error: open failed, error(%u), File(%s)",
                       static_cast<unsigned>(errno), downloadToFile.c_str());
        return fail(UPDATE_ERR_LOCAL_FILE_OPEN, Drop::UnlessResume);
    }
    localOpened = true;

    try {
        uint8_t header[kHeaderBytes] = {};
        uint32_t headerHeld = 0;
        bool headerDone = false;
        uint64_t total = 0;
        log.WriteToLog(KXLOG_INFO, "Start: Loop for InetFetch::ReadInternetFile");
        do {
            if (m_bStopUpdateOperations) {
                log.WriteToLog(KXLOG_ENTRY_EXIT, "StopUpdateOperations called, File(%s)",
                               urlText.c_str());
                return fail(UPDATE_ERR_STOPPED, Drop::UnlessResume);
            }
            inetCode = 0;
            unsigned count = 0;
            memset(buffer.get(), 0, kReadBufferSize);
            if (!fetch->ReadInternetFile(download, buffer.get(), kReadBufferSize, &count,
                                         &inetCode)) {
                log.WriteToLog(KXLOG_ERROR,
                               "Error: InetFetch::ReadInternetFile failed, error(%u), "
                               "InetError(%ld), File(%s)",
                               inetCode, fetch->InternetGetLastError(), urlText.c_str());
                return fail(UPDATE_ERR_READ_REMOTE_FILE, Drop::UnlessResume);
            }
            if (count == 0) {
                log.WriteToLog(KXLOG_INFO, "No more data to read, File(%s)",
                               downloadToFile.c_str());
                break;
            }
            // The library never hands back more than asked; a larger count is not trusted.
            count = std::min(count, kReadBufferSize);
            if (!kxio::WriteAll(local.Get(), buffer.get(), count)) {
                log.WriteToLog(KXLOG_ERROR, "Error: write failed, error(%d), File(%s)", errno,
                               downloadToFile.c_str());
                return fail(UPDATE_ERR_LOCAL_FILE_WRITE, Drop::UnlessResume);
            }
            total += count;
            if (headerHeld < kHeaderBytes) {
                uint32_t take = std::min(kHeaderBytes - headerHeld, count);
                memcpy(header + headerHeld, buffer.get(), take);
                headerHeld += take;
            }
            if (!headerDone && !PerformHeaderCheck(fileType, isDefFile, def, header, headerHeld,
                                                   &headerDone, code)) {
                log.WriteToLog(KXLOG_ERROR, "Error: PerformHeaderCheck failed, error(%u), File(%s)",
                               *code, downloadToFile.c_str());
                return fail(*code, Drop::Always);
            }
        } while (total < size);

        if (sizeAnnounced && total != size) {
            log.WriteToLog(KXLOG_ERROR,
                           "Error: Unexpected downloaded file size, FileSize(%u), "
                           "TotalBytesDownloaded(%llu), URL(%s)",
                           size, static_cast<unsigned long long>(total), urlText.c_str());
            return fail(UPDATE_ERR_DOWNLOAD_SIZE_MISMATCH, Drop::Always);
        }

        local.Reset();
        log.WriteToLog(KXLOG_INFO, "End: Loop for InetFetch::ReadInternetFile");
        log.WriteToLog(KXLOG_INFO, "File download completed");
        log.WriteToLog(KXLOG_INFO, "URL:        (%s)", urlText.c_str());
        log.WriteToLog(KXLOG_INFO, "Local File: (%s)", downloadToFile.c_str());
        log.WriteToLog(KXLOG_INFO, "File Size:  (%llu)", static_cast<unsigned long long>(total));
    } catch (const std::exception& e) {
        SetLastException(e);
        log.WriteToLog(KXLOG_ERROR, "Error: Exception(%s)", m_strLastException.c_str());
        return fail(UPDATE_ERR_EXCEPTION, Drop::Never);
    }

    fetch->CloseInternetFile(download, &inetCode);
    download = nullptr;
    fetch->CloseInternetConnection(connection, &inetCode);
    connection = nullptr;
    buffer.reset();

    if (isDefFile && !def->GetHeader(def->m_szLocalFilePath)) {
        log.WriteToLog(KXLOG_ERROR, "Error: DefFile::GetHeader failed, URL:(%s), Def File:(%s)",
                       urlText.c_str(), def->m_szLocalFilePath);
        return fail(UPDATE_ERR_INVALID_DEF_HEADER, Drop::Always);
    }
    if (!resume)
        fetch->DeleteSpecificFileFromDownloadTemp(fullUrl.c_str(), fileName.c_str());
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::PerformHeaderCheck(uint32_t fileType, bool isDefFile, CDefFileEx* def,
                                       const uint8_t* header, uint32_t headerBytes,
                                       bool* headerDone, uint32_t* code)
{
    CKXLogger log("PerformHeaderCheck", KXLOG_ALL);
    if (!headerDone || !code) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    if (isDefFile && !def) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, code);
        return false;
    }
    if (!header)
        return true;

    switch (fileType) {
    case 8:
        if (headerBytes > 4) {
            *headerDone = true;
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid master bin file");
            SetUpdateErrorCode(UPDATE_ERR_INVALID_MASTER_INDEX, code);
            return false;
        }
        return true;
    case 1:
        if (headerBytes > 4) {
            *headerDone = true;
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid index bin file");
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_BIN, code);
            return false;
        }
        return true;
    case 2:
    case 3:
    case 4: {
        if (headerBytes < 4)
            return true;
        *headerDone = true;
        static const uint32_t kSignatures[] = {0xDBDF, 0xDCDF, 0xDDDF};
        if (kxfmt::LoadLe32(header) != kSignatures[fileType - 2]) {
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid index dat signature");
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_DAT, code);
            return false;
        }
        log.WriteToLog(KXLOG_INFO, "Valid Index dat header");
        return true;
    }
    case 5:
    case 6: {
        if (headerBytes < kHeaderBytes || !isDefFile)
            return true;
        tagDEF_HEADER defHeader;
        memcpy(&defHeader, header, kHeaderBytes);
        *headerDone = true;
        if (!IsDefApplicable(fileType, def, defHeader, code)) {
            log.WriteToLog(KXLOG_ERROR, "Error: IsDefApplicable failed, Error(%u)", *code);
            return false;
        }
        log.WriteToLog(KXLOG_INFO, "IsDefApplicable success");
        return true;
    }
    default:
        return true;
    }
}

bool CKXUpdtengine::FetchFromUpdateFolder(CKXLogger& log, const std::string& source,
                                          const std::string& destination, uint32_t missingCode,
                                          uint32_t copyCode, uint32_t* err)
{
    if (m_pfnUpdateProgressCallback)
        m_pfnUpdateProgressCallback(UPDATE_PROGRESS_CONTEXT_ID_FETCHING, source,
                                    m_pUpdateProgressContext);
    if (access(source.c_str(), F_OK) != 0) {
        log.WriteToLog(KXLOG_ERROR, "Error: File not found errno(%u) Src(%s)",
                       static_cast<unsigned>(errno), source.c_str());
        SetUpdateErrorCode(missingCode, err);
        return false;
    }
    // A leftover destination is made writable by its owner; a link there keeps its target's mode.
    fchmodat(AT_FDCWD, destination.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    log.WriteToLog(KXLOG_INFO, "CopyFile: Src(%s)", source.c_str());
    if (!CopyFile(source.c_str(), destination.c_str())) {
        log.WriteToLog(KXLOG_ERROR, "Error: CopyFile failed errno(%u) Src(%s) Dest(%s)",
                       static_cast<unsigned>(errno), source.c_str(), destination.c_str());
        SetUpdateErrorCode(copyCode, err);
        return false;
    }
    return true;
}
