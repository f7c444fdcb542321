// Loading of the archive, incremental and merge libraries with the stand-ins (real
// dlopen): every failure leaves the library unloaded and the binding empty.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/outside_libs.h"
#include "tests/support/test_support.h"

using uctest::TempDir;

namespace {

const std::string kStandins = UC_STANDIN_DIR;

bool IsLoaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it; the
    // extra reference it takes is dropped at once.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

void ExpectArchiveEmpty(const CArchiveLib& archive)
{
    EXPECT_EQ(archive.m_hArchiveLib, nullptr);
    EXPECT_EQ(archive.m_pfnLibInit, nullptr);
    EXPECT_EQ(archive.m_pfnLibDeinit, nullptr);
    EXPECT_EQ(archive.m_pfnExtractKXDefFile, nullptr);
}

class OutsideLibs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DEARC32_INIT_RESULT", "STANDIN_LOG", "DELTAUPD_NODES"})
            unsetenv(name);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(OutsideLibs, ArchiveLoadsWithOrWithoutTrailingSlash)
{
    TempDir dir;
    setenv("STANDIN_LOG", (dir / "calls").c_str(), 1);
    // The folder is accepted with and without a trailing slash.
    for (const std::string& folder : {kStandins, kStandins + "/"}) {
        CArchiveLib archive;
        ASSERT_TRUE(archive.LoadArchiveLibrary(folder)) << folder;
        EXPECT_TRUE(IsLoaded(kStandins + "/dearc32.so"));
        EXPECT_NE(archive.m_pfnExtractKXDefFile, nullptr);
        // A second load keeps the first binding.
        void* first = archive.m_hArchiveLib;
        // A second load on an object that is already loaded fails and keeps the first handle.
        EXPECT_FALSE(archive.LoadArchiveLibrary(folder));
        EXPECT_EQ(archive.m_hArchiveLib, first);
        archive.UnloadArchiveLibrary();
        ExpectArchiveEmpty(archive);
        EXPECT_FALSE(IsLoaded(kStandins + "/dearc32.so"));
        archive.UnloadArchiveLibrary();  // nothing held: nothing happens
    }
    // Each folder form records one LibInit on load and one LibDeinit on unload.
    EXPECT_EQ(uctest::ReadFile(dir / "calls"),
              "dearc32 LibInit\ndearc32 LibDeinit\ndearc32 LibInit\ndearc32 LibDeinit\n");
}

TEST_F(OutsideLibs, ArchiveDestructorClosesWithoutDeinit)
{
    TempDir dir;
    setenv("STANDIN_LOG", (dir / "calls").c_str(), 1);
    {
        // The object leaves scope while still loaded: the library gets closed, but the call file
        // shows no LibDeinit.
        CArchiveLib archive;
        ASSERT_TRUE(archive.LoadArchiveLibrary(kStandins));
    }
    EXPECT_FALSE(IsLoaded(kStandins + "/dearc32.so"));
    EXPECT_EQ(uctest::ReadFile(dir / "calls"), "dearc32 LibInit\n");
}

TEST_F(OutsideLibs, ArchiveLoadFailuresLeaveNothingLoaded)
{
    TempDir empty;
    struct {
        const char* name;
        std::string folder;
        const char* initResult;
    } cases[] = {
        {"empty folder name", "", nullptr},
        {"no library", empty.path(), nullptr},
        {"no LibInit", kStandins + "/dearc32-no-libinit", nullptr},
        {"no LibDeinit", kStandins + "/dearc32-no-libdeinit", nullptr},
        {"no ExtractKXDefFile", kStandins + "/dearc32-no-extract", nullptr},
        {"LibInit refuses", kStandins, "0"},
    };
    // Each case fails at a different step: no folder name, no library file, a missing export, or
    // LibInit answering 0. In every case nothing stays loaded and every pointer stays null.
    for (const auto& c : cases) {
        if (c.initResult)
            setenv("DEARC32_INIT_RESULT", c.initResult, 1);
        CArchiveLib archive;
        EXPECT_FALSE(archive.LoadArchiveLibrary(c.folder)) << c.name;
        ExpectArchiveEmpty(archive);
        EXPECT_FALSE(IsLoaded(c.folder + "/dearc32.so")) << c.name;
        // Cleared after each case so that only the refusing case sees it.
        unsetenv("DEARC32_INIT_RESULT");
    }
}

TEST_F(OutsideLibs, IncrementalBindingAndScriptedList)
{
    setenv("DELTAUPD_NODES", "base.dat,0,1,20240314080509;fix.dat,1,0", 1);
    ASSERT_TRUE(LoadIncrementalUpdateEx(kStandins));
    EXPECT_TRUE(IsLoaded(kStandins + "/deltaupd.so"));
    ASSERT_NE(g_pfnDeltaUpdGetDownloadVersionListForInternetExA, nullptr);
    EXPECT_NE(g_pfnDeltaUpdGetDownloadVersionListForInternetExW, nullptr);

    tagDOWNLOAD_VERSION_NODE* list = nullptr;
    uint32_t error = 0;
    // A non-zero result means success; the returned list is released below with the library's own
    // free function before the library is unloaded.
    ASSERT_NE(g_pfnDeltaUpdGetDownloadVersionListForPathExA(26, "/p/", "/p/livetemp/", "/p/livetemp/",
                                                            &list, &error),
              0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->szDefFileName, "base.dat");
    // Unary + copies each packed field into a temporary, because the assertion macros take their
    // arguments by reference and a reference cannot bind to a packed field.
    EXPECT_EQ(+list->dwHasDefDate, 1u);
    EXPECT_EQ(+list->stDefDate.wYear, 2024);
    EXPECT_EQ(+list->stDefDate.bySecond, 9);
    // pNext is unaligned in the packed node: read it into a local first.
    tagDOWNLOAD_VERSION_NODE* second = list->pNext;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(+second->dwIsSolo, 1u);
    tagDOWNLOAD_VERSION_NODE* third = second->pNext;
    EXPECT_EQ(third, nullptr);
    g_pfnDeltaUpdFreeDownloadVersionListExA(list);

    // Unloading resets the handle and the bound pointers, both the A and the W forms.
    UnloadIncrementalUpdateEx();
    EXPECT_EQ(g_hDeltaUpdLib, nullptr);
    EXPECT_EQ(g_pfnDeltaUpdGetDownloadVersionListForInternetExA, nullptr);
    EXPECT_EQ(g_pfnDeltaUpdFreeDownloadVersionListExW, nullptr);
    EXPECT_FALSE(IsLoaded(kStandins + "/deltaupd.so"));
}

TEST_F(OutsideLibs, IncrementalLoadFailuresLeaveNothingLoaded)
{
    TempDir empty;
    // Each folder lacks one thing: the library itself, its W export or its free function; in each
    // case no partial binding is kept.
    for (const std::string& folder :
         {empty.path(), kStandins + "/deltaupd-no-w", kStandins + "/deltaupd-no-free"}) {
        EXPECT_FALSE(LoadIncrementalUpdateEx(folder)) << folder;
        EXPECT_EQ(g_hDeltaUpdLib, nullptr);
        EXPECT_EQ(g_pfnDeltaUpdGetDownloadVersionListForInternetExA, nullptr);
        EXPECT_FALSE(IsLoaded(folder + "/deltaupd.so")) << folder;
    }
}

TEST_F(OutsideLibs, MergeBinding)
{
    // The merge loader accepts a folder with a trailing slash.
    ASSERT_TRUE(LoadFusionUpdateEx(kStandins + "/"));
    EXPECT_NE(g_pfnDeltaUpdMergeInxForUpdateIdListA, nullptr);
    EXPECT_NE(g_pfnDeltaUpdMergeInxFinalizeA, nullptr);
    UnloadFusionUpdateEx();
    EXPECT_EQ(g_hMergeUpdLib, nullptr);
    EXPECT_EQ(g_pfnDeltaUpdMergeInxFinalize, nullptr);
    EXPECT_FALSE(IsLoaded(kStandins + "/mergeupd.so"));

    TempDir empty;
    for (const std::string& folder :
         {empty.path(), kStandins + "/mergeupd-no-w", kStandins + "/mergeupd-no-finalize"}) {
        EXPECT_FALSE(LoadFusionUpdateEx(folder)) << folder;
        EXPECT_EQ(g_hMergeUpdLib, nullptr);
        EXPECT_EQ(g_pfnDeltaUpdMergeInxForUpdateIdListA, nullptr);
        EXPECT_FALSE(IsLoaded(folder + "/mergeupd.so")) << folder;
    }
}

TEST_F(OutsideLibs, MyLoadLibraryCallsInitAndDeinit)
{
    TempDir dir;
    setenv("STANDIN_LOG", (dir / "calls").c_str(), 1);
    // Loading through MyLoadLibrary calls the library's LibInit, and MyFreeLibrary calls LibDeinit
    // before closing it.
    void* handle = MyLoadLibrary((kStandins + "/dearc32.so").c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(MyGetProcAddress(handle, "ExtractKXDefFile"), nullptr);
    // Null arguments give a null address without a lookup.
    EXPECT_EQ(MyGetProcAddress(handle, nullptr), nullptr);
    EXPECT_EQ(MyGetProcAddress(nullptr, "LibInit"), nullptr);
    MyFreeLibrary(handle);
    // Freeing a null handle does nothing.
    MyFreeLibrary(nullptr);
    EXPECT_FALSE(IsLoaded(kStandins + "/dearc32.so"));
    EXPECT_EQ(uctest::ReadFile(dir / "calls"), "dearc32 LibInit\ndearc32 LibDeinit\n");

    // Without LibInit the load succeeds; a LibInit answering 0 closes it again.
    handle = MyLoadLibrary((kStandins + "/dearc32-no-libinit/dearc32.so").c_str());
    EXPECT_NE(handle, nullptr);
    MyFreeLibrary(handle);
    // The variable stays set after this test; TearDown clears it.
    setenv("DEARC32_INIT_RESULT", "0", 1);
    EXPECT_EQ(MyLoadLibrary((kStandins + "/dearc32.so").c_str()), nullptr);
    EXPECT_FALSE(IsLoaded(kStandins + "/dearc32.so"));
    // A missing file gives a null handle.
    EXPECT_EQ(MyLoadLibrary((dir / "missing.so").c_str()), nullptr);
}

}  // namespace
