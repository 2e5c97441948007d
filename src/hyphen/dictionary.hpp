#pragma once
// Liang-style pattern hyphenation with embedded English and Spanish patterns.
//
// Offsets, lengths and indices count characters (code points), never bytes,
// so a break offset of a lower-cased word is also a break offset of the word
// as written.
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hyphen/pattern_trie.hpp"

namespace Hyphen {

// A language code without embedded patterns.
class LanguageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Exact-match map keyed by strings that also accepts string_view lookups,
// so substrings of a word are looked up without copying them.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using KeyMap = std::unordered_map<std::string, std::vector<std::int32_t>, KeyHash, std::equal_to<>>;

class Dictionary {
public:
    std::string language;
    std::int32_t left_min = 2;   // fewest characters before the first break
    std::int32_t right_min = 2;  // fewest characters after the last break
    KeyMap patterns;             // letters ("." = word edge) -> priority per gap
    KeyMap exceptions;           // lower-case word -> its break offsets
    std::int32_t max_pattern_length = 0;
    // `patterns` laid out for lookup, built by from_text from them.
    PatternTrie trie;

    // The embedded dictionary for "en", "en-us", "es" or "es-es" (any case,
    // "_" for "-"); throws LanguageError for any other code.
    static const Dictionary& for_language(std::string_view language);
    // Every embedded dictionary by language key, built on the first call.
    static const std::map<std::string, Dictionary>& load_embedded();

    // Builds a dictionary from texts in the pattern and exception formats
    // (one entry per line; "%" starts a comment line).
    static Dictionary from_text(std::string language, std::int32_t left_min, std::int32_t right_min,
                                std::string_view pattern_text, std::string_view exception_text);

    // "a1b2c" -> ("abc", [0, 1, 2, 0]).
    static std::pair<std::string, std::vector<std::int32_t>> parse_pattern(std::string_view line);
    // "as-so-ciate" -> ("associate", [2, 4]).
    static std::pair<std::string, std::vector<std::int32_t>> parse_exception(std::string_view word);

    // Break offsets of a word in increasing order (offset n: a break after
    // the first n characters); empty when the word is not to be broken.
    std::vector<std::int32_t> hyphenate(std::string_view word) const;
};

// Lower-cases with the simple (one-to-one) Unicode mappings: the result has
// exactly as many characters as the input.
std::string lower_case(std::string_view text);

}  // namespace Hyphen
