// "kxmdata.dat": reading files written by the independent fixture builder, writing the
// same bytes, the in-place record update with its check blocks, search and wipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/safe_io.h"
#include "inetfetch/folders.h"
#include "inetfetch/inetfetch.h"
#include "inetfetch/mdata_file.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using inettest::LibraryOnFolder;

namespace {

// Bitwise CRC-32 (IEEE, reflected), independent of the library's table.
uint32_t Crc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

class MetadataTest : public ::testing::Test {
protected:
    std::string MetadataPath() const { return library.downtemp() + "kxmdata.dat"; }
    void BuildMetadata(const std::string& spec)
    {
        mkdir(library.downtemp().c_str(), 0755);
        uctest::WriteFile(scratch / "spec.json", spec);
        ASSERT_EQ(uctest::Run(std::string(UC_PYTHON) + " " + UC_KXMDATA_FIXTURE + " '" +
                              MetadataPath() + "' @'" + (scratch / "spec.json") + "'"),
                  0);
    }
    std::string Golden(const std::string& spec)
    {
        uctest::WriteFile(scratch / "spec.json", spec);
        EXPECT_EQ(uctest::Run(std::string(UC_PYTHON) + " " + UC_KXMDATA_FIXTURE + " '" +
                              (scratch / "golden.dat") + "' @'" + (scratch / "spec.json") + "'"),
                  0);
        return uctest::ReadFile(scratch / "golden.dat");
    }

    LibraryOnFolder library;
    uctest::TempDir scratch;
};

struct ReadCase {
    const char* name;
    const char* spec;
    unsigned code;  // 0: the read succeeds
    unsigned records;
    const char* line = nullptr;  // a line the read logs, after its function's name
};

class ReadMetadataTest : public MetadataTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadMetadataTest, ReadsOrRejects)
{
    const ReadCase c = GetParam();
    BuildMetadata(c.spec);
    tagKXMETADATA_RECORDLIST* list = nullptr;
    unsigned code = 0;
    bool ok = ReadMDDBFile(&list, &code);
    EXPECT_EQ(ok, c.code == 0);
    EXPECT_EQ(code, c.code);
    unsigned count = 0;
    for (auto* node = list; node; node = node->next)
        ++count;
    EXPECT_EQ(count, c.records);
    DeleteLinkedList(&list);
    EXPECT_EQ(list, nullptr);
    if (c.line) {
        EXPECT_NE(library.log().find(std::string(" ReadMDDBFile ") + c.line), std::string::npos) << c.line;
    }
}

const char kOne[] = R"("records": [{"server_name": "a.dat", "local_size": 300, "server_size": 900, "length1": 100, "length2": 100, "status": 2}])";

INSTANTIATE_TEST_SUITE_P(
    Files, ReadMetadataTest,
    ::testing::Values(
        ReadCase{"EmptyList", R"({"records": []})", 0, 0, "Records count:(0)\r\n"},
        ReadCase{"TwoRecords", R"({"records": [{"server_name": "a.dat"}, {"server_name": "b.dat", "status": 1}]})", 0, 2},
        ReadCase{"MakerAndFormatBytesIgnored", R"({"maker": "Other maker", "format": [7, 9], "records": [{}]})", 0, 1},
        ReadCase{"ShortHeader", R"({"records": [], "truncate": 40})", MDDB_HEADER_READ_FAILURE, 0,
                 "File header _read error, so returning."},
        ReadCase{"HeaderOnly", R"({"records": [], "truncate": 63})", MDDB_CHECKSUM_FAILURE, 0,
                 "CalculateCheckSumOfBufferredFile failed, so returning.\r\n"},
        ReadCase{"ChecksumMismatch", R"({"records": [{}], "checksum": 1234})", MDDB_CHECKSUM_MISMATCH, 0,
                 "File checksums didn't match, so returning.\r\n"},
        ReadCase{"CountBeyondData", R"({"records": [{}], "count": 2})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"CountNearWrap", R"({"records": [{}], "count": 4294967295})", MDDB_RECORDS_READ_FAILURE, 0},
        // 102922381 records of 2629 bytes come to 1 byte modulo 2^32.
        ReadCase{"CountWrapsIn32Bits", R"({"records": [{}], "count": 102922381})", MDDB_RECORDS_READ_FAILURE, 0},
        // The flag is never written: a record holding it would shift the positions of
        // the records behind it between the read and the next rewrite.
        ReadCase{"DeletedFlagSet", R"({"records": [{"deleted": 1}, {"server_name": "b.dat"}]})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"StatusOutOfRange", R"({"records": [{"status": 3}]})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"BlockLongerThan200", R"({"records": [{"length2": 201}]})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"TempNameWithFolder", R"({"records": [{"temp_name": "../../etc/x"}]})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"TempNameDotDot", R"({"records": [{"temp_name": ".."}]})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"TempNameEmpty", R"({"records": [{"temp_name": ""}]})", MDDB_RECORDS_READ_FAILURE, 0},
        ReadCase{"TempNameIsTheMetadataFile", R"({"records": [{"temp_name": "kxmdata.dat"}]})", MDDB_RECORDS_READ_FAILURE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MetadataTest, NameWithoutTerminatorIsDamaged)
{
    BuildMetadata("{\"records\": [{\"raw_server_name\": \"" + std::string(520, '6') + "\"}]}");
    tagKXMETADATA_RECORDLIST* list = nullptr;
    unsigned code = 0;
    EXPECT_FALSE(ReadMDDBFile(&list, &code));
    EXPECT_EQ(code, MDDB_RECORDS_READ_FAILURE);
}

TEST_F(MetadataTest, SignatureAndChecksumGuardTheFile)
{
    BuildMetadata(std::string("{") + kOne + "}");
    std::string good = uctest::ReadFile(MetadataPath());
    struct {
        size_t offset;
        unsigned code;
    } flips[] = {{0, MDDB_SIGNATURE_MISMATCH}, {63, MDDB_CHECKSUM_MISMATCH}, {70, MDDB_CHECKSUM_MISMATCH},
                 {good.size() - 1, MDDB_CHECKSUM_MISMATCH}, {4, 0}, {5, 0}, {20, 0}};
    for (const auto& flip : flips) {
        std::string bytes = good;
        bytes[flip.offset] = static_cast<char>(bytes[flip.offset] ^ 0x40);
        uctest::WriteFile(MetadataPath(), bytes, 0600);
        tagKXMETADATA_RECORDLIST* list = nullptr;
        unsigned code = 0;
        EXPECT_EQ(ReadMDDBFile(&list, &code), flip.code == 0) << "offset " << flip.offset;
        EXPECT_EQ(code, flip.code) << "offset " << flip.offset;
        DeleteLinkedList(&list);
    }
}

TEST_F(MetadataTest, MissingFileIsCode102)
{
    tagKXMETADATA_RECORDLIST* list = nullptr;
    unsigned code = 0;
    EXPECT_FALSE(ReadMDDBFile(&list, &code));
    EXPECT_EQ(code, MDDB_FILE_MISSING);
}

void Fill(tagKXMETADATA_RECORD& r, const char* name, const char* temp, uint32_t status)
{
    strcpy(r.szServerFileName, name);
    strcpy(r.szURL, "http://127.0.0.1/dir/");
    strcpy(r.szTempFileName, temp);
    r.stServerFileTime = {2024, 5, 3, 17, 10, 20, 30, 0};
    r.dwLocalFileSize = 300;
    r.dwServerFileSize = 900;
    r.dwCRC32_1 = 11;
    r.dwCRC32_2 = 22;
    r.dwStartCRC_Length1 = 100;
    r.dwEndCRC_Length2 = 100;
    r.dwDwnldStatus = status;
}

TEST_F(MetadataTest, WrittenFileMatchesTheFormatByteForByte)
{
    tagKXMETADATA_RECORDLIST* list = nullptr;
    Fill(AddNewNode(&list)->metadata_record, "a.dat", "dntmp1.dat", 2);
    Fill(AddNewNode(&list)->metadata_record, "gone.dat", "dntmp2.dat", 1);
    Fill(AddNewNode(&list)->metadata_record, "b.dat", "dntmp3.dat", 1);
    list->next->metadata_record.byDeleted = 1;
    ASSERT_TRUE(WriteMDDBFile(list));
    const char* common = R"("url": "http://127.0.0.1/dir/", "local_size": 300, "server_size": 900, "crc1": 11, "crc2": 22, "length1": 100, "length2": 100)";
    std::string golden = Golden(std::string(R"({"records": [{"server_name": "a.dat", "temp_name": "dntmp1.dat", "status": 2, )") +
                                common + R"(}, {"server_name": "b.dat", "temp_name": "dntmp3.dat", "status": 1, )" + common + "}]}");
    EXPECT_TRUE(uctest::ReadFile(MetadataPath()) == golden);
    EXPECT_EQ(uctest::ModeOf(MetadataPath()), 0600);

    // Every record dropped: the bare 67-byte file with a count of 0.
    list->metadata_record.byDeleted = 1;
    list->next->next->metadata_record.byDeleted = 1;
    ASSERT_TRUE(WriteMDDBFile(list));
    std::string empty = uctest::ReadFile(MetadataPath());
    EXPECT_EQ(empty.size(), 67u);
    EXPECT_TRUE(empty == Golden(R"({"records": []})"));
    DeleteLinkedList(&list);
}

struct BlockCase {
    size_t fileLength;
    uint32_t recorded;
    uint32_t blockLength;
    size_t endStart;
};

class CheckBlockTest : public MetadataTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(CheckBlockTest, BlocksCoverTheRecordedLocalPart)
{
    const BlockCase c = GetParam();
    tagKXMETADATA_RECORDLIST* list = nullptr;
    Fill(AddNewNode(&list)->metadata_record, "x.dat", "dntmp9.dat", 2);
    Fill(AddNewNode(&list)->metadata_record, "a.dat", "dntmp1.dat", 2);
    ASSERT_TRUE(WriteMDDBFile(list));
    std::string local = inettest::Content(c.fileLength, 3);
    uctest::WriteFile(scratch / "local", local);
    kxio::UniqueFd fd = kxio::OpenNoFollow((scratch / "local").c_str(), O_RDWR);
    tagKXMETADATA_RECORD record = list->next->metadata_record;
    record.dwLocalFileSize = c.recorded;
    ASSERT_TRUE(UpdateMDDBRecord(fd.Get(), &record, 1));
    DeleteLinkedList(&list);

    ASSERT_TRUE(ReadMDDBFile(&list, nullptr));
    const tagKXMETADATA_RECORD& stored = list->next->metadata_record;
    EXPECT_EQ(stored.dwLocalFileSize, c.recorded);
    EXPECT_EQ(stored.dwStartCRC_Length1, c.blockLength);
    EXPECT_EQ(stored.dwEndCRC_Length2, c.blockLength);
    EXPECT_EQ(stored.dwCRC32_1, Crc(local.substr(0, c.blockLength)));
    EXPECT_EQ(stored.dwCRC32_2, Crc(local.substr(c.endStart, c.blockLength)));
    EXPECT_EQ(std::string(list->metadata_record.szServerFileName), "x.dat");
    DeleteLinkedList(&list);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CheckBlockTest,
                         ::testing::Values(BlockCase{201, 201, 100, 101}, BlockCase{200, 200, 200, 0},
                                           BlockCase{0, 0, 0, 0}, BlockCase{1, 1, 1, 0},
                                           BlockCase{5000, 5000, 100, 4900},
                                           // A longer local file: the recorded size counts.
                                           BlockCase{300, 150, 150, 0}, BlockCase{1000, 500, 100, 400}));

TEST_F(MetadataTest, UpdateFailsWhenTheLocalFileIsShorterThanRecorded)
{
    tagKXMETADATA_RECORDLIST* list = nullptr;
    Fill(AddNewNode(&list)->metadata_record, "a.dat", "dntmp1.dat", 2);
    ASSERT_TRUE(WriteMDDBFile(list));
    uctest::WriteFile(scratch / "local", std::string(120, 'x'));
    kxio::UniqueFd fd = kxio::OpenNoFollow((scratch / "local").c_str(), O_RDWR);
    tagKXMETADATA_RECORD record = list->metadata_record;
    record.dwLocalFileSize = 300;
    EXPECT_FALSE(UpdateMDDBRecord(fd.Get(), &record, 0));
    DeleteLinkedList(&list);
}

TEST_F(MetadataTest, SearchIgnoresCaseAndComparesUrlsOnlyWhenAsked)
{
    BuildMetadata(R"({"records": [{"server_name": "b.dat"}, {"server_name": "a.dat", "url": "http://127.0.0.1/one/"}]})");
    struct {
        bool compareUrls;
        const char* url;
        bool found;
    } cases[] = {{false, "http://127.0.0.1/other/", true},
                 {true, "http://127.0.0.1/other/", false},
                 {true, "HTTP://127.0.0.1/ONE/", true},
                 // The given URL is compared in the form records hold: its log form's
                 // directory, whether it names the file or its folder.
                 {true, "http://127.0.0.1/one/a.dat", true},
                 {true, "http://updater:Gx4q@127.0.0.1/one/", true},
                 {true, "http://updater:Zq7@Wk9/Hd3@127.0.0.1/one/a.dat", true},
                 {true, "http://updater:Zq7@127.0.0.1/other/a.dat", false}};
    for (const auto& c : cases) {
        g_bCompareURLs = c.compareUrls;
        tagKXMETADATA_RECORDLIST* list = nullptr;
        unsigned code = 0;
        tagKXMETADATA_RECORDLIST* node = SearchURLINMDDB(c.url, "A.DAT", &code, &list);
        EXPECT_EQ(node != nullptr, c.found) << c.url;
        if (node) {
            EXPECT_EQ(std::string(node->metadata_record.szServerFileName), "a.dat");
            EXPECT_EQ(list->next, node);
        } else {
            EXPECT_EQ(code, MDDB_RECORD_NOT_FOUND);
            EXPECT_EQ(list, nullptr);
        }
        DeleteLinkedList(&list);
    }
    g_bCompareURLs = false;
}

// An earlier version named records from the URL itself, user-info and all: searching and
// rewriting such records logs no piece of the password.
TEST_F(MetadataTest, RecordsOfAnEarlierVersionLogNoPieceOfAPassword)
{
    const std::string password = "Gx4qPw7z";
    BuildMetadata(uctest::Replaced(
        R"({"records": [{"server_name": "updater:%S@127.0.0.1", "url": "http://updater:%S@127.0.0.1/", "temp_name": "dntmp1.dat"},)"
        R"( {"server_name": "a.dat", "url": "https://updater:%S@127.0.0.1/defs/", "temp_name": "dntmp2.dat"}]})",
        "%S", password));
    tagKXMETADATA_RECORDLIST* list = nullptr;
    EXPECT_NE(SearchURLINMDDB("http://127.0.0.1/defs/", "a.dat", nullptr, &list), nullptr);
    DeleteLinkedList(&list);
    library->DeleteSpecificFileFromDownloadTemp("http://127.0.0.1/defs/a.dat", "a.dat");
    const std::string log = library.log();
    EXPECT_NE(log.find("pTemp: URL("), std::string::npos);
    EXPECT_NE(log.find("Copy record for("), std::string::npos);
    EXPECT_EQ(uctest::PiecesHeld(log, password), "") << log;
}

// With URLs compared, the engine's forget, given the file URL with its user-info, finds the
// record of the download.
TEST_F(MetadataTest, ForgetWithUserInfoFindsItsRecordWhenUrlsAreCompared)
{
    BuildMetadata(R"({"records": [{"server_name": "a.dat", "url": "http://127.0.0.1/one/", "temp_name": "dntmp1.dat"}]})");
    uctest::WriteFile(library.downtemp() + "dntmp1.dat", "a");
    g_bCompareURLs = true;
    library->DeleteSpecificFileFromDownloadTemp("http://updater:Zq7@Wk9/Hd3@127.0.0.1/one/a.dat",
                                                "a.dat");
    g_bCompareURLs = false;
    EXPECT_FALSE(uctest::Exists(library.downtemp() + "dntmp1.dat"));
    EXPECT_TRUE(uctest::ReadFile(MetadataPath()) == Golden(R"({"records": []})"));
}

TEST_F(MetadataTest, SearchWithoutAReadableFileEmptiesTheFolderOfItsFiles)
{
    for (const char* spec : {"", R"({"records": [{}], "checksum": 7})"}) {
        if (spec[0])
            BuildMetadata(spec);
        mkdir(library.downtemp().c_str(), 0755);
        uctest::WriteFile(library.downtemp() + "dntmp1.dat", "partial");
        mkdir((library.downtemp() + "sub").c_str(), 0755);
        tagKXMETADATA_RECORDLIST* list = nullptr;
        EXPECT_EQ(SearchURLINMDDB("http://127.0.0.1/dir/", "a.dat", nullptr, &list), nullptr);
        EXPECT_FALSE(uctest::Exists(library.downtemp() + "dntmp1.dat"));
        EXPECT_FALSE(uctest::Exists(MetadataPath()));
        EXPECT_TRUE(uctest::Exists(library.downtemp() + "sub"));
    }
}

TEST_F(MetadataTest, CleanDownloadTempRemovesRecordedFilesOnly)
{
    BuildMetadata(R"({"records": [{"server_name": "a.dat", "temp_name": "dntmp1.dat"}]})");
    uctest::WriteFile(library.downtemp() + "dntmp1.dat", "a");
    uctest::WriteFile(library.downtemp() + "other.dat", "b");
    library->CleanDownloadTemp();
    EXPECT_FALSE(uctest::Exists(library.downtemp() + "dntmp1.dat"));
    EXPECT_FALSE(uctest::Exists(MetadataPath()));
    EXPECT_TRUE(uctest::Exists(library.downtemp() + "other.dat"));
}

TEST_F(MetadataTest, DeleteSpecificFileDropsOneDownload)
{
    const std::string spec = R"({"records": [{"server_name": "a.dat", "temp_name": "dntmp1.dat"}, {"server_name": "b.dat", "temp_name": "dntmp2.dat"}]})";
    BuildMetadata(spec);
    uctest::WriteFile(library.downtemp() + "dntmp1.dat", "a");
    uctest::WriteFile(library.downtemp() + "dntmp2.dat", "b");
    const std::string before = uctest::ReadFile(MetadataPath());

    library->DeleteSpecificFileFromDownloadTemp("http://127.0.0.1/dir/c.dat", "c.dat");
    EXPECT_TRUE(uctest::ReadFile(MetadataPath()) == before);
    EXPECT_TRUE(uctest::Exists(library.downtemp() + "dntmp1.dat"));

    library->DeleteSpecificFileFromDownloadTemp("http://127.0.0.1/dir/a.dat", "a.dat");
    EXPECT_FALSE(uctest::Exists(library.downtemp() + "dntmp1.dat"));
    EXPECT_TRUE(uctest::Exists(library.downtemp() + "dntmp2.dat"));
    EXPECT_TRUE(uctest::ReadFile(MetadataPath()) ==
                Golden(R"({"records": [{"server_name": "b.dat", "temp_name": "dntmp2.dat"}]})"));
}

}  // namespace
