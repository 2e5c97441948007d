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

// The labels of a set of definitions by their two ends, as a quick test
// that tells most labels that name none of them apart without normalising
// them: a bracketed word in running text ("[x]", "[!NOTE]") is looked for
// as a label, and seldom is one.
class LabelEnds {
public:
    // The mark of a raw label (brackets included): the ends that it
    // normalises to, kBlank when it normalises to nothing, or kUnknown when
    // that is not told here (a label with bytes beyond ASCII, whose
    // normalising folds case over the whole of Unicode).
    static constexpr int kBlank = -1;
    static constexpr int kUnknown = -2;
    static int of_raw(std::string_view raw);
    // Adds a normalised label. (One with an end beyond ASCII needs no mark:
    // no label of ASCII only normalises to it.)
    void add(std::string_view key);
    // Every label may be one of them.
    void add_all() { all_ = true; }
    // Whether a label of mark `mark` may be one of them (always, when the
    // mark is unknown).
    bool may_hold(int mark) const {
        if (all_ || mark == kUnknown) return true;
        if (mark == kBlank) return blank_;
        return (bits_[static_cast<unsigned>(mark) >> 6] >> (static_cast<unsigned>(mark) & 63)) & 1;
    }

private:
    static int mark_of(unsigned char first, unsigned char last) {
        return static_cast<int>((first * 31u + last) & 255u);
    }
    std::uint64_t bits_[4] = {};
    bool blank_ = false;
    bool all_ = false;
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
    // The ends of the labels defined (see LabelEnds).
    const LabelEnds& label_ends() const { return ends_; }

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
    LabelEnds ends_;
};

}  // namespace Sorrel
