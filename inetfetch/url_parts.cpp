// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#include "inetfetch/url_parts.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "inetfetch/inet_common.h"

namespace inetfetch {

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port)
{
    CKXLogger log = InetLogger("DissectURL");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!url || !host || !path || !scheme || hostSize == 0 || pathSize == 0 || schemeSize == 0) {
        log.WriteToLog(kLogError, "Invalid input parameters received, so returning.");
        return false;
    }
    const char* separator = strstr(url, "://");
    if (!separator) {
        log.WriteToLog(kLogError, "Scheme separator :// not found.");
        return false;
    }
    const char* hostStart = separator + 3;
    const char* slash = strchr(hostStart, '/');
    if (!slash) {
        log.WriteToLog(kLogError, "File path separator / not found.");
        return false;
    }
    std::string schemeText(url, static_cast<size_t>(separator - url));
    std::string hostText(hostStart, static_cast<size_t>(slash - hostStart));
    std::string portText = "0";
    size_t colon = hostText.find(':');
    if (colon != std::string::npos) {
        portText = hostText.substr(colon + 1);
        hostText.resize(colon);
    } else {
        log.WriteToLog(kLogError, "Port not found but that is okay.");
    }
    if (!CopyText(scheme, schemeSize, schemeText.c_str()) ||
        !CopyText(host, hostSize, hostText.c_str()) || !CopyText(path, pathSize, slash)) {
        log.WriteToLog(kLogError, "URL part does not fit its buffer.");
        return false;
    }
    if (port)
        *port = static_cast<unsigned short>(atoi(portText.c_str()));
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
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
