#include "quenza_web/queue_share.hpp"

#include <algorithm>
#include <utility>

#include "quenza_web/errors.hpp"

namespace QuenzaWeb {

QueueShares::Place QueueShares::take(const std::string& client, GiveUp give_up) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    if (std::cmp_less(holders_.size(), places_)) {
        hold(client, id, std::move(give_up));
        return Place(*this, id);
    }
    const auto mine = held_.find(client);
    const std::int32_t has = mine == held_.end() ? 0 : mine->second;
    // Who gives a place up: the address holding the most, its newest
    // request first; the next one of it (or of the next address) when that
    // one's render has already begun.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < holders_.size(); ++i)
        if (held_.at(holders_[i].client) > has + 1) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::int32_t held_a = held_.at(holders_[a].client), held_b = held_.at(holders_[b].client);
        return held_a != held_b ? held_a > held_b : a > b;
    });
    for (std::size_t i : order) {
        if (!holders_[i].give_up(held_.at(holders_[i].client) - 1)) continue;
        // The newcomer first: should that fail, the request that gave up
        // still holds its place until it ends, and nothing is counted twice.
        hold(client, id, std::move(give_up));
        release(holders_.begin() + static_cast<std::ptrdiff_t>(i));
        return Place(*this, id);
    }
    throw QueueFullError();
}

std::int32_t QueueShares::held(const std::string& client) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(client);
    return it == held_.end() ? 0 : it->second;
}

std::int32_t QueueShares::taken() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(holders_.size());
}

void QueueShares::hold(const std::string& client, std::uint64_t id, GiveUp give_up) {
    holders_.push_back({id, client, std::move(give_up)});
    ++held_[client];
}

void QueueShares::release(std::vector<Holder>::iterator holder) {
    auto it = held_.find(holder->client);
    if (it != held_.end() && --it->second <= 0) held_.erase(it);
    holders_.erase(holder);
}

void QueueShares::give_back(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // A place given up to a newcomer is no longer here: it is the newcomer's.
    auto holder = std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.id == id; });
    if (holder != holders_.end()) release(holder);
}

QueueShares::Place::~Place() {
    if (shares_) shares_->give_back(id_);
}

}  // namespace QuenzaWeb
