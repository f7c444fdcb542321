// The download temp folder (under the product folder, the working folder or its
// replacement), the unique names of partial downloads, and the clock reading they use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "inetfetch/folders.h"
#include "inetfetch/inet_common.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using inettest::LibraryOnFolder;

namespace {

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
