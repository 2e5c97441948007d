/*
 * Backs EmojiTable with one compile-time PackedNames table built from the included data; size,
 * iterator dereference and name lookup all read that constant object.
 */
#include <sorrel/emoji.hpp>
#include <sorrel/packed_names.hpp>

namespace Sorrel {

namespace {
#include "emoji_table.inc"

constexpr PackedNames kEmoji(kEmojiBytes, kEmojiEntries, kEmojiCount);
}  // namespace

const EmojiTable EMOJI_TABLE{};

std::size_t EmojiTable::size() const { return kEmoji.size(); }

EmojiEntry EmojiTable::Iterator::operator*() const { return {kEmoji.name(i_), kEmoji.text(i_)}; }

std::optional<std::string_view> EmojiTable::find(std::string_view name) const { return kEmoji.find(name); }

}  // namespace Sorrel
