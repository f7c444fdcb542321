// URL splitting and the redaction of user-info.
#include <gtest/gtest.h>

#include <string>

#include "inetfetch/inet_common.h"
#include "inetfetch/url_parts.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using inettest::LibraryOnFolder;

namespace {

struct DissectCase {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    unsigned short port;
    const char* path;
};

TEST(UrlTest, DissectURL)
{
    const DissectCase cases[] = {
        {"http://host:8080/a/b", true, "http", "host", 8080, "/a/b"},
        {"https://srv/dir/a.dat?x=1", true, "https", "srv", 0, "/dir/a.dat?x=1"},
        {"file:///tmp/x.dat", true, "file", "", 0, "/tmp/x.dat"},
        {"http://host", false, "", "", 0, ""},
        {"ftp//host/a", false, "", "", 0, ""},
    };
    LibraryOnFolder library;
    for (const auto& c : cases) {
        char host[256], path[2048], scheme[32];
        unsigned short port = 1;
        EXPECT_EQ(DissectURL(c.url, host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme), &port), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_STREQ(scheme, c.scheme) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    char host[4], path[2048], scheme[32];
    EXPECT_FALSE(DissectURL("http://longhost/a", host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme), nullptr));
}

TEST(UrlTest, GetPathsFromInternetFilePath)
{
    struct {
        const char* fileUrl;
        bool ok;
        const char* url;
        const char* name;
        const char* onServer;
    } cases[] = {
        {"http://srv/dir/a.dat", true, "http://srv/dir/", "a.dat", "/dir/a.dat"},
        {"https://127.0.0.1:8443/a.dat", true, "https://127.0.0.1:8443/", "a.dat", "/a.dat"},
        {"http://srv/", true, "http://srv/", "", "/"},
        {"http://a", false, "", "", ""},
        {"abcdefghij", false, "", "", ""},
    };
    LibraryOnFolder library;
    for (const auto& c : cases) {
        char url[2048], name[260], onServer[2048];
        EXPECT_EQ(GetPathsFromInternetFilePath(c.fileUrl, url, sizeof(url), name, sizeof(name), onServer, sizeof(onServer)), c.ok) << c.fileUrl;
        if (!c.ok)
            continue;
        EXPECT_STREQ(url, c.url);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(onServer, c.onServer);
    }
}

TEST(UrlTest, UserInfoNeverReachesALogOrARecord)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://user:pw@host:80/a", "http://host:80/a"},
        {"https://u:p@ss@h/x", "https://h/x"},
        {"http://user@host/a", "http://host/a"},
        // libcurl takes any run of slashes after the scheme.
        {"http:///updater:pw@127.0.0.1:8080/defs/", "http:///127.0.0.1:8080/defs/"},
        {"HTTP:/u:pw@h/", "HTTP:/h/"},
        // A password with an unencoded "/", "?" or "#": libcurl refuses the URL, the log
        // must still not show it. Any "@" after a ":" may be the one that ends a password.
        {"http://updater:p/w@mirror.test/defs/", "http://mirror.test/defs/"},
        {"http://updater:p?w@mirror.test/defs/", "http://mirror.test/defs/"},
        {"http://updater:p#w@mirror.test/defs/", "http://mirror.test/defs/"},
        {"http://user:pw@host:80/a@b", "http://b"},
        {"http://host:80/a?mail=x@y", "http://y"},
        // Without a ":" there is no password: an "@" past the host stays.
        {"http://host/a?x=@y", "http://host/a?x=@y"},
        {"http://host?x=@y", "http://host?x=@y"},
        {"http://host#x@y", "http://host#x@y"},
        {"http://127.0.0.1:8080/defs/", "http://127.0.0.1:8080/defs/"},
        {"user:pw@proxy.lan", "proxy.lan"},
        {"user:p/w@proxy.lan", "proxy.lan"},
        {"proxy.lan", "proxy.lan"},
        {"/var/defs/a@b", "/var/defs/a@b"},
        {"http://", "http://"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(SafeUrl(c.in).c_str(), c.out) << c.in;
    EXPECT_STREQ(SafeUrl(nullptr).c_str(), "");
}

}  // namespace
