// files.lst container: opening, creation with a fresh header, reading the records.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/file_list.h"
#include "tests/engine/fixture_batch.h"
#include "tests/support/test_support.h"

using uctest::BuildFixture;
using uctest::TempDir;

namespace {

// Two entries: a.txt, whose digest the test expects to be MD5 of its text, and sub/b.bin with a
// given digest whose last byte is 0xff.
const char kTwoEntries[] =
    R"({"entries":[{"name":"a.txt","text":"hello"},{"name":"sub/b.bin","md5":"00112233445566778899aabbccddeeff"}]})";

// Keeps the low byte of each UTF-16 unit and stops at the first zero, so it reads ASCII names
// only; a name that fills the whole field ends at the array's end.
std::string NameOf(const tagFILELIST_RECORD& r)
{
    std::string name;
    for (uint16_t ch : r.wszFileName) {
        if (!ch)
            break;
        name += static_cast<char>(ch & 0xFF);
    }
    return name;
}

// Flips one byte of a file.
void FlipByte(const std::string& path, size_t offset)
{
    // The offset must lie inside the file. XOR with 0x01 changes only the lowest bit, so the byte
    // always ends up different.
    std::string bytes = uctest::ReadFile(path);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    uctest::WriteFile(path, bytes);
}

TEST(FileList, ReadsRecords)
{
    TempDir dir;
    BuildFixture({"files-lst", dir / "files.lst", "--spec", kTwoEntries});
    CGenConfigFile list;
    ASSERT_TRUE(list.Open((dir / "files.lst").c_str(), 0));
    EXPECT_EQ(list.GetRecordsCount(sizeof(tagFILELIST_RECORD)), 2u);
    // Five placeholders that the read is expected to replace, leaving exactly the two records on
    // disk.
    std::vector<tagFILELIST_RECORD> records(5);
    ASSERT_TRUE(list.ReadRecords(records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(NameOf(records[0]), "a.txt");
    EXPECT_EQ(NameOf(records[1]), "sub/b.bin");
    // MD5("hello")
    const uint8_t hello[16] = {0x5d, 0x41, 0x40, 0x2a, 0xbc, 0x4b, 0x2a, 0x76,
                               0xb9, 0x71, 0x9d, 0x91, 0x10, 0x17, 0xc5, 0x92};
    EXPECT_EQ(memcmp(records[0].byMd5, hello, 16), 0);
    EXPECT_EQ(records[1].byMd5[15], 0xff);
    list.Close();
    // Close resets the descriptor to -1. Unary plus hands the macro a plain value instead of a
    // reference to the member.
    EXPECT_EQ(+list.m_fd, -1);
}

struct CorruptCase {
    const char* name;
    size_t offset;  // byte flipped after building
    bool opens;
};

TEST(FileList, OnlyHeaderFieldsThatAreReadMatter)
{
    // Offsets follow the 71-byte header and 536-byte records: 0 is the signature, 4 and 5 the
    // format bytes, 10 lies inside the maker text, 59 is the checksum and 65 a reserved byte. 71
    // is the first record's name, 71 + 530 its digest, and 71 + 2 * 536 - 1 the last byte of the
    // second record. Only the signature, the checksum and the bytes it covers make the open fail.
    const CorruptCase cases[] = {
        {"signature", 0, false},       {"format byte 1", 4, true},  {"format byte 2", 5, true},
        {"maker text", 10, true},      {"checksum", 59, false},     {"reserved", 65, true},
        {"record name", 71, false},    {"record digest", 71 + 530, false},
        {"last byte", 71 + 2 * 536 - 1, false},
    };
    TempDir built;
    BuildFixture({"files-lst", built / "files.lst", "--spec", kTwoEntries});
    for (const auto& c : cases) {
        TempDir dir;
        // Each case starts from a fresh copy of the one built file, so a flipped byte never
        // carries into the next case.
        uctest::WriteFile(dir / "files.lst", uctest::ReadFile(built / "files.lst"));
        FlipByte(dir / "files.lst", c.offset);
        CGenConfigFile list;
        EXPECT_EQ(list.Open((dir / "files.lst").c_str(), 0), c.opens) << c.name;
        if (!c.opens) {
            // A refused open must leave no descriptor behind.
            EXPECT_EQ(+list.m_fd, -1) << c.name;
        }
    }
}

TEST(FileList, EmptyShortAndForeignLists)
{
    TempDir dir;
    formattest::FixtureBatch batch;
    batch.Add({"files-lst", dir / "empty.lst", "--spec", "{}"});
    batch.Add({"files-lst", dir / "other.lst", "--spec", R"({"signature":"KXCG"})"});
    batch.Build();
    CGenConfigFile list;
    ASSERT_TRUE(list.Open((dir / "empty.lst").c_str(), 0));
    std::vector<tagFILELIST_RECORD> records(1);
    EXPECT_TRUE(list.ReadRecords(records));
    EXPECT_TRUE(records.empty());

    // 70 bytes is one short of the 71-byte header, so even an empty list is refused.
    uctest::WriteFile(dir / "short.lst", uctest::ReadFile(dir / "empty.lst").substr(0, 70));
    EXPECT_FALSE(list.Open((dir / "short.lst").c_str(), 0));
    EXPECT_EQ(+list.m_fd, -1);

    // Built with a different signature, so it is refused.
    EXPECT_FALSE(list.Open((dir / "other.lst").c_str(), 0));
    EXPECT_FALSE(list.Open(nullptr, 0));
    // Every open above failed, so no file is open and the read fails.
    EXPECT_FALSE(list.ReadRecords(records));
}

TEST(FileList, TrailingBytesCountInChecksumOnly)
{
    TempDir dir;
    BuildFixture({"files-lst", dir / "files.lst", "--spec",
                  R"({"entries":[{"name":"a","text":"x"}],"trailing_hex":"0102030405"})"});
    CGenConfigFile list;
    ASSERT_TRUE(list.Open((dir / "files.lst").c_str(), 0));
    std::vector<tagFILELIST_RECORD> records;
    ASSERT_TRUE(list.ReadRecords(records));
    // Five trailing bytes are fewer than one 536-byte record: (536 + 5) / 536 counts one record.
    // The open still succeeds because the checksum includes those bytes.
    EXPECT_EQ(records.size(), 1u);
}

TEST(FileList, FullLengthNameIsRead)
{
    TempDir dir;
    const std::string name(260, 'n');
    BuildFixture({"files-lst", dir / "files.lst", "--spec",
                  R"({"entries":[{"name":")" + name + R"(","text":"x"}]})"});
    CGenConfigFile list;
    ASSERT_TRUE(list.Open((dir / "files.lst").c_str(), 0));
    std::vector<tagFILELIST_RECORD> records;
    ASSERT_TRUE(list.ReadRecords(records));
    ASSERT_EQ(records.size(), 1u);
    // 260 characters fill the field, so its last unit holds a name character and there is no
    // terminator.
    EXPECT_EQ(records[0].wszFileName[259], 'n');
}

TEST(FileList, CountIsNotCutTo16Bits)
{
    // 65537 records (a sparse file): a 16-bit count would see 1.
    TempDir dir;
    const std::string path = dir / "big.lst";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Size 71 + 65537 * 536 + 100: the count is (size - 71) / 536 = 65537, and the 100 spare bytes
    // are dropped. 65537 cut to 16 bits would be 1.
    ASSERT_EQ(ftruncate(fd, 71 + 65537LL * 536 + 100), 0);
    CGenConfigFile list;
    // Set directly, without Open, so the count comes from the descriptor alone.
    list.m_fd = fd;  // owned and closed by the object
    EXPECT_EQ(list.GetRecordsCount(sizeof(tagFILELIST_RECORD)), 65537u);
}

TEST(FileList, CreationOnlyWithWriteFlags)
{
    TempDir dir;
    CGenConfigFile list;
    // With flags 0, a missing file is neither opened nor created.
    EXPECT_FALSE(list.Open((dir / "new.lst").c_str(), 0));
    EXPECT_FALSE(uctest::Exists(dir / "new.lst"));

    ASSERT_TRUE(list.Open((dir / "new.lst").c_str(), O_RDWR));
    list.Close();
    const std::string created = uctest::ReadFile(dir / "new.lst");
    // The new file is exactly the 71-byte header: signature, format bytes 1 and 0, a 33-character
    // maker text, and 32 zero bytes that include the checksum.
    ASSERT_EQ(created.size(), 71u);
    EXPECT_EQ(created.substr(0, 4), "KXCF");
    EXPECT_EQ(created[4], 1);
    EXPECT_EQ(created[5], 0);
    EXPECT_EQ(created.substr(6, 33), "Karvellion Technologies Pvt. Ltd.");
    EXPECT_EQ(created.substr(39), std::string(32, '\0'));
    EXPECT_EQ(uctest::ModeOf(dir / "new.lst"), 0600);
    // The fresh header's checksum 0 is the CRC-32 of nothing: it opens.
    EXPECT_TRUE(list.Open((dir / "new.lst").c_str(), 0));

    // Never created through a link placed at the name.
    TempDir outside;
    // The link points at a name that does not exist, so creating through it would make a file in
    // the other folder.
    ASSERT_EQ(symlink((outside / "target").c_str(), (dir / "link.lst").c_str()), 0);
    EXPECT_FALSE(list.Open((dir / "link.lst").c_str(), O_RDWR));
    EXPECT_FALSE(uctest::Exists(outside / "target"));
}

}  // namespace
