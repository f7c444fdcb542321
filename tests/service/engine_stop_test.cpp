// The engine driver against stand-in engine objects. The scheduler's stop request: a
// request made before the object exists reaches it as soon as it does, and a request racing
// with the object's release reaches a live object or none. An update cycle on such an
// object: the log folder it makes, and an exception thrown inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ucsdrv/platform/winxplatform.h"
#include "ucsdrv/ucs_interface.h"

namespace {

// An engine object that counts stop requests and knows whether it was released; its log
// path is accepted, refused or answered with an exception.
class CountingEngine : public IKXUpdtengine {
public:
    enum class LogPath { Accepted, Refused, Throws };
    std::atomic<int> stops{0};
    std::atomic<bool> released{false};
    LogPath logPath = LogPath::Accepted;

    void NotifyStopUpdate() override
    {
        EXPECT_FALSE(released.load()) << "a stop request reached a released object";
        ++stops;
    }
    void Deinit(uint32_t*) override {}
    bool SetLogPath(const std::string&, uint32_t*) override
    {
        if (logPath == LogPath::Throws)
            throw std::runtime_error("injected");
        return logPath == LogPath::Accepted;
    }
    bool SetHttpProxyOptions(const std::string&, uint16_t, const std::string&, const std::string&,
                             uint32_t*) override { return true; }
    bool SetHttpPreconfigConnectionOptionsForWindows(bool, uint32_t*) override { return true; }
    bool SetHttpTimeoutIntervalOptions(bool, uint32_t, uint32_t, uint32_t) override { return true; }
    bool SetHttpDownloadResumeOptions(bool, uint32_t*) override { return true; }
    bool SetHttpCustomInetFetchInterface(INetFetch*, uint32_t*) override { return true; }
    bool SetCompatibilityChecksInfoForWinAndMac(uint16_t, uint16_t, uint8_t, uint8_t, uint32_t*) override
    {
        return true;
    }
    bool InitUpdateOverHttp(const std::string&, const std::list<std::string>&, uint32_t*,
                            UpdateProgressCallback, void*) override { return true; }
    bool InitUpdateFromLocalPath(const std::string&, const std::string&, uint32_t*, UpdateProgressCallback,
                                 void*) override { return true; }
    bool CheckForUpdates(bool*, uint32_t*) override { return true; }
    bool GetApplicableUpdates(bool*, uint32_t*) override { return true; }
    bool ExtractUpdates(uint32_t*) override { return true; }
    bool ApplyUpdates(uint32_t*, UpdateProcessCallback, void*) override { return true; }
};

// Stands in for the engine library's destroy function: marks the object released, and lets
// it go only at the end of the test, so that a late request is seen rather than undefined.
void Release(IKXUpdtengine* engine, uint32_t*)
{
    static_cast<CountingEngine*>(engine)->released = true;
}

TEST(EngineStop, ARequestMadeBeforeTheObjectExistsReachesItOnce)
{
    UCSInterface driver;
    driver.NotifyStop();
    CountingEngine engine;
    driver.SetGlobalObjectForCtrCHandling(&engine);
    EXPECT_EQ(engine.stops.load(), 1);
    driver.NotifyStop();
    EXPECT_EQ(engine.stops.load(), 2);
    driver.SetGlobalObjectForCtrCHandling(nullptr);
}

TEST(EngineStop, WithoutARequestANewObjectRunsOn)
{
    UCSInterface driver;
    CountingEngine engine;
    driver.SetGlobalObjectForCtrCHandling(&engine);
    EXPECT_EQ(engine.stops.load(), 0);
    driver.SetGlobalObjectForCtrCHandling(nullptr);
}

TEST(EngineStop, RequestsRacingWithReleasesReachOnlyLiveObjects)
{
    PFN_DeinitUpdtEngineInstance saved = g_pfnDeinitUpdtEngineInstance;
    g_pfnDeinitUpdtEngineInstance = Release;
    UCSInterface driver;
    constexpr int kCycles = 2000;
    std::vector<CountingEngine> engines(kCycles);
    driver.NotifyStop();  // kept for every object that follows
    std::atomic<bool> done{false};
    std::thread scheduler([&] {
        while (!done.load())
            driver.NotifyStop();
    });
    for (CountingEngine& engine : engines) {
        driver.SetGlobalObjectForCtrCHandling(&engine);
        driver.DeInitUpdtEngine();  // stop, Deinit, release, pointer cleared
    }
    done = true;
    scheduler.join();
    g_pfnDeinitUpdtEngineInstance = saved;
    for (const CountingEngine& engine : engines) {
        // The kept request and the release's own stop: at least two each, none after release.
        EXPECT_GE(engine.stops.load(), 2);
        EXPECT_TRUE(engine.released.load());
    }
}

// One update cycle (the update thread's body) on a stand-in engine object, run in the
// folder of this program, where the driver makes its "uclogs/" folder; under the daemon's
// umask 0, so that the folder's mode is the one the driver asks for.
class StandinCycle : public ::testing::Test {
public:
    static CountingEngine* next;
    CountingEngine engine;
    std::string logFolder;

    static bool Create(IKXUpdtengine** out, uint32_t*)
    {
        *out = next;
        return true;
    }

    void SetUp() override
    {
        char folder[4096];
        ASSERT_TRUE(GetModulePath(folder, sizeof folder));
        logFolder = std::string(folder) + "uclogs";
        rmdir(logFolder.c_str());
        ASSERT_NE(access(logFolder.c_str(), F_OK), 0) << logFolder << " is in the way";
        m_savedInit = g_pfnInitUpdtEngineInstance;
        m_savedDeinit = g_pfnDeinitUpdtEngineInstance;
        g_pfnInitUpdtEngineInstance = Create;
        g_pfnDeinitUpdtEngineInstance = Release;
        next = &engine;
        m_savedMask = umask(0);
    }

    void TearDown() override
    {
        umask(m_savedMask);
        g_pfnInitUpdtEngineInstance = m_savedInit;
        g_pfnDeinitUpdtEngineInstance = m_savedDeinit;
        rmdir(logFolder.c_str());
    }

private:
    PFN_InitUpdtEngineInstance m_savedInit = nullptr;
    PFN_DeinitUpdtEngineInstance m_savedDeinit = nullptr;
    mode_t m_savedMask = 0;
};

CountingEngine* StandinCycle::next = nullptr;

TEST_F(StandinCycle, AMissingLogFolderIsMadeWithMode0755)
{
    engine.logPath = CountingEngine::LogPath::Refused;  // the cycle ends there
    HandleUpdates(nullptr);
    struct stat st;
    ASSERT_EQ(stat(logFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(engine.released.load());
}

TEST_F(StandinCycle, AnExceptionEndsTheCycleAndReleasesTheObject)
{
    engine.logPath = CountingEngine::LogPath::Throws;
    EXPECT_NO_THROW(HandleUpdates(nullptr));
    EXPECT_TRUE(engine.released.load());
}

}  // namespace
