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

// The name of a file is libcurl's reading of its URL without the user name and password
// libcurl finds there; a URL without them names itself, so records written before match.
TEST(UrlTest, NamedUrl)
{
    struct {
        const char* url;
        const char* named;
    } cases[] = {
        // libcurl finds no user-info: the text itself, whatever the log form would cut.
        {"http://127.0.0.1:8080/defs/x@img.bin", "http://127.0.0.1:8080/defs/x@img.bin"},
        {"http://127.0.0.1:8080/get?f=a@b", "http://127.0.0.1:8080/get?f=a@b"},
        {"http://[::1]:8080/defs/x@1", "http://[::1]:8080/defs/x@1"},
        {"https://host:443/defs/x@", "https://host:443/defs/x@"},
        {"HTTP://Srv/a/../b.dat", "HTTP://Srv/a/../b.dat"},
        {"http://srv/dir/a.dat", "http://srv/dir/a.dat"},
        // Read as host "updater", port 123: the request goes there, and the text is its
        // address.
        {"http://updater:123/xy@host/a.dat", "http://updater:123/xy@host/a.dat"},
        // User-info that libcurl reads is taken out, in any form it accepts.
        {"http://updater:pw@127.0.0.1:8080/defs/x@1", "http://127.0.0.1:8080/defs/x@1"},
        {"http://updater@srv/a.dat", "http://srv/a.dat"},
        {"http://:pw@srv/a.dat", "http://srv/a.dat"},
        {"https:///updater:abcd@mirror/defs/x", "https://mirror/defs/x"},
        {"HTTP:/u:pw@srv/a.dat", "http://srv/a.dat"},
        {"updater:pw@srv/a.dat", "http://srv/a.dat"},
        {"http:Zq7@srv/a.dat", "http://srv/a.dat"},
        // Refused by libcurl, so never fetched: the log form.
        {"http://updater:ab/cd@srv/a.dat", "http://srv/a.dat"},
        {"http:Zq7/Wk9@srv/a.dat", "srv/a.dat"},
        {"http:////updater:pw@srv/a.dat", "http:////srv/a.dat"},
        // libcurl decodes the host into a DEL byte and prints it, then refuses its own text:
        // the log form, so that the name names itself.
        {"http://u:p@%7f/x:y@z/a.dat", "http://z/a.dat"},
    };
    LibraryOnFolder library;
    for (const auto& c : cases) {
        EXPECT_EQ(NamedUrl(c.url), c.named) << c.url;
        EXPECT_EQ(NamedUrl(c.named), c.named) << c.url;
    }
}

// The name a download is recorded under: the last part of the URL's name. The engine puts
// "/" and a file name behind every update URL, so that part is the file's; only a URL with
// nothing after its host, whose user-info holds a "/", "?" or "#" that libcurl reads as the
// start of a path, a query or a fragment, leaves a piece of it there.
TEST(UrlTest, RecordedName)
{
    struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://updater:Zqx7K@Wkv9M/Hdj3P@mirror/defs/a.dat", "a.dat"},
        {"http://ops/Ubn4J:Zqx7K@mirror/a.dat", "a.dat"},
        {"http://updater:123/xyz@host/a.dat", "a.dat"},
        {"http://updater:Zqx7K@Wkv9M/Hdj3P@mirror?v=1/a.dat", "a.dat"},
        {"http://updater:Zqx7K@mirror/a.dat", "a.dat"},
        // Nothing after the host: the rest of the user-info is the name.
        {"http://updater:Zqx7K@Wkv9M/Hdj3P@mirror?v=1", "Hdj3P@mirror?v=1"},
        {"http://ops/Ubn4J:Zqx7K@mirror", "Ubn4J:Zqx7K@mirror"},
        {"http://updater:123/xyz@host", "xyz@host"},
        {"http://updater:pw@mirror/xyz@host", "xyz@host"},
        // The name is libcurl's print of the URL, which drops an empty query.
        {"http://updater:pw@mirror/xyz@host?", "xyz@host"},
    };
    LibraryOnFolder library;
    for (const auto& c : cases) {
        const std::string named = NamedUrl(c.url);
        char url[2048];
        char name[260];
        char onServer[2048];
        ASSERT_TRUE(GetPathsFromInternetFilePath(named.c_str(), url, sizeof(url), name,
                                                 sizeof(name), onServer, sizeof(onServer)))
            << c.url;
        EXPECT_STREQ(name, c.name) << c.url;
    }
}

// The directory URL a record holds: the log form's, the same from a file URL, from its
// directory URL and from itself, and never a piece that a log line hides.
TEST(UrlTest, RecordDirectory)
{
    struct {
        const char* url;
        const char* directory;
    } cases[] = {
        {"http://srv/dir/a.dat", "http://srv/dir/"},
        {"http://srv/dir/", "http://srv/dir/"},
        {"HTTP://Srv/Dir/a.dat", "HTTP://Srv/Dir/"},
        {"http://updater:pw@srv/dir/a.dat", "http://srv/dir/"},
        {"http://updater:pw@srv/dir/", "http://srv/dir/"},
        // A password with an unencoded "@" and "/": libcurl reads host "Wk9".
        {"http://updater:Zq7@Wk9/Hd3@mirror:8080/defs/a.dat", "http://mirror:8080/defs/"},
        {"http://127.0.0.1:8080/d@x/a.dat", "http://x/"},
        // A password read as a port and a path, or cut at a fragment.
        {"http://localhost:8080/Tn6y@mirror/defs/a.dat", "http://mirror/defs/"},
        {"http://ops@localhost:8080#Tn6y@mirror/defs/a.dat", "http://mirror/defs/"},
        // Log forms too short to hold a folder keep only the scheme.
        {"http://127.0.0.1:8080/defs/x@a.dat", "http://"},
        {"http://updater:ab/cd@host", "http://"},
        {"http://", "http://"},
        {"host", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordDirectory(c.url), c.directory) << c.url;
        EXPECT_EQ(RecordDirectory(c.directory), c.directory) << c.url;
    }
}

// A stored file name is logged as its text after the last "@", which is what the log form
// of its URL keeps of it.
TEST(UrlTest, SafeName)
{
    struct {
        const char* name;
        const char* logged;
    } cases[] = {{"a.dat", "a.dat"}, {"x@a.dat", "a.dat"},   {"Zq7@Wk9@a.dat", "a.dat"},
                 {"a.dat@", ""},     {"", ""},               {nullptr, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(SafeName(c.name), c.logged) << (c.name ? c.name : "(null)");
}

}  // namespace
