// URL splitting, the redaction of user-info, the download temp folder, unique names,
// safe deletion and the local copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/safe_io.h"
#include "inetfetch/folders.h"
#include "inetfetch/inetfetch.h"
#include "inetfetch/local_file.h"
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
        {"http://user:pw@host:80/a@b", "http://host:80/a@b"},
        {"https://u:p@ss@h/x", "https://h/x"},
        {"http://host/a?x=@y", "http://host/a?x=@y"},
        {"user:pw@proxy.lan", "proxy.lan"},
        {"proxy.lan", "proxy.lan"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(SafeUrl(c.in).c_str(), c.out) << c.in;
    EXPECT_STREQ(SafeUrl(nullptr).c_str(), "");
}

TEST(DowntempTest, FolderUnderProductOrWorkingFolderOrReplacement)
{
    uctest::TempDir dir;
    char buffer[260];
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    g_szProductPath[0] = '\0';
    ASSERT_TRUE(GetDowntempPath(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "./downtemp/");
    EXPECT_EQ(uctest::ModeOf(dir / "downtemp"), 0755);

    strcpy(g_szProductPath, (dir.path() + "/prod/").c_str());
    mkdir((dir / "prod").c_str(), 0755);
    ASSERT_TRUE(GetDowntempPath(buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), dir.path() + "/prod/downtemp/");

    strcpy(g_szDownTempPath, (dir.path() + "/other").c_str());
    ASSERT_TRUE(GetDowntempPath(buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), dir.path() + "/other/");
    EXPECT_TRUE(uctest::Exists(dir / "other"));
    g_szDownTempPath[0] = '\0';

    strcpy(g_szProductPath, (dir.path() + "/missing/").c_str());
    EXPECT_FALSE(GetDowntempPath(buffer, sizeof(buffer)));
    ASSERT_EQ(chdir("/"), 0);
}

TEST(DowntempTest, UniqueNamesArePrefixStampSuffixAndFree)
{
    LibraryOnFolder library;
    char name[260];
    ASSERT_TRUE(GetMyUniqueFileName("dntmp", ".dat", sizeof(name), name));
    const std::string text(name);
    ASSERT_GE(text.size(), 5u + 8u + 4u) << text;
    EXPECT_EQ(text.substr(0, 5), "dntmp");
    EXPECT_EQ(text.substr(text.size() - 4), ".dat");
    const std::string stamp = text.substr(5, text.size() - 9);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << text;
    EXPECT_FALSE(uctest::Exists(library.downtemp() + name));
    EXPECT_FALSE(GetMyUniqueFileName("dntmp", ".dat", 5, name));
}

TEST(FileTest, SafeDeleteFile)
{
    uctest::TempDir dir;
    uctest::WriteFile(dir / "ro", "x", 0400);
    EXPECT_TRUE(SafeDeleteFile((dir / "ro").c_str()));
    EXPECT_FALSE(uctest::Exists(dir / "ro"));
    EXPECT_FALSE(SafeDeleteFile((dir / "ro").c_str()));
    EXPECT_FALSE(SafeDeleteFile(nullptr));
    // A link is removed itself; its target keeps its bytes and its mode.
    uctest::WriteFile(dir / "target", "t", 0644);
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(SafeDeleteFile((dir / "link").c_str()));
    EXPECT_FALSE(uctest::Exists(dir / "link"));
    EXPECT_EQ(uctest::ModeOf(dir / "target"), 0644);
}

TEST(FileTest, CopyFile)
{
    uctest::TempDir dir;
    const std::string source = inettest::Content(100000);
    uctest::WriteFile(dir / "src", source);
    uctest::WriteFile(dir / "dst", std::string(200000, 'o'));
    EXPECT_FALSE(CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), true));
    EXPECT_EQ(uctest::ReadFile(dir / "dst"), std::string(200000, 'o'));
    EXPECT_TRUE(CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), false));
    EXPECT_TRUE(uctest::ReadFile(dir / "dst") == source);
    EXPECT_FALSE(CopyFile((dir / "missing").c_str(), (dir / "dst2").c_str(), false));
    // The destination name is never followed when it is a link.
    uctest::WriteFile(dir / "victim", "keep");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "dlink").c_str()), 0);
    EXPECT_FALSE(CopyFile((dir / "src").c_str(), (dir / "dlink").c_str(), false));
    EXPECT_EQ(uctest::ReadFile(dir / "victim"), "keep");
}

TEST(FileTest, FileLengthKeepsThePosition)
{
    uctest::TempDir dir;
    uctest::WriteFile(dir / "f", std::string(1234, 'x'));
    kxio::UniqueFd fd(open((dir / "f").c_str(), O_RDONLY));
    lseek(fd.Get(), 10, SEEK_SET);
    EXPECT_EQ(_filelength(fd.Get()), 1234);
    EXPECT_EQ(lseek(fd.Get(), 0, SEEK_CUR), 10);
    EXPECT_EQ(_filelength(-1), 0);
    EXPECT_FALSE(_eof(fd.Get()));
    lseek(fd.Get(), 0, SEEK_END);
    EXPECT_TRUE(_eof(fd.Get()));
}

TEST(DownloadFileTest, FileSchemeInAnyCaseCopiesLocally)
{
    LibraryOnFolder library;
    uctest::TempDir dir;
    uctest::WriteFile(dir / "src.dat", "local bytes");
    unsigned code = 77;
    std::string url = "FILE://" + dir.path() + "/src.dat";
    EXPECT_TRUE(library->DownloadFile(url.c_str(), (dir / "out.dat").c_str(), false, false, nullptr, 0,
                                      nullptr, nullptr, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(uctest::ReadFile(dir / "out.dat"), "local bytes");
    url = "file://" + dir.path() + "/missing.dat";
    EXPECT_FALSE(library->DownloadFile(url.c_str(), (dir / "out2.dat").c_str(), false, false, nullptr,
                                       0, nullptr, nullptr, &code));
    EXPECT_EQ(code, INET_ERR_DEST_WRITE);
}

TEST(TimeTest, ClockReadingHasARandomPartInItsMilliseconds)
{
    tagINET_SYSTEMTIME a{}, b{};
    ASSERT_TRUE(GetSysTime(&a));
    EXPECT_GE(a.wYear, 2024);
    EXPECT_GE(a.wMonth, 1);
    EXPECT_LE(a.wMonth, 12);
    bool differs = false;
    for (int i = 0; i < 20 && !differs; ++i) {
        ASSERT_TRUE(GetSysTime(&b));
        differs = b.wMilliseconds != a.wMilliseconds;
    }
    EXPECT_TRUE(differs);
    EXPECT_FALSE(GetSysTime(nullptr));
}

}  // namespace
