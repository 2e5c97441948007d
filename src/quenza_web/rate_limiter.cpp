/*
 * Counts requests per address in fixed windows. entries_ holds each address's current window and
 * count, while opened_ queues one item per opened window in order of due time. An item is current
 * only while its start still equals its entry's start. allow prunes expired entries through that
 * queue, opens or reopens the address's window, then counts; retry_after tells how long until that
 * window ends.
 */
#include "quenza_web/rate_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace QuenzaWeb {

// Raised to at least 2, so an eviction keeps at least one entry.
RateLimiter::RateLimiter(std::int32_t limit, std::chrono::seconds window, std::size_t max_entries, Now now)
    : limit_(limit), window_(window), max_entries_(std::max<std::size_t>(max_entries, 2)), now_(std::move(now)) {}

void RateLimiter::open_window(const std::string& address, Entry& entry, Clock::time_point now) {
    entry = Entry{now, 0};
    // The due time never goes back: after an item due at 100 s, a clock reading of 90 s still
    // queues 100 s.
    const Clock::time_point due = opened_.empty() ? now : std::max(now, opened_.back().due);
    opened_.push_back(Opened{due, now, address});
    // Windows that reopened leave their old items behind; once those
    // outnumber the entries, the queue is made again from the table.
    if (opened_.size() > 2 * entries_.size() + 2 * kPruneAbove) rebuild_queue();
}

bool RateLimiter::front_is_current() const {
    const Opened& item = opened_.front();
    auto it = entries_.find(item.address);
    return it != entries_.end() && it->second.start == item.start;
}

void RateLimiter::pop_front() {
    if (front_is_current()) entries_.erase(opened_.front().address);
    opened_.pop_front();
}

void RateLimiter::prune(Clock::time_point now) {
    // Every entry has one current item, queued no earlier than its start, so
    // the items due a window ago or more name every expired entry.
    while (!opened_.empty() && now - opened_.front().due >= window_) pop_front();
}

void RateLimiter::evict_oldest_half() {
    const std::size_t keep = max_entries_ / 2;
    while (entries_.size() > keep && !opened_.empty()) pop_front();
}

void RateLimiter::rebuild_queue() {
    opened_.clear();
    for (const auto& [address, entry] : entries_) opened_.push_back(Opened{entry.start, entry.start, address});
    std::sort(opened_.begin(), opened_.end(), [](const Opened& a, const Opened& b) { return a.due < b.due; });
}

bool RateLimiter::allow(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // With 256 entries or fewer nothing is pruned, and an expired entry stays until its address
    // comes back.
    if (entries_.size() > kPruneAbove) prune(now);
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        if (entries_.size() >= max_entries_) evict_oldest_half();
        it = entries_.emplace(address, Entry{}).first;
        open_window(address, it->second, now);
    } else if (now - it->second.start >= window_) {
        open_window(address, it->second, now);
    }
    Entry& e = it->second;
    // Refused requests are not counted, and they never move the window's start.
    const bool ok = e.count < limit_;
    if (ok) ++e.count;
    return ok;
}

std::int32_t RateLimiter::retry_after(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    auto it = entries_.find(address);
    const Clock::time_point start = it == entries_.end() ? now : it->second.start;
    const auto remaining = window_ - (now - start);
    // For a 60 s window opened 45.5 s ago this gives 15.5 + 1, truncated to 16. An unknown address
    // gives 61, and a window already over gives 1.
    const double seconds = std::chrono::duration<double>(remaining).count() + 1.0;
    if (seconds < 1.0) return 1;
    return static_cast<std::int32_t>(std::min(seconds, 2147483647.0));
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t RateLimiter::queued() const {
    std::lock_guard lock(mutex_);
    return opened_.size();
}

}  // namespace QuenzaWeb
