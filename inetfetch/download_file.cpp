// DownloadFile: a whole file into a destination path, through the interface's own
// connection, open, size, read and close operations (or a plain copy for "file" URLs).
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

#include "common/safe_io.h"
#include "inetfetch/inetfetch.h"
#include "inetfetch/inetfetch_handles.h"
#include "inetfetch/local_file.h"
#include "inetfetch/url_parts.h"

using namespace inetfetch;

namespace {

constexpr unsigned kReadSize = 32768;

// The file a download is written into: any old file of that name removed first, and the
// new one removed again unless the download is kept.
class Destination {
public:
    explicit Destination(const char* path) : m_path(path) {}
    ~Destination()
    {
        m_fd.Reset();
        if (m_created && !m_kept)
            unlink(m_path);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    bool Create(CKXLogger& log)
    {
        SafeDeleteFile(m_path);
        m_fd = kxio::OpenWithMode(m_path, O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (!m_fd.Valid()) {
            log.WriteToLog(kLogError,
                           "open(%s) failed for the file to download into,\tError Code:(%u)",
                           m_path, static_cast<unsigned>(errno));
            return false;
        }
        m_created = true;
        return true;
    }
    int Get() const { return m_fd.Get(); }
    void Close() { m_fd.Reset(); }
    void Keep() { m_kept = true; }

private:
    const char* m_path;
    kxio::UniqueFd m_fd;
    bool m_created = false;
    bool m_kept = false;
};

// What the read loop found: its result code and the bytes it wrote.
struct CopyResult {
    unsigned code = INET_ERR_SUCCESS;
    unsigned total = 0;
};

// Reads the open download into the destination until it gives 0 bytes or, with a known
// size, until that many bytes are in.
CopyResult CopyDownload(CKXLogger& log, INetFetch* fetch, void* file, char* buffer, int destination,
                        bool sizeKnown, unsigned size)
{
    CopyResult result;
    for (;;) {
        unsigned got = 0;
        unsigned stepCode = 0;
        if (!fetch->ReadInternetFile(file, buffer, kReadSize, &got, &stepCode)) {
            log.WriteToLog(kLogError, "ReadInternetFile failed error: (%u).", stepCode);
            result.code = INET_ERR_TRANSFER;
            return result;
        }
        if (got == 0) {
            log.WriteToLog(kLogTrace, "Download completed. Bytes Read: (%u).", result.total);
            return result;
        }
        if (!kxio::WriteAll(destination, buffer, got)) {
            log.WriteToLog(kLogError, "_write failed error: (%u).", static_cast<unsigned>(errno));
            result.code = INET_ERR_DEST_WRITE;
            return result;
        }
        result.total += got;
        if (sizeKnown && result.total >= size) {
            log.WriteToLog(kLogTrace, "Download completed. Bytes Read: (%u) FileSize: (%u).",
                           result.total, size);
            return result;
        }
    }
}

// A loop that ended without an error still fails when it fell short of the known size.
unsigned CheckCompleteness(CKXLogger& log, const CopyResult& copy, bool sizeKnown, unsigned size)
{
    if (copy.code != INET_ERR_SUCCESS)
        return copy.code;
    if (!sizeKnown) {
        log.WriteToLog(kLogTrace,
                       "File downloaded completely. File size not available. TotalBytesRead: (%u).",
                       copy.total);
        return INET_ERR_SUCCESS;
    }
    log.WriteToLog(kLogTrace, "FileSize: (%u) TotalBytesRead: (%u).", size, copy.total);
    if (copy.total == size)
        return INET_ERR_SUCCESS;
    log.WriteToLog(kLogError,
                   "File not downloaded completely. FileSize: (%u) TotalBytesRead: (%u).", size,
                   copy.total);
    return INET_ERR_TRANSFER;
}

// The "file" scheme: a local copy, no network. The path is opened as given and logged as
// cut from the URL's log form.
bool CopyLocalFile(CKXLogger& log, const char* path, const LoggedUrl& logged,
                   const char* destinationFile, unsigned& code)
{
    log.WriteToLog(kLogTrace, "Url Path:(%s)", logged.path.c_str());
    log.WriteToLog(kLogTrace, "File To Download Into:(%s)", destinationFile);
    if (!CopyFile(path, destinationFile, false)) {
        log.WriteToLog(kLogError, "CopyFile failed.");
        return Fail(code, INET_ERR_DEST_WRITE);
    }
    log.WriteToLog(kLogTrace, "Exit. Successfully copied.");
    return true;
}

}  // namespace

bool Cinetfetch::DownloadFile(const char* url, const char* destinationFile, bool usePreconfig,
                              bool checkResume, const char* proxyServer, unsigned short proxyPort,
                              const char* user, const char* password, unsigned* pdwError)
{
    return RunOperation("DownloadFile", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!url || url[0] == '\0' || !destinationFile || destinationFile[0] == '\0') {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        const LoggedUrl logged(url);
        log.WriteToLog(
            kLogTrace,
            "URL: (%s), Preconfig: (%u), Proxy server: (%s), Proxy port: (%u), User: (%s)",
            logged.text.c_str(), usePreconfig, SafeUrl(proxyServer).c_str(), proxyPort,
            SafeUser(user).c_str());
        log.WriteToLog(kLogTrace, "Inputs: szFileToDownloadInto(%s), Check Resume Support:(%d)",
                       destinationFile, checkResume);
        char host[kHostSize];
        char path[kUrlSize];
        char scheme[kSchemeSize];
        if (!DissectURL(url, host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme),
                        nullptr)) {
            log.WriteToLog(kLogError, "DissectURL failed, so returning.");
            return Fail(code, INET_ERR_DISSECT_URL);
        }
        if (strcasecmp(scheme, "file") == 0)
            return CopyLocalFile(log, path, logged, destinationFile, code);
        const bool isHttps = strcasecmp(scheme, "https") == 0;
        // Taken before anything is opened or created, so that running out of memory
        // leaves no destination, connection or file handle behind.
        std::unique_ptr<char[]> buffer(new char[kReadSize]);

        Destination destination(destinationFile);
        if (!destination.Create(log))
            return Fail(code, INET_ERR_FILE_OPERATION);
        const bool useProxy = proxyServer && proxyServer[0] != '\0';
        InetConnectionHandle connection(this);
        unsigned stepCode = 0;
        if (!OpenInternetConnection(url, usePreconfig, useProxy, useProxy ? proxyServer : nullptr,
                                    useProxy ? proxyPort : 0, user, password, false, 0, 0, 0,
                                    connection.Out(), &stepCode)) {
            log.WriteToLog(kLogError, "OpenInternetConnection failed error: %u.", stepCode);
            return Fail(code, INET_ERR_OPEN_CONNECTION);
        }
        log.WriteToLog(kLogTrace, "Calling OpenInternetFile for connection: (%p), URL: (%s)",
                       connection.Get(), logged.text.c_str());
        InetDownloadHandle download(this);
        if (!OpenInternetFile(connection.Get(), url, isHttps, user, password, checkResume,
                              download.Out(), &stepCode)) {
            log.WriteToLog(kLogError, "OpenInternetFile failed error: %u.", stepCode);
            return Fail(code, INET_ERR_OPEN_FILE);
        }
        unsigned size = 0;
        const bool sizeKnown = GetFileSize(download.Get(), &size, &stepCode);
        if (!sizeKnown)
            log.WriteToLog(kLogError, "GetFileSize failed error: %u.", stepCode);
        log.WriteToLog(kLogTrace, "ServerFileSize: (%u)", size);

        const CopyResult copy = CopyDownload(log, this, download.Get(), buffer.get(),
                                             destination.Get(), sizeKnown, size);
        destination.Close();
        download.Close();
        connection.Close();
        const unsigned result = CheckCompleteness(log, copy, sizeKnown, size);
        if (result != INET_ERR_SUCCESS) {
            log.WriteToLog(kLogError, "Some error (%u).", result);
            return Fail(code, result);
        }
        destination.Keep();
        return true;
    });
}
