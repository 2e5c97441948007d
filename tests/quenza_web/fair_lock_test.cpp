#include "quenza_web/fair_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using QuenzaWeb::FairLock;
using QuenzaWeb::FairShare;

FairShare::Clock::time_point at(std::chrono::seconds s) { return FairShare::Clock::time_point{} + s; }

// One job: it comes at `at` seconds from client `client` and renders for
// `takes` seconds.
struct Arrival {
    int at;
    char client;
    int takes;
};

// One renderer serving the jobs as the scheduler orders them: the clients
// in the order they were served.
std::string served(std::vector<Arrival> arrivals) {
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    FairShare share;
    std::map<FairShare::Ticket, Arrival> job;
    std::string out;
    std::size_t next = 0;
    int now = 0;
    while (next < arrivals.size() || share.waiting() > 0) {
        while (next < arrivals.size() && arrivals[next].at <= now) {
            job[share.arrive(std::string(1, arrivals[next].client))] = arrivals[next];
            ++next;
        }
        if (share.waiting() == 0) {
            now = arrivals[next].at;
            continue;
        }
        const Arrival& a = job.at(*share.next(at(std::chrono::seconds(now))));
        out += a.client;
        now += a.takes;
        share.finished(at(std::chrono::seconds(now)));
    }
    return out;
}

TEST(FairShare, TheAddressWithTheLeastRenderTimeGoesNext) {
    const struct {
        std::vector<Arrival> arrivals;
        const char* order;
    } cases[] = {
        // One client alone: first come, first served.
        {{{0, 'a', 5}, {0, 'a', 1}, {0, 'a', 3}}, "aaa"},
        // A client of 30-second renders with more of them waiting, and a
        // light one that posts again as soon as it has its PDF: the light
        // one waits for the render under way only, every time (equal turns
        // put it behind one more slow render after its first).
        {{{0, 'h', 30}, {0, 'h', 30}, {0, 'h', 30}, {1, 'l', 1}, {31, 'l', 1}, {32, 'l', 1}}, "hlllhh"},
        // Eight light users beside it: they all go before its next render.
        {{{0, 'h', 30}, {0, 'h', 30}, {0, 'h', 30}, {5, 'a', 1}, {5, 'b', 1}, {6, 'c', 1}, {6, 'd', 1},
          {7, 'e', 1}, {7, 'f', 1}, {8, 'g', 1}, {8, 'i', 1}},
         "habcdefgihh"},
        // Two busy clients share the time, not the turns: one of 10-second
        // renders has two for each of the other's 20-second ones.
        {{{0, 'a', 10}, {0, 'a', 10}, {0, 'a', 10}, {0, 'a', 10}, {0, 'b', 20}, {0, 'b', 20}}, "abaaba"},
        // Time counts for a minute from the render's end: the 50-second
        // render no longer counts at 111, the 5 and 1 seconds of b do.
        {{{0, 'a', 50}, {1, 'b', 5}, {2, 'a', 1}, {2, 'b', 1}, {111, 'b', 1}, {111, 'a', 1}}, "abbaab"},
        // Equal time: the earlier job.
        {{{0, 'a', 2}, {0, 'b', 2}, {0, 'b', 2}, {0, 'a', 2}}, "abba"},
    };
    for (const auto& c : cases) {
        std::string script;
        for (const auto& a : c.arrivals)
            script += std::to_string(a.at) + a.client + std::to_string(a.takes) + " ";
        EXPECT_EQ(served(c.arrivals), c.order) << script;
    }
}

TEST(FairShare, AJobThatLeavesIsNotServed) {
    FairShare share;
    const auto a = share.arrive("a");
    const auto b = share.arrive("b");
    share.leave(a);
    EXPECT_EQ(share.waiting(), 1u);
    EXPECT_EQ(share.next(at(0s)), b);
    EXPECT_EQ(share.next(at(1s)), std::nullopt);
}

TEST(FairShare, CountsTheJobsAheadAndTheTimeUsed) {
    FairShare share;
    share.arrive("a");
    share.next(at(0s));  // a renders for 10 s
    const auto a2 = share.arrive("a");
    const auto b1 = share.arrive("b");
    const auto c1 = share.arrive("c");
    share.finished(at(10s));
    EXPECT_EQ(share.used("a", at(10s)), 10s);
    EXPECT_EQ(share.used("a", at(70s)), 0s);
    EXPECT_EQ(share.ahead_of(b1, at(10s)), 0u);
    EXPECT_EQ(share.ahead_of(c1, at(10s)), 1u);
    EXPECT_EQ(share.ahead_of(a2, at(10s)), 2u);  // after b and c, though it came first
    EXPECT_EQ(share.ahead_of(a2, at(70s)), 0u);  // its render no longer counts
    EXPECT_EQ(share.waiting(), 3u);
}

// A waiter whose callback throws leaves the line: the next release hands
// the lock to nobody that is gone (it used to, and read the waiter's freed
// memory), and the lock is free again.
TEST(FairLock, AWaiterWhoseCallbackThrowsLeavesTheLine) {
    const struct {
        const char* name;
        bool throws_when_queued;
    } cases[] = {{"queued", true}, {"give_up", false}};
    for (const auto& c : cases) {
        FairLock lock;
        lock.lock("a");
        EXPECT_THROW(lock.lock_until(
                         "b", std::chrono::steady_clock::now() + 60s,
                         [&]() -> bool {
                             if (!c.throws_when_queued) throw std::runtime_error("give_up");
                             return false;
                         },
                         1ms,
                         [&](std::size_t) {
                             if (c.throws_when_queued) throw std::runtime_error("queued");
                         }),
                     std::runtime_error)
            << c.name;
        EXPECT_EQ(lock.waiting(), 0u) << c.name;
        lock.unlock();
        EXPECT_TRUE(lock.try_lock("c")) << c.name;
        lock.unlock();
    }
}

// A waiter given the lock while its give_up runs, which then throws, hands
// the lock on to the next waiter.
TEST(FairLock, ATurnGivenToAWaiterThatThrowsGoesToTheNext) {
    FairLock lock;
    lock.lock("a");
    std::promise<void> asking, released;
    std::thread thrower([&] {
        bool first = true;
        EXPECT_THROW(lock.lock_until(
                         "b", std::chrono::steady_clock::now() + 60s,
                         [&]() -> bool {
                             if (!first) return false;
                             first = false;
                             asking.set_value();
                             released.get_future().wait();
                             throw std::runtime_error("give_up");
                         },
                         1ms),
                     std::runtime_error);
    });
    asking.get_future().wait();
    bool next_got_it = false;
    std::thread next([&] {
        next_got_it = lock.lock_until("c", std::chrono::steady_clock::now() + 60s, nullptr);
        if (next_got_it) lock.unlock();
    });
    while (lock.waiting() < 2) std::this_thread::yield();
    lock.unlock();  // to b, which is asking give_up
    released.set_value();
    thrower.join();
    next.join();
    EXPECT_TRUE(next_got_it);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// A waiter wanted no more (its request gave its place up) leaves the line
// when the lock is asked to recheck, not at its next check an hour later,
// and the lock then passes over it; a waiter still wanted stays.
TEST(FairLock, ARecheckMakesAWaiterWantedNoMoreLeaveAtOnce) {
    FairLock lock;
    lock.lock("a");
    std::atomic<bool> unwanted{false};
    auto forever = std::chrono::steady_clock::time_point::max();
    const auto wanted_no_more = [&] { return unwanted.load(); };
    const auto still_wanted = [] { return false; };
    auto gone = std::async(std::launch::async, [&] { return lock.lock_until("b", forever, wanted_no_more, 1h); });
    auto stays = std::async(std::launch::async, [&] {
        const bool got = lock.lock_until("c", forever, still_wanted, 1h);
        if (got) lock.unlock();
        return got;
    });
    while (lock.waiting() < 2) std::this_thread::yield();
    unwanted = true;
    lock.recheck();
    ASSERT_EQ(gone.wait_for(60s), std::future_status::ready) << "the waiter did not leave at the recheck";
    EXPECT_FALSE(gone.get());
    EXPECT_EQ(lock.waiting(), 1u);
    lock.unlock();
    EXPECT_TRUE(stays.get());
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// The guard of hold_until hands the turn on however its scope is left; it
// owns nothing when the wait ended without the turn.
TEST(FairLock, TheHeldTurnIsHandedOnOnEveryWayOut) {
    FairLock lock;
    EXPECT_THROW(
        {
            const auto turn = lock.hold_until("a", std::chrono::steady_clock::now() + 60s, nullptr);
            EXPECT_TRUE(turn.owns_lock());
            throw std::runtime_error("a render failed");
        },
        std::runtime_error);
    EXPECT_TRUE(lock.try_lock());
    {
        const auto late = lock.hold_until("b", std::chrono::steady_clock::now() - 1ms, nullptr);
        EXPECT_FALSE(late.owns_lock());
    }
    EXPECT_FALSE(lock.try_lock());  // still the first holder's
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
