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

#include "common/kx_logger.h"
#include "common/safe_io.h"
#include "engine/engine_paths.h"
#include "engine/file_copy.h"
#include "engine/format_io.h"
#include "engine/operation_frame.h"
#include "engine/updtengine.h"

namespace {

constexpr uint32_t kReadBufferSize = 16384;
constexpr uint32_t kHeaderBytes = sizeof(tagDEF_HEADER);
constexpr uint32_t kSizeNotAnnounced = 0xFFFFFFFF;

// The two exception lines of a download (building the URL, reading the file), kept as
// they have always read; only standard exceptions are caught at this level.
const kxengine::ExceptionLine kJoinException = {"Error: Exception %s)", nullptr};
const kxengine::ExceptionLine kReadException = {"Error: Exception(%s)", nullptr};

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

// Whether a failed attempt also drops the download library's temporary copy of the file.
enum class Drop { Never, UnlessResume, Always };

// How an attempt ended: the code to report and what becomes of the temporary copy.
struct Outcome {
    bool ok = false;
    uint32_t code = UPDATE_ERR_SUCCESS;
    Drop drop = Drop::Never;
};

Outcome Failed(uint32_t code, Drop drop) { return Outcome{false, code, drop}; }

// A connection or a download of the download library, closed by its owner.
template <bool (INetFetch::*Close)(void*, unsigned*)>
class FetchHandle {
public:
    explicit FetchHandle(INetFetch* fetch) : m_fetch(fetch) {}
    ~FetchHandle()
    {
        if (m_handle) {
            unsigned ignored = 0;
            (m_fetch->*Close)(m_handle, &ignored);
        }
    }
    FetchHandle(const FetchHandle&) = delete;
    FetchHandle& operator=(const FetchHandle&) = delete;

    // Where an open call writes the new handle; adopted only by Adopt, so a handle
    // that comes with a failed open is never closed.
    void** Slot() { return &m_pending; }
    bool Adopt()
    {
        m_handle = m_pending;
        return m_handle != nullptr;
    }
    void* Get() const { return m_handle; }

private:
    INetFetch* m_fetch;
    void* m_pending = nullptr;
    void* m_handle = nullptr;
};

using ConnectionHandle = FetchHandle<&INetFetch::CloseInternetConnection>;
using DownloadHandle = FetchHandle<&INetFetch::CloseInternetFile>;

// The local file of a download: removed when it goes unless the download completed.
class LocalFile {
public:
    explicit LocalFile(const std::string& path) : m_path(path) {}
    ~LocalFile()
    {
        m_fd.Reset();
        if (m_opened && !m_complete)
            unlink(m_path.c_str());
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool Open()
    {
        m_fd = OpenLocalFile(m_path);
        m_opened = m_fd.Valid();
        return m_opened;
    }
    int Get() const { return m_fd.Get(); }
    // Closes the finished file and keeps it.
    void Complete()
    {
        m_fd.Reset();
        m_complete = true;
    }

private:
    const std::string& m_path;
    kxio::UniqueFd m_fd;
    bool m_opened = false;
    bool m_complete = false;
};

// What one attempt needs to know about its file.
struct Request {
    uint32_t fileType;
    bool isDefFile;
    CDefFileEx* def;
    const std::string& fullUrl;
    const std::string& urlText;
    const std::string& downloadToFile;
    bool resume;
};

// One attempt to fetch a file from one URL into its local file: connection, remote
// file, size, local file, then the read loop with the early header check. Its owners
// close the local file (removed unless complete), the download and the connection,
// in that order, when the session goes; the caller then drops the temporary copy,
// which the close of the download rewrites.
class DownloadSession {
public:
    DownloadSession(CKXUpdtengine& engine, CKXLogger& log, const Request& request, uint8_t* buffer,
                    uint32_t* code)
        : m_engine(engine),
          m_log(log),
          m_request(request),
          m_fetch(engine.m_pINetFetch),
          m_buffer(buffer),
          m_code(code),
          m_connection(m_fetch),
          m_download(m_fetch),
          m_local(request.downloadToFile)
    {}

    Outcome Run()
    {
        if (!OpenConnection())
            return Failed(UPDATE_ERR_OPEN_CONNECTION, Drop::Never);
        if (Stopped(KXLOG_INFO))
            return Failed(UPDATE_ERR_STOPPED, Drop::Never);
        if (!OpenRemoteFile())
            return Failed(Stopped(KXLOG_INFO) ? UPDATE_ERR_STOPPED : UPDATE_ERR_OPEN_REMOTE_FILE,
                          Drop::Never);
        if (Stopped(KXLOG_INFO))
            return Failed(UPDATE_ERR_STOPPED, Drop::UnlessResume);
        QuerySize();
        if (Stopped(KXLOG_INFO))
            return Failed(UPDATE_ERR_STOPPED, Drop::UnlessResume);
        if (!m_local.Open()) {
            m_log.WriteToLog(KXLOG_ERROR, "Error: open failed, error(%u), File(%s)",
                             static_cast<unsigned>(errno), m_request.downloadToFile.c_str());
            return Failed(UPDATE_ERR_LOCAL_FILE_OPEN, Drop::UnlessResume);
        }
        Outcome outcome = Failed(UPDATE_ERR_EXCEPTION, Drop::Never);
        kxengine::OperationFrame frame(m_engine, m_log, m_code);
        frame.RunPhase(kReadException, [&] {
            outcome = ReadToEnd();
            return outcome.ok;
        });
        return outcome;
    }

private:
    bool Stopped(uint32_t level)
    {
        return m_engine.StopRequested(m_log, m_code, kxengine::StopNote::WithFile,
                                      m_request.urlText.c_str(), level);
    }

    bool OpenConnection()
    {
        const CKXUpdtengine& e = m_engine;
        const bool proxy = e.m_bUseHttpProxy;
        const bool timeouts = e.m_bUseTimeout;
        m_log.WriteToLog(KXLOG_INFO, "InetFetch::OpenInternetConnection");
        if (m_fetch->OpenInternetConnection(m_request.fullUrl.c_str(), e.m_bUsePreconfigConnection,
                                            proxy,
                                            proxy ? e.m_strProxyServerAddr.Raw().c_str() : nullptr,
                                            proxy ? e.m_ushProxyPort : 0,
                                            proxy ? e.m_strProxyUsername.c_str() : nullptr,
                                            proxy ? e.m_strProxyPassword.c_str() : nullptr,
                                            timeouts, timeouts ? e.m_dwConnectionTimeout : 0,
                                            timeouts ? e.m_dwSendTimeout : 0,
                                            timeouts ? e.m_dwRecvTimeout : 0, m_connection.Slot(),
                                            &m_inetCode) &&
            m_connection.Adopt())
            return true;
        m_log.WriteToLog(
            KXLOG_ERROR,
            "Error: InetFetch::OpenInternetConnection failed, Error(%u), InetError(%ld)",
            m_inetCode, m_fetch->InternetGetLastError());
        return false;
    }

    bool OpenRemoteFile()
    {
        m_log.WriteToLog(KXLOG_INFO, "InetFetch::OpenInternetFile");
        if (m_fetch->OpenInternetFile(m_connection.Get(), m_request.fullUrl.c_str(),
                                      IsHttpsProtocol(m_request.fullUrl), nullptr, nullptr,
                                      m_request.resume, m_download.Slot(), &m_inetCode) &&
            m_download.Adopt())
            return true;
        m_log.WriteToLog(KXLOG_ERROR,
                         "Error: InetFetch::OpenInternetFile failed, URL(%s), Error(%u), "
                         "InetError(%ld)",
                         m_request.urlText.c_str(), m_inetCode, m_fetch->InternetGetLastError());
        return false;
    }

    // An unknown size does not stop the download: it then runs to the end of the data.
    void QuerySize()
    {
        m_log.WriteToLog(KXLOG_INFO, "InetFetch::GetFileSize");
        if (!m_fetch->GetFileSize(m_download.Get(), &m_size, &m_inetCode) || m_size == 0) {
            m_log.WriteToLog(
                KXLOG_INFO,
                "HTTP/s File size is not available, error(%u), InetError(%ld), File(%s)",
                m_inetCode, m_fetch->InternetGetLastError(), m_request.urlText.c_str());
            m_log.WriteToLog(KXLOG_INFO, "Continue with download...");
            m_size = kSizeNotAnnounced;
            m_sizeAnnounced = false;
        }
        m_log.WriteToLog(KXLOG_INFO, "FileSizeAvailable(%u), FileSize(%u)",
                         m_sizeAnnounced ? 1u : 0u, m_size);
    }

    Outcome ReadToEnd();
    // Keeps the first bytes until the header can be checked, then checks it once.
    bool CheckHeader(uint32_t count);

    CKXUpdtengine& m_engine;
    CKXLogger& m_log;
    const Request& m_request;
    INetFetch* m_fetch;
    uint8_t* m_buffer;
    uint32_t* m_code;
    unsigned m_inetCode = 0;
    unsigned m_size = 0;
    bool m_sizeAnnounced = true;
    uint8_t m_header[kHeaderBytes] = {};
    uint32_t m_headerHeld = 0;
    bool m_headerDone = false;
    // Declared in the order they open: they close in the reverse order.
    ConnectionHandle m_connection;
    DownloadHandle m_download;
    LocalFile m_local;
};

Outcome DownloadSession::ReadToEnd()
{
    const char* const localName = m_request.downloadToFile.c_str();
    uint64_t total = 0;
    m_log.WriteToLog(KXLOG_INFO, "Start: Loop for InetFetch::ReadInternetFile");
    do {
        if (Stopped(KXLOG_ENTRY_EXIT))
            return Failed(UPDATE_ERR_STOPPED, Drop::UnlessResume);
        m_inetCode = 0;
        unsigned count = 0;
        memset(m_buffer, 0, kReadBufferSize);
        if (!m_fetch->ReadInternetFile(m_download.Get(), m_buffer, kReadBufferSize, &count,
                                       &m_inetCode)) {
            m_log.WriteToLog(KXLOG_ERROR,
                             "Error: InetFetch::ReadInternetFile failed, error(%u), "
                             "InetError(%ld), File(%s)",
                             m_inetCode, m_fetch->InternetGetLastError(),
                             m_request.urlText.c_str());
            // The stop ends a blocked read through the library: a stop, not a failure.
            if (Stopped(KXLOG_INFO))
                return Failed(UPDATE_ERR_STOPPED, Drop::UnlessResume);
            return Failed(UPDATE_ERR_READ_REMOTE_FILE, Drop::UnlessResume);
        }
        if (count == 0) {
            m_log.WriteToLog(KXLOG_INFO, "No more data to read, File(%s)", localName);
            break;
        }
        // The library never hands back more than asked; a larger count is not trusted.
        count = std::min(count, kReadBufferSize);
        if (!kxio::WriteAll(m_local.Get(), m_buffer, count)) {
            m_log.WriteToLog(KXLOG_ERROR, "Error: write failed, error(%d), File(%s)", errno,
                             localName);
            return Failed(UPDATE_ERR_LOCAL_FILE_WRITE, Drop::UnlessResume);
        }
        total += count;
        if (!CheckHeader(count)) {
            m_log.WriteToLog(KXLOG_ERROR, "Error: PerformHeaderCheck failed, error(%u), File(%s)",
                             *m_code, localName);
            return Failed(*m_code, Drop::Always);
        }
    } while (total < m_size);

    if (m_sizeAnnounced && total != m_size) {
        m_log.WriteToLog(KXLOG_ERROR,
                         "Error: Unexpected downloaded file size, FileSize(%u), "
                         "TotalBytesDownloaded(%llu), URL(%s)",
                         m_size, static_cast<unsigned long long>(total), m_request.urlText.c_str());
        return Failed(UPDATE_ERR_DOWNLOAD_SIZE_MISMATCH, Drop::Always);
    }
    m_local.Complete();
    m_log.WriteToLog(KXLOG_INFO, "End: Loop for InetFetch::ReadInternetFile");
    m_log.WriteToLog(KXLOG_INFO, "File download completed");
    m_log.WriteToLog(KXLOG_INFO, "URL:        (%s)", m_request.urlText.c_str());
    m_log.WriteToLog(KXLOG_INFO, "Local File: (%s)", localName);
    m_log.WriteToLog(KXLOG_INFO, "File Size:  (%llu)", static_cast<unsigned long long>(total));
    return Outcome{true, UPDATE_ERR_SUCCESS, Drop::Never};
}

bool DownloadSession::CheckHeader(uint32_t count)
{
    if (m_headerHeld < kHeaderBytes) {
        const uint32_t take = std::min(kHeaderBytes - m_headerHeld, count);
        memcpy(m_header + m_headerHeld, m_buffer, take);
        m_headerHeld += take;
    }
    if (m_headerDone)
        return true;
    return m_engine.PerformHeaderCheck(m_request.fileType, m_request.isDefFile, m_request.def,
                                       m_header, m_headerHeld, &m_headerDone, m_code);
}

}  // namespace

bool CKXUpdtengine::DownloadFileFromAvailableURLs(
    uint32_t fileType, bool isDefFile, CDefFileEx* def, const std::string& fileToDownload,
    const std::string& downloadToFile, const std::string& fileName, bool resume, uint32_t* code)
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
                                 const LoggedText& url, const std::string& fileToDownload,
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
    if (StopRequested(log, code))
        return false;

    log.WriteToLog(KXLOG_INFO, "FileType:                  (%u)", fileType);
    log.WriteToLog(KXLOG_INFO, "IsDefFileDownload:         (%d)", isDefFile ? 1 : 0);
    log.WriteToLog(KXLOG_INFO, "DownloadFromURL:           (%s)", url.Log().c_str());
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
    LoggedText file;
    kxengine::OperationFrame frame(*this, log, code);
    if (!frame.RunPhase(kJoinException, [&] {
            file = url.Joined(fileToDownload);
            return true;
        }))
        return false;
    const std::string& fullUrl = file.Raw();
    const std::string& urlText = file.Log();
    log.WriteToLog(KXLOG_INFO, "FullUrlWithFileName:       (%s)", urlText.c_str());
    if (m_pfnUpdateProgressCallback)
        m_pfnUpdateProgressCallback(UPDATE_PROGRESS_CONTEXT_ID_DOWNLOADING, fullUrl,
                                    m_pUpdateProgressContext);

    const Request request{fileType, isDefFile, def, fullUrl, urlText, downloadToFile, resume};
    Outcome outcome;
    {
        DownloadSession session(*this, log, request, buffer.get(), code);
        outcome = session.Run();
    }
    buffer.reset();
    if (outcome.ok && isDefFile && !def->GetHeader(def->m_szLocalFilePath)) {
        log.WriteToLog(KXLOG_ERROR, "Error: DefFile::GetHeader failed, URL:(%s), Def File:(%s)",
                       urlText.c_str(), def->m_szLocalFilePath);
        unlink(downloadToFile.c_str());
        outcome = Failed(UPDATE_ERR_INVALID_DEF_HEADER, Drop::Always);
    }
    // The temporary copy goes after the download's close, which rewrites its record.
    const Drop drop = outcome.ok ? Drop::UnlessResume : outcome.drop;
    if (drop == Drop::Always || (drop == Drop::UnlessResume && !resume))
        m_pINetFetch->DeleteSpecificFileFromDownloadTemp(fullUrl.c_str(), fileName.c_str());
    if (!outcome.ok)
        return frame.Fail(outcome.code);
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

    // master.bin (8) and the index.bin files (1) hold one 4-byte number: a fifth byte
    // already shows a wrong file, so the check needs no more than that.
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

bool CKXUpdtengine::FetchFromUpdateFolder(CKXLogger& log, const LoggedText& source,
                                          const std::string& destination, uint32_t missingCode,
                                          uint32_t copyCode, uint32_t* err)
{
    if (m_pfnUpdateProgressCallback)
        m_pfnUpdateProgressCallback(UPDATE_PROGRESS_CONTEXT_ID_FETCHING, source.Raw(),
                                    m_pUpdateProgressContext);
    if (access(source.Raw().c_str(), F_OK) != 0) {
        log.WriteToLog(KXLOG_ERROR, "Error: File not found errno(%u) Src(%s)",
                       static_cast<unsigned>(errno), source.Log().c_str());
        SetUpdateErrorCode(missingCode, err);
        return false;
    }
    // A leftover destination is made writable by its owner; a link there keeps its target's mode.
    fchmodat(AT_FDCWD, destination.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    log.WriteToLog(KXLOG_INFO, "CopyFile: Src(%s)", source.Log().c_str());
    if (!CopyFile(source.Raw().c_str(), destination.c_str())) {
        log.WriteToLog(KXLOG_ERROR, "Error: CopyFile failed errno(%u) Src(%s) Dest(%s)",
                       static_cast<unsigned>(errno), source.Log().c_str(), destination.c_str());
        SetUpdateErrorCode(copyCode, err);
        return false;
    }
    return true;
}
