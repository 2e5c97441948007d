#pragma once
// A document's link reference definitions by normalised label; the first
// definition of a label counts.
//
// A document may hold hundreds of thousands of them, read one after the
// other: they are kept in the order read, and found through a table of
// their labels' hashes with the place of each (open addressing), so that
// adding one costs a look at one slot of that table rather than a walk
// through scattered nodes, and growing it moves eight bytes per entry.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Sorrel {

// One link reference definition, by normalised label.
struct Reference {
    std::string destination;
    std::string title;
};

class RefMap {
public:
    using value_type = std::pair<std::string, Reference>;
    using const_iterator = std::deque<value_type>::const_iterator;

    // The definition of `label`, or end(). Entries stay where they are as
    // more are added.
    const_iterator find(std::string_view label) const;
    // Adds the definition unless the label has one; whether it was added.
    bool try_emplace(std::string label, Reference reference);
    // The definition of `label`; std::out_of_range when there is none.
    const Reference& at(std::string_view label) const;
    std::size_t count(std::string_view label) const { return find(label) == end() ? 0 : 1; }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    // The slot of `label` (hashed to `hash`): its entry's, or the empty
    // one where it would go.
    std::size_t slot_of(std::string_view label, std::uint64_t hash) const;
    void grow();

    std::deque<value_type> entries_;
    // Per slot: the lower half of the label's hash, then one more than the
    // entry's index; 0 for an empty slot. Never more than half full.
    std::vector<std::uint64_t> slots_;
};

}  // namespace Sorrel
