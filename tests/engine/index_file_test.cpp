// Index files: opening (signature and byte-sum checksum) and reads by position.
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "engine/index_file.h"
#include "tests/engine/fixture_batch.h"
#include "tests/support/test_support.h"

using uctest::BuildFixture;
using uctest::TempDir;

namespace {

// One entry in builder spec form, repeated by Entries and by the 256-entry case.
const char kEntry[] =
    R"({"frequency":"e","from":[5,0],"to":[5,9],"name":"daily1.dat","compat":[1,2,3,4],
        "date":"2024-03-14 08:05:09"})";

// Joins n copies of kEntry into a JSON array; Entries(0) gives [].
std::string Entries(int n)
{
    std::string list = "[";
    for (int i = 0; i < n; ++i)
        list += std::string(i ? "," : "") + kEntry;
    return list + "]";
}

struct OpenCase {
    const char* name;
    std::string spec;
    bool opens;
    uint32_t count;
};

// Unless a case overrides them, the builder writes a valid signature and checksum, and each case
// changes one thing. The partial case appends 152 hex digits, which is 76 bytes; they do not form
// a whole entry and are not counted.
const OpenCase kOpenCases[] = {
    {"type1", R"({"signature":"type1","entries":)" + Entries(2) + "}", true, 2},
    {"type2", R"({"signature":"type2","entries":)" + Entries(1) + "}", true, 1},
    {"type3", R"({"signature":"type3","entries":)" + Entries(3) + "}", true, 3},
    {"definition signature", R"({"signature":"0xDEDF","entries":)" + Entries(1) + "}", false, 0},
    {"checksum one too high", R"({"entries":)" + Entries(1) + R"(,"checksum_delta":1})", false, 0},
    {"checksum one too low", R"({"entries":)" + Entries(1) + R"(,"checksum_delta":-1})", false, 0},
    // Header only: the info block cannot be read, so no entries.
    {"eight bytes, sum 0", R"({"signature":"type1","body_hex":""})", true, 0},
    {"checks beyond the end", R"({"no_of_checks":1000,"entries":)" + Entries(1) + "}", true, 0},
    {"largest check count", R"({"no_of_checks":4294967295,"entries":)" + Entries(1) + "}", true, 0},
    {"partial last entry", R"({"entries":)" + Entries(3) + R"(,"trailing_hex":")" +
                               std::string(76 * 2, 'a') + R"("})", true, 3},
    {"two check entries", R"({"checks":2,"entries":)" + Entries(2) + "}", true, 2},
    {"256 entries", R"({"entries":[)" + std::string(kEntry) + R"(],"repeat":256})", true, 256},
};

TEST(IndexFile, OpensAndCountsEachCase)
{
    TempDir dir;
    formattest::FixtureBatch batch;
    // All fixtures come from one builder run; CaseName turns each case name into a file name.
    for (const auto& c : kOpenCases)
        batch.Add({"index", dir / formattest::CaseName(c.name), "--spec", c.spec});
    batch.Build();
    for (const auto& c : kOpenCases) {
        SCOPED_TRACE(c.name);
        CKxIndexFileEx index;
        EXPECT_EQ(index.OpenIndexFileEx(dir / formattest::CaseName(c.name)), c.opens);
        // The stream stays open exactly when the open succeeded.
        EXPECT_EQ(index.m_ifsIndexFile.is_open(), c.opens);
        EXPECT_EQ(index.GetCount(), c.count);
    }
}

TEST(IndexFile, FileShorterThanHeaderIsRefused)
{
    TempDir dir;
    // Seven bytes, one fewer than the eight-byte header.
    uctest::WriteFile(dir / "short.dat", std::string("\xDF\xDB\x00\x00\x00\x00\x00", 7));
    CKxIndexFileEx index;
    EXPECT_FALSE(index.OpenIndexFileEx(dir / "short.dat"));
    EXPECT_FALSE(index.OpenIndexFileEx(dir / "missing.dat"));
    EXPECT_FALSE(index.m_ifsIndexFile.is_open());
    // With no file open, both the checksum and the count are 0.
    EXPECT_EQ(index.CalculateChecksum(), 0u);
    EXPECT_EQ(index.GetCount(), 0u);
}

TEST(IndexFile, ChecksumOfSignedBytes)
{
    struct {
        const char* body;
        uint32_t sum;
    } cases[] = {{"616263", 294}, {"ffff", 0xFFFFFFFEu}, {"80", 0xFFFFFF80u}, {"", 0}};
    TempDir dir;
    formattest::FixtureBatch batch;
    for (const auto& c : cases)
        batch.Add({"index", dir / (std::string("b") + c.body), "--spec",
                   std::string(R"({"body_hex":")") + c.body + R"("})"});
    batch.Build();
    for (const auto& c : cases) {
        CKxIndexFileEx index;
        ASSERT_TRUE(index.OpenIndexFileEx(dir / (std::string("b") + c.body))) << c.body;
        EXPECT_EQ(index.CalculateChecksum(), c.sum) << c.body;
        tagINDEX_HEADER header{};
        ASSERT_TRUE(index.ReadHeader(&header));
        // The builder stores the same sum in the header, which is what the open compares against.
        EXPECT_EQ(+header.dwChecksum, c.sum);
        EXPECT_EQ(+header.dwSignature, 0xDCDFu);
    }
}

TEST(IndexFile, EntriesByPosition)
{
    TempDir dir;
    // The four trailing bytes are fewer than one entry and are left out of the count.
    BuildFixture({"index", dir / "i.dat", "--spec",
                  R"({"checks":2,"entries":[{"name":"a.dat","from":[5,0],"to":[5,9]},
                      {"name":"b.dat","frequency":"j","reserved1":7},
                      {"name":"cccccccccccccccccccccccccccccccccccccccccccccccccc",
                       "compat":[5,1,2,1],"date":"2024-03-14 08:05:09"}],
                      "trailing_hex":"00112233"})"});
    CKxIndexFileEx index;
    ASSERT_TRUE(index.OpenIndexFileEx(dir / "i.dat"));
    EXPECT_EQ(index.GetNoOfChecks(), 2u);
    ASSERT_EQ(index.GetCount(), 3u);

    tagINDEX_ENTRY e{};
    ASSERT_TRUE(index.GetEntry(0, &e));
    EXPECT_STREQ(e.szDefFileName, "a.dat");
    EXPECT_EQ(+e.byFromMajorVer, 5);
    EXPECT_EQ(+e.byToMinorVer, 9);
    ASSERT_TRUE(index.GetEntry(1, &e));
    EXPECT_EQ(+e.chUpdateFrequency, 'j');
    EXPECT_EQ(+e.byReserved1, 7);
    ASSERT_TRUE(index.GetEntry(2, &e));
    // The 50-character name fills the field with no terminator, so the whole field is compared.
    EXPECT_EQ(std::string(e.szDefFileName, sizeof(e.szDefFileName)), std::string(50, 'c'));
    EXPECT_EQ(+e.stCompatibility.ProductId, 5);
    EXPECT_EQ(+e.stCompatibility.ArchitectureId, 1);
    EXPECT_EQ(+e.stDefDate.wYear, 2024);
    EXPECT_EQ(+e.stDefDate.bySecond, 9);
    // Index 3 is one past the last entry; -1 and a null output are refused as well.
    EXPECT_FALSE(index.GetEntry(3, &e));
    EXPECT_FALSE(index.GetEntry(-1, &e));
    EXPECT_FALSE(index.GetEntry(0, nullptr));
    // The file stays usable after a failed read.
    EXPECT_TRUE(index.GetEntry(0, &e));

    tagINDEX_CHECK_ENTRY check{};
    ASSERT_TRUE(index.GetCheckEntry(1, &check));
    EXPECT_EQ(check.byData[0], 1);
    EXPECT_FALSE(index.GetCheckEntry(-1, &check));

    // The one placeholder is replaced, so afterwards the list holds exactly the three entries.
    std::list<tagINDEX_ENTRY> entries(1);
    ASSERT_TRUE(index.GetEntryList(entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries.front().szDefFileName, "a.dat");

    index.CloseIndexFile();
    // After closing, reads by position fail and the count drops to 0.
    EXPECT_FALSE(index.GetEntry(0, &e));
    EXPECT_FALSE(index.SetAtEntryStart(0));
    EXPECT_EQ(index.GetCount(), 0u);
}

TEST(IndexFile, GetEntryListLeavesListOnFailure)
{
    TempDir dir;
    // Fifty check entries with no data behind them make the list read fail.
    BuildFixture({"index", dir / "i.dat", "--spec", R"({"no_of_checks":50,"entries":[]})"});
    CKxIndexFileEx index;
    ASSERT_TRUE(index.OpenIndexFileEx(dir / "i.dat"));
    std::list<tagINDEX_ENTRY> entries(2);
    // The failed read keeps the caller's two placeholder entries.
    EXPECT_FALSE(index.GetEntryList(entries));
    EXPECT_EQ(entries.size(), 2u);
}

TEST(IndexFile, ReopenClosesThePreviousFile)
{
    TempDir dir;
    BuildFixture({"index", dir / "good.dat", "--spec", R"({"entries":)" + Entries(1) + "}"});
    CKxIndexFileEx index;
    ASSERT_TRUE(index.OpenIndexFileEx(dir / "good.dat"));
    // The failed open closes the earlier file instead of keeping it open.
    EXPECT_FALSE(index.OpenIndexFileEx(dir / "missing.dat"));
    EXPECT_FALSE(index.m_ifsIndexFile.is_open());
    EXPECT_TRUE(index.OpenIndexFileEx(dir / "good.dat"));
    EXPECT_EQ(index.GetCount(), 1u);
}

}  // namespace
