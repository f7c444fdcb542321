// The scheduler's stop request against the update thread's engine object: a request made
// before the object exists reaches it as soon as it does, and a request racing with the
// object's release reaches a live object or none.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ucsdrv/ucs_interface.h"

namespace {

// An engine object that only counts stop requests and knows whether it was released.
class CountingEngine : public IKXUpdtengine {
public:
    std::atomic<int> stops{0};
    std::atomic<bool> released{false};

    void NotifyStopUpdate() override
    {
        EXPECT_FALSE(released.load()) << "a stop request reached a released object";
        ++stops;
    }
    void Deinit(uint32_t*) override {}
    bool SetLogPath(const std::string&, uint32_t*) override { return true; }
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

}  // namespace
