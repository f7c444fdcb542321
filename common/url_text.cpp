// How a URL may appear in a log line.
#include "common/url_text.h"

std::string UrlForLog(const std::string& url)
{
    // The user-info part lies between "scheme://" and the last "@" before the path; a
    // password may hold an "@" too.
    std::string::size_type start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::string::size_type end = url.find_first_of("/?#", start);
    std::string::size_type at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}
