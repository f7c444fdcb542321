// DownloadFile: a whole file into a destination path, through the interface's own
// connection, open, size, read and close operations (or a plain copy for "file" URLs).
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "inetfetch/inetfetch.h"
#include "inetfetch/transfer.h"
#include "inetfetch/url_path.h"

using namespace inetfetch;

bool Cinetfetch::DownloadFile(const char* url, const char* destinationFile, bool usePreconfig,
                              bool checkResume, const char* proxyServer, unsigned short proxyPort,
                              const char* user, const char* password, unsigned* pdwError)
{
    return RunOperation("DownloadFile", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!url || url[0] == '\0' || !destinationFile || destinationFile[0] == '\0') {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        log.WriteToLog(kLogTrace, "URL: (%s), Preconfig: (%u), Proxy server: (%s), Proxy port: (%u), User: (%s)",
                       SafeUrl(url).c_str(), usePreconfig, SafeUrl(proxyServer).c_str(), proxyPort,
                       user ? user : "");
        log.WriteToLog(kLogTrace, "Inputs: szFileToDownloadInto(%s), Check Resume Support:(%d)",
                       destinationFile, checkResume);
        char host[kHostSize];
        char path[kUrlSize];
        char scheme[kSchemeSize];
        if (!DissectURL(url, host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme), nullptr)) {
            log.WriteToLog(kLogError, "DissectURL failed, so returning.");
            return Fail(code, INET_ERR_DISSECT_URL);
        }
        if (strcasecmp(scheme, "file") == 0) {
            log.WriteToLog(kLogTrace, "Url Path:(%s)", path);
            log.WriteToLog(kLogTrace, "File To Download Into:(%s)", destinationFile);
            if (!CopyFile(path, destinationFile, false)) {
                log.WriteToLog(kLogError, "CopyFile failed.");
                return Fail(code, INET_ERR_DEST_WRITE);
            }
            log.WriteToLog(kLogTrace, "Exit. Successfully copied.");
            return true;
        }
        const bool isHttps = strcasecmp(scheme, "https") == 0;
        // Taken before anything is opened or created, so that running out of memory
        // leaves no destination, connection or file handle behind.
        std::unique_ptr<char[]> buffer(new char[32768]);

        SafeDeleteFile(destinationFile);
        UniqueFd destination(SafeOpen(destinationFile, O_RDWR | O_CREAT | O_TRUNC, 0600));
        if (destination.Get() == -1) {
            log.WriteToLog(kLogError, "open(%s) failed for the file to download into,\tError Code:(%u)",
                           destinationFile, static_cast<unsigned>(errno));
            return Fail(code, INET_ERR_FILE_OPERATION);
        }
        auto dropDestination = [&] {
            destination.Reset();
            unlink(destinationFile);
        };

        const bool useProxy = proxyServer && proxyServer[0] != '\0';
        void* connection = nullptr;
        unsigned stepCode = 0;
        if (!OpenInternetConnection(url, usePreconfig, useProxy, useProxy ? proxyServer : nullptr,
                                    useProxy ? proxyPort : 0, user, password, false, 0, 0, 0,
                                    &connection, &stepCode)) {
            log.WriteToLog(kLogError, "OpenInternetConnection failed error: %u.", stepCode);
            dropDestination();
            return Fail(code, INET_ERR_OPEN_CONNECTION);
        }
        log.WriteToLog(kLogTrace, "Calling OpenInternetFile for connection: (%p), URL: (%s)",
                       connection, SafeUrl(url).c_str());
        void* file = nullptr;
        if (!OpenInternetFile(connection, url, isHttps, user, password, checkResume, &file, &stepCode)) {
            log.WriteToLog(kLogError, "OpenInternetFile failed error: %u.", stepCode);
            CloseInternetConnection(connection, &stepCode);
            dropDestination();
            return Fail(code, INET_ERR_OPEN_FILE);
        }
        unsigned size = 0;
        bool sizeKnown = GetFileSize(file, &size, &stepCode);
        if (!sizeKnown)
            log.WriteToLog(kLogError, "GetFileSize failed error: %u.", stepCode);
        log.WriteToLog(kLogTrace, "ServerFileSize: (%u)", size);

        unsigned result = INET_ERR_SUCCESS;
        unsigned total = 0;
        for (;;) {
            unsigned got = 0;
            if (!ReadInternetFile(file, buffer.get(), 32768, &got, &stepCode)) {
                log.WriteToLog(kLogError, "ReadInternetFile failed error: (%u).", stepCode);
                result = INET_ERR_TRANSFER;
                break;
            }
            if (got == 0) {
                log.WriteToLog(kLogTrace, "Download completed. Bytes Read: (%u).", total);
                break;
            }
            if (!WriteAll(destination.Get(), buffer.get(), got)) {
                log.WriteToLog(kLogError, "_write failed error: (%u).", static_cast<unsigned>(errno));
                result = INET_ERR_DEST_WRITE;
                break;
            }
            total += got;
            if (sizeKnown && total >= size) {
                log.WriteToLog(kLogTrace, "Download completed. Bytes Read: (%u) FileSize: (%u).", total, size);
                break;
            }
        }
        destination.Reset();
        CloseInternetFile(file, &stepCode);
        CloseInternetConnection(connection, &stepCode);

        if (result == INET_ERR_SUCCESS) {
            if (!sizeKnown) {
                log.WriteToLog(kLogTrace, "File downloaded completely. File size not available. TotalBytesRead: (%u).", total);
            } else {
                log.WriteToLog(kLogTrace, "FileSize: (%u) TotalBytesRead: (%u).", size, total);
                if (total != size) {
                    log.WriteToLog(kLogError, "File not downloaded completely. FileSize: (%u) TotalBytesRead: (%u).", size, total);
                    result = INET_ERR_TRANSFER;
                }
            }
        }
        if (result != INET_ERR_SUCCESS) {
            log.WriteToLog(kLogError, "Some error (%u).", result);
            unlink(destinationFile);
            return Fail(code, result);
        }
        return true;
    });
}
