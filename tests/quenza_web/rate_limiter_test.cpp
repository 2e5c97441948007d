#include "quenza_web/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = QuenzaWeb::RateLimiter::Clock;

// A limiter on a clock the test moves.
struct Fixture {
    explicit Fixture(std::int32_t limit, std::size_t max_entries = QuenzaWeb::RateLimiter::kDefaultMaxEntries)
        : limiter(limit, 60s, max_entries, [this] { return now; }) {}
    Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 365 * 50));
    QuenzaWeb::RateLimiter limiter;
};

TEST(RateLimiter, AllowsTheLimitPerWindowAndAddress) {
    Fixture f(30);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(f.limiter.allow("a")) << i;
    EXPECT_FALSE(f.limiter.allow("a"));
    EXPECT_TRUE(f.limiter.allow("b"));
    // A refusal does not count, so it does not lengthen the wait.
    f.now += 59s;
    EXPECT_FALSE(f.limiter.allow("a"));
    f.now += 1s;
    EXPECT_TRUE(f.limiter.allow("a"));  // a new window, count 1
    for (int i = 1; i < 30; ++i) EXPECT_TRUE(f.limiter.allow("a"));
    EXPECT_FALSE(f.limiter.allow("a"));
}

TEST(RateLimiter, RetryAfterFollowsTheWindow) {
    struct Case {
        Clock::duration into_window;
        std::int32_t expected;
    } cases[] = {{15300ms, 45}, {59500ms, 1}, {1ms, 60}, {900ms, 60}, {60s - 1ns, 1}};
    for (const auto& c : cases) {
        Fixture f(1);
        EXPECT_TRUE(f.limiter.allow("a"));
        f.now += c.into_window;
        EXPECT_FALSE(f.limiter.allow("a"));
        EXPECT_EQ(f.limiter.retry_after("a"), c.expected);
    }
    Fixture f(1);
    EXPECT_EQ(f.limiter.retry_after("never-seen"), 61);
}

TEST(RateLimiter, ZeroOrNegativeLimitRefusesButRemembers) {
    for (std::int32_t limit : {0, -3}) {
        Fixture f(limit);
        EXPECT_FALSE(f.limiter.allow("a"));
        EXPECT_EQ(f.limiter.size(), 1u);
        f.now += 5ms;
        EXPECT_EQ(f.limiter.retry_after("a"), 60);
    }
}

TEST(RateLimiter, PrunesExpiredWindowsOnlyPastTwoHundredFiftySixEntries) {
    Fixture f(5);
    for (int i = 0; i < 256; ++i) f.limiter.allow("old" + std::to_string(i));
    f.now += 61s;
    f.limiter.allow("fresh");  // 256 entries before: nothing pruned
    EXPECT_EQ(f.limiter.size(), 257u);
    f.limiter.allow("another");  // 257 found: the expired 256 go first
    EXPECT_EQ(f.limiter.size(), 2u);
}

// Expired windows are found through the queue of opened windows: windows
// that reopened leave items behind, which neither keep an entry alive nor
// drop one early, and the queue does not grow beyond a multiple of the
// table however often windows reopen.
TEST(RateLimiter, ReopenedWindowsArePrunedByTheirLatestStart) {
    Fixture f(1000);
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 200; ++i) f.limiter.allow("steady" + std::to_string(i));
        f.now += 61s;
    }
    EXPECT_EQ(f.limiter.size(), 200u);
    EXPECT_LE(f.limiter.queued(), 2 * 200u + 2 * QuenzaWeb::RateLimiter::kPruneAbove);
    // "steady0" reopens now; the others are over when the table grows past
    // 256 entries, and only they go.
    f.limiter.allow("steady0");
    for (int i = 0; i < 57; ++i) f.limiter.allow("new" + std::to_string(i));
    f.now += 30s;
    f.limiter.allow("late");
    EXPECT_EQ(f.limiter.size(), 1u + 57u + 1u);
    // steady0 kept its reopened window and its count.
    for (int i = 1; i < 1000; ++i) ASSERT_TRUE(f.limiter.allow("steady0")) << i;
    EXPECT_FALSE(f.limiter.allow("steady0"));
}

// A wall clock set back does not make entries go before their window is
// over; they go once it is.
TEST(RateLimiter, ClockSetBackNeverPrunesEarly) {
    Fixture f(2);
    for (int i = 0; i < 200; ++i) f.limiter.allow("before" + std::to_string(i));
    f.now -= 3600s;
    for (int i = 0; i < 100; ++i) f.limiter.allow("after" + std::to_string(i));
    f.now += 61s;
    f.limiter.allow("trigger");
    // The earlier windows started "in the future": none is over, and the
    // later ones are queued behind them.
    EXPECT_EQ(f.limiter.size(), 301u);
    EXPECT_TRUE(f.limiter.allow("after0"));  // a new window: its old one is over
    f.now += 3600s;
    f.limiter.allow("trigger2");
    EXPECT_EQ(f.limiter.size(), 1u);
}

TEST(RateLimiter, TableStaysWithinItsCapUnderAFloodOfAddresses) {
    Fixture f(5, 100);
    for (int i = 0; i < 10000; ++i) {
        f.now += 1ms;
        EXPECT_TRUE(f.limiter.allow("flood" + std::to_string(i)));
        ASSERT_LE(f.limiter.size(), 100u);
    }
    // The newest addresses keep their counts.
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(f.limiter.allow("flood9999"));
    EXPECT_FALSE(f.limiter.allow("flood9999"));
}

}  // namespace
