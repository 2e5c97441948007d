/*
 * Turns pattern and exception texts into a Dictionary and finds the break offsets of a word.
 * from_text passes each entry line through parse_pattern or parse_exception into the two maps,
 * then builds the trie from the finished pattern map. hyphenate tries the lower-cased word as an
 * exception first; otherwise it gives each gap the highest priority any matching pattern assigns
 * it, and an odd result allows a break. The embedded dictionaries are built once, on first use,
 * and shared read-only; for_language maps a language code onto one of them.
 */
#include "hyphen/dictionary.hpp"

#include <algorithm>

#include "hyphen/patterns.inc"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Hyphen {
namespace {

// Calls fn for every entry line of a pattern or exception text.
template <typename Fn>
void for_each_entry(std::string_view text, Fn&& fn) {
    // Splits at "\n" and tolerates "\r\n" endings; a last line without "\n" is still passed on.
    // Lines that are blank after Util::strip, or that start with "%", are skipped.
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Util::strip(line);
        if (line.empty() || line.front() == '%') continue;
        fn(line);
    }
}

}  // namespace

std::string lower_case(std::string_view text) { return Util::Utf8::to_lower(text, Util::Utf8::CaseMapping::Simple); }

std::pair<std::string, std::vector<std::int32_t>> Dictionary::parse_pattern(std::string_view line) {
    std::string key;
    // values holds one priority per gap, so it always has one more entry than the key has
    // characters. A digit sets the gap before the next letter, and a later digit in the same gap
    // overwrites an earlier one. "." counts as a letter.
    std::vector<std::int32_t> values{0};
    Util::Utf8::for_each(line, [&](char32_t cp, std::size_t, std::size_t) {
        if (cp >= '0' && cp <= '9') {
            values.back() = static_cast<std::int32_t>(cp - '0');
        } else {
            Util::Utf8::append(key, cp);
            values.push_back(0);
        }
    });
    return {std::move(key), std::move(values)};
}

std::pair<std::string, std::vector<std::int32_t>> Dictionary::parse_exception(std::string_view word) {
    std::string lowered = lower_case(word);
    std::vector<std::string_view> pieces = Util::split(lowered, '-');
    std::string key;
    std::vector<std::int32_t> offsets;
    // Each offset is the running character count of every piece but the last: "as-so-ciate" gives
    // 2, then 2+2 = 4.
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        key += pieces[i];
        if (i + 1 < pieces.size()) {
            sum += static_cast<std::int32_t>(Util::Utf8::length(pieces[i]));
            offsets.push_back(sum);
        }
    }
    return {std::move(key), std::move(offsets)};
}

Dictionary Dictionary::from_text(std::string language, std::int32_t left_min, std::int32_t right_min,
                                 std::string_view pattern_text, std::string_view exception_text) {
    Dictionary d;
    d.language = std::move(language);
    d.left_min = left_min;
    d.right_min = right_min;
    for_each_entry(pattern_text, [&](std::string_view line) {
        auto [key, values] = parse_pattern(line);
        d.max_pattern_length = std::max(d.max_pattern_length, static_cast<std::int32_t>(Util::Utf8::length(key)));
        // A pattern or exception key that is seen again replaces the earlier entry.
        d.patterns.insert_or_assign(std::move(key), std::move(values));
    });
    for_each_entry(exception_text, [&](std::string_view line) {
        auto [key, offsets] = parse_exception(line);
        d.exceptions.insert_or_assign(std::move(key), std::move(offsets));
    });
    // The trie is built only after every pattern is in the map, because it is laid out from the
    // whole set.
    d.trie = PatternTrie::build(d.patterns);
    return d;
}

const std::map<std::string, Dictionary>& Dictionary::load_embedded() {
    // Built once; dictionaries never change afterwards.
    static const std::map<std::string, Dictionary> embedded = [] {
        std::map<std::string, Dictionary> m;
        m.emplace("en", from_text("en", 2, 3, Data::ENGLISH_PATTERNS, Data::ENGLISH_EXCEPTIONS));
        m.emplace("es", from_text("es", 2, 2, Data::SPANISH_PATTERNS, {}));
        return m;
    }();
    return embedded;
}

const Dictionary& Dictionary::for_language(std::string_view language) {
    std::string code = Util::to_lower_ascii(language);
    // For example, "EN_us" becomes "en-us" and selects "en"; the error message quotes the code as
    // it was given.
    std::replace(code.begin(), code.end(), '_', '-');
    const char* key = nullptr;
    if (code == "en" || code == "en-us")
        key = "en";
    else if (code == "es" || code == "es-es")
        key = "es";
    if (!key)
        throw LanguageError("no embedded hyphenation patterns for '" + std::string(language) + "' (available: en, es)");
    return load_embedded().at(key);
}

std::vector<std::int32_t> Dictionary::hyphenate(std::string_view word) const {
    const std::string w = lower_case(word);
    // An exception's offsets are returned as stored, without the left_min/right_min limits applied
    // below.
    if (auto it = exceptions.find(std::string_view(w)); it != exceptions.end()) return it->second;

    // The word framed by "." on both sides, with the byte offset of every
    // character so that character ranges can be looked up as substrings.
    const std::string framed = "." + w + ".";
    std::vector<std::size_t> starts;
    starts.reserve(framed.size() + 1);
    Util::Utf8::for_each(framed, [&](char32_t, std::size_t at, std::size_t) { starts.push_back(at); });
    const std::int64_t m = static_cast<std::int64_t>(starts.size());
    // m counts the characters of framed, and n those of the word alone. With "en" (2 + 3), a
    // four-character word gets no breaks.
    const std::int64_t n = m - 2;
    if (n < static_cast<std::int64_t>(left_min) + right_min) return {};
    starts.push_back(framed.size());

    std::vector<std::int32_t> priority(static_cast<std::size_t>(m) + 1, 0);
    const std::string_view view(framed);
    // priority[j] is the gap before character j of framed. A pattern matched from character i lays
    // its values on gaps i, i+1, and so on, and each gap keeps the highest value any pattern gives
    // it.
    for (std::int64_t i = 0; i < m; ++i) {
        trie.for_each_prefix(view.substr(starts[static_cast<std::size_t>(i)]), [&](std::span<const std::int32_t> values) {
            for (std::size_t k = 0; k < values.size(); ++k) {
                auto& p = priority[static_cast<std::size_t>(i) + k];
                p = std::max(p, values[k]);
            }
        });
    }
    std::vector<std::int32_t> offsets;
    // Gap p+1 of framed lies after the first p characters of the word, so p is the break offset.
    // With n = 8, left_min 2 and right_min 3, only p = 2 to 5 are tried, and only odd priorities
    // break.
    for (std::int64_t p = left_min; p <= n - right_min; ++p)
        if (priority[static_cast<std::size_t>(p) + 1] % 2 == 1) offsets.push_back(static_cast<std::int32_t>(p));
    return offsets;
}

}  // namespace Hyphen
