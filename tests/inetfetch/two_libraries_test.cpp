// The update and the download library loaded into one process: each writes its own log
// file with its own writer globals, and each exports only its named symbols.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/updtengine_iface.h"
#include "inetfetch/inetfetch_iface.h"
#include "tests/support/test_support.h"

namespace {

class Loaded {
public:
    explicit Loaded(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Loaded()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    template <class T>
    T* Symbol(const char* name) const { return reinterpret_cast<T*>(dlsym(m_handle, name)); }
    bool ok() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TwoLibrariesTest, EachLibraryWritesItsOwnLogWithItsOwnGlobals)
{
    Loaded engine(std::string(UC_PRODUCT_DIR) + "/updtengine.so");
    Loaded inet(std::string(UC_PRODUCT_DIR) + "/inetfetch.so");
    ASSERT_TRUE(engine.ok()) << dlerror();
    ASSERT_TRUE(inet.ok()) << dlerror();

    // Distinct writer globals: one library's level mask does not silence the other.
    auto* engineMask = engine.Symbol<uint32_t>("g_dwCurrentTraceLevel__");
    auto* inetMask = inet.Symbol<uint32_t>("g_dwCurrentTraceLevel__");
    ASSERT_NE(engineMask, nullptr);
    ASSERT_NE(inetMask, nullptr);
    EXPECT_NE(engineMask, inetMask);
    EXPECT_NE(engine.Symbol<char*>("g_szLogFileName__"), inet.Symbol<char*>("g_szLogFileName__"));
    *engineMask = 0;

    uctest::TempDir engineLogs, inetLogs;
    auto init = inet.Symbol<std::remove_pointer_t<PFN_InitINetFetchInstance>>("InitINetFetchInstance");
    auto deinit = inet.Symbol<std::remove_pointer_t<PFN_DeinitINetFetchInstance>>("DeinitINetFetchInstance");
    ASSERT_NE(init, nullptr);
    ASSERT_NE(deinit, nullptr);
    INetFetch* fetch = nullptr;
    unsigned code = 0;
    ASSERT_TRUE(init(&fetch, &code));
    ASSERT_TRUE(fetch->SetLogPath((inetLogs.path() + "/").c_str(), &code));
    EXPECT_FALSE(fetch->GetFileSize(nullptr, nullptr, &code));
    const std::string inetLog = uctest::ReadFile(inetLogs / "inetfetch.log");
    EXPECT_TRUE(Contains(inetLog, "   INETFETCH GetFileSize Invalid param.\r\n")) << inetLog;
    EXPECT_EQ(std::string(inet.Symbol<char>("g_szLogFilePath")), inetLogs.path() + "/inetfetch.log");
    deinit(fetch, &code);

    // The engine's own log, when its factory is there: its lines go to its file only.
    auto engineInit = engine.Symbol<std::remove_pointer_t<PFN_InitUpdtEngineInstance>>("InitUpdtEngineInstance");
    auto engineDeinit = engine.Symbol<std::remove_pointer_t<PFN_DeinitUpdtEngineInstance>>("DeinitUpdtEngineInstance");
    if (!engineInit || !engineDeinit)
        GTEST_SKIP() << "updtengine.so has no factory yet";
    *engineMask = 7;
    IKXUpdtengine* updt = nullptr;
    uint32_t err = 0;
    ASSERT_TRUE(engineInit(&updt, &err));
    EXPECT_TRUE(updt->SetLogPath(engineLogs.path() + "/", &err));
    engineDeinit(updt, &err);
    const std::string engineLog = uctest::ReadFile(engineLogs / "updtengine.log");
    EXPECT_TRUE(Contains(engineLog, "Log Path:")) << engineLog;
    EXPECT_FALSE(Contains(engineLog, "INETFETCH"));
    EXPECT_FALSE(uctest::Exists(engineLogs / "inetfetch.log"));
    EXPECT_EQ(uctest::ReadFile(inetLogs / "inetfetch.log"), inetLog);
}

TEST(TwoLibrariesTest, DownloadLibraryExportsOnlyItsNamedSymbols)
{
    Loaded inet(std::string(UC_PRODUCT_DIR) + "/inetfetch.so");
    ASSERT_TRUE(inet.ok()) << dlerror();
    for (const char* name : {"InitINetFetchInstance", "DeinitINetFetchInstance", "g_szLogFilePath",
                             "g_szProductPath", "g_szDownTempPath", "g_bCompareURLs", "g_lInetError",
                             "g_szAppNameINETFETCH"})
        EXPECT_NE(inet.Symbol<void>(name), nullptr) << name;
    for (const char* name : {"_ZN9CKXLogger10WriteToLogEjPKcz", "_ZN9inetfetch10DissectURLEPKcPcjS2_jS2_jPt"})
        EXPECT_EQ(inet.Symbol<void>(name), nullptr) << name;
    EXPECT_STREQ(*inet.Symbol<const char*>("g_szAppNameINETFETCH"), "INETFETCH");
}

// Run only as the next test's child (disabled otherwise): loads the service library into the global scope
// (its exported CopyFile with it), then the update and download libraries.
TEST(TwoLibrariesTest, DISABLED_ServiceLibraryLoadedFirstChild)
{
    void* service = dlopen((std::string(UC_PRODUCT_DIR) + "/ucsdrv.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(service, nullptr) << dlerror();
    Loaded engine(std::string(UC_PRODUCT_DIR) + "/updtengine.so");
    Loaded inet(std::string(UC_PRODUCT_DIR) + "/inetfetch.so");
    ASSERT_TRUE(engine.ok() && inet.ok()) << dlerror();
}

// The dynamic loader's own account of every binding: the update and download libraries never
// bind to the service library (its CopyFile above all), nor it to them, but for the
// process-wide application name.
TEST(TwoLibrariesTest, NoLibraryBindsToAnothersCopiesWhenAllThreeAreLoaded)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string output = uctest::Capture(
        "LD_DEBUG=bindings LD_BIND_NOW=1 '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=TwoLibrariesTest.DISABLED_ServiceLibraryLoadedFirstChild 2>&1");
    ASSERT_TRUE(Contains(output, "[  PASSED  ] 1 test")) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    auto library = [](const std::string& path) {
        for (const char* name : {"/ucsdrv.so", "/updtengine.so", "/inetfetch.so"})
            if (Contains(path, name))
                return std::string(name + 1);
        return std::string();
    };
    std::istringstream lines(output);
    std::string line;
    int bindings = 0;
    while (std::getline(lines, line)) {
        const size_t from = line.find("binding file "), to = line.find(" to ");
        if (from == std::string::npos || to == std::string::npos)
            continue;
        ++bindings;
        const std::string user = library(line.substr(from, to - from)), owner = library(line.substr(to));
        if (user.empty() || owner.empty() || user == owner || Contains(line, "`g_szAppName__'"))
            continue;
        if (user == "ucsdrv.so" || owner == "ucsdrv.so")
            ADD_FAILURE() << line;
    }
    EXPECT_GT(bindings, 0);  // the loader did report
}

}  // namespace
