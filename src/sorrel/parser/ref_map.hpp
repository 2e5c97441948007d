#pragma once
// A document's link reference definitions by normalised label; the first
// definition of a label counts.
//
// A document may hold hundreds of thousands of them, read one after the
// other: they are kept in the order read, their text copied one after the
// other into blocks of their own, and found through a table of their
// labels' hashes with the place of each (open addressing), so that adding
// one costs a look at one slot of that table rather than a walk through
// scattered nodes, and growing it moves eight bytes per entry.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Sorrel {

// One link reference definition. In a RefMap, its text is the map's
// (valid as long as the map is).
struct Reference {
    std::string_view destination;
    std::string_view title;
};

class RefMap {
public:
    using value_type = std::pair<std::string_view, Reference>;
    using const_iterator = std::deque<value_type>::const_iterator;

    RefMap() = default;
    // (Its entries point into its own blocks of text, which move with it.)
    RefMap(RefMap&&) = default;
    RefMap& operator=(RefMap&&) = default;
    RefMap(const RefMap&) = delete;
    RefMap& operator=(const RefMap&) = delete;

    // The definition of `label`, or end(). Entries stay where they are as
    // more are added.
    const_iterator find(std::string_view label) const;
    // Adds a copy of the definition unless the label has one; whether it
    // was added.
    bool try_emplace(std::string_view label, const Reference& reference);
    // The definition of `label`; std::out_of_range when there is none.
    const Reference& at(std::string_view label) const;
    bool contains(std::string_view label) const { return find(label) != end(); }
    std::size_t count(std::string_view label) const { return contains(label) ? 1 : 0; }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    // The slot of `label` (hashed to `hash`): its entry's, or the empty
    // one where it would go.
    std::size_t slot_of(std::string_view label, std::uint64_t hash) const;
    void grow();
    // A copy of `text` in the blocks.
    std::string_view keep(std::string_view text);

    std::deque<value_type> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the room left in the last block
    std::size_t room_ = 0;
    // Per slot: the lower half of the label's hash, then one more than the
    // entry's index; 0 for an empty slot. Never more than half full.
    std::vector<std::uint64_t> slots_;
};

}  // namespace Sorrel
