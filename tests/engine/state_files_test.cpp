// updtconf.dat, scanver.cnf, enupinfo.dat, the update types built from them, the
// rewrite of scanver.cnf, dates and folder routines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine_paths.h"
#include "engine/state_files.h"
#include "engine/update_type.h"
#include "tests/engine/fixture_batch.h"
#include "tests/support/test_support.h"

using uctest::BuildFixture;
using uctest::TempDir;

namespace {

std::string Folder(const TempDir& dir) { return dir.path() + "/"; }

tagKXSYSTEMTIME Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    tagKXSYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    return t;
}

struct UpdtconfCase {
    const char* name;
    const char* spec;
    bool readOk;       // ReadUpdateConfigData
    size_t records;    // records in the list afterwards
    bool typesOk;      // ReadUpdateTypes
};

const UpdtconfCase kUpdtconfCases[] = {
    {"one record", R"({"records":[{"id":26,"type":2,"folder":"daily","flags":1}]})", true, 1, true},
    {"three types", R"({"records":[{"id":1,"type":1},{"id":2,"type":2},{"id":3,"type":3}]})", true, 3, true},
    {"count 0", R"({"records":[],"count":0})", false, 0, false},
    {"count 257", R"({"records":[{"id":1}],"count":257})", false, 0, false},
    {"size one byte over", R"({"records":[{"id":1}],"extra_bytes":1})", false, 0, false},
    {"count one above records", R"({"records":[{"id":1}],"count":2})", false, 0, false},
    {"wrong signature", R"({"records":[{"id":1}],"signature":"UPCM"})", false, 0, false},
    {"standard crc value", R"({"records":[{"id":1,"type":2}],"crc":"standard"})", false, 1, false},
    // Stored without the nibble exchange: the CRC still matches, the type reads 0x20.
    {"nibbles not exchanged", R"({"records":[{"id":1,"type":2}],"no_swap":true})", true, 1, false},
    {"type 4 refuses the file", R"({"records":[{"id":1,"type":2},{"id":2,"type":4}]})", true, 2, false},
    {"type 0 refuses the file", R"({"records":[{"id":1,"type":0}]})", true, 1, false},
    {"dot-dot folder refuses the file", R"({"records":[{"id":1,"type":2,"folder":"a/../b"}]})", true, 1, false},
    {"lone dot-dot folder", R"({"records":[{"id":1,"type":2,"folder":".."}]})", true, 1, false},
    {"folder fills its field", R"({"records":[{"id":1,"type":2,"folder":"ab","fill_folder":true}]})", true, 1, true},
};

TEST(Updtconf, ReadsOrRefusesEachCase)
{
    TempDir dir;
    formattest::FixtureBatch batch;
    const size_t count = sizeof(kUpdtconfCases) / sizeof(kUpdtconfCases[0]);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(mkdir((dir / std::to_string(i)).c_str(), 0755), 0);
        batch.Add({"updtconf", dir / (std::to_string(i) + "/updtconf.dat"), "--spec",
                   kUpdtconfCases[i].spec});
    }
    batch.Build();
    for (size_t i = 0; i < count; ++i) {
        const UpdtconfCase& c = kUpdtconfCases[i];
        SCOPED_TRACE(c.name);
        const std::string folder = dir / (std::to_string(i) + "/");
        std::list<tagUPDATECONFIG_RECORD> records;
        EXPECT_EQ(ReadUpdateConfigData(folder, records), c.readOk);
        EXPECT_EQ(records.size(), c.records);

        std::list<CLorvexUpdateTypeEx> types;
        std::string connection = "kept";
        EXPECT_EQ(ReadUpdateTypes(folder, types, connection), c.typesOk);
        if (!c.typesOk) {
            EXPECT_TRUE(types.empty());
        }
    }
}

TEST(Updtconf, MissingFileIsRefused)
{
    TempDir dir;
    std::list<tagUPDATECONFIG_RECORD> records;
    EXPECT_FALSE(ReadUpdateConfigData(Folder(dir), records));
}

TEST(Updtconf, RecordFieldsAndConnectionFolder)
{
    TempDir dir;
    BuildFixture({"updtconf", dir / "updtconf.dat", "--spec",
                  R"({"records":[{"id":"0x1a2b","type":2,"folder":"/daily","flags":1},
                                 {"id":7,"type":3,"folder":"","flags":2},
                                 {"id":8,"type":1,"folder":"inc/x","flags":3}]})"});
    std::list<CLorvexUpdateTypeEx> types;
    std::string connection;
    ASSERT_TRUE(ReadUpdateTypes(Folder(dir), types, connection));
    ASSERT_EQ(types.size(), 3u);
    auto it = types.begin();
    EXPECT_EQ(it->GetUpdateId(), 0x1a2bu);
    EXPECT_EQ(it->m_strIndexBinName, "00001a2b_index.bin");
    EXPECT_EQ(it->m_strIndexDatName, "00001a2b_index.dat");
    EXPECT_EQ(it->GetFolder(), "daily/");
    EXPECT_EQ(it->GetIndexDatFileType(), 3u);
    EXPECT_EQ(it->GetDefinitionFileType(), 5u);
    EXPECT_TRUE(it->UseForConnectionCheck());
    EXPECT_FALSE(it->UseForPatchVersion());
    ++it;
    EXPECT_EQ(it->GetFolder(), "");
    EXPECT_EQ(it->GetIndexDatFileType(), 4u);
    EXPECT_EQ(it->GetDefinitionFileType(), 6u);
    EXPECT_EQ(it->m_bUseForPatchVersion, 2u);
    ++it;
    EXPECT_EQ(it->GetIndexDatFileType(), 2u);
    // The later flagged record wins.
    EXPECT_EQ(connection, "inc/x/");
}

TEST(Updtconf, NoFlaggedRecordKeepsConnectionFolder)
{
    TempDir dir;
    BuildFixture({"updtconf", dir / "updtconf.dat", "--spec", R"({"records":[{"id":1,"type":2}]})"});
    std::list<CLorvexUpdateTypeEx> types;
    std::string connection = "before/";
    ASSERT_TRUE(ReadUpdateTypes(Folder(dir), types, connection));
    EXPECT_EQ(connection, "before/");
}

TEST(Updtconf, NibbleExchangeIsItsOwnInverse)
{
    uint8_t bytes[] = {0x12, 0xAB, 0xF0};
    UpdConfDecryptEx(bytes, 3);
    EXPECT_EQ(bytes[0], 0x21);
    EXPECT_EQ(bytes[1], 0xBA);
    EXPECT_EQ(bytes[2], 0x0F);
    UpdConfDecryptEx(nullptr, 3);
}

TEST(UpdateType, FolderAndUrlForms)
{
    struct {
        const char* folder;
        const char* expected;
        const char* url;
    } cases[] = {
        {"/def", "def/", "http://h/def/"},
        {"a/b/", "a/b/", "http://h/a/b/"},
        {"", "", "http://h/"},
        {"/", "", "http://h/"},
    };
    for (const auto& c : cases) {
        CLorvexUpdateTypeEx type;
        ASSERT_TRUE(type.SetFolder(c.folder));
        EXPECT_EQ(type.GetFolder(), c.expected) << c.folder;
        EXPECT_TRUE(type.SetUrl("http://h", 0));
        EXPECT_EQ(type.GetUrl(), c.url) << c.folder;
    }
    CLorvexUpdateTypeEx type;
    EXPECT_FALSE(type.SetUrl("", 0));
    EXPECT_FALSE(type.SetFileType(4));
    EXPECT_EQ(type.GetUpdateType(), 0u);
}

TEST(UpdateType, DefinitionEntries)
{
    CLorvexUpdateTypeEx type;
    ASSERT_TRUE(type.SetData(26, 2, "d", 0, 0));
    tagKXVERINFO version{};
    version.shMajor = 5;
    tagKXDEFDATE date{2024, 3, 14, 8, 5, 9};
    EXPECT_TRUE(type.AddDefinitionFileNameEntry("a.dat", &version));
    EXPECT_TRUE(type.AddDefinitionFileNameEntry("b.dat", &version, 1, 1, &date));
    EXPECT_TRUE(type.AddDefinitionFileNameEntry("c.dat", &version, 0, 1, nullptr));
    for (const char* bad : {"x/y.dat", ".", ".."})
        EXPECT_FALSE(type.AddDefinitionFileNameEntry(bad, &version)) << bad;
    ASSERT_EQ(type.GetDefinitionFileCount(), 3u);
    EXPECT_EQ(type.GetDefFileObject(3), nullptr);

    CDefFileEx* a = type.GetDefFileObject(0);
    EXPECT_STREQ(a->m_szDefFileName, "a.dat");
    EXPECT_EQ(a->m_dwOwnerUpdateId, 26u);
    EXPECT_EQ(+a->m_installedVersion.shMajor, 5);
    EXPECT_EQ(a->m_bIsPresent, 0u);
    EXPECT_EQ(a->m_bIsSolo, 0u);
    EXPECT_EQ(a->m_bHasIndexDate, 0u);
    CDefFileEx* b = type.GetDefFileObject(1);
    EXPECT_EQ(b->m_bIsSolo, 1u);
    EXPECT_EQ(b->m_bHasIndexDate, 1u);
    EXPECT_EQ(memcmp(&b->m_indexDate, &date, sizeof(date)), 0);
    EXPECT_EQ(type.GetDefFileObject(2)->m_bHasIndexDate, 0u);

    // A copy carries the entries.
    CLorvexUpdateTypeEx copy(type);
    EXPECT_EQ(copy.GetDefinitionFileCount(), 3u);
    EXPECT_STREQ(copy.GetDefFileObject(1)->m_szDefFileName, "b.dat");
}

struct ScanverCase {
    const char* name;
    int major, minor, size;
    bool ok;
    const char* text;
};

TEST(Scanver, ReadsVersionAndText)
{
    const ScanverCase cases[] = {
        {"5.03", 5, 3, 20, true, "5.03"},     {"5.12", 5, 12, 20, true, "5.12"},
        {"negative", -1, 7, 20, true, "-1.07"}, {"19 bytes", 5, 3, 19, false, ""},
        {"21 bytes", 5, 3, 21, false, ""},
    };
    TempDir dir;
    formattest::FixtureBatch batch;
    for (const auto& c : cases) {
        ASSERT_EQ(mkdir((dir / c.name).c_str(), 0755), 0);
        batch.Add({"scanver", dir / (std::string(c.name) + "/scanver.cnf"), "--major",
                   std::to_string(c.major), "--minor", std::to_string(c.minor), "--date",
                   "2024-05-01 10:20:30.400", "--size", std::to_string(c.size)});
    }
    batch.Build();
    for (const auto& c : cases) {
        tagKXVERINFO info{};
        std::string text;
        EXPECT_EQ(ReadVersionInfo(dir / (std::string(c.name) + "/"), &info, text), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.name;
            EXPECT_EQ(+info.stVDBDate.wYear, 2024);
            EXPECT_EQ(+info.stVDBDate.wMonth, 5);
            EXPECT_EQ(+info.stVDBDate.wSecond, 30);
            EXPECT_EQ(+info.stVDBDate.wMilliseconds, 400);
        }
    }
    TempDir empty;
    tagKXVERINFO info{};
    std::string text;
    EXPECT_FALSE(ReadVersionInfo(Folder(empty), &info, text));
    EXPECT_FALSE(ReadVersionInfo(Folder(empty), nullptr, text));
}

TEST(Enupinfo, ReadsCompatibilityIds)
{
    struct {
        const char* name;
        const char* signature;
        int size;
        bool ok;
    } cases[] = {
        {"valid", "ENGUPD", 792, true},
        {"sixth byte differs", "ENGUPE", 792, false},
        {"791 bytes", "ENGUPD", 791, false},
        {"793 bytes", "ENGUPD", 793, false},
    };
    TempDir dir;
    formattest::FixtureBatch batch;
    for (const auto& c : cases) {
        ASSERT_EQ(mkdir((dir / c.name).c_str(), 0755), 0);
        batch.Add({"enupinfo", dir / (std::string(c.name) + "/enupinfo.dat"), "--compat", "5,1,2,3",
                   "--signature", c.signature, "--size", std::to_string(c.size)});
    }
    batch.Build();
    for (const auto& c : cases) {
        tagCOMPATIBILITY_INFO info{};
        EXPECT_EQ(ReadCompatibilityInfo(dir / (std::string(c.name) + "/"), &info), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(+info.ProductId, 5);
            EXPECT_EQ(+info.LanguageId, 1);
            EXPECT_EQ(+info.PlatformId, 2);
            EXPECT_EQ(+info.ArchitectureId, 3);
        }
    }
}

TEST(ModifyVersion, KeepsGivenNumbersAndExtractedDate)
{
    TempDir dir;
    BuildFixture({"scanver", dir / "scanver.cnf", "--major", "9", "--minor", "99", "--date",
                  "2024-05-01 00:00:00"});
    chmod((dir / "scanver.cnf").c_str(), 0600);
    tagKXVERINFO installed{};
    installed.shMajor = 5;
    installed.shMinor = 3;
    tagKXVERINFO result{};
    std::string text;
    ASSERT_TRUE(ModifyVersionInfo(Folder(dir), &installed, &result, text));
    EXPECT_EQ(text, "5.03");
    EXPECT_EQ(+result.stVDBDate.wYear, 2024);
    EXPECT_EQ(uctest::ModeOf(dir / "scanver.cnf"), 0644);

    tagKXVERINFO reread{};
    std::string rereadText;
    ASSERT_TRUE(ReadVersionInfo(Folder(dir), &reread, rereadText));
    EXPECT_EQ(rereadText, "5.03");
    EXPECT_EQ(+reread.stVDBDate.wYear, 2024);
    EXPECT_EQ(+reread.stVDBDate.wMonth, 5);
    EXPECT_EQ(+reread.stVDBDate.wDay, 1);
}

TEST(ModifyVersion, RefusesLinkWrongSizeMissingAndNulls)
{
    TempDir dir;
    tagKXVERINFO installed{};
    tagKXVERINFO result{};
    std::string text;

    // A link at the name: refused, the target keeps its mode and content.
    TempDir outside, wrong, missing;
    formattest::FixtureBatch batch;
    batch.Add({"scanver", outside / "target.cnf", "--major", "9"});
    batch.Add({"scanver", wrong / "scanver.cnf", "--size", "21"});
    batch.Build();
    chmod((outside / "target.cnf").c_str(), 0600);
    const std::string before = uctest::ReadFile(outside / "target.cnf");
    ASSERT_EQ(symlink((outside / "target.cnf").c_str(), (dir / "scanver.cnf").c_str()), 0);
    EXPECT_FALSE(ModifyVersionInfo(Folder(dir), &installed, &result, text));
    EXPECT_EQ(uctest::ModeOf(outside / "target.cnf"), 0600);
    EXPECT_EQ(uctest::ReadFile(outside / "target.cnf"), before);

    EXPECT_FALSE(ModifyVersionInfo(Folder(wrong), &installed, &result, text));
    EXPECT_FALSE(ModifyVersionInfo(Folder(missing), &installed, &result, text));
    EXPECT_FALSE(ModifyVersionInfo(Folder(wrong), nullptr, &result, text));
    EXPECT_FALSE(ModifyVersionInfo(Folder(wrong), &installed, nullptr, text));
}

TEST(Dates, CompareAndConvert)
{
    double seconds = 0;
    ASSERT_TRUE(CompareDates(Date(2024, 5, 2), Date(2024, 5, 1), &seconds));
    EXPECT_EQ(seconds, 86400.0);
    ASSERT_TRUE(CompareDates(Date(2024, 5, 1), Date(2024, 5, 1, 0, 0, 1), &seconds));
    EXPECT_EQ(seconds, -1.0);
    EXPECT_FALSE(CompareDates(Date(2024, 5, 1), Date(2024, 5, 1), nullptr));

    tagKXSYSTEMTIME t = Date(2024, 3, 14, 8, 5, 9);
    t.wDayOfWeek = 4;
    t.wMilliseconds = 999;
    struct tm out;
    memset(&out, 0x7f, sizeof(out));
    SystemTimeToTm(t, out);
    EXPECT_EQ(out.tm_year, 124);
    EXPECT_EQ(out.tm_mon, 2);
    EXPECT_EQ(out.tm_mday, 14);
    EXPECT_EQ(out.tm_hour, 8);
    EXPECT_EQ(out.tm_min, 5);
    EXPECT_EQ(out.tm_sec, 9);
    EXPECT_EQ(out.tm_wday, 4);
    EXPECT_EQ(out.tm_yday, 0);
    EXPECT_EQ(out.tm_isdst, 0);
}

TEST(Folders, CleanFolderRemovesFilesAndLinksOnly)
{
    TempDir dir, outside;
    uctest::WriteFile(dir / "a", "a");
    uctest::WriteFile(dir / "b", "b");
    uctest::WriteFile(outside / "target", "t", 0600);
    ASSERT_EQ(symlink((outside / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    uctest::WriteFile(dir / "sub/kept", "k");

    CleanFolder(dir.path());
    EXPECT_FALSE(uctest::Exists(dir / "a"));
    EXPECT_FALSE(uctest::Exists(dir / "b"));
    EXPECT_FALSE(uctest::Exists(dir / "link"));
    EXPECT_TRUE(uctest::Exists(dir / "sub/kept"));
    EXPECT_EQ(uctest::ReadFile(outside / "target"), "t");
    EXPECT_EQ(uctest::ModeOf(outside / "target"), 0600);
    CleanFolder("");
    CleanFolder(dir / "missing/");
}

TEST(Folders, MakeDirIfNotExist)
{
    TempDir dir, outside;
    EXPECT_TRUE(MakeDirIfNotExist(dir / "new"));
    EXPECT_EQ(uctest::ModeOf(dir / "new"), 0755);
    ASSERT_EQ(chmod((dir / "new").c_str(), 0700), 0);
    EXPECT_TRUE(MakeDirIfNotExist(dir / "new/"));
    EXPECT_EQ(uctest::ModeOf(dir / "new"), 0755);

    // A link to a folder is not a folder, with or without a trailing "/".
    ASSERT_EQ(chmod(outside.path().c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(MakeDirIfNotExist(dir / "link"));
    EXPECT_FALSE(MakeDirIfNotExist(dir / "link/"));
    EXPECT_EQ(uctest::ModeOf(outside.path()), 0700);
    EXPECT_FALSE(IsDirectory(dir / "link/"));
    EXPECT_TRUE(IsDirectory(dir.path() + "/"));

    uctest::WriteFile(dir / "file", "x");
    EXPECT_FALSE(MakeDirIfNotExist(dir / "file"));
    EXPECT_FALSE(MakeDirIfNotExist(dir / "missing/deeper"));
}

}  // namespace
