// The engine object's frame: factory pair, first argument checks and the 1002 rule,
// option setters, the log path, the stop request and failure propagation.
#include "engine/updtengine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/kx_logger.h"
#include "tests/support/test_support.h"

extern "C" char g_szUpdtengineLibLogFileName[260];

namespace {

constexpr uint32_t kUntouched = 4242;

bool ProcessCallback(enumUPDATE_PROCESS_CONTEXT_ID, void*, void*) { return true; }

// Points the engine's log at a private folder and restores it afterwards.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memcpy(m_savedLogFile, g_szUpdtengineLibLogFileName, sizeof m_savedLogFile);
        uint32_t err = 0;
        ASSERT_TRUE(engine.SetLogPath(logs.path(), &err));
    }
    void TearDown() override
    {
        memcpy(g_szUpdtengineLibLogFileName, m_savedLogFile, sizeof m_savedLogFile);
    }
    std::string Log() { return uctest::ReadFile(logs / "updtengine.log"); }

    uctest::TempDir logs;
    CKXUpdtengine engine;

private:
    char m_savedLogFile[260];
};

TEST(EngineFactory, ArgumentsAreCheckedAndTheObjectIsOwnedByTheCaller)
{
    IKXUpdtengine* engine = nullptr;
    uint32_t err = kUntouched;
    EXPECT_FALSE(InitUpdtEngineInstance(nullptr, &err));
    EXPECT_EQ(err, kUntouched);
    EXPECT_FALSE(InitUpdtEngineInstance(&engine, nullptr));
    EXPECT_EQ(engine, nullptr);

    ASSERT_TRUE(InitUpdtEngineInstance(&engine, &err));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    auto* object = static_cast<CKXUpdtengine*>(engine);
    EXPECT_EQ(object->m_dwLastError, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    EXPECT_EQ(object->m_strCurVersion, "0.00");
    EXPECT_TRUE(object->m_bUsePreconfigConnection);
    EXPECT_TRUE(object->m_bReadCompatibilityInfoFromEnupinfo);
    EXPECT_EQ(object->m_dwConnectionTimeout, 120000u);
    EXPECT_FALSE(object->m_bStopUpdateOperations.load());
    EXPECT_TRUE(object->m_itCurrentUrl == object->m_lstUrls.end());

    // A null err deletes nothing (a second delete would be caught by the sanitizers).
    DeinitUpdtEngineInstance(engine, nullptr);
    DeinitUpdtEngineInstance(nullptr, &err);
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    err = kUntouched;
    DeinitUpdtEngineInstance(engine, &err);
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
}

// Each operation's first argument check: false, the caller's code untouched, and
// 1002 in the last error only.
TEST_F(EngineTest, FirstArgumentCheckRecords1002InTheLastErrorOnly)
{
    bool flag = false;
    uint32_t err = kUntouched;
    auto* fetch = reinterpret_cast<INetFetch*>(&flag);
    const std::list<std::string> urls = {"http://127.0.0.1/"};
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"SetLogPath null err", [&] { return engine.SetLogPath(logs.path(), nullptr); }},
        {"SetLogPath empty folder", [&] { return engine.SetLogPath("", &err); }},
        {"SetHttpProxyOptions null err", [&] { return engine.SetHttpProxyOptions("p", 1, "", "", nullptr); }},
        {"SetHttpProxyOptions empty server", [&] { return engine.SetHttpProxyOptions("", 1, "", "", &err); }},
        {"SetHttpPreconfig null err", [&] { return engine.SetHttpPreconfigConnectionOptionsForWindows(true, nullptr); }},
        {"SetHttpDownloadResumeOptions null err", [&] { return engine.SetHttpDownloadResumeOptions(true, nullptr); }},
        {"SetHttpCustomInetFetchInterface null err", [&] { return engine.SetHttpCustomInetFetchInterface(fetch, nullptr); }},
        {"SetHttpCustomInetFetchInterface null object", [&] { return engine.SetHttpCustomInetFetchInterface(nullptr, &err); }},
        {"SetCompatibility null err", [&] { return engine.SetCompatibilityChecksInfoForWinAndMac(1, 2, 3, 4, nullptr); }},
        {"InitUpdateOverHttp null err", [&] { return engine.InitUpdateOverHttp("/", urls, nullptr, nullptr, nullptr); }},
        {"CheckForUpdates null err", [&] { return engine.CheckForUpdates(&flag, nullptr); }},
        {"CheckForUpdates null flag", [&] { return engine.CheckForUpdates(nullptr, &err); }},
        {"GetApplicableUpdates null err", [&] { return engine.GetApplicableUpdates(&flag, nullptr); }},
        {"GetApplicableUpdates null flag", [&] { return engine.GetApplicableUpdates(nullptr, &err); }},
        {"ExtractUpdates null err", [&] { return engine.ExtractUpdates(nullptr); }},
        {"ApplyUpdates null err", [&] { return engine.ApplyUpdates(nullptr, ProcessCallback, nullptr); }},
        {"ApplyUpdates null callback", [&] { return engine.ApplyUpdates(&err, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        engine.m_dwLastError = UPDATE_ERR_SUCCESS;
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(err, kUntouched) << c.name;
        EXPECT_EQ(engine.m_dwLastError, static_cast<uint32_t>(UPDATE_ERR_INVALID_PARAMS)) << c.name;
    }
    EXPECT_EQ(engine.m_pINetFetch, nullptr);
    EXPECT_FALSE(engine.m_bUseHttpProxy);
    std::string log = Log();
    EXPECT_NE(log.find(" CheckForUpdates Error: Invalid Paramas, Code(1002)\r\n"), std::string::npos);
    EXPECT_NE(log.find(" ApplyUpdates Error: Invalid Paramas, Code(1002)\r\n"), std::string::npos);
    EXPECT_NE(log.find(" SetHttpProxyOptions Error: Invalid Params\r\n"), std::string::npos);
}

TEST_F(EngineTest, SettersStoreTheirValuesAndPresetSuccess)
{
    uint32_t err = kUntouched;
    int host = 0;
    auto* fetch = reinterpret_cast<INetFetch*>(&host);
    EXPECT_TRUE(engine.SetHttpPreconfigConnectionOptionsForWindows(false, &err));
    EXPECT_FALSE(engine.m_bUsePreconfigConnection);
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    err = kUntouched;
    EXPECT_TRUE(engine.SetHttpDownloadResumeOptions(true, &err));
    EXPECT_TRUE(engine.m_bResumeDownloadSupport);
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    EXPECT_TRUE(engine.SetHttpCustomInetFetchInterface(fetch, &err));
    EXPECT_TRUE(engine.m_bUseCustomINetFetchInterface);
    EXPECT_EQ(engine.m_pINetFetch, fetch);
    EXPECT_TRUE(engine.SetCompatibilityChecksInfoForWinAndMac(513, 9, 2, 64, &err));
    EXPECT_EQ(engine.m_compatibilityInfo.ProductId, 513);
    EXPECT_EQ(engine.m_compatibilityInfo.LanguageId, 9);
    EXPECT_EQ(engine.m_compatibilityInfo.PlatformId, 2);
    EXPECT_EQ(engine.m_compatibilityInfo.ArchitectureId, 64);
    EXPECT_TRUE(engine.m_bPerformCompatibilityChecks);
    EXPECT_FALSE(engine.m_bReadCompatibilityInfoFromEnupinfo);

    for (uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
        engine.m_dwLastError = UPDATE_ERR_INVALID_PARAMS;
        EXPECT_TRUE(engine.SetHttpTimeoutIntervalOptions(value == 0, value, value + 1, value + 2));
        EXPECT_EQ(engine.m_dwLastError, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
        EXPECT_EQ(engine.m_bUseTimeout, value == 0);
        EXPECT_EQ(engine.m_dwConnectionTimeout, value);
        EXPECT_EQ(engine.m_dwSendTimeout, value + 1);
        EXPECT_EQ(engine.m_dwRecvTimeout, value + 2);
    }
    EXPECT_NE(Log().find(" SetHttpTimeoutIntervalOptions ConnectionTimeout      : (4294967295)\r\n"),
              std::string::npos);
}

TEST_F(EngineTest, ProxyNeedsAPasswordWithAUserAndNeverLogsTheTexts)
{
    struct Case {
        std::string server, user, password;
        bool result;
    };
    const Case cases[] = {
        {"proxy.local", "alice", "", false},
        {"proxy.local", "", "only-a-password-7731", true},
        {"proxy.local", "bob-user-5512", "s3cret-pass-9920", true},
        {"proxy.local", "", "", true},
        // Credentials written into the address itself stay out of the log too.
        {"http://carol-6620:in-url-pass-3318@proxy.local:3128", "", "", true},
    };
    for (const Case& c : cases) {
        CKXUpdtengine fresh;
        uint32_t err = kUntouched;
        EXPECT_EQ(fresh.SetHttpProxyOptions(c.server, 0, c.user, c.password, &err), c.result);
        EXPECT_EQ(err, c.result ? UPDATE_ERR_SUCCESS : UPDATE_ERR_INVALID_PARAMS);
        EXPECT_EQ(fresh.m_dwLastError, err);
        EXPECT_EQ(fresh.m_bUseHttpProxy, c.result);
        EXPECT_EQ(fresh.m_strProxyServerAddr.Raw(), c.result ? c.server : "");
        EXPECT_EQ(fresh.m_strProxyPassword, c.result ? c.password : "");
    }
    std::string log = Log();
    EXPECT_EQ(log.find("s3cret-pass-9920"), std::string::npos);
    EXPECT_EQ(log.find("only-a-password-7731"), std::string::npos);
    EXPECT_EQ(log.find("bob-user-5512"), std::string::npos);
    EXPECT_EQ(log.find("in-url-pass-3318"), std::string::npos);
    EXPECT_EQ(log.find("carol-6620"), std::string::npos);
    EXPECT_NE(log.find("ProxyServeraddr        : (http://proxy.local:3128)\r\n"), std::string::npos);
    EXPECT_NE(log.find("ProxyPassword Present  : (1)\r\n"), std::string::npos);
    EXPECT_NE(log.find("Error: Invalid Params, password should not be empty, Code(1002)\r\n"),
              std::string::npos);
}

TEST_F(EngineTest, LogPathMustBeAFolderThatFits)
{
    uctest::WriteFile(logs / "plain", "x");
    ASSERT_EQ(mkdir((logs / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink((logs / "sub").c_str(), (logs / "link").c_str()), 0);
    std::string deep = logs / std::string(250, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    const std::string before = g_szUpdtengineLibLogFileName;

    struct Case {
        std::string folder;
        bool result;
    };
    const Case cases[] = {
        {logs / "plain", false},
        {logs / "missing", false},
        {logs / "link", false},
        {logs / "link/", false},
        {deep, false},  // the log file name would not fit
    };
    for (const Case& c : cases) {
        uint32_t err = kUntouched;
        EXPECT_FALSE(engine.SetLogPath(c.folder, &err)) << c.folder;
        EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_PATH_NOT_FOUND)) << c.folder;
        EXPECT_EQ(std::string(g_szUpdtengineLibLogFileName), before) << "previous log path kept";
    }

    uint32_t err = kUntouched;
    EXPECT_TRUE(engine.SetLogPath(logs / "sub", &err));
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS));
    EXPECT_EQ(engine.m_strLogPath, logs / "sub/");
    EXPECT_EQ(std::string(g_szUpdtengineLibLogFileName), logs / "sub/updtengine.log");
    std::string log = uctest::ReadFile(logs / "sub/updtengine.log");
    EXPECT_NE(log.find(" SetLogPath Log Path: (" + logs / "sub/" + ")\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" SetLogPath Log File: (" + logs / "sub/updtengine.log" + ")\r\n"),
              std::string::npos);
    EXPECT_EQ(log.find("Entry"), std::string::npos) << "SetLogPath writes no Entry line";

    EXPECT_TRUE(engine.SetLogPath(logs / "sub/", &err));
    EXPECT_EQ(engine.m_strLogPath, logs / "sub/");
}

TEST_F(EngineTest, StopRequestFailsEveryCycleOperationWith1001)
{
    engine.NotifyStopUpdate();
    EXPECT_TRUE(engine.m_bStopUpdateOperations.load());
    bool flag = true;
    struct Case {
        const char* name;
        std::function<bool(uint32_t*)> call;
    };
    const Case cases[] = {
        {"CheckForUpdates", [&](uint32_t* err) { return engine.CheckForUpdates(&flag, err); }},
        {"GetApplicableUpdates", [&](uint32_t* err) { return engine.GetApplicableUpdates(&flag, err); }},
        {"ExtractUpdates", [&](uint32_t* err) { return engine.ExtractUpdates(err); }},
        {"ApplyUpdates", [&](uint32_t* err) { return engine.ApplyUpdates(err, ProcessCallback, nullptr); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            uint32_t err = kUntouched;
            EXPECT_FALSE(c.call(&err)) << c.name;
            EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_STOPPED)) << c.name;
            EXPECT_EQ(engine.m_dwLastError, static_cast<uint32_t>(UPDATE_ERR_STOPPED)) << c.name;
        }
    }
    EXPECT_TRUE(flag) << "the result flag is not written";
    std::string log = Log();
    EXPECT_NE(log.find(" NotifyStopUpdate StopUpdateOperations: (1)\r\n"), std::string::npos);
    EXPECT_NE(log.find(" ExtractUpdates StopUpdateOperations called, Code(1001)\r\n"),
              std::string::npos);
}

// Whatever code a failing phase records reaches the caller's variable.
TEST_F(EngineTest, FailingPhaseCodeReachesTheCaller)
{
    bool flag = false;
    struct Case {
        const char* name;
        std::function<bool(uint32_t*)> call;
    };
    const Case cases[] = {
        {"CheckForUpdates", [&](uint32_t* err) { return engine.CheckForUpdates(&flag, err); }},
        {"ExtractUpdates", [&](uint32_t* err) { return engine.ExtractUpdates(err); }},
    };
    for (const Case& c : cases) {
        uint32_t err = kUntouched;
        // A fresh engine has no product folder: its phases cannot succeed.
        EXPECT_FALSE(c.call(&err)) << c.name;
        EXPECT_NE(err, static_cast<uint32_t>(UPDATE_ERR_SUCCESS)) << c.name;
        EXPECT_EQ(err, engine.m_dwLastError) << c.name;
    }
}

TEST(EngineFrame, LastExceptionKeepsItsTextWhenNoneIsGiven)
{
    struct Silent : std::exception {
        const char* what() const noexcept override { return nullptr; }
    };
    CKXUpdtengine engine;
    engine.SetLastException(std::runtime_error("disk on fire"));
    EXPECT_EQ(engine.m_strLastException, "disk on fire");
    engine.SetLastException(Silent());
    EXPECT_EQ(engine.m_strLastException, "disk on fire");

    uint32_t err = 0;
    engine.SetUpdateErrorCode(UPDATE_ERR_MAKE_DIR, &err);
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_MAKE_DIR));
    engine.SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, nullptr);
    EXPECT_EQ(engine.m_dwLastError, static_cast<uint32_t>(UPDATE_ERR_NAME_FORMAT));
    EXPECT_EQ(err, static_cast<uint32_t>(UPDATE_ERR_MAKE_DIR));
}

}  // namespace
