// Concurrency of the log writer and the engine's stop request.
#include "engine/kx_logger.h"

#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/updtengine.h"
#include "tests/support/test_support.h"

extern "C" char g_szUpdtengineLibLogFileName[260];

namespace {

TEST(LoggerThreads, EightWritersNeverInterleaveALine)
{
    uctest::TempDir dir;
    const std::string log = dir / "updtengine.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string name = "Worker" + std::to_string(t);
            // Long messages make a torn line likely if the lock were missing.
            std::string body(700 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                CKXLogger logger(log.c_str(), "updtengine", name.c_str(), 63);
                logger.WriteToLog(2, "%d:%d:%s", t, i, body.c_str());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::string content = uctest::ReadFile(log);
    const std::regex line(
        R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d \d{5,} {3}updtengine Worker(\d) (\d):(\d+):([a-h]+))");
    std::map<int, int> next;
    size_t start = 0;
    int total = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        std::string text = content.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 120);
        int t = std::stoi(m[1]);
        ASSERT_EQ(std::stoi(m[2]), t);
        EXPECT_EQ(std::stoi(m[3]), next[t]++) << "lines of one thread stay in order";
        EXPECT_EQ(m[4].str(), std::string(700 + t * 37, static_cast<char>('a' + t)));
        start = end + 2;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

// The stop request comes from another thread while a cycle operation runs.
TEST(EngineThreads, StopRequestFromAnotherThreadEndsTheCycleWith1001)
{
    uctest::TempDir dir;
    char saved[260];
    memcpy(saved, g_szUpdtengineLibLogFileName, sizeof saved);
    CKXUpdtengine engine;
    uint32_t err = 0;
    ASSERT_TRUE(engine.SetLogPath(dir.path(), &err));

    std::atomic<bool> started{false};
    uint32_t last = 0;
    std::thread worker([&] {
        bool upToDate = false;
        do {
            started = true;
            engine.CheckForUpdates(&upToDate, &last);
        } while (last != UPDATE_ERR_STOPPED);
    });
    while (!started)
        std::this_thread::yield();
    engine.NotifyStopUpdate();
    worker.join();
    EXPECT_EQ(last, static_cast<uint32_t>(UPDATE_ERR_STOPPED));
    memcpy(g_szUpdtengineLibLogFileName, saved, sizeof saved);
}

}  // namespace
