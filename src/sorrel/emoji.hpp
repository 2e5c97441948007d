#pragma once
// The emoji shortcode table: «:name:» with the emoji option set becomes the
// emoji the name stands for.
#include <cstddef>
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
    // The emoji for a shortcode name (exact, case-sensitive match).
    std::optional<std::string_view> find(std::string_view name) const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const EmojiEntry* begin() const;
    const EmojiEntry* end() const { return begin() + size(); }
};

extern const EmojiTable EMOJI_TABLE;

}  // namespace Sorrel
