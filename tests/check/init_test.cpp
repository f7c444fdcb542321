// Engine initialisation on a product folder written by the fixture builder: the state
// files it needs, the working folders it makes and empties, the download library it
// binds over HTTP, and the release.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/check/check_support.h"

using checktest::BuildTree;
using checktest::FilesIn;
using uctest::Exists;
using uctest::ReadFile;
using uctest::TempDir;

namespace {

const char kTree[] = R"({"installed": {"version": [5, 3], "date": "2024-01-01 00:00:00",
  "master": 1}, "source": {"master": 2},
  "types": [{"id": 26, "type": 2, "folder": "daily", "flags": 1,
             "installed_index_bin": 1, "new_index_bin": 2}]})";

// Environment switches of the download-library stand-in, cleared again on scope exit.
struct EnvSwitch {
    EnvSwitch(const char* name, const char* value) : m_name(name) { setenv(name, value, 1); }
    ~EnvSwitch() { unsetenv(m_name); }
    const char* m_name;
};

bool LibraryLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

void InstallStandinInetfetch(const TempDir& dir)
{
    ASSERT_EQ(uctest::Run("cp '" UC_CHECK_STANDIN_INETFETCH "' '" + dir / "product/" + "'"), 0);
}

}  // namespace

TEST(EngineInit, StateFilesAndWorkingFolders)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        bool local;
        uint32_t code;  // 1000: initialised
    };
    auto remove = [](const char* file) {
        return [file](const TempDir& d) { unlink((d / "product/" + file).c_str()); };
    };
    const Case cases[] = {
        {"complete product folder", [](const TempDir&) {}, true, 1000},
        {"no scanver.cnf", remove("scanver.cnf"), true, 3001},
        {"scanver.cnf of 21 bytes",
         [](const TempDir& d) {
             uctest::BuildFixture({"scanver", "--size", "21", d / "product/scanver.cnf"});
         },
         true, 3001},
        {"no updtconf.dat", remove("updtconf.dat"), true, 3002},
        {"no master.bin", remove("master.bin"), true, 3003},
        {"livetemp is a file",
         [](const TempDir& d) { uctest::WriteFile(d / "product/livetemp", "x"); }, true, 2001},
        {"upgrade is a link to a folder",
         [](const TempDir& d) {
             mkdir((d / "elsewhere").c_str(), 0700);
             symlink((d / "elsewhere").c_str(), (d / "product/upgrade").c_str());
         },
         true, 2001},
        {"update-from folder missing", [](const TempDir& d) { uctest::Run("rm -rf " + d / "source"); },
         true, 1003},
        {"product folder missing", [](const TempDir& d) { uctest::Run("rm -rf " + d / "product"); },
         true, 1003},
        {"no download library over HTTP", [](const TempDir&) {}, false, 4001},
    };
    TempDir tree;
    BuildTree(tree, kTree, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        checktest::CopyTree(tree, dir);
        c.prepare(dir);
        CKXUpdtengine engine;
        checktest::UseLogFolder(engine, dir);
        uint32_t err = 0;
        bool ok = c.local ? engine.InitUpdateFromLocalPath(dir / "product", dir / "source", &err,
                                                           nullptr, nullptr)
                          : engine.InitUpdateOverHttp(dir / "product", {"http://a.test"}, &err,
                                                      nullptr, nullptr);
        EXPECT_EQ(ok, c.code == 1000);
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(engine.m_dwLastError, c.code);
        if (c.code == 1000 || c.code == 3001 || c.code == 3002 || c.code == 3003) {
            // The working folders are made before the state files are read.
            EXPECT_EQ(uctest::ModeOf(dir / "product/livetemp"), 0755);
            EXPECT_EQ(uctest::ModeOf(dir / "product/upgrade"), 0755);
        }
        uint32_t deinitErr = 0;
        engine.Deinit(&deinitErr);  // also after a failed Init: releases what is set up
        EXPECT_EQ(deinitErr, 1000u);
    }
}

TEST(EngineInit, ReadsTheInstalledState)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    ASSERT_TRUE(engine.InitUpdateFromLocalPath(dir / "product", dir / "source", &err, nullptr,
                                               nullptr));
    EXPECT_EQ(engine.m_strProductPath, dir / "product/");
    EXPECT_EQ(engine.m_strUpdateFromPath.Raw(), dir / "source/");
    EXPECT_EQ(engine.m_strLivetempPath, dir / "product/livetemp/");
    EXPECT_EQ(engine.m_strUpgradePath, dir / "product/upgrade/");
    EXPECT_EQ(engine.m_strCurVersion, "5.03");
    EXPECT_EQ(engine.m_dwCurMasterIndex, 1u);
    ASSERT_EQ(engine.m_lstUpdateTypes.size(), 1u);
    EXPECT_EQ(engine.m_strConnectionCheckFolder, "daily/");
    EXPECT_FALSE(engine.m_bPerformCompatibilityChecks);  // no enupinfo.dat
    EXPECT_FALSE(engine.m_bUpdateOverHttp);
    EXPECT_EQ(engine.m_pINetFetch, nullptr);
}

TEST(EngineInit, CompatibilityIdsFromEnupinfoUnlessTheHostGaveThem)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    uctest::BuildFixture({"enupinfo", "--compat", "5,1,2,1", dir / "product/enupinfo.dat"});
    uint32_t err = 0;
    {
        CKXUpdtengine engine;
        checktest::UseLogFolder(engine, dir);
        ASSERT_TRUE(engine.InitUpdateFromLocalPath(dir / "product", dir / "source", &err, nullptr,
                                                   nullptr));
        EXPECT_TRUE(engine.m_bPerformCompatibilityChecks);
        EXPECT_EQ(engine.m_compatibilityInfo.ProductId, 5);
        EXPECT_EQ(engine.m_compatibilityInfo.ArchitectureId, 1);
    }
    {
        CKXUpdtengine engine;
        checktest::UseLogFolder(engine, dir);
        engine.SetCompatibilityChecksInfoForWinAndMac(7, 8, 3, 4, &err);
        ASSERT_TRUE(engine.InitUpdateFromLocalPath(dir / "product", dir / "source", &err, nullptr,
                                                   nullptr));
        EXPECT_EQ(engine.m_compatibilityInfo.ProductId, 7);
        EXPECT_EQ(engine.m_compatibilityInfo.PlatformId, 3);
    }
}

TEST(EngineInit, WorkingFoldersAreEmptiedWithoutFollowingLinks)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    const std::string livetemp = dir / "product/livetemp/";
    const std::string upgrade = dir / "product/upgrade/";
    mkdir(livetemp.c_str(), 0700);
    mkdir(upgrade.c_str(), 0700);
    mkdir((livetemp + "sub").c_str(), 0700);
    uctest::WriteFile(livetemp + "sub/kept", "k");
    uctest::WriteFile(livetemp + "old.dat", "o");
    uctest::WriteFile(upgrade + "old.so", "o");
    uctest::WriteFile(dir / "target", "precious", 0640);
    ASSERT_EQ(symlink((dir / "target").c_str(), (livetemp + "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "product/downtemp").c_str()), 0);

    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    ASSERT_TRUE(engine.InitUpdateFromLocalPath(dir / "product/", dir / "source/", &err, nullptr,
                                               nullptr));
    EXPECT_EQ(FilesIn(livetemp), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(upgrade), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(livetemp + "sub/kept"), "k");
    EXPECT_EQ(uctest::ModeOf(livetemp), 0755);
    // The planted links are removed or left alone; their target is never touched.
    EXPECT_EQ(ReadFile(dir / "target"), "precious");
    EXPECT_EQ(uctest::ModeOf(dir / "target"), 0640);

    uctest::WriteFile(livetemp + "fetched.dat", "f");
    uctest::WriteFile(upgrade + "extracted.so", "e");
    engine.Deinit(&err);
    EXPECT_EQ(err, 1000u);
    EXPECT_EQ(FilesIn(livetemp), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(upgrade), std::vector<std::string>{});
    EXPECT_EQ(uctest::ModeOf(dir / "target"), 0640);
}

TEST(EngineInit, DownloadLibraryBoundOverHttpAndReleasedByDeinit)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    InstallStandinInetfetch(dir);
    EnvSwitch log("CHECK_INETFETCH_LOG", (dir / "inetfetch-calls").c_str());
    const std::string library = dir / "product/inetfetch.so";

    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    ASSERT_TRUE(engine.SetHttpProxyOptions("http://dave-2207:init-pass-5521@proxy.test", 3128, "",
                                           "", &err));
    ASSERT_TRUE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test", "http://b.test"},
                                          &err, nullptr, nullptr));
    EXPECT_NE(engine.m_pINetFetch, nullptr);
    const std::string engineLog = ReadFile(dir / "logs/updtengine.log");
    EXPECT_NE(engineLog.find(" InitUpdateOverHttp ProxyServeraddr:            (http://proxy.test)\r\n"),
              std::string::npos);
    EXPECT_EQ(engineLog.find("init-pass-5521"), std::string::npos);
    EXPECT_TRUE(LibraryLoaded(library));
    EXPECT_EQ(engine.m_itCurrentUrl->Raw(), "http://a.test");

    // A second Init operation is refused: the binding refuses a second load.
    err = 0;
    EXPECT_FALSE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test"}, &err, nullptr,
                                           nullptr));
    EXPECT_EQ(err, 4001u);
    EXPECT_NE(engine.m_pINetFetch, nullptr);

    engine.Deinit(&err);
    EXPECT_EQ(engine.m_pINetFetch, nullptr);
    EXPECT_FALSE(LibraryLoaded(library));
    EXPECT_EQ(ReadFile(dir / "inetfetch-calls"),
              "InitINetFetchInstance \nSetProductPath " + dir / "product/" + "\nSetLogPath " +
                  dir / "logs/" + "\nDeinitINetFetchInstance \n");
}

TEST(EngineInit, RefusedDownloadObjectLeavesNothingBehind)
{
    struct Case {
        const char* name;
        const char* switchName;
        const char* calls;
    };
    const Case cases[] = {
        {"factory fails", "CHECK_INETFETCH_INIT", "InitINetFetchInstance \n"},
        {"product folder refused", "CHECK_INETFETCH_PRODUCT_PATH",
         "InitINetFetchInstance \nSetProductPath *\nDeinitINetFetchInstance \n"},
        {"log folder refused", "CHECK_INETFETCH_LOG_PATH",
         "InitINetFetchInstance \nSetProductPath *\nSetLogPath *\nDeinitINetFetchInstance \n"},
    };
    TempDir tree;
    BuildTree(tree, kTree, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        checktest::CopyTree(tree, dir);
        InstallStandinInetfetch(dir);
        EnvSwitch refuse(c.switchName, "0");
        EnvSwitch log("CHECK_INETFETCH_LOG", (dir / "inetfetch-calls").c_str());
        CKXUpdtengine engine;
        checktest::UseLogFolder(engine, dir);
        uint32_t err = 0;
        EXPECT_FALSE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test"}, &err, nullptr,
                                               nullptr));
        EXPECT_EQ(err, 4002u);
        EXPECT_EQ(engine.m_pINetFetch, nullptr);
        EXPECT_FALSE(LibraryLoaded(dir / "product/inetfetch.so"));
        std::string calls = ReadFile(dir / "inetfetch-calls");
        for (std::string folder : {dir / "product/", dir / "logs/"})
            for (std::string::size_type at; (at = calls.find(folder)) != std::string::npos;)
                calls.replace(at, folder.size(), "*");
        EXPECT_EQ(calls, c.calls);
        engine.Deinit(&err);
        EXPECT_EQ(err, 1000u);
    }
}

TEST(EngineInit, HostDownloadObjectIsNeverReleased)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    InstallStandinInetfetch(dir);  // present, yet never loaded
    uctest::ScriptedInetFetch host;
    host.setProductPathResult = false;
    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    engine.SetHttpCustomInetFetchInterface(&host, &err);
    EXPECT_FALSE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test"}, &err, nullptr,
                                           nullptr));
    EXPECT_EQ(err, 4002u);
    EXPECT_EQ(engine.m_pINetFetch, &host);
    EXPECT_FALSE(LibraryLoaded(dir / "product/inetfetch.so"));

    host.setProductPathResult = true;
    CKXUpdtengine second;
    checktest::UseLogFolder(second, dir);
    second.SetHttpCustomInetFetchInterface(&host, &err);
    ASSERT_TRUE(second.InitUpdateOverHttp(dir / "product", {"http://a.test"}, &err, nullptr,
                                          nullptr));
    EXPECT_EQ(host.productPath, dir / "product/");
    EXPECT_EQ(host.logPath, dir / "logs/");
    second.Deinit(&err);
    EXPECT_EQ(second.m_pINetFetch, &host);
}

TEST(EngineInit, ArgumentChecks)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 7;
    EXPECT_FALSE(engine.InitUpdateOverHttp(dir / "product", {"http://a.test"}, nullptr, nullptr,
                                           nullptr));
    EXPECT_EQ(engine.m_dwLastError, 1002u);
    EXPECT_FALSE(engine.InitUpdateOverHttp(dir / "product", {}, &err, nullptr, nullptr));
    EXPECT_EQ(err, 7u);  // the first argument check leaves the caller's variable alone
    // An empty URL is refused before the product folder is looked at.
    EXPECT_FALSE(engine.InitUpdateOverHttp(dir / "missing", {"http://a.test", ""}, &err, nullptr,
                                           nullptr));
    EXPECT_EQ(err, 1002u);
    EXPECT_FALSE(engine.InitUpdateFromLocalPath(dir / "product", "", &err, nullptr, nullptr));
    engine.m_dwLastError = 1000;
    engine.Deinit(nullptr);
    EXPECT_EQ(engine.m_dwLastError, 1002u);
}

TEST(EngineInit, LocalFolderNeedsNoDownloadLibrary)
{
    TempDir dir;
    BuildTree(dir, kTree, false);
    InstallStandinInetfetch(dir);
    CKXUpdtengine engine;
    checktest::UseLogFolder(engine, dir);
    uint32_t err = 0;
    ASSERT_TRUE(engine.InitUpdateFromLocalPath(dir / "product", dir / "source", &err, nullptr,
                                               nullptr));
    EXPECT_FALSE(LibraryLoaded(dir / "product/inetfetch.so"));
    EXPECT_EQ(engine.m_pINetFetch, nullptr);
}
