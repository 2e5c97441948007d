#pragma once
// A least-recently-used cache of fixed capacity. Not synchronised: the
// owner guards it with its own lock.
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace Fennick {

template <typename K, typename V>
class LRUCache {
public:
    explicit LRUCache(std::int32_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // The value, moved to the front as the most recently used.
    std::optional<V> get(const K& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void put(const K& key, V value) {
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (static_cast<std::int32_t>(entries_.size()) >= capacity_) {
            entries_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(value));
        entries_.emplace(key, order_.begin());
    }

    void erase(const K& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        order_.erase(it->second);
        entries_.erase(it);
    }

    bool contains(const K& key) const { return entries_.count(key) != 0; }
    std::size_t size() const { return entries_.size(); }
    std::int32_t capacity() const { return capacity_; }
    // Keys from the most to the least recently used.
    template <typename Fn>
    void each_key(Fn&& fn) const {
        for (const auto& entry : order_) fn(entry.first);
    }

private:
    std::int32_t capacity_;
    std::list<std::pair<K, V>> order_;  // front: most recently used
    std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> entries_;
};

}  // namespace Fennick
