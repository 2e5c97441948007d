#pragma once
// The emoji shortcode table: «:name:» with the emoji option set becomes the
// emoji the name stands for.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace Sorrel {

struct EmojiEntry {
    std::string_view name;   // without the colons
    std::string_view value;  // UTF-8
};

// A constant table, complete at compile time (so any number of parses may
// read it at once). Its values come from a package fetched at build time;
// when that was not available the table is empty.
class EmojiTable {
public:
    // The entries in byte order of their names, each read as it is reached.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = EmojiEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = EmojiEntry;
        Iterator() = default;
        explicit Iterator(std::size_t i) : i_(i) {}
        EmojiEntry operator*() const;
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++i_;
            return old;
        }
        friend bool operator==(Iterator a, Iterator b) { return a.i_ == b.i_; }

    private:
        std::size_t i_ = 0;
    };

    // The emoji for a shortcode name (exact, case-sensitive match).
    std::optional<std::string_view> find(std::string_view name) const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    Iterator begin() const { return Iterator(0); }
    Iterator end() const { return Iterator(size()); }
};

extern const EmojiTable EMOJI_TABLE;

}  // namespace Sorrel
