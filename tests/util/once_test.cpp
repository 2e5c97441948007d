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

}  // namespace
