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

// Where the authority begins, as libcurl reads it: after a known "scheme:" and the run of
// slashes behind it; at the start for other text. A scheme word with no slash behind it
// may be a user name ("http:pw/x@host" reads as user "http"), so that text counts as
// having no scheme. npos when nothing follows the scheme.
std::string::size_type AuthorityStart(const std::string& url)
{
    const std::string::size_type colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon + 1, 1, "/") != 0 ||
        !IsKnownScheme(url.substr(0, colon)))
        return 0;
    return url.find_first_not_of('/', colon + 1);
}

}  // namespace

std::string UrlForLog(const std::string& url)
{
    const std::string::size_type start = AuthorityStart(url);
    if (start == std::string::npos)
        return url;
    // A password may hold "@", "/", "?" or "#" typed unencoded, so any "@" with a ":"
    // before it may close a "user:password" part: all up to the last such "@" goes.
    std::string::size_type cut = url.rfind('@');
    if (cut == std::string::npos || cut < start)
        return url;
    if (url.find(':', start) > cut) {
        // No ":", so no password: only user names before the host go. A name followed
        // by slashes ("u@/v@h") leaves the next one in front of the host, so that goes
        // too; the result then reads the same when the rule is applied to it again.
        cut = std::string::npos;
        for (std::string::size_type from = start; from != std::string::npos;) {
            const std::string::size_type at = url.rfind('@', url.find_first_of("/?#", from));
            if (at == std::string::npos || at < from)
                break;
            cut = at;
            from = url.find_first_not_of('/', at + 1);
        }
        if (cut == std::string::npos)
            return url;
    }
    return url.substr(0, start) + url.substr(cut + 1);
}

std::string UserForLog(const std::string& user) { return user.substr(0, user.find(':')); }
