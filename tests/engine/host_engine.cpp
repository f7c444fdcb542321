// A host program built apart from the engine: it loads updtengine.so at run time,
// creates the engine through the factory and calls every operation through the
// interface, as the service core does.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/updtengine_iface.h"
#include "tests/support/test_support.h"

namespace {

// Written into every error slot before a call, so a test can tell whether the call wrote it.
constexpr uint32_t kUntouched = 4242;

// Always lets the process go on; it is passed only where a non-null callback is needed.
bool ProcessCallback(enumUPDATE_PROCESS_CONTEXT_ID, void*, void*) { return true; }

class Library {
public:
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here. RTLD_LOCAL keeps
    // each library's symbols private, which the writer-globals test depends on.
    explicit Library(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    // Copying is deleted so that one handle is never closed twice.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Returns null when loading failed, so a lookup never uses a null handle.
    void* Find(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    bool Loaded() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp ends the test before its body runs, so every test body may
        // assume a created engine with logging set up.
        ASSERT_TRUE(engineLib.Loaded()) << dlerror();
        init = reinterpret_cast<PFN_InitUpdtEngineInstance>(engineLib.Find("InitUpdtEngineInstance"));
        deinit = reinterpret_cast<PFN_DeinitUpdtEngineInstance>(engineLib.Find("DeinitUpdtEngineInstance"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(deinit, nullptr);
        uint32_t err = kUntouched;
        ASSERT_TRUE(init(&engine, &err));
        ASSERT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
        // Logs go to the fixture's temporary folder, where Log reads updtengine.log.
        ASSERT_TRUE(engine->SetLogPath(logs.path(), &err));
    }
    void TearDown() override
    {
        uint32_t err = kUntouched;
        // Deinit runs only when the factory produced an engine, and it must set the error to
        // success.
        if (engine)
            deinit(engine, &err);
        EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    }
    std::string Log() { return uctest::ReadFile(logs / "updtengine.log"); }

    // Declared first, so the library is loaded before SetUp and unloaded after every other member
    // is gone.
    Library engineLib{std::string(UC_PRODUCT_DIR) + "/updtengine.so"};
    PFN_InitUpdtEngineInstance init = nullptr;
    PFN_DeinitUpdtEngineInstance deinit = nullptr;
    IKXUpdtengine* engine = nullptr;
    uctest::TempDir logs;
};

TEST_F(HostTest, FactoryRefusesNullArguments)
{
    IKXUpdtengine* other = nullptr;
    uint32_t err = kUntouched;
    // Each refusal must leave both the error slot and the out pointer untouched.
    EXPECT_FALSE(init(nullptr, &err));
    EXPECT_FALSE(init(&other, nullptr));
    EXPECT_EQ(err, kUntouched);
    EXPECT_EQ(other, nullptr);
    // Deinit with a null engine returns without writing the error.
    deinit(nullptr, &err);
    EXPECT_EQ(err, kUntouched);
}

// Every slot, in order, with a null err: false and the error line with 1002.
TEST_F(HostTest, EverySlotChecksItsArgumentsThroughTheInterface)
{
    bool flag = false;
    uint32_t err = kUntouched;
    const std::list<std::string> urls = {"http://127.0.0.1/"};
    const std::list<std::string> noUrls;
    // A non-null pointer that is not a real fetcher, so in the second call only err is null.
    auto* fetch = reinterpret_cast<INetFetch*>(&flag);

    // Every call with bad arguments returns false, and none of them writes err, even where err is
    // passed.
    EXPECT_FALSE(engine->SetLogPath("", &err));
    EXPECT_FALSE(engine->SetLogPath(logs.path(), nullptr));
    EXPECT_FALSE(engine->SetHttpProxyOptions("", 8080, "", "", &err));
    EXPECT_FALSE(engine->SetHttpProxyOptions("proxy", 8080, "", "", nullptr));
    EXPECT_FALSE(engine->SetHttpPreconfigConnectionOptionsForWindows(true, nullptr));
    EXPECT_FALSE(engine->SetHttpDownloadResumeOptions(true, nullptr));
    EXPECT_FALSE(engine->SetHttpCustomInetFetchInterface(nullptr, &err));
    EXPECT_FALSE(engine->SetHttpCustomInetFetchInterface(fetch, nullptr));
    EXPECT_FALSE(engine->SetCompatibilityChecksInfoForWinAndMac(1, 2, 3, 4, nullptr));
    EXPECT_FALSE(engine->InitUpdateOverHttp("", urls, &err, nullptr, nullptr));
    EXPECT_FALSE(engine->InitUpdateOverHttp("/", noUrls, &err, nullptr, nullptr));
    EXPECT_FALSE(engine->InitUpdateOverHttp("/", urls, nullptr, nullptr, nullptr));
    EXPECT_FALSE(engine->InitUpdateFromLocalPath("", "/", &err, nullptr, nullptr));
    EXPECT_FALSE(engine->InitUpdateFromLocalPath("/", "", &err, nullptr, nullptr));
    EXPECT_FALSE(engine->InitUpdateFromLocalPath("/", "/", nullptr, nullptr, nullptr));
    EXPECT_FALSE(engine->CheckForUpdates(nullptr, &err));
    EXPECT_FALSE(engine->CheckForUpdates(&flag, nullptr));
    EXPECT_FALSE(engine->GetApplicableUpdates(nullptr, &err));
    EXPECT_FALSE(engine->GetApplicableUpdates(&flag, nullptr));
    EXPECT_FALSE(engine->ExtractUpdates(nullptr));
    EXPECT_FALSE(engine->ApplyUpdates(&err, nullptr, nullptr));
    EXPECT_FALSE(engine->ApplyUpdates(nullptr, ProcessCallback, nullptr));
    // Deinit with a null err must return without writing anything.
    engine->Deinit(nullptr);
    EXPECT_EQ(err, kUntouched);

    std::string log = Log();
    // The setters log Invalid Params. The four operations log their own wording with code 1002.
    // Each line must match byte for byte, CRLF included.
    for (const char* line : {" SetHttpProxyOptions Error: Invalid Params\r\n",
                             " SetHttpPreconfigConnectionOptionsForWindows Error: Invalid Params\r\n",
                             " SetHttpDownloadResumeOptions Error: Invalid Params\r\n",
                             " SetHttpCustomInetFetchInterface Error: Invalid Params\r\n",
                             " SetCompatibilityChecksInfoForWinAndMac Error: Invalid Params\r\n",
                             " CheckForUpdates Error: Invalid Paramas, Code(1002)\r\n",
                             " GetApplicableUpdates Error: Invalid Paramas, Code(1002)\r\n",
                             " ExtractUpdates Error: Invalid Paramas, Code(1002)\r\n",
                             " ApplyUpdates Error: Invalid Paramas, Code(1002)\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(HostTest, SettersSucceedAndStopIsPermanent)
{
    uint32_t err = kUntouched;
    int host = 0;
    EXPECT_TRUE(engine->SetHttpProxyOptions("proxy", 3128, "user", "pw", &err));
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    // The timeout setter has no error slot and accepts all-zero intervals.
    EXPECT_TRUE(engine->SetHttpTimeoutIntervalOptions(true, 0, 0, 0));
    err = kUntouched;
    EXPECT_TRUE(engine->SetHttpPreconfigConnectionOptionsForWindows(false, &err));
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    EXPECT_TRUE(engine->SetHttpDownloadResumeOptions(true, &err));
    EXPECT_TRUE(engine->SetHttpCustomInetFetchInterface(reinterpret_cast<INetFetch*>(&host), &err));
    EXPECT_TRUE(engine->SetCompatibilityChecksInfoForWinAndMac(1, 2, 3, 4, &err));
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));

    // After the stop request, every operation fails with the stopped code.
    engine->NotifyStopUpdate();
    bool flag = false;
    // A second round shows that the first round's refusals do not clear the stop.
    for (int round = 0; round < 2; ++round) {
        // err is reset before each call, so each check proves that this call wrote it.
        err = kUntouched;
        EXPECT_FALSE(engine->CheckForUpdates(&flag, &err));
        EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_STOPPED));
        err = kUntouched;
        EXPECT_FALSE(engine->GetApplicableUpdates(&flag, &err));
        EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_STOPPED));
        err = kUntouched;
        EXPECT_FALSE(engine->ExtractUpdates(&err));
        EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_STOPPED));
        err = kUntouched;
        EXPECT_FALSE(engine->ApplyUpdates(&err, ProcessCallback, nullptr));
        EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_STOPPED));
    }
    // A host without its own application name: the engine's own name is printed.
    EXPECT_NE(Log().find("  updtengine NotifyStopUpdate StopUpdateOperations: (1)\r\n"),
              std::string::npos);
}

// The update and download libraries each carry their own writer globals.
TEST_F(HostTest, DownloadLibraryKeepsItsOwnWriterGlobals)
{
    // The download library is opened separately; RTLD_LOCAL keeps its globals from binding to the
    // engine's.
    Library fetchLib(std::string(UC_PRODUCT_DIR) + "/inetfetch.so");
    ASSERT_TRUE(fetchLib.Loaded()) << dlerror();
    for (const char* name : {"g_dwCurrentTraceLevel__", "g_dwMaxLogFileSizeInKBs__",
                             "g_iRotateLogFile__", "g_szLogFileName__", "g_szAppName__"}) {
        // Both libraries must export each global, at different addresses.
        void* inEngine = engineLib.Find(name);
        void* inFetch = fetchLib.Find(name);
        ASSERT_NE(inEngine, nullptr) << name;
        ASSERT_NE(inFetch, nullptr) << name;
        EXPECT_NE(inEngine, inFetch) << name;
    }
    auto* engineLevel = static_cast<uint32_t*>(engineLib.Find("g_dwCurrentTraceLevel__"));
    auto* fetchLevel = static_cast<uint32_t*>(fetchLib.Find("g_dwCurrentTraceLevel__"));
    *fetchLevel = 0;  // silences the download library only
    uint32_t err = kUntouched;
    // The engine keeps its own level 7 and still writes its line, while the download library's
    // level is 0.
    EXPECT_TRUE(engine->SetHttpDownloadResumeOptions(false, &err));
    EXPECT_EQ(*engineLevel, 7u);
    EXPECT_NE(Log().find("ResumeDownloadSupport  : (0)\r\n"), std::string::npos);
    *fetchLevel = 7;
    // g_szAppName__ is a char pointer, so the symbol's address is a char** that must be
    // dereferenced.
    EXPECT_STREQ(*static_cast<char**>(engineLib.Find("g_szAppName__")), "updtengine");
    EXPECT_STREQ(*static_cast<char**>(fetchLib.Find("g_szAppName__")), "INETFETCH");
}

}  // namespace
