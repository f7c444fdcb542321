// How a URL, a local source path, a proxy host or a user name may appear in a log line.
#include "common/url_text.h"

#include <strings.h>

namespace {

// The schemes an update URL, the local source or a proxy host may carry. Any other text
// before a ":" may be a user name ("updater:/pw@host"), so it is not read as a scheme.
bool IsKnownScheme(const std::string& text)
{
    static const char* const kSchemes[] = {"http",   "https",   "file",   "socks4",
                                           "socks4a", "socks5", "socks5h"};
    for (const char* scheme : kSchemes) {
        if (strcasecmp(text.c_str(), scheme) == 0)
            return true;
    }
    return false;
}

// Where the authority begins, as libcurl reads it: after a known "scheme:" and any run of
// slashes behind it; at the start for text without a known scheme. npos when nothing
// follows the scheme.
std::string::size_type AuthorityStart(const std::string& url)
{
    const std::string::size_type colon = url.find(':');
    if (colon == std::string::npos || !IsKnownScheme(url.substr(0, colon)))
        return 0;
    return url.find_first_not_of('/', colon + 1);
}

// One cut of a user-info part; the text itself when there is none.
std::string CutUserInfo(const std::string& url)
{
    const std::string::size_type start = AuthorityStart(url);
    if (start == std::string::npos)
        return url;
    // A password may hold "@", "/", "?" or "#" typed unencoded, so any "@" with a ":"
    // before it may close a "user:password" part: all up to the last such "@" goes.
    std::string::size_type at = url.rfind('@');
    if (at == std::string::npos || at < start)
        return url;
    if (url.find(':', start) > at) {
        // No ":", so no password: only a user name before the host goes.
        at = url.rfind('@', url.find_first_of("/?#", start));
        if (at == std::string::npos || at < start)
            return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace

std::string UrlForLog(const std::string& url)
{
    // A cut can bring a further "@" into the authority ("http://u@/v@h"): cut until nothing
    // changes, so a record key made from a logged form matches the one made before. Each
    // cut drops at least one character.
    std::string text = url;
    for (std::string cut = CutUserInfo(text); cut != text; cut = CutUserInfo(text))
        text = cut;
    return text;
}

std::string UserForLog(const std::string& user) { return user.substr(0, user.find(':')); }
