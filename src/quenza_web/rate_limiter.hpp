#pragma once
// Renders per client address in fixed windows of 60 seconds. The table is
// capped: expired windows are dropped once it holds more than 256 entries,
// and when a flood of fresh addresses fills it to `max_entries` the older
// half goes, so memory stays bounded whatever the clients send.
//
// Windows are also queued in the order they opened, so that finding the
// expired ones looks only at those (and at queue items left behind by
// windows that reopened or were evicted), never at the whole table: a flood
// of fresh addresses costs amortised constant time per request instead of a
// scan of every entry on every request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace QuenzaWeb {

class RateLimiter {
public:
    using Clock = std::chrono::system_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::size_t kPruneAbove = 256;
    static constexpr std::size_t kDefaultMaxEntries = 16384;

    explicit RateLimiter(std::int32_t limit, std::chrono::seconds window = std::chrono::seconds(60),
                         std::size_t max_entries = kDefaultMaxEntries, Now now = Clock::now);

    // Counts one render for the address when its window has room.
    bool allow(const std::string& address);
    // Seconds a refused client should wait (at least 1).
    std::int32_t retry_after(const std::string& address);

    std::size_t size() const;
    // Windows waiting in the expiry queue, current or left behind (tests).
    std::size_t queued() const;

private:
    struct Entry {
        Clock::time_point start;
        std::int32_t count = 0;
    };
    // One opened window. `due` is the start, or the latest start queued
    // before it when the wall clock went back, so the queue stays in order
    // and an entry is never dropped before its window is over.
    struct Opened {
        Clock::time_point due;
        Clock::time_point start;
        std::string address;
    };
    void open_window(const std::string& address, Entry& entry, Clock::time_point now);
    // Whether the queue's oldest item still names its entry's current window.
    bool front_is_current() const;
    void prune(Clock::time_point now);
    void evict_oldest_half();
    // Drops the queue's oldest item, and its entry when the item is current.
    void pop_front();
    void rebuild_queue();

    std::int32_t limit_;
    Clock::duration window_;
    std::size_t max_entries_;
    Now now_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<Opened> opened_;
    mutable std::mutex mutex_;
};

}  // namespace QuenzaWeb
