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

}  // namespace
