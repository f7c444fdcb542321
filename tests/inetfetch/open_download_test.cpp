// Resume of interrupted downloads through the interface, against the scripted server:
// what a later open fetches (from the server's request log), what it restarts, and the
// reuse of complete copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "inetfetch/mdata_file.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inettest;
using namespace inetfetch;

namespace {

constexpr size_t kSize = 40000;

// A server folder with one file and the library on its own product folder.
class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = Content(kSize);
        uctest::WriteFile(root / "f.dat", content);
    }
    std::string Url() const { return server.url("/f.dat"); }
    // The first fetch, cut by the server after `cut` body bytes; gives how many arrived
    // (all of them after an orderly close; a reset may lose the last ones in flight).
    size_t FetchCutAt(size_t cut, const char* how = "fin")
    {
        server.setScript(R"({"/f.dat": {"drop_after": )" + std::to_string(cut) + R"(, "drop": ")" +
                         how + R"("}})");
        FetchResult first = Fetch(library.get(), Url(), true);
        EXPECT_TRUE(first.opened);
        EXPECT_FALSE(first.complete);
        EXPECT_TRUE(SamePrefix(first.data, cut, std::string(how) == "fin"));
        server.setScript("{}");
        server.clearRequests();
        return first.data.size();
    }
    // Whether data is the start of the content: exactly `cut` bytes, or at most that many.
    ::testing::AssertionResult SamePrefix(const std::string& data, size_t cut, bool exact) const
    {
        if ((exact ? data.size() != cut : data.size() > cut) ||
            data != content.substr(0, data.size()))
            return ::testing::AssertionFailure() << data.size() << " bytes, not the first " << cut;
        return ::testing::AssertionSuccess();
    }
    // The one record of kxmdata.dat.
    tagKXMETADATA_RECORD Record() const
    {
        tagKXMETADATA_RECORD record{};
        const std::string bytes = uctest::ReadFile(library.downtemp() + "kxmdata.dat");
        EXPECT_EQ(bytes.size(), kRecordsOffset + sizeof(record));
        if (bytes.size() == kRecordsOffset + sizeof(record))
            memcpy(&record, &bytes[kRecordsOffset], sizeof(record));
        return record;
    }
    // Rewrites the one record of kxmdata.dat, with the file's checksum.
    template <typename Edit>
    void EditRecord(Edit edit)
    {
        const std::string path = library.downtemp() + "kxmdata.dat";
        std::string bytes = uctest::ReadFile(path);
        ASSERT_EQ(bytes.size(), kRecordsOffset + sizeof(tagKXMETADATA_RECORD));
        tagKXMETADATA_RECORD record;
        memcpy(&record, &bytes[kRecordsOffset], sizeof(record));
        edit(record);
        memcpy(&bytes[kRecordsOffset], &record, sizeof(record));
        const uint32_t crc = StandardCrc32(reinterpret_cast<const uint8_t*>(bytes.data()) + 63,
                                           bytes.size() - 63);
        memcpy(&bytes[offsetof(tagKXMETADATA_HEADER, dwChecksum)], &crc, sizeof(crc));
        uctest::WriteFile(path, bytes, 0600);
    }
    // The one partial file of the download temp folder.
    std::string LocalCopy() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(library.downtemp()))
            if (entry.path().filename().string().compare(0, 5, "dntmp") == 0)
                return entry.path().string();
        ADD_FAILURE() << "no partial file";
        return library.downtemp() + "dntmp";
    }
    // One more open, which the complete copy on disk must serve: the server's bytes come,
    // the copy is not written again (its time, set back first, stays) and no request asks
    // for the file without a range.
    void ExpectServedFromTheCopy()
    {
        const std::string copy = LocalCopy();
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), past, 0), 0);
        server.clearRequests();
        FetchResult again = Fetch(library.get(), Url(), true);
        ASSERT_TRUE(again.complete) << "code " << again.code;
        EXPECT_TRUE(SameAsServer(again.data));
        EXPECT_EQ(again.size, content.size());
        struct stat after {};
        ASSERT_EQ(stat(copy.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, past[1].tv_sec) << "the copy was fetched again";
        EXPECT_EQ(static_cast<size_t>(after.st_size), content.size());
        for (const auto& get : Gets(server.requests()))
            EXPECT_NE(get.range, "") << "the file was fetched whole";
    }
    ::testing::AssertionResult SameAsServer(const std::string& data) const
    {
        if (data != content)
            return ::testing::AssertionFailure() << data.size() << " bytes differ from the "
                                                 << content.size() << " of the server file";
        return ::testing::AssertionSuccess();
    }

    uctest::TempDir root;
    uctest::ScriptedServer server{root.path()};
    LibraryOnFolder library;
    std::string content;
};

struct CutCase {
    size_t cut;
    const char* how;
};

class ResumeAtTest : public ResumeTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ResumeAtTest, NextOpenFetchesOnlyTheRemainingBytes)
{
    const CutCase c = GetParam();
    const size_t held = FetchCutAt(c.cut, c.how);

    FetchResult second = Fetch(library.get(), Url(), true);
    ASSERT_TRUE(second.complete) << "code " << second.code;
    EXPECT_TRUE(SameAsServer(second.data));

    // The body after the held bytes comes from one request that starts at the cut; the
    // check blocks are the only other ranged requests, and nothing is fetched whole.
    // The server logs a request when it ends, so a check block's request, closed by the
    // client, may come after the continuation: the body's request is found by its range.
    auto gets = Gets(server.requests());
    const std::string body = held == 0 ? "" : RangeFrom(held, kSize);
    size_t bodies = 0;
    for (const auto& get : gets) {
        if (held != 0) {
            EXPECT_NE(get.range, "") << "a request without a range";
        }
        if (get.range == body) {
            ++bodies;
            EXPECT_EQ(get.bytes, kSize - held);
        }
    }
    EXPECT_EQ(bodies, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ResumeAtTest,
                         ::testing::Values(CutCase{0, "fin"}, CutCase{1, "fin"}, CutCase{150, "fin"},
                                           CutCase{200, "fin"}, CutCase{201, "fin"},
                                           CutCase{16383, "fin"}, CutCase{16384, "fin"},
                                           CutCase{16385, "rst"}, CutCase{kSize - 1, "fin"},
                                           CutCase{20000, "rst"}),
                         [](const auto& info) {
                             return "K" + std::to_string(info.param.cut) + "_" + info.param.how;
                         });

// What changed between the cut and the next open, and what the next open must then do.
struct RestartCase {
    const char* name;
    void (*change)(ResumeTest&);
    const char* line = nullptr;  // what the resume check logs, after its function's name
};

class RestartTest : public ResumeTest, public ::testing::WithParamInterface<RestartCase> {
public:
    using ResumeTest::LocalCopy;
    std::string& Content() { return content; }
    void Replace(const std::string& bytes)
    {
        content = bytes;
        uctest::WriteFile(root / "f.dat", bytes);
    }
    uctest::ScriptedServer& Server() { return server; }
    const LibraryOnFolder& Library() const { return library; }
    void SetRecordStatus(uint32_t status)
    {
        EditRecord([&](tagKXMETADATA_RECORD& record) { record.dwDwnldStatus = status; });
    }
};

TEST_P(RestartTest, DownloadStartsAgainFromByteZero)
{
    FetchCutAt(30000);
    GetParam().change(*this);

    FetchResult second = Fetch(library.get(), Url(), true);
    ASSERT_TRUE(second.complete) << "code " << second.code;
    EXPECT_TRUE(SameAsServer(second.data));
    auto gets = Gets(server.requests());
    ASSERT_FALSE(gets.empty());
    // The body comes whole from byte 0, never appended to the held part.
    const std::string& last = gets.back().range;
    EXPECT_TRUE(last.empty() || last.compare(0, 8, "bytes=0-") == 0) << last;
    EXPECT_EQ(gets.back().bytes, content.size());
    if (GetParam().line) {
        EXPECT_NE(library.log().find(std::string(" CheckDefFileConsistency ") + GetParam().line),
                  std::string::npos)
            << GetParam().line;
    }

    // The record now holds the new copy, which is the server's file and no longer: a third
    // open is served from it, never fetched again.
    const tagKXMETADATA_RECORD record = Record();
    EXPECT_EQ(record.dwServerFileSize, content.size());
    EXPECT_EQ(record.dwDwnldStatus, LOCAL_DOWNLOAD_COMPLETE);
    server.setScript("{}");
    ExpectServedFromTheCopy();
}

void ChangeAt(RestartTest& t, size_t offset)
{
    std::string changed = t.Content();
    changed[offset] = static_cast<char>(changed[offset] ^ 0x5A);
    t.Replace(changed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RestartTest,
    ::testing::Values(
        RestartCase{"SizeChanged",
                    [](ResumeTest& t) {
                        auto& r = static_cast<RestartTest&>(t);
                        r.Replace(inettest::Content(kSize + 10, 7));
                    },
                    "File Size mismatch.\r\n"},
        RestartCase{"SizeShrankBelowTheHeldBytes",
                    [](ResumeTest& t) {
                        static_cast<RestartTest&>(t).Replace(inettest::Content(20000, 8));
                    },
                    "File Size mismatch.\r\n"},
        // Same size, other bytes from the first on.
        RestartCase{"WholeFileReplacedAtTheSameSize",
                    [](ResumeTest& t) {
                        static_cast<RestartTest&>(t).Replace(inettest::Content(kSize, 9));
                    },
                    "dwCrc32 != pTemp->metadata_record.dwCRC32_1. Start CRC mismatch\r\n"},
        RestartCase{"FirstBlockChanged", [](ResumeTest& t) { ChangeAt(static_cast<RestartTest&>(t), 42); },
                    "dwCrc32 != pTemp->metadata_record.dwCRC32_1. Start CRC mismatch\r\n"},
        RestartCase{"LocalCopyCutShort",
                    [](ResumeTest& t) {
                        std::string path = static_cast<RestartTest&>(t).LocalCopy();
                        uctest::WriteFile(path, uctest::ReadFile(path).substr(0, 50), 0600);
                    },
                    "File _read error for !_eof, so returning(CRC Length1 mismatch). Error Code: "},
        RestartCase{"LocalEndChanged",
                    [](ResumeTest& t) {
                        std::string path = static_cast<RestartTest&>(t).LocalCopy();
                        std::string bytes = uctest::ReadFile(path);
                        bytes[30000 - 2] = static_cast<char>(bytes[30000 - 2] ^ 1);
                        uctest::WriteFile(path, bytes, 0600);
                    },
                    "dwCrc32 != pTemp->metadata_record.dwCRC32_2\r\n"},
        RestartCase{"LastBlockChanged",
                    [](ResumeTest& t) { ChangeAt(static_cast<RestartTest&>(t), 30000 - 3); }},
        RestartCase{"NoRangeSupport",
                    [](ResumeTest& t) {
                        static_cast<RestartTest&>(t).Server().setScript(
                            R"({"/f.dat": {"accept_ranges": false}})");
                    }},
        RestartCase{"RangesIgnored",
                    [](ResumeTest& t) {
                        static_cast<RestartTest&>(t).Server().setScript(
                            R"({"/f.dat": {"ignore_range": true}})");
                    }},
        // The held bytes are sound but fewer than the file: marked complete, they would
        // be served as the whole file.
        RestartCase{"CompleteRecordShortOfTheServerSize",
                    [](ResumeTest& t) { static_cast<RestartTest&>(t).SetRecordStatus(LOCAL_DOWNLOAD_COMPLETE); },
                    "Complete copy differs from the server size.\r\n"},
        RestartCase{"MetadataDamaged",
                    [](ResumeTest& t) {
                        std::string path = static_cast<RestartTest&>(t).Library().downtemp() + "kxmdata.dat";
                        std::string bytes = uctest::ReadFile(path);
                        ASSERT_GT(bytes.size(), 100u);
                        bytes[100] = static_cast<char>(bytes[100] ^ 1);
                        uctest::WriteFile(path, bytes, 0600);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResumeTest, ResumeNotAskedForDownloadsWhole)
{
    FetchCutAt(30000);
    FetchResult second = Fetch(library.get(), Url(), false);
    ASSERT_TRUE(second.complete);
    EXPECT_TRUE(SameAsServer(second.data));
    auto gets = Gets(server.requests());
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].range, "");
}

// Records hold the directory of the URL's log form, as earlier versions wrote them too
// ("http://x/" for ".../d@x/f.dat"): with URLs compared, such a record is found again and
// its copy resumed.
TEST_F(ResumeTest, EarlierRecordResumesWhenUrlsAreCompared)
{
    ASSERT_EQ(mkdir((root / "d@x").c_str(), 0755), 0);
    uctest::WriteFile(root / "d@x/f.dat", content);
    const std::string url = server.url("/d@x/f.dat");
    struct CompareUrls {
        CompareUrls() { g_bCompareURLs = true; }
        ~CompareUrls() { g_bCompareURLs = false; }
    } compare;
    server.setScript(R"({"/d@x/f.dat": {"drop_after": 30000}})");
    ASSERT_FALSE(Fetch(library.get(), url, true).complete);
    server.setScript("{}");
    server.clearRequests();
    EditRecord([](tagKXMETADATA_RECORD& record) { strcpy(record.szURL, "http://x/"); });

    FetchResult second = Fetch(library.get(), url, true);
    ASSERT_TRUE(second.complete) << "code " << second.code;
    EXPECT_TRUE(SameAsServer(second.data));
    // The body after the held bytes came in one ranged request (a check block's request
    // may be logged after it).
    size_t continued = 0;
    for (const auto& get : Gets(server.requests()))
        continued += get.range == RangeFrom(30000, kSize) && get.bytes == kSize - 30000;
    EXPECT_EQ(continued, 1u);
}

TEST_F(ResumeTest, CompleteCopyIsServedFromDiskWithoutAWholeRequest)
{
    FetchResult first = Fetch(library.get(), Url(), true);
    ASSERT_TRUE(first.complete);
    ExpectServedFromTheCopy();
}

// A continuation answer that does not continue the held bytes, with the cut before it.
struct RefusalCase {
    const char* name;
    size_t cut;
    const char* script;
};

class RefusedContinuationTest : public ResumeTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedContinuationTest, DropsThePartialCopyAndTheNextFetchStartsAtByteZero)
{
    const RefusalCase c = GetParam();
    uctest::WriteFile(root / "short.dat", content.substr(0, 35000));
    FetchCutAt(c.cut);
    server.setScript(c.script);
    FetchResult second = Fetch(library.get(), Url(), true);
    EXPECT_FALSE(second.complete);
    EXPECT_TRUE(SamePrefix(second.data, c.cut, true)) << "bytes were appended";

    server.setScript("{}");
    server.clearRequests();
    FetchResult third = Fetch(library.get(), Url(), true);
    ASSERT_TRUE(third.complete) << "code " << third.code;
    EXPECT_TRUE(SameAsServer(third.data));
    auto gets = Gets(server.requests());
    ASSERT_FALSE(gets.empty());
    const std::string& last = gets.back().range;
    EXPECT_TRUE(last.empty() || last.compare(0, 8, "bytes=0-") == 0) << last;
    EXPECT_EQ(gets.back().bytes, kSize);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedContinuationTest,
    ::testing::Values(
        // A small copy is proved by its whole-file blocks (ranges from byte 0, which a
        // 200 answers as well); the continuation must then be a 206.
        RefusalCase{"WholeFileFor200", 150, R"({"/f.dat": {"ignore_range": true}})"},
        // The file grew or changed between the size query and the continuation.
        RefusalCase{"TotalDiffersFromTheAnnouncedSize", 30000,
                    R"({"/f.dat": {"for_range": {"bytes=30000-": {"content_range_total": 50000}}}})"},
        // The file shrank: a right start and total, but fewer bytes than asked for.
        RefusalCase{"ShorterRangeThanAsked", 30000,
                    R"({"/f.dat": {"for_range": {"bytes=30000-": {"file": "short.dat", "content_range_total": 40000}}}})"},
        RefusalCase{"Status416", 30000,
                    R"({"/f.dat": {"for_range": {"bytes=30000-": {"status": 416}}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every entry below a folder with its kind, mode and content, to compare before and after.
std::string Snapshot(const std::string& folder)
{
    std::string out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        out += path + " " + std::to_string(uctest::ModeOf(path));
        if (entry.is_regular_file())
            out += " " + uctest::ReadFile(path);
        out += "\n";
    }
    return out;
}

TEST_F(ResumeTest, LinkAtTheTempFolderLeavesItsTargetUntouched)
{
    uctest::TempDir target;
    uctest::WriteFile(target / "notes.txt", "keep me", 0640);
    uctest::WriteFile(target / "kxmdata.dat", "not metadata", 0600);
    ASSERT_EQ(mkdir((target / "sub").c_str(), 0700), 0);
    uctest::WriteFile(target / "sub/deep.txt", "keep me too");
    const std::string before = Snapshot(target.path());
    ASSERT_EQ(symlink(target.path().c_str(), (library.product() + "/downtemp").c_str()), 0);

    FetchResult first = Fetch(library.get(), Url(), true);
    EXPECT_FALSE(first.opened);
    EXPECT_EQ(first.code, INET_ERR_FILE_OPERATION);
    library->CleanDownloadTemp();
    library->DeleteSpecificFileFromDownloadTemp(Url().c_str(), "f.dat");
    EXPECT_EQ(Snapshot(target.path()), before);
}

TEST_F(ResumeTest, FirstDownloadLeavesARecordAndAnEqualLocalCopy)
{
    FetchResult first = Fetch(library.get(), Url(), true);
    ASSERT_TRUE(first.complete);
    // Beside kxmdata.dat, one partial file named "dntmp...dat" holds the whole file, 0600.
    EXPECT_TRUE(uctest::Exists(library.downtemp() + "kxmdata.dat"));
    int partials = 0;
    for (const auto& entry : std::filesystem::directory_iterator(library.downtemp())) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, 5, "dntmp") != 0)
            continue;
        ++partials;
        EXPECT_EQ(name.substr(name.size() - 4), ".dat");
        EXPECT_TRUE(SameAsServer(uctest::ReadFile(entry.path().string())));
        EXPECT_EQ(uctest::ModeOf(entry.path().string()), 0600);
    }
    EXPECT_EQ(partials, 1);
    // Each network read behind the first one asks first whether the local copy is at its end.
    EXPECT_NE(library.log().find(" _eof It is indeed EOF.\r\n"), std::string::npos);
}

}  // namespace
