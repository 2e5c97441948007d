#include "util/once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(Once, RunsOnceAndRunsAgainAfterAThrow) {
    Util::Once once;
    int runs = 0;
    // A set-up that fails is not taken as done: the next call tries again.
    EXPECT_THROW(once.run([&] {
        ++runs;
        throw std::runtime_error("not yet");
    }),
                 std::runtime_error);
    EXPECT_FALSE(once.done());
    once.run([&] { ++runs; });
    EXPECT_TRUE(once.done());
    once.run([&] { ++runs; });
    EXPECT_EQ(runs, 2);
}

TEST(Once, ThreadsRacingSeeOneRunAndItsResult) {
    Util::Once once;
    std::atomic<int> runs{0};
    int value = 0;  // written by the one run, read by every thread after it
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            once.run([&] {
                ++runs;
                value = 42;
            });
            if (value == 42) ++seen;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(seen.load(), 8);
}

TEST(Once, WaitersOfASetUpThatThrowsRunItAgainAndAllSeeTheEnd) {
    // Each of many set-ups throws on its first run while others wait for
    // it: one of them runs it again, and every thread ends with it done.
    constexpr int kOnces = 200, kThreads = 8;
    std::vector<Util::Once> onces(kOnces);
    std::vector<std::atomic<int>> runs(kOnces);
    std::vector<int> values(kOnces, 0);
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kOnces; ++i) {
                for (;;) {
                    try {
                        onces[i].run([&] {
                            if (runs[i]++ == 0) throw std::runtime_error("first");
                            values[i] = i + 1;
                        });
                        break;
                    } catch (const std::runtime_error&) {
                    }
                }
                if (onces[i].done() && values[i] == i + 1) ++seen;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.load(), kOnces * kThreads);
    for (int i = 0; i < kOnces; ++i) EXPECT_EQ(runs[i].load(), 2) << i;
}

TEST(Once, ACallerAsleepOnASetUpThatThrowsAndIsClaimedAnewWakes) {
    // The first run throws once every caller has arrived (most are asleep
    // on it by then) and its caller claims it again at once: a sleeper
    // woken by the throw then finds a run no one has marked as waited for,
    // and must mark it rather than sleep unseen (this hung).
    for (int round = 0; round < 500; ++round) {
        Util::Once once;
        constexpr int kThreads = 4;
        std::atomic<int> arrived{0}, runs{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                ++arrived;
                for (;;) {
                    try {
                        once.run([&] {
                            if (runs++ > 0) return;
                            while (arrived.load() < kThreads) std::this_thread::yield();
                            // (Room for the others to reach their sleep.)
                            for (int i = 0; i < 1000; ++i) std::this_thread::yield();
                            throw std::runtime_error("first");
                        });
                        return;
                    } catch (const std::runtime_error&) {
                    }
                }
            });
        for (auto& t : threads) t.join();
        ASSERT_TRUE(once.done());
        ASSERT_EQ(runs.load(), 2);
    }
}

}  // namespace
