// The engine's file copies: replacement, missing sources, links at the destination,
// read errors and size limits.
#include "engine/file_copy.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using uctest::Exists;
using uctest::ModeOf;
using uctest::ReadFile;
using uctest::WriteFile;

namespace {

// Builds deterministic content. The i / 251 term shifts the pattern every 251 bytes, so the bytes
// do not simply repeat every 256.
std::string Content(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 13 + i / 251) & 0xFF);
    return s;
}

// The destination's state before the copy: absent, longer or shorter than the source, a link to an
// existing file, or a link to a name that does not exist.
enum class Dest { None, Longer, Shorter, LinkToFile, DanglingLink };

// result is the expected return of CopyFile. CopyFileEx is expected to succeed only when result is
// true and the destination is not a link.
struct CopyCase {
    const char* name;
    bool sourceExists;
    size_t sourceSize;
    Dest dest;
    bool result;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

// Both copies behave alike on these cases, except that CopyFile replaces a link
// at the destination while CopyFileEx refuses it.
TEST_P(CopyTest, CopyFileReplacesTheDestination)
{
    const CopyCase& c = GetParam();
    uctest::TempDir dir;
    // target is the file that a LinkToFile destination points at, and it must never change.
    std::string source = dir / "source", dest = dir / "dest", target = dir / "target";
    const std::string data = Content(c.sourceSize);
    if (c.sourceExists)
        WriteFile(source, data, 0600);
    WriteFile(target, "target stays", 0640);
    // Starting Content 3 bytes in gives old bytes that differ from the new source at every offset.
    // Doubled, the old content (2 × (size + 4997) bytes) is always longer than the source.
    const std::string oldDest = Content(c.sourceSize + 5000).substr(3);
    switch (c.dest) {
    case Dest::None: break;
    case Dest::Longer: WriteFile(dest, oldDest + oldDest, 0600); break;
    case Dest::Shorter: WriteFile(dest, "x", 0600); break;
    case Dest::LinkToFile: ASSERT_EQ(symlink(target.c_str(), dest.c_str()), 0); break;
    case Dest::DanglingLink: ASSERT_EQ(symlink((dir / "nowhere").c_str(), dest.c_str()), 0); break;
    }

    EXPECT_EQ(CopyFile(source.c_str(), dest.c_str()), c.result);
    if (c.result) {
        EXPECT_EQ(ReadFile(dest), data);
        // The copy gets 0644 even though the source is 0600. lstat must find a regular file, so a
        // link at dest was replaced rather than written through.
        EXPECT_EQ(ModeOf(dest), 0644);
        struct stat st;
        ASSERT_EQ(lstat(dest.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    } else if (c.dest == Dest::Longer) {
        EXPECT_EQ(ReadFile(dest), oldDest + oldDest) << "a missing source leaves it untouched";
    }
    EXPECT_EQ(ReadFile(target), "target stays");
    EXPECT_EQ(ModeOf(target), 0640);
    // A dangling link's target must not be created by following the link.
    EXPECT_FALSE(Exists(dir / "nowhere"));
}

TEST_P(CopyTest, CopyFileExTruncatesInPlaceAndRefusesLinks)
{
    const CopyCase& c = GetParam();
    uctest::TempDir dir;
    std::string source = dir / "source", dest = dir / "dest", target = dir / "target";
    const std::string data = Content(c.sourceSize);
    if (c.sourceExists)
        WriteFile(source, data, 0600);
    WriteFile(target, "target stays", 0640);
    switch (c.dest) {
    case Dest::None: break;
    // A destination 999 bytes longer than the source; equality with data afterwards proves no old
    // tail remains.
    case Dest::Longer: WriteFile(dest, std::string(c.sourceSize + 999, 'o'), 0600); break;
    case Dest::Shorter: WriteFile(dest, "x", 0600); break;
    case Dest::LinkToFile: ASSERT_EQ(symlink(target.c_str(), dest.c_str()), 0); break;
    case Dest::DanglingLink: ASSERT_EQ(symlink((dir / "nowhere").c_str(), dest.c_str()), 0); break;
    }
    bool isLink = c.dest == Dest::LinkToFile || c.dest == Dest::DanglingLink;
    // CopyFileEx refuses any link at the destination, dangling or not, and the target must still
    // stay unchanged.
    EXPECT_EQ(CopyFileEx(source.c_str(), dest.c_str()), c.result && !isLink);
    if (c.result && !isLink) {
        EXPECT_EQ(ReadFile(dest), data);
    }
    EXPECT_EQ(ReadFile(target), "target stays");
    EXPECT_FALSE(Exists(dir / "nowhere"));
}

// EmptySource over a longer destination must leave a zero-byte file, and both MissingSource cases
// must fail.
const CopyCase kCopyCases[] = {
    {"NewDestination", true, 5000, Dest::None, true},
    {"ReplacesLonger", true, 1024, Dest::Longer, true},
    {"ReplacesShorter", true, 70000, Dest::Shorter, true},
    {"EmptySource", true, 0, Dest::Longer, true},
    {"LinkReplacedTargetKept", true, 3000, Dest::LinkToFile, true},
    {"DanglingLinkNeverFollowed", true, 10, Dest::DanglingLink, true},
    {"MissingSource", false, 0, Dest::Longer, false},
    {"MissingSourceNoDestination", false, 0, Dest::None, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyFailures, NullArgumentsReadErrorsAndShortWritesFail)
{
    uctest::TempDir dir;
    std::string source = dir / "source", dest = dir / "dest";
    WriteFile(source, Content(100000), 0600);
    EXPECT_FALSE(CopyFile(nullptr, dest.c_str()));
    EXPECT_FALSE(CopyFile(source.c_str(), nullptr));
    EXPECT_FALSE(CopyFileEx(nullptr, dest.c_str()));
    EXPECT_FALSE(CopyFileEx(source.c_str(), nullptr));
    EXPECT_FALSE(Exists(dest));

    // A folder opens for reading but every read fails: never a complete copy.
    EXPECT_FALSE(CopyFile(dir.path().c_str(), dest.c_str()));
    EXPECT_FALSE(CopyFileEx(dir.path().c_str(), dest.c_str()));
    // A destination folder that does not exist.
    EXPECT_FALSE(CopyFile(source.c_str(), (dir / "missing/dest").c_str()));
}

TEST(CopyFailures, FileSizeLimitCutsTheCopyAndItFails)
{
    uctest::TempDir dir;
    std::string source = dir / "source", dest = dir / "dest";
    WriteFile(source, Content(100000), 0600);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ would otherwise end the process when a write passes the limit. With the signal
    // ignored, the write fails with EFBIG and the copy can report the failure.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The 40000-byte limit is below the 100000-byte source, so each copy is cut short.
    small.rlim_cur = 40000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool copied = CopyFile(source.c_str(), dest.c_str());
    bool copiedEx = CopyFileEx(source.c_str(), (dir / "dest2").c_str());
    // The limit and the handler are restored before the expectations run, so later writes in the
    // process are not cut.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(copied);
    EXPECT_FALSE(copiedEx);
    EXPECT_EQ(ReadFile(dest).size(), 40000u) << "the partial destination stays";
    EXPECT_EQ(ModeOf(dest), 0600) << "only a complete copy gets 0644";
}

}  // namespace
