// Concurrency of the log writer and the engine's stop request.
#include "common/kx_logger.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_paths.h"
#include "engine/updtengine.h"
#include "tests/support/test_support.h"

// The engine's library log file name; the tests copy it before they move the log path and put it
// back afterwards.
extern "C" char g_szUpdtengineLibLogFileName[260];

namespace {

// Splits "dd-mm-yy HH:MM:SS PPPPP   updtengine Worker<t> <t>:<i>:<body>".
bool ParseLine(const std::string& text, int* worker, int* index, std::string* body)
{
    // A '0' in the shape stands for any digit, and every other character must match exactly; the
    // stamp is 18 characters long.
    static const char shape[] = "00-00-00 00:00:00 ";
    const size_t stamp = sizeof shape - 1;
    if (text.size() < stamp)
        return false;
    for (size_t k = 0; k < stamp; ++k) {
        bool ok = shape[k] == '0' ? isdigit(static_cast<unsigned char>(text[k])) != 0 : text[k] == shape[k];
        if (!ok)
            return false;
    }
    size_t p = stamp;
    // The pid is zero-padded to at least five digits but may be longer, so any run of five or more
    // digits passes.
    while (p < text.size() && isdigit(static_cast<unsigned char>(text[p])))
        ++p;
    // One space follows the pid, then two spaces pad "updtengine" (10 characters) to 12 columns.
    const std::string name = "   updtengine Worker";
    if (p - stamp < 5 || text.compare(p, name.size(), name) != 0)
        return false;
    const std::string rest = text.substr(p + name.size());
    int named = -1, used = 0;
    // %n records how far parsing got and stays 0 if the colon after the index is missing; the
    // worker number in the function name must equal the one in the message.
    if (sscanf(rest.c_str(), "%d %d:%d:%n", &named, worker, index, &used) != 3 || named != *worker ||
        used == 0)
        return false;
    *body = rest.substr(static_cast<size_t>(used));
    return true;
}

TEST(LoggerThreads, EightWritersNeverInterleaveALine)
{
    uctest::TempDir dir;
    const std::string log = dir / "updtengine.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread builds a fresh logger for every line, so lines from separate logger objects
        // must still not interleave.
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
    std::map<int, int> next;
    size_t start = 0;
    int total = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        std::string text = content.substr(start, end - start);
        int t = -1, i = -1;
        std::string body;
        ASSERT_TRUE(ParseLine(text, &t, &i, &body)) << text.substr(0, 120);
        ASSERT_TRUE(t >= 0 && t < kThreads) << text.substr(0, 120);
        // next[t] starts at 0, so each thread's indices must appear as 0, 1, 2 and so on.
        EXPECT_EQ(i, next[t]++) << "lines of one thread stay in order";
        EXPECT_EQ(body, std::string(700 + t * 37, static_cast<char>('a' + t)));
        start = end + 2;
        ++total;
    }
    // 8 threads of 300 lines each give 2400 lines.
    EXPECT_EQ(total, kThreads * kLines);
}

// The host moves the engine's log (SetLogPath) while another thread logs: every line
// lands whole in one of the two files, never at a path torn between them.
TEST(LoggerThreads, LogPathMovedWhileAnotherThreadLogs)
{
    uctest::TempDir dir;
    char saved[260];
    memcpy(saved, g_szUpdtengineLibLogFileName, sizeof saved);
    // Long names that differ in every byte make a torn copy land nowhere.
    const std::string one = dir / (std::string(180, 'a') + "/");
    const std::string two = dir / (std::string(180, 'b') + "/");
    ASSERT_EQ(mkdir(one.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(two.c_str(), 0755), 0);
    ASSERT_TRUE(SetLoggerPath(one));
    constexpr int kLines = 2000;
    std::atomic<bool> done{false};
    // Switches the path back and forth as fast as it can until the writing loop ends.
    std::thread mover([&] {
        for (int i = 0; !done; ++i)
            SetLoggerPath(i % 2 ? one : two);
    });
    for (int i = 0; i < kLines; ++i) {
        // The two-argument form takes its path from the current setting, which the mover keeps
        // changing.
        CKXLogger logger("Mover", 63);
        logger.WriteToLog(2, "line %d", i);
    }
    done = true;
    mover.join();
    memcpy(g_szUpdtengineLibLogFileName, saved, sizeof saved);

    int total = 0;
    // Lines are counted across both files, so a line written to a torn path would be missing from
    // the total of 2000.
    for (const std::string& folder : {one, two}) {
        const std::string content = uctest::ReadFile(folder + "updtengine.log");
        for (size_t at = content.find(" Mover line "); at != std::string::npos;
             at = content.find(" Mover line ", at + 1))
            ++total;
    }
    EXPECT_EQ(total, kLines);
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
        // started is set before each cycle, so the stop arrives while a cycle runs or is about to
        // run. The loop keeps cycling until one cycle reports the stop, which relies on the
        // request staying in effect.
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
