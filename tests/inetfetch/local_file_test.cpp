// Local files: removal without following a link, the length and end of an open file, and
// the copy behind "file" URLs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/safe_io.h"
#include "inetfetch/local_file.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;

namespace {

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

}  // namespace
