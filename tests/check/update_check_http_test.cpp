// The update check and the definition-file fetch over HTTP through the scripted
// download object: the paths asked for, and resume for definition files only.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/check/check_support.h"

using checktest::SelectedNames;
using uctest::TempDir;

TEST(UpdateCheckHttp, FetchesFromTheConnectionCheckFolderAndResumesDefinitionsOnly)
{
    TempDir dir;
    checktest::BuildTree(dir, checktest::kTree, true, /*underFolder=*/true);
    setenv("DELTAUPD_NODES_0000001c", checktest::kIncrementalNodes, 1);
    uctest::ScriptedInetFetch fetch;
    checktest::ServeFolder(fetch, "http://a.test/up/", dir / "source");
    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    engine.SetHttpCustomInetFetchInterface(&fetch, &err);
    engine.SetHttpDownloadResumeOptions(true, &err);
    ASSERT_TRUE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test/up"}, &err, nullptr,
                                          nullptr));

    bool upToDate = true;
    ASSERT_TRUE(engine.CheckForUpdates(&upToDate, &err)) << err;
    EXPECT_FALSE(upToDate);
    EXPECT_EQ(SelectedNames(engine, 0x1a), std::vector<std::string>{"new.dat"});
    EXPECT_EQ(SelectedNames(engine, 0x1c), std::vector<std::string>{"inc_20240202_000000.dat"});
    ASSERT_TRUE(engine.GetApplicableUpdates(&upToDate, &err)) << err;
    unsetenv("DELTAUPD_NODES_0000001c");

    const std::string base = "http://a.test/up/daily/";
    const std::string index = base + "index/00000002/";
    const std::string def = base + "def/";
    EXPECT_EQ(fetch.CallsStartingWith("OpenInternetFile"),
              (std::vector<std::string>{
                  "OpenInternetFile " + base + "master.bin https=0 resume=0 user=(null) password=(null)",
                  "OpenInternetFile " + index + "0000001a_index.bin https=0 resume=0 user=(null) password=(null)",
                  "OpenInternetFile " + index + "0000001b_index.bin https=0 resume=0 user=(null) password=(null)",
                  "OpenInternetFile " + index + "0000001c_index.bin https=0 resume=0 user=(null) password=(null)",
                  "OpenInternetFile " + index + "0000001a_index.dat https=0 resume=0 user=(null) password=(null)",
                  "OpenInternetFile " + index + "0000001c_index.dat https=0 resume=0 user=(null) password=(null)",
                  "OpenInternetFile " + def + "0000001a/new.dat https=0 resume=1 user=(null) password=(null)",
                  "OpenInternetFile " + def + "0000001c/inc_20240202_000000.dat https=0 resume=1 user=(null) password=(null)",
              }));
    EXPECT_EQ(uctest::ReadFile(dir / "product/livetemp/new.dat"),
              uctest::ReadFile(dir / "source/daily/def/0000001a/new.dat"));
    // Index downloads drop their partial copy; resumable definition downloads keep it.
    EXPECT_EQ(fetch.CallsStartingWith("DeleteSpecificFileFromDownloadTemp").size(), 6u);
    EXPECT_EQ(fetch.productPath, dir / "product/");
}
