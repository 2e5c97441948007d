/*
 * Implements the quick label-ends test and the reference map. try_emplace copies a definition's
 * text into blocks through keep, appends it to entries_, and stores a hash tag and the entry's
 * index in an open-addressed slot table, probed linearly by slot_of. find probes the same way and
 * maps a slot back to its entry. grow doubles the table before it passes half full, so a probe
 * always reaches an empty slot.
 */
#include "sorrel/parser/ref_map.hpp"

#include <sorrel/utils.hpp>

#include <algorithm>
#include <cstring>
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

int LabelEnds::of_raw(std::string_view raw) {
    // The ends of what normalising an ASCII label keeps, folded as it folds
    // them.
    const std::optional<std::string_view> core = Utils::ascii_label_core(raw);
    if (!core) return kUnknown;
    if (core->empty()) return kBlank;
    auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    // Lowercasing matches the case folding that add's normalised keys went through: "Foo" and
    // "foo" both get mark (102*31+111)&255 = 201.
    return mark_of(lower(core->front()), lower(core->back()));
}

void LabelEnds::add(std::string_view key) {
    if (key.empty()) {
        blank_ = true;
        return;
    }
    const auto first = static_cast<unsigned char>(key.front()), last = static_cast<unsigned char>(key.back());
    // A label whose end is beyond ASCII keeps no mark; of_raw reports such labels as kUnknown,
    // which may_hold always accepts.
    if (first >= 0x80 || last >= 0x80) return;
    const auto mark = static_cast<unsigned>(mark_of(first, last));
    // A mark of 0..255 picks one bit of the 256: mark 201 sets bit 9 of bits_[3].
    bits_[mark >> 6] |= std::uint64_t{1} << (mark & 63);
}

std::size_t RefMap::slot_of(std::string_view label, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if (slot == 0) return at;
        // Comparing tags first skips the string comparison for most colliding labels.
        if ((slot & ~kIndexMask) == tag_of(hash) && entries_[(slot & kIndexMask) - 1].first == label) return at;
    }
}

RefMap::const_iterator RefMap::find(std::string_view label) const {
    if (entries_.empty()) return end();
    const std::uint64_t slot = slots_[slot_of(label, hash_of(label))];
    // Slots hold the index plus one, so that 0 can mean empty.
    return slot == 0 ? end() : entries_.begin() + static_cast<std::ptrdiff_t>((slot & kIndexMask) - 1);
}

const Reference& RefMap::at(std::string_view label) const {
    const auto it = find(label);
    if (it == end()) throw std::out_of_range("no link reference definition for \"" + std::string(label) + "\"");
    return it->second;
}

bool RefMap::try_emplace(std::string_view label, const Reference& reference) {
    // (Four billion definitions are more than any input can hold.)
    if (entries_.size() >= kIndexMask) return false;
    // Growing happens before probing, so the slot found next stays valid.
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_of(label);
    const std::size_t at = slot_of(label, hash);
    if (slots_[at] != 0) return false;
    const std::string_view kept_label = keep(label);
    entries_.emplace_back(kept_label, Reference{keep(reference.destination), keep(reference.title)});
    slots_[at] = tag_of(hash) | entries_.size();
    ends_.add(label);
    return true;
}

std::string_view RefMap::keep(std::string_view text) {
    // Empty text takes no room in any block.
    if (text.empty()) return {};
    // Text that does not fit starts a new block, of at least 64 KiB, and leaves the old block's
    // room unused.
    if (text.size() > room_) {
        constexpr std::size_t kBlock = std::size_t{64} << 10;
        room_ = std::max(kBlock, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
        free_ = blocks_.back().get();
    }
    std::memcpy(free_, text.data(), text.size());
    const std::string_view kept(free_, text.size());
    free_ += text.size();
    room_ -= text.size();
    return kept;
}

void RefMap::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        // The tag is the hash's lower half, and no mask reaches past 32 bits, so this lands where
        // slot_of would start without hashing the label again.
        std::size_t at = static_cast<std::size_t>(slot >> 32) & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace Sorrel
