// libFuzzer target: the URL splitting helpers (DissectURL, GetPathsFromInternetFilePath,
// SplitURL), the name of a file URL, the directory URL a record holds and the user-info
// redaction, with the invariants their callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <curl/curl.h>
#include <strings.h>

#include "inetfetch/inet_common.h"
#include "inetfetch/url_parts.h"

using namespace inetfetch;

namespace {

// How libcurl's transfer reads a URL: whether it takes it, whether it finds a user name,
// a password or options in it, and the URL as libcurl prints it back (empty when refused).
struct CurlReading {
    bool accepted = false;
    bool userInfo = false;
    std::string printed;
};

CurlReading ReadAsTheTransferDoes(const std::string& url)
{
    CurlReading reading;
    CURLU* parsed = curl_url();
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        reading.accepted = true;
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            char* text = nullptr;
            if (curl_url_get(parsed, part, &text, 0) == CURLUE_OK)
                reading.userInfo = true;
            curl_free(text);
        }
        char* text = nullptr;
        if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK)
            reading.printed = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwCurrentTraceLevel__ = 0;  // no log lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string url(reinterpret_cast<const char*>(data), size);
    const char* text = url.c_str();  // stops at an embedded zero, as a C caller would
    const size_t length = strlen(text);

    char host[kHostSize], path[kUrlSize], scheme[kSchemeSize];
    unsigned short port = 0;
    if (DissectURL(text, host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme), &port)) {
        const size_t pathLength = strlen(path);
        if (path[0] != '/' || pathLength > length || strcmp(text + length - pathLength, path) != 0 ||
            strchr(host, '/') || strncmp(text, scheme, strlen(scheme)) != 0)
            __builtin_trap();
    }
    // Small buffers must fail cleanly, never overflow.
    char tiny[4];
    DissectURL(text, tiny, sizeof(tiny), tiny, sizeof(tiny), tiny, sizeof(tiny), nullptr);

    char dir[kUrlSize], name[kPathSize], onServer[kUrlSize];
    if (GetPathsFromInternetFilePath(text, dir, sizeof(dir), name, sizeof(name), onServer, sizeof(onServer))) {
        const size_t dirLength = strlen(dir);
        if (dirLength == 0 || dir[dirLength - 1] != '/' || std::string(dir) + name != text ||
            onServer[0] != '/')
            __builtin_trap();
    }

    std::string copy(text);
    char file[16];
    if (!copy.empty() && SplitURL(&copy[0], file, sizeof(file))) {
        const std::string cut(copy.c_str());
        if (cut.empty() || cut.back() != '/' || cut + file != text)
            __builtin_trap();
    }

    // The name of a file URL: the text itself when libcurl reads no user-info in it; never
    // one in which libcurl reads any; stable, so a record key made twice matches.
    const std::string named = NamedUrl(text);
    const CurlReading reading = ReadAsTheTransferDoes(text);
    if ((reading.accepted && !reading.userInfo && named != text) ||
        ReadAsTheTransferDoes(named).userInfo || NamedUrl(named.c_str()) != named)
        __builtin_trap();

    // A record's name is logged as its text after the last "@", which the log form of the
    // URL shows too: of the URL as given, or as libcurl prints it, which the name is cut
    // from (libcurl drops an empty query or fragment and resolves "." and "..").
    const std::string stored = named.substr(named.rfind('/') + 1);
    const char* logged = SafeName(stored.c_str());
    if (SafeUrl(text).find(logged) == std::string::npos &&
        SafeUrl(reading.printed.c_str()).find(logged) == std::string::npos)
        __builtin_trap();

    // The directory a record holds: the start of the log form, up to a "/", and the same
    // when made again from itself, so a record written once is found again.
    const std::string directory = RecordDirectory(text);
    if (SafeUrl(text).compare(0, directory.size(), directory) != 0 ||
        (!directory.empty() && directory.back() != '/') ||
        RecordDirectory(directory.c_str()) != directory)
        __builtin_trap();

    // The log form only cuts a piece out of the text, cuts nothing from a text without
    // "@", and changes nothing when applied to itself (a record key made twice matches).
    const std::string safe = SafeUrl(text);
    const std::string input(text);
    if (safe.size() > length)
        __builtin_trap();
    size_t same = 0, sameEnd = 0;
    while (same < safe.size() && safe[same] == input[same])
        ++same;
    while (sameEnd < safe.size() && safe[safe.size() - 1 - sameEnd] == input[length - 1 - sameEnd])
        ++sameEnd;
    if (same + sameEnd < safe.size() ||
        (input.find('@') == std::string::npos && safe != input) || SafeUrl(safe.c_str()) != safe)
        __builtin_trap();
    // Nothing that could be a password is left: no ":" before the last "@", but for the
    // ":" of a leading scheme from the fixed list that URL fields use, with a "/" behind
    // it (without one the scheme word may be the user name: "http:pw/x@host"). Read here
    // on its own, not as the rule reads it, so a text such as "updater:/pw@host" cannot
    // slip by.
    const size_t lastAt = safe.rfind('@');
    if (lastAt != std::string::npos) {
        size_t from = 0;
        const size_t colon = safe.find(':');
        static const char* const kSchemes[] = {"http",   "https",   "file",   "socks4",
                                               "socks4a", "socks5", "socks5h"};
        for (const char* scheme : kSchemes)
            if (colon == strlen(scheme) && strncasecmp(safe.c_str(), scheme, colon) == 0 &&
                safe.compare(colon + 1, 1, "/") == 0)
                from = colon + 1;
        if (safe.find(':', from) < lastAt)
            __builtin_trap();
    }
    return 0;
}
