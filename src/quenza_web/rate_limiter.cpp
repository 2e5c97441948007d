#include "quenza_web/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace QuenzaWeb {

RateLimiter::RateLimiter(std::int32_t limit, std::chrono::seconds window, std::size_t max_entries, Now now)
    : limit_(limit), window_(window), max_entries_(std::max<std::size_t>(max_entries, 2)), now_(std::move(now)) {}

void RateLimiter::prune(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.start >= window_; });
}

void RateLimiter::evict_oldest_half() {
    std::vector<Clock::time_point> starts;
    starts.reserve(entries_.size());
    for (const auto& [address, entry] : entries_) starts.push_back(entry.start);
    auto middle = starts.begin() + static_cast<std::ptrdiff_t>(starts.size() / 2);
    std::nth_element(starts.begin(), middle, starts.end());
    const Clock::time_point cut = *middle;
    std::erase_if(entries_, [&](const auto& item) { return item.second.start < cut; });
    // Many equal starts: drop arbitrary ones until there is room.
    for (auto it = entries_.begin(); entries_.size() >= max_entries_ && it != entries_.end();) it = entries_.erase(it);
}

bool RateLimiter::allow(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    if (entries_.size() > kPruneAbove) prune(now);
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        if (entries_.size() >= max_entries_) evict_oldest_half();
        it = entries_.emplace(address, Entry{now, 0}).first;
    }
    Entry& e = it->second;
    if (now - e.start >= window_) e = Entry{now, 0};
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
    const double seconds = std::chrono::duration<double>(remaining).count() + 1.0;
    if (seconds < 1.0) return 1;
    return static_cast<std::int32_t>(std::min(seconds, 2147483647.0));
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace QuenzaWeb
