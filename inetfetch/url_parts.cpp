// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#include "inetfetch/url_parts.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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

// A file URL's path on the server: from the first "/" at or after position 8 (the first
// character behind "https://"), or "/" and the text from there when it has none.
std::string ServerPath(const std::string& fileUrl)
{
    const std::string::size_type slash = fileUrl.find('/', 8);
    return slash != std::string::npos ? fileUrl.substr(slash) : "/" + fileUrl.substr(8);
}

// A file URL longer than 8 characters splits into its directory URL (up to its last "/",
// kept) and file name; shorter ones and those without a "/" do not split.
constexpr size_t kShortestFileUrl = 9;

using ParsedUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// libcurl's reading of a URL, with the flags its transfer reads CURLOPT_URL with; empty
// when libcurl refuses the text.
ParsedUrl ReadAsTheTransferDoes(const char* url)
{
    ParsedUrl parsed(curl_url(), curl_url_cleanup);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url,
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        parsed.reset();
    return parsed;
}

bool HasUserInfo(const ParsedUrl& parsed)
{
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        char* text = nullptr;
        const bool has = curl_url_get(parsed.get(), part, &text, 0) == CURLUE_OK;
        curl_free(text);
        if (has)
            return true;
    }
    return false;
}

// libcurl's URL with its user-info cleared; empty when libcurl cannot give it.
std::string WithoutUserInfo(const ParsedUrl& parsed)
{
    char* text = nullptr;
    if (curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        curl_free(text);
        return "";
    }
    const std::string url(text);
    curl_free(text);
    return url;
}

}  // namespace

std::string NamedUrl(const char* url)
{
    if (!url)
        return "";
    const ParsedUrl parsed = ReadAsTheTransferDoes(url);
    if (!parsed)
        return SafeUrl(url);
    if (!HasUserInfo(parsed))
        return url;
    // libcurl may print a text that it refuses to read back (a host it decoded into a
    // control byte): a name must name itself, so such a URL goes by its log form.
    const std::string named = WithoutUserInfo(parsed);
    const ParsedUrl again = ReadAsTheTransferDoes(named.c_str());
    if (!again || HasUserInfo(again))
        return SafeUrl(url);
    return named;
}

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
    const std::string::size_type slash = text.rfind('/');
    if (slash != std::string::npos) {
        directory = text.substr(0, slash + 1);
        fileName = text.substr(slash + 1);
    }
    if (text.size() >= kShortestFileUrl && slash != std::string::npos)
        onServer = ServerPath(text);
}

std::string RecordDirectory(const char* url) { return LoggedUrl(url).directory; }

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
    return SplitFileName(fileUrl, LoggedUrl(fileUrl), url, urlSize, fileName, fileNameSize,
                         inetFile, inetFileSize);
}

bool SplitFileName(const char* named, const LoggedUrl& logged, char* url, unsigned urlSize,
                   char* fileName, unsigned fileNameSize, char* inetFile, unsigned inetFileSize)
{
    CKXLogger log = InetLogger("GetPathsFromInternetFilePath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!named || !url || !fileName || !inetFile) {
        log.WriteToLog(kLogError, "Error: Invalid Params");
        return false;
    }
    log.WriteToLog(kLogTrace, "File Name(%s)", logged.text.c_str());
    size_t length = strlen(named);
    if (length < kShortestFileUrl) {
        log.WriteToLog(kLogError, "URL Length < 8.\tURL Length:(%u)",
                       static_cast<unsigned>(length));
        return false;
    }
    if (!CopyText(url, urlSize, named) ||
        !CopyText(inetFile, inetFileSize, ServerPath(named).c_str())) {
        log.WriteToLog(kLogError, "URL does not fit its buffer.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Inet FileName(%s)", logged.onServer.c_str());
    if (!SplitURL(url, fileName, fileNameSize)) {
        log.WriteToLog(kLogError, "SplitURL failed.");
        return false;
    }
    log.WriteToLog(kLogTrace, "URL(%s)", logged.directory.c_str());
    log.WriteToLog(kLogTrace, "FileName(%s)", logged.fileName.c_str());
    log.WriteToLog(kLogTrace, "InternetFile(%s)", logged.onServer.c_str());
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

}  // namespace inetfetch
