// The log form of URLs, local source paths, proxy hosts and user names.
#include <gtest/gtest.h>

#include <string>

#include "common/url_text.h"

namespace {

TEST(UrlForLogTest, UserInfoNeverReachesALogOrARecord)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://user:pw@host:80/a", "http://host:80/a"},
        {"https://u:p@ss@h/x", "https://h/x"},
        {"http://user@host/a", "http://host/a"},
        // libcurl takes any run of slashes after the scheme, and any case of it.
        {"http:///updater:pw@127.0.0.1:8080/defs/", "http:///127.0.0.1:8080/defs/"},
        {"https:///updater:abcd@mirror/defs/", "https:///mirror/defs/"},
        {"http:////updater:abcd@mirror/defs/", "http:////mirror/defs/"},
        {"HTTP:/u:pw@h/", "HTTP:/h/"},
        {"Https://u:pw@h/", "Https://h/"},
        // A scheme word with no slash behind it may be the user name, and the password's
        // ":" then looks like the scheme's.
        {"http:updater:pw@host/", "host/"},
        {"http:Zq7/Wk9@host/", "host/"},
        {"https:Zq7?Wk9@host/", "host/"},
        {"HTTP:Zq7#Wk9@host/x", "host/x"},
        {"socks5:Zq7/Wk9@proxy", "proxy"},
        {"file:Zq7/Wk9@nas/updates/", "nas/updates/"},
        {"http:Zq7@host/", "host/"},
        {"http:host/x", "http:host/x"},
        {"SOCKS5H://u:pw@proxy.lan:1080", "SOCKS5H://proxy.lan:1080"},
        {"file:///u:pw@/srv/defs/", "file:////srv/defs/"},
        // A password with an unencoded "/", "?" or "#": libcurl refuses the URL, the log
        // must still not show it. Any "@" after a ":" may be the one that ends a password.
        {"http://updater:p/w@mirror.test/defs/", "http://mirror.test/defs/"},
        {"http://updater:ab/cd@mirror/defs/", "http://mirror/defs/"},
        {"http://updater:p?w@mirror.test/defs/", "http://mirror.test/defs/"},
        {"http://updater:p#w@mirror.test/defs/", "http://mirror.test/defs/"},
        {"http://updater:ab/cd@host", "http://host"},
        {"http://user:pw@host:80/a@b", "http://b"},
        {"http://host:80/a?mail=x@y", "http://y"},
        // Without a ":" there is no password: an "@" past the host stays.
        {"http://host/a?x=@y", "http://host/a?x=@y"},
        {"http://host?x=@y", "http://host?x=@y"},
        {"http://host#x@y", "http://host#x@y"},
        {"http://127.0.0.1:8080/defs/", "http://127.0.0.1:8080/defs/"},
        // A cut that leaves a user name in front of the next host cuts that too.
        {"http://u@/v@h/x", "http://h/x"},
        // Text without a known scheme is read from its start: "updater:" is a user name.
        {"user:pw@proxy.lan", "proxy.lan"},
        {"user:p/w@proxy.lan", "proxy.lan"},
        {"updater:/ab/cd@proxy.lan", "proxy.lan"},
        {"updater:ab/cd@mirror/defs/", "mirror/defs/"},
        {"ftp://u:pw@h/x", "h/x"},
        {"proxy.lan", "proxy.lan"},
        {"user@proxy.lan:3128", "proxy.lan:3128"},
        // Local source paths.
        {"/var/defs/a@b", "/var/defs/a@b"},
        {"/mnt/u:pw@h/defs/", "h/defs/"},
        {"/srv/updates/", "/srv/updates/"},
        {"http://", "http://"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlForLog(c.in), c.out) << c.in;
        // A record key made from a logged form matches the one made before.
        EXPECT_EQ(UrlForLog(c.out), c.out) << c.in;
    }
}

TEST(UserForLogTest, KeepsTheNameUpToItsFirstColon)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"updater", "updater"},
        {"updater:abcd", "updater"},
        {"updater:ab:cd", "updater"},
        {":abcd", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserForLog(c.in), c.out) << c.in;
}

}  // namespace
