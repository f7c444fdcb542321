// How a URL may appear in a log line.
#include "common/url_text.h"

#include <cctype>

namespace {

// Where the text after "scheme:" and its run of slashes begins, as libcurl reads a URL it
// may have to guess the scheme of: a scheme is a letter, then letters, digits, "+", "-" or
// ".", ended by ":/". Without one the whole text counts; npos when nothing follows.
std::string::size_type AfterScheme(const std::string& url)
{
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0])))
        return 0;
    std::string::size_type i = 1;
    while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
        ++i;
    if (url.compare(i, 2, ":/") != 0)
        return 0;
    return url.find_first_not_of('/', i + 1);
}

}  // namespace

std::string UrlForLog(const std::string& url)
{
    const std::string::size_type start = AfterScheme(url);
    if (start == std::string::npos)
        return url;
    // A password may hold "@", "/", "?" or "#" typed unencoded, so any "@" with a ":"
    // before it may close a "user:password" part: all up to the last such "@" goes.
    std::string::size_type at = url.rfind('@');
    if (at == std::string::npos || at < start)
        return url;
    if (url.find(':', start) > at) {
        // No ":", so no password: only a user name before the host goes.
        const std::string::size_type end = url.find_first_of("/?#", start);
        at = url.rfind('@', end);
        if (at == std::string::npos || at < start)
            return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}
