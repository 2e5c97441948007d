#pragma once
// Renders per client address in fixed windows of 60 seconds. The table is
// capped: expired windows are dropped once it holds more than 256 entries,
// and when a flood of fresh addresses fills it to `max_entries` the older
// half goes, so memory stays bounded whatever the clients send.
#include <chrono>
#include <cstddef>
#include <cstdint>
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

private:
    struct Entry {
        Clock::time_point start;
        std::int32_t count = 0;
    };
    void prune(Clock::time_point now);
    void evict_oldest_half();

    std::int32_t limit_;
    Clock::duration window_;
    std::size_t max_entries_;
    Now now_;
    std::unordered_map<std::string, Entry> entries_;
    mutable std::mutex mutex_;
};

}  // namespace QuenzaWeb
