#include "quenza_web/queue_share.hpp"

#include <algorithm>

#include "quenza_web/errors.hpp"

namespace QuenzaWeb {

std::int32_t QueueShares::share(std::int32_t places, std::size_t addresses) {
    const auto ways = static_cast<std::int64_t>(addresses) + 1;
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, places / ways));
}

QueueShares::Place QueueShares::take(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(client);
    const std::size_t addresses = held_.size() + (it == held_.end() ? 1 : 0);
    const std::int32_t most = share(places_, addresses);
    const std::int32_t has = it == held_.end() ? 0 : it->second;
    if (has >= most) throw QueueShareError(has);
    ++held_[client];
    return Place(*this, client);
}

std::int32_t QueueShares::held(const std::string& client) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(client);
    return it == held_.end() ? 0 : it->second;
}

void QueueShares::give_back(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(client);
    if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

QueueShares::Place::~Place() {
    if (shares_) shares_->give_back(client_);
}

}  // namespace QuenzaWeb
