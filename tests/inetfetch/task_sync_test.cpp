// The event pair between a download's caller and its worker: a signal given early is
// kept once, and a long run of hand-offs alternates strictly whether the waiting side
// catches the signal while it polls or has to sleep for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "inetfetch/transfer.h"

using inetfetch::TaskSync;
using Clock = std::chrono::steady_clock;

namespace {

// Polls until the flag is set or the bound passes; true when it was set.
bool BecomesTrue(const std::atomic<bool>& flag, std::chrono::seconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (!flag.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

TEST(TaskSyncTest, SignalsBeforeTheWaitCountOnce)
{
    TaskSync event;
    event.Notify();
    event.Notify();
    event.Wait();  // takes the kept signal at once

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        event.Wait();
        returned = true;
    });
    // The second signal was not kept: the waiter polls, then sleeps, and stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    event.Notify();
    EXPECT_TRUE(BecomesTrue(returned, std::chrono::seconds(30)));
    waiter.join();
}

// Each side now and then pauses before it answers, so that the other one gives up
// polling and sleeps; the plain counter is only correct (and race-free) if every
// hand-off orders the two threads as the events promise.
TEST(TaskSyncTest, HandOffsAlternateStrictlyThroughPollingAndSleeping)
{
    constexpr int kRounds = 20000;
    TaskSync proceed;
    TaskSync ready;
    long counter = 0;  // written by the worker, read by the caller, in turns
    std::thread worker([&] {
        for (int i = 1; i <= kRounds; ++i) {
            proceed.Wait();
            if (i % 89 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            counter = i;
            ready.Notify();
        }
    });
    int mismatches = 0;
    for (int i = 1; i <= kRounds; ++i) {
        if (i % 97 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        proceed.Notify();
        ready.Wait();
        if (counter != i)
            ++mismatches;
    }
    worker.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
