// A stop request from another thread while a download is blocked in a read.
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/check/check_support.h"

using checktest::DownloadRig;
using uctest::Exists;

namespace {

bool Download(DownloadRig& rig, const std::string& name, uint32_t* code, bool resume)
{
    return rig.engine.DownloadFileFromAvailableURLs(7, false, nullptr, name,
                                                    rig.Livetemp() + name, name, resume, code);
}

}  // namespace

TEST(DownloadStopThreads, StopFromAnotherThreadEndsABlockedFetchWithNoLaterFetch)
{
    DownloadRig rig({"http://a.test", "http://b.test"});
    auto& blocked = rig.fetch.Serve("http://a.test/f", std::string(100, 'a'));
    blocked.chunk = 10;
    blocked.blockAtRead = 1;
    rig.fetch.Serve("http://b.test/f", std::string(100, 'b'));
    uint32_t code = 0;
    bool ok = true;
    std::thread update([&] { ok = Download(rig, "f", &code, /*resume=*/true); });
    ASSERT_TRUE(rig.fetch.WaitUntilBlocked(10000));
    rig.engine.NotifyStopUpdate();
    rig.fetch.Release();
    update.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, 1001u);
    EXPECT_EQ(rig.ConnectedUrls(), (std::vector<std::string>{"http://a.test/f"}));
    EXPECT_FALSE(Exists(rig.Livetemp() + "f"));
    // With resume on, the partial copy stays for a later attempt.
    EXPECT_TRUE(rig.fetch.CallsStartingWith("DeleteSpecificFileFromDownloadTemp").empty());

    code = 0;
    EXPECT_FALSE(Download(rig, "f", &code, false));
    EXPECT_EQ(code, 1001u);
    EXPECT_EQ(rig.ConnectedUrls().size(), 1u);
}

TEST(DownloadStopThreads, StopDuringADefinitionDownloadEndsTheFetchPhase)
{
    uctest::TempDir dir;
    checktest::BuildTree(dir, checktest::kTree, true, /*underFolder=*/true);
    setenv("DELTAUPD_NODES_0000001c", checktest::kIncrementalNodes, 1);
    uctest::ScriptedInetFetch fetch;
    checktest::ServeFolder(fetch, "http://a.test/up/", dir / "source");
    const std::string blockedUrl = "http://a.test/up/daily/def/0000001a/new.dat";
    fetch.At(blockedUrl).chunk = 16;
    fetch.At(blockedUrl).blockAtRead = 1;
    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    engine.SetHttpCustomInetFetchInterface(&fetch, &err);
    ASSERT_TRUE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test/up"}, &err, nullptr,
                                          nullptr));
    bool upToDate = true;
    ASSERT_TRUE(engine.CheckForUpdates(&upToDate, &err)) << err;
    unsetenv("DELTAUPD_NODES_0000001c");

    bool ok = true;
    std::thread update([&] { ok = engine.GetApplicableUpdates(&upToDate, &err); });
    ASSERT_TRUE(fetch.WaitUntilBlocked(30000));
    const size_t connectionsBefore = fetch.CallsStartingWith("OpenInternetConnection").size();
    engine.NotifyStopUpdate();
    fetch.Release();
    update.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, 1001u);
    EXPECT_EQ(fetch.CallsStartingWith("OpenInternetConnection").size(), connectionsBefore);
    EXPECT_FALSE(Exists(dir / "product/livetemp/new.dat"));
    EXPECT_FALSE(engine.CheckForUpdates(&upToDate, &err));
    EXPECT_EQ(err, 1001u);
    EXPECT_EQ(fetch.CallsStartingWith("OpenInternetConnection").size(), connectionsBefore);
}
