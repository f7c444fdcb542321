// Self-checksummed files: checksum helpers against zlib's crc32.
#include "engine/checksum.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Reference checksum from zlib over s, from offset from to the end. An offset at or past the end
// gives 0, which is also zlib's crc32 over zero bytes, so files with nothing covered expect 0.
uint32_t ZlibCrc(const std::string& s, size_t from)
{
    if (from >= s.size())
        return 0;
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(s.data() + from), static_cast<uInt>(s.size() - from)));
}

// Builds deterministic bytes. Because 131 is odd, every 256 consecutive bytes hold each value
// exactly once.
std::string Content(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

// dir is declared before path, so the temporary folder exists when path is built from it. The
// fixture never creates path itself.
class ChecksumTest : public ::testing::Test {
protected:
    uctest::TempDir dir;
    std::string path = dir / "file.bin";
};

TEST_F(ChecksumTest, ChecksumCoversEverythingAfterTheFirstFourBytes)
{
    // Sizes 0 to 4 leave nothing after the first four bytes, so their checksum must be 0. Size 5
    // leaves one byte and 1028 leaves 1024. sum starts at 1, so a call that never writes it is
    // caught.
    for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, size_t{1028}, size_t{50000}}) {
        std::string data = Content(size);
        uctest::WriteFile(path, data);
        uint32_t sum = 1;
        EXPECT_TRUE(CalculateCheckSum(path.c_str(), &sum)) << size;
        EXPECT_EQ(sum, ZlibCrc(data, 4)) << size;
    }
}

TEST_F(ChecksumTest, AddedChecksumValidatesUntilAByteChanges)
{
    std::string data = Content(3000);
    uctest::WriteFile(path, data);
    ASSERT_TRUE(AddCheckSumToFile(path.c_str()));
    std::string stamped = uctest::ReadFile(path);
    uint32_t expected = ZlibCrc(data, 4);
    // The stamp replaces the first four bytes with the checksum's raw bytes in host order, and
    // everything after them stays as it was.
    EXPECT_EQ(stamped.substr(0, 4), std::string(reinterpret_cast<const char*>(&expected), 4));
    EXPECT_EQ(stamped.substr(4), data.substr(4));
    EXPECT_TRUE(CheckCheckSumOfFile(path.c_str()));

    // Flipping one bit in the first covered byte, a middle byte or the last byte must each break
    // validation.
    for (size_t offset : {size_t{4}, size_t{1500}, size_t{2999}}) {
        std::string changed = stamped;
        changed[offset] = static_cast<char>(changed[offset] ^ 1);
        uctest::WriteFile(path, changed);
        EXPECT_FALSE(CheckCheckSumOfFile(path.c_str())) << offset;
    }
    std::string badHeader = stamped;
    // A changed stamp over unchanged content also fails.
    badHeader[0] = static_cast<char>(badHeader[0] ^ 0x80);
    uctest::WriteFile(path, badHeader);
    EXPECT_FALSE(CheckCheckSumOfFile(path.c_str()));
}

TEST_F(ChecksumTest, DescriptorFormsStartAtTheirPositionOrOffset)
{
    std::string data = Content(5000);
    uctest::WriteFile(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint32_t sum = 0;
    // One descriptor is reused across offsets, so the offset form must read from its given offset
    // and not from where the previous call left the position. Offset 5000 equals the file size and
    // yields 0.
    for (int offset : {0, 71, 4999, 5000}) {
        EXPECT_TRUE(CFCalculateCheckSumOfFile(fd, offset, &sum)) << offset;
        EXPECT_EQ(sum, ZlibCrc(data, static_cast<size_t>(offset))) << offset;
    }
    // CalculateCheckSumEx takes no offset; it starts at the descriptor's current position, here
    // 123.
    ASSERT_EQ(lseek(fd, 123, SEEK_SET), 123);
    EXPECT_TRUE(CalculateCheckSumEx(fd, &sum));
    EXPECT_EQ(sum, ZlibCrc(data, 123));
    EXPECT_FALSE(CFCalculateCheckSumOfFile(fd, -1, &sum));
    close(fd);
}

TEST_F(ChecksumTest, BadArgumentsMissingFilesAndReadErrorsFail)
{
    // sum starts at 99 and must survive every failure below unchanged.
    uint32_t sum = 99;
    std::string missing = dir / "missing";
    EXPECT_FALSE(CalculateCheckSum(nullptr, &sum));
    EXPECT_FALSE(CalculateCheckSum(path.c_str(), nullptr));
    EXPECT_FALSE(CalculateCheckSum(missing.c_str(), &sum));
    EXPECT_FALSE(CalculateCheckSumEx(-1, &sum));
    EXPECT_FALSE(CFCalculateCheckSumOfFile(-1, 0, &sum));
    EXPECT_FALSE(AddCheckSumToFile(missing.c_str()));
    EXPECT_FALSE(CheckCheckSumOfFile(missing.c_str()));
    // AddCheckSumToFile on a missing path must not create the file.
    EXPECT_FALSE(uctest::Exists(missing));
    // A folder opens but cannot be read.
    EXPECT_FALSE(CalculateCheckSum(dir.path().c_str(), &sum));
    // On Linux, opening a folder with O_DIRECTORY succeeds but reading from it fails, so both
    // descriptor forms must report the read error.
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_FALSE(CalculateCheckSumEx(fd, &sum));
    EXPECT_FALSE(CFCalculateCheckSumOfFile(fd, 0, &sum));
    close(fd);
    EXPECT_EQ(sum, 99u);
}

}  // namespace
