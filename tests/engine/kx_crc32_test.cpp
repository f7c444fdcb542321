// CRC-32 class: raw and standard forms against zlib's crc32, in memory and from files.
#include "common/kx_crc32.h"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The generator is seeded, so every run sees the same bytes; each draw keeps only its low eight
// bits.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

// zlib's crc32 started from 0 gives the standard, finalised CRC-32.
uint32_t ZlibCrc(const uint8_t* p, size_t n)
{
    return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// Lengths just below, at and above powers of two, plus other sizes, up to just over a million
// bytes.
const size_t kLengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 79, 80, 127, 128, 129, 143, 255,
                           1023, 1024, 1025, 4099, 65536, 65537, 1000003};

TEST(Crc32, TableIsTheReflectedIeeeTable)
{
    CKXCrc32 crc;
    // A few spot values first, then every entry compared against zlib's table.
    EXPECT_EQ(crc.m_table[0], 0u);
    EXPECT_EQ(crc.m_table[1], 0x77073096u);
    EXPECT_EQ(crc.m_table[128], 0xEDB88320u);
    EXPECT_EQ(crc.m_table[255], 0x2D02EF8Du);
    const z_crc_t* reference = get_crc_table();
    for (int n = 0; n < 256; ++n)
        EXPECT_EQ(crc.m_table[n], reference[n]) << n;
}

TEST(Crc32, WorkedValuesAndEmptyInput)
{
    CKXCrc32 crc;
    uint32_t out = 0;
    EXPECT_TRUE(crc.GetStringCrc32("abc", &out));
    // GetStringCrc32 gives the standard CRC, while GetBuffCrc32 gives the raw register before the
    // final inversion: ~0x352441C2 is 0xCADBBE3D.
    EXPECT_EQ(out, 0x352441C2u);
    EXPECT_TRUE(crc.GetBuffCrc32(reinterpret_cast<const uint8_t*>("abc"), 3, &out));
    EXPECT_EQ(out, 0xCADBBE3Du);
    EXPECT_TRUE(crc.GetStringCrc32("", &out));
    EXPECT_EQ(out, 0u);
    const uint8_t byte = 0;
    // A zero or negative length reads nothing and leaves the register at its starting value,
    // 0xFFFFFFFF.
    for (int length : {0, -1, -100}) {
        EXPECT_TRUE(crc.GetBuffCrc32(&byte, length, &out));
        EXPECT_EQ(out, 0xFFFFFFFFu);
    }
}

TEST(Crc32, NullArgumentsAreRefusedAndWriteNothing)
{
    CKXCrc32 crc;
    uint32_t out = 123;
    const uint8_t byte = 1;
    EXPECT_FALSE(crc.GetBuffCrc32(nullptr, 1, &out));
    EXPECT_FALSE(crc.GetBuffCrc32(&byte, 1, nullptr));
    EXPECT_FALSE(crc.GetBuffCrc32Ex(nullptr, 1, &out));
    EXPECT_FALSE(crc.GetBuffCrc32Ex(&byte, 1, nullptr));
    EXPECT_FALSE(crc.GetStringCrc32(nullptr, &out));
    EXPECT_FALSE(crc.GetStringCrc32("x", nullptr));
    EXPECT_FALSE(crc.GetFileCrc32open(nullptr, &out));
    EXPECT_FALSE(crc.GetFileCrc32fopen(nullptr, &out));
    // None of the refusals writes the output.
    EXPECT_EQ(out, 123u);
}

TEST(Crc32, AgreesWithZlibOverLengthsAndAlignments)
{
    CKXCrc32 crc;
    // Sixteen spare bytes let the longest length start at any of the shifts.
    auto data = RandomBytes(1000003 + 16, 1);
    for (size_t length : kLengths) {
        for (size_t shift : {0, 1, 3, 7}) {
            SCOPED_TRACE("length " + std::to_string(length) + " shift " + std::to_string(shift));
            const uint8_t* p = data.data() + shift;
            uint32_t raw = 0;
            ASSERT_TRUE(crc.GetBuffCrc32(p, static_cast<int>(length), &raw));
            // The inverted raw result must equal zlib's value at every length and every start
            // offset.
            EXPECT_EQ(~raw, ZlibCrc(p, length));
        }
    }
}

TEST(Crc32, ContinuedRegisterEqualsOnePass)
{
    CKXCrc32 crc;
    auto data = RandomBytes(5000, 2);
    uint32_t whole = 0;
    crc.GetBuffCrc32(data.data(), static_cast<int>(data.size()), &whole);
    for (size_t split : {0, 1, 15, 16, 17, 1024, 2500, 4999, 5000}) {
        // GetBuffCrc32Ex continues from the value in r, so starting at 0xFFFFFFFF and feeding two
        // parts must give the one-pass raw value. Splits 0 and 5000 each include an empty part.
        uint32_t r = 0xFFFFFFFFu;
        EXPECT_TRUE(crc.GetBuffCrc32Ex(data.data(), static_cast<int>(split), &r));
        EXPECT_TRUE(crc.GetBuffCrc32Ex(data.data() + split, static_cast<int>(data.size() - split), &r));
        EXPECT_EQ(r, whole) << split;
    }
}

TEST(Crc32, FileFormsAgreeWithZlib)
{
    uctest::TempDir dir;
    CKXCrc32 crc;
    for (size_t length : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025},
                          size_t{16385}, size_t{200000}}) {
        auto data = RandomBytes(length, static_cast<uint32_t>(length));
        std::string path = dir / ("f" + std::to_string(length));
        uctest::WriteFile(path, std::string(data.begin(), data.end()));
        // The starting values differ, so equal results show that both calls wrote their output.
        uint32_t viaOpen = 1, viaFopen = 2;
        EXPECT_TRUE(crc.GetFileCrc32open(path.c_str(), &viaOpen));
        EXPECT_TRUE(crc.GetFileCrc32fopen(path.c_str(), &viaFopen));
        EXPECT_EQ(viaOpen, ZlibCrc(data.data(), length)) << length;
        EXPECT_EQ(viaFopen, viaOpen) << length;
    }
}

TEST(Crc32, MissingFileAndReadErrorFail)
{
    uctest::TempDir dir;
    CKXCrc32 crc;
    uint32_t out = 7;
    std::string missing = dir / "missing";
    // A folder opens read-only, but reading it fails: never a checksum of nothing.
    for (const std::string& path : {missing, dir.path()}) {
        // Both file forms must fail for a missing file and for a folder.
        EXPECT_FALSE(crc.GetFileCrc32open(path.c_str(), &out)) << path;
        EXPECT_FALSE(crc.GetFileCrc32fopen(path.c_str(), &out)) << path;
    }
    // Neither failure writes the output.
    EXPECT_EQ(out, 7u);
}

}  // namespace
