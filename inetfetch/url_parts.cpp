// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#include "inetfetch/url_parts.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "inetfetch/inet_common.h"

namespace inetfetch {

namespace {

// Scheme, host, port text and path of a URL, without a log line: nullptr, or the log text
// of what is missing.
struct UrlPieces {
    std::string scheme;
    std::string host;
    std::string portText = "0";  // "0" when the host names no port
    bool portGiven = false;
    std::string path;
};

const char* SplitPieces(const char* url, UrlPieces& pieces)
{
    const char* separator = strstr(url, "://");
    if (!separator)
        return "Scheme separator :// not found.";
    const char* hostStart = separator + 3;
    const char* slash = strchr(hostStart, '/');
    if (!slash)
        return "File path separator / not found.";
    pieces.scheme.assign(url, static_cast<size_t>(separator - url));
    pieces.host.assign(hostStart, static_cast<size_t>(slash - hostStart));
    pieces.path = slash;
    const size_t colon = pieces.host.find(':');
    if (colon != std::string::npos) {
        pieces.portText = pieces.host.substr(colon + 1);
        pieces.portGiven = true;
        pieces.host.resize(colon);
    }
    return nullptr;
}

}  // namespace

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port)
{
    CKXLogger log = InetLogger("DissectURL");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!url || !host || !path || !scheme || hostSize == 0 || pathSize == 0 || schemeSize == 0) {
        log.WriteToLog(kLogError, "Invalid input parameters received, so returning.");
        return false;
    }
    UrlPieces pieces;
    if (const char* missing = SplitPieces(url, pieces)) {
        log.WriteToLog(kLogError, "%s", missing);
        return false;
    }
    if (!pieces.portGiven)
        log.WriteToLog(kLogError, "Port not found but that is okay.");
    if (!CopyText(scheme, schemeSize, pieces.scheme.c_str()) ||
        !CopyText(host, hostSize, pieces.host.c_str()) ||
        !CopyText(path, pathSize, pieces.path.c_str())) {
        log.WriteToLog(kLogError, "URL part does not fit its buffer.");
        return false;
    }
    if (port)
        *port = static_cast<unsigned short>(atoi(pieces.portText.c_str()));
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

LoggedUrl::LoggedUrl(const char* url) : text(SafeUrl(url))
{
    UrlPieces pieces;
    if (!SplitPieces(text.c_str(), pieces)) {
        host = pieces.host;
        path = pieces.path;
    }
}

bool SplitURL(char* url, char* fileName, unsigned fileNameSize)
{
    CKXLogger log = InetLogger("SplitURL");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!url || url[0] == '\0' || !fileName || fileNameSize == 0) {
        log.WriteToLog(kLogError, "Invalid i/p parameters received, so returning.");
        return false;
    }
    char* slash = strrchr(url, '/');
    if (!slash) {
        log.WriteToLog(kLogError, "_tcsrchr failed.");
        return false;
    }
    if (!CopyText(fileName, fileNameSize, slash + 1)) {
        log.WriteToLog(kLogError, "File name does not fit its buffer.");
        return false;
    }
    slash[1] = '\0';
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize)
{
    CKXLogger log = InetLogger("GetPathsFromInternetFilePath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!fileUrl || !url || !fileName || !inetFile) {
        log.WriteToLog(kLogError, "Error: Invalid Params");
        return false;
    }
    log.WriteToLog(kLogTrace, "File Name(%s)", SafeUrl(fileUrl).c_str());
    size_t length = strlen(fileUrl);
    if (length <= 8) {
        log.WriteToLog(kLogError, "URL Length < 8.\tURL Length:(%u)",
                       static_cast<unsigned>(length));
        return false;
    }
    if (!CopyText(url, urlSize, fileUrl)) {
        log.WriteToLog(kLogError, "URL does not fit its buffer.");
        return false;
    }
    // Position 8 is the first character behind "https://".
    const char* slash = strchr(fileUrl + 8, '/');
    std::string onServer = slash ? std::string(slash) : "/" + std::string(fileUrl + 8);
    if (!CopyText(inetFile, inetFileSize, onServer.c_str())) {
        log.WriteToLog(kLogError, "Server path does not fit its buffer.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Inet FileName(%s)", inetFile);
    if (!SplitURL(url, fileName, fileNameSize)) {
        log.WriteToLog(kLogError, "SplitURL failed.");
        return false;
    }
    log.WriteToLog(kLogTrace, "URL(%s)", SafeUrl(url).c_str());
    log.WriteToLog(kLogTrace, "FileName(%s)", fileName);
    log.WriteToLog(kLogTrace, "InternetFile(%s)", inetFile);
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

}  // namespace inetfetch
