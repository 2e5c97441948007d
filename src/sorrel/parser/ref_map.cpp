#include "sorrel/parser/ref_map.hpp"

#include <functional>
#include <stdexcept>

namespace Sorrel {

namespace {

std::uint64_t hash_of(std::string_view label) { return std::hash<std::string_view>{}(label); }

constexpr std::uint64_t kIndexMask = 0xFFFFFFFFu;

// The lower half of the hash, which places the entry (no table has more
// slots than it can tell apart), kept in a slot's upper half.
std::uint64_t tag_of(std::uint64_t hash) { return (hash & kIndexMask) << 32; }

}  // namespace

std::size_t RefMap::slot_of(std::string_view label, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if (slot == 0) return at;
        if ((slot & ~kIndexMask) == tag_of(hash) && entries_[(slot & kIndexMask) - 1].first == label) return at;
    }
}

RefMap::const_iterator RefMap::find(std::string_view label) const {
    if (entries_.empty()) return end();
    const std::uint64_t slot = slots_[slot_of(label, hash_of(label))];
    return slot == 0 ? end() : entries_.begin() + static_cast<std::ptrdiff_t>((slot & kIndexMask) - 1);
}

const Reference& RefMap::at(std::string_view label) const {
    const auto it = find(label);
    if (it == end()) throw std::out_of_range("no link reference definition for \"" + std::string(label) + "\"");
    return it->second;
}

bool RefMap::try_emplace(std::string label, Reference reference) {
    // (Four billion definitions are more than any input can hold.)
    if (entries_.size() >= kIndexMask) return false;
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_of(label);
    const std::size_t at = slot_of(label, hash);
    if (slots_[at] != 0) return false;
    entries_.emplace_back(std::move(label), std::move(reference));
    slots_[at] = tag_of(hash) | entries_.size();
    return true;
}

void RefMap::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        std::size_t at = static_cast<std::size_t>(slot >> 32) & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace Sorrel
