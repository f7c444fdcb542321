// The shared file helpers that the download library took over from its own set: the open
// that leaves a created file with exactly its mode, full reads and the bounded join.
#include "common/safe_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(OpenWithModeTest, CreatedOrExistingFileEndsWithExactlyTheMode)
{
    uctest::TempDir dir;
    const mode_t oldMask = umask(077);
    kxio::UniqueFd made = kxio::OpenWithMode((dir / "new").c_str(), O_RDWR | O_CREAT, 0644);
    umask(oldMask);
    ASSERT_TRUE(made.Valid());
    EXPECT_EQ(uctest::ModeOf(dir / "new"), 0644) << "the umask does not cut the mode";

    uctest::WriteFile(dir / "old", "bytes", 0666);
    kxio::UniqueFd reopened =
        kxio::OpenWithMode((dir / "old").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(reopened.Valid());
    EXPECT_EQ(uctest::ModeOf(dir / "old"), 0600);
    EXPECT_EQ(uctest::ReadFile(dir / "old"), "");

    // Without O_CREAT the mode of an existing file stays.
    kxio::UniqueFd plain = kxio::OpenWithMode((dir / "old").c_str(), O_RDONLY, 0644);
    ASSERT_TRUE(plain.Valid());
    EXPECT_EQ(uctest::ModeOf(dir / "old"), 0600);

    // A link at the name is neither followed nor changed.
    uctest::WriteFile(dir / "target", "keep", 0640);
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(
        kxio::OpenWithMode((dir / "link").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600).Valid());
    EXPECT_EQ(uctest::ReadFile(dir / "target"), "keep");
    EXPECT_EQ(uctest::ModeOf(dir / "target"), 0640);
}

TEST(ReadFullTest, GathersShortReadsUntilTheSizeOrTheEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kxio::UniqueFd in(fds[0]);
    {
        kxio::UniqueFd out(fds[1]);
        // Two writes: a pipe hands them over as two short reads.
        ASSERT_TRUE(kxio::WriteAll(out.Get(), "abc", 3));
        ASSERT_TRUE(kxio::WriteAll(out.Get(), "defgh", 5));
    }
    char buffer[16] = {};
    EXPECT_EQ(kxio::ReadFull(in.Get(), buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(kxio::ReadFull(in.Get(), buffer, sizeof(buffer)), 2) << "the end stops it";
    EXPECT_EQ(kxio::ReadFull(in.Get(), buffer, sizeof(buffer)), 0);
    EXPECT_EQ(kxio::ReadFull(-1, buffer, sizeof(buffer)), -1);
}

TEST(JoinPathTest, JoinsWithoutASeparatorOrLeavesTheFieldEmpty)
{
    struct {
        const char* folder;
        const char* name;
        size_t size;
        bool fits;
        const char* result;
    } cases[] = {
        {"/opt/x/", "inetfetch.log", 64, true, "/opt/x/inetfetch.log"},
        {"/opt/x", "name", 64, true, "/opt/xname"},
        {"abc", "de", 6, true, "abcde"},
        {"abc", "def", 6, false, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        memset(out, 'z', sizeof(out));
        EXPECT_EQ(kxio::JoinPath(out, c.size, c.folder, c.name), c.fits) << c.folder << c.name;
        EXPECT_STREQ(out, c.result) << c.folder << c.name;
    }
}

TEST(StripTrailingSlashesTest, DropsTheSlashesAfterANameButKeepsTheRoot)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},        {"//", "/"},      {"link/", "link"}, {"link//", "link"},
        {"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"a", "a"},        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kxio::StripTrailingSlashes(c.in), c.out) << c.in;
}

}  // namespace
