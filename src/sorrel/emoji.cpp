#include <sorrel/emoji.hpp>

#include <algorithm>

namespace Sorrel {

namespace {
#include "emoji_table.inc"
}  // namespace

const EmojiTable EMOJI_TABLE{};

std::size_t EmojiTable::size() const { return kEmojiCount; }

const EmojiEntry* EmojiTable::begin() const { return kEmojiEntries; }

std::optional<std::string_view> EmojiTable::find(std::string_view name) const {
    // The generator writes the entries in byte order of their names.
    const EmojiEntry* it =
        std::lower_bound(begin(), end(), name, [](const EmojiEntry& e, std::string_view n) { return e.name < n; });
    if (it == end() || it->name != name) return std::nullopt;
    return it->value;
}

}  // namespace Sorrel
