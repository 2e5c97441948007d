#pragma once
// Small string helpers shared by every subsystem.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Util {

// A 64-bit hash of bytes that is the same in every process and build (the
// FNV-1a step): for names and marks kept beyond one run.
class StableHash {
public:
    // (constexpr: names known to the program are hashed when it is built.)
    constexpr StableHash& feed(std::string_view bytes) {
        for (const unsigned char c : bytes) value_ = (value_ ^ c) * kPrime;
        return *this;
    }
    constexpr std::uint64_t value() const { return value_; }

private:
    static constexpr std::uint64_t kPrime = 1099511628211ULL;
    std::uint64_t value_ = 1469598103934665603ULL;
};

// A quick 64-bit hash of bytes read eight at a time, the same in every
// process on one machine: for names looked up often and for long texts,
// where StableHash's byte-at-a-time step costs too much. `seed` chains one
// text's hash into the next one's.
inline std::uint64_t word_hash(std::string_view bytes, std::uint64_t seed = 0xcbf29ce484222325u) {
    std::uint64_t h = seed ^ bytes.size();
    auto mix = [&h](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    };
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) mix(bytes.data() + i);
    if (i < bytes.size() && bytes.size() >= 8) {
        mix(bytes.data() + bytes.size() - 8);  // the last eight, some of them mixed already
    } else {
        for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3u;
    }
    return h ^ (h >> 32);
}

// Whitespace in the wide sense: tab, LF, VT, FF, CR, space and the Unicode
// categories Zs, Zl and Zp.
bool is_unicode_space(char32_t cp);
// Removes leading and trailing whitespace in the wide sense above.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// ASCII-only trimming of " \t\n\v\f\r".
std::string_view trim_ascii(std::string_view s);

std::vector<std::string_view> split(std::string_view s, char sep);
std::vector<std::string_view> split_lines(std::string_view s);  // on \n, \r\n or \r
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_icase(std::string_view s, std::string_view prefix);

// Escapes &, <, >, " (and ' when `quote_single`) for HTML.
std::string html_escape(std::string_view s, bool quote_single = false);

// Parses a whole string as a decimal integer; false on anything else.
bool parse_int(std::string_view s, long long& out);

}  // namespace Util
