// A product folder and update source written by the fixture builder's "tree"
// subcommand read back through the engine's readers: the later phases' tests rely
// on these trees being consistent.
#include <sys/stat.h>

#include <atomic>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "engine/def_file.h"
#include "engine/index_file.h"
#include "engine/outside_libs.h"
#include "engine/update_type.h"
#include "tests/support/test_support.h"

using uctest::TempDir;

namespace {

// The three update types have ids 16, 17 and 18, which appear in file names as eight hex digits:
// 00000010, 00000011 and 00000012. The source master 0x1a2b gives the index folder 00001a2b.
const char kTree[] = R"({
 "installed": {"version": [5, 3], "date": "2024-01-01 00:00:00", "master": 1,
               "compat": [5, 1, 2, 1]},
 "source": {"master": "0x1a2b"},
 "types": [
  {"id": 16, "type": 2, "flags": 1, "folder": "daily", "installed_index_bin": 1,
   "installed_index": [{"name": "old.dat", "from": [5, 0], "to": [5, 9]}],
   "defs": [{"name": "d1.dat", "header": {"from": [5, 0], "to": [5, 9], "date": "2024-02-01 00:00:00"},
             "files": [{"name": "a.txt", "text": "alpha"}]}]},
  {"id": 17, "type": 3,
   "defs": [{"name": "p1.dat", "header": {"frequency": "i", "restart": 1},
             "files": [{"name": "b/c.bin", "size": 2000}]}]},
  {"id": 18, "type": 1,
   "defs": [{"name": "inc.dat", "header": {"date": "2024-03-14 08:05:09"},
             "files": [{"name": "i.txt", "text": "inc"}]}]}
 ]})";

TEST(FixtureTree, IsConsistentForTheEngineReaders)
{
    TempDir root;
    const std::string product = root / "product/";
    const std::string source = root / "source/";
    uctest::BuildFixture({"tree", "--spec", kTree, "--product", product, "--source", source,
                          "--standins", UC_STANDIN_DIR});

    std::list<CLorvexUpdateTypeEx> types;
    std::string connection;
    // The connection string is type 16's folder with a slash added.
    ASSERT_TRUE(ReadUpdateTypes(product, types, connection));
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(connection, "daily/");
    tagKXVERINFO version{};
    std::string text;
    ASSERT_TRUE(ReadVersionInfo(product, &version, text));
    // Version [5, 3] reads back as text with a two-digit minor part: 5.03.
    EXPECT_EQ(text, "5.03");
    tagCOMPATIBILITY_INFO compat{};
    ASSERT_TRUE(ReadCompatibilityInfo(product, &compat));
    EXPECT_EQ(+compat.ProductId, 5);

    // Installed index of type 16 and the new ones of every type.
    CKxIndexFileEx installed;
    ASSERT_TRUE(installed.OpenIndexFileEx(product + "00000010_index.dat"));
    EXPECT_EQ(installed.GetCount(), 1u);
    const uint32_t signatures[] = {0xDCDF, 0xDDDF, 0xDBDF};
    // The incremental definition's name gets its header date appended, so 2024-03-14 08:05:09
    // turns inc.dat into inc_20240314_080509.dat.
    const char* defs[] = {"00000010/d1.dat", "00000011/p1.dat", "00000012/inc_20240314_080509.dat"};
    const uint32_t defSignatures[] = {0xDEDF, 0xDFDF, 0xDEDF};
    int i = 0;
    // These arrays are matched by position, so the loop relies on the types coming back in spec
    // order: 16, 17, 18.
    for (CLorvexUpdateTypeEx& type : types) {
        SCOPED_TRACE(type.GetUpdateId());
        CKxIndexFileEx index;
        ASSERT_TRUE(index.OpenIndexFileEx(source + "index/00001a2b/" + type.m_strIndexDatName));
        tagINDEX_HEADER header{};
        ASSERT_TRUE(index.ReadHeader(&header));
        EXPECT_EQ(+header.dwSignature, signatures[i]);
        // Each type's index comes with the bin file named in the type.
        EXPECT_TRUE(uctest::Exists(source + "index/00001a2b/" + type.m_strIndexBinName));

        CDefFileEx def(type.GetUpdateId(), &version);
        ASSERT_TRUE(def.GetHeader((source + "def/" + defs[i]).c_str()));
        EXPECT_EQ(+def.m_defHeader.dwSignature, defSignatures[i]);
        ++i;
    }

    // The first definition file extracts with the product folder's archive library.
    CArchiveLib archive;
    ASSERT_TRUE(archive.LoadArchiveLibrary(product));
    // The extraction target is made here; the assertion also proves the builder did not create it.
    ASSERT_EQ(mkdir((product + "upgrade").c_str(), 0755), 0);
    CDefFileEx def(16, &version);
    ASSERT_TRUE(def.SetDefFilePath("d1.dat"));
    ASSERT_TRUE(def.SetLocalFilePath((source + "def/00000010").c_str()));
    // The stop flag stays false, so the extraction is not cut short.
    std::atomic<bool> stop{false};
    uint32_t error = 0;
    EXPECT_TRUE(def.ExtractDef((product + "upgrade/").c_str(), archive, &stop, &error));
    // The spec gave a.txt the text alpha.
    EXPECT_EQ(uctest::ReadFile(product + "upgrade/a.txt"), "alpha");
    archive.UnloadArchiveLibrary();
}

}  // namespace
