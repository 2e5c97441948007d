#pragma once
// URI references: scheme detection, resolution of a relative reference
// against a base URI (the generic syntax of RFC 3986, no normalisation
// beyond the removal of dot segments), percent-encoding and -decoding.
#include <array>
#include <string>
#include <string_view>

namespace Util {

// True when `s` starts with a scheme: a letter, then letters, digits, "+",
// "-" or ".", then ":".
bool has_uri_scheme(std::string_view s);
// The length of that scheme (without its ":"); 0 where `s` starts with none.
std::size_t uri_scheme_length(std::string_view s);

// `reference` resolved against `base`. A reference with a scheme comes back
// with its dot segments removed; anything is accepted (no failure).
std::string resolve_uri_reference(std::string_view base, std::string_view reference);

// The value of a hexadecimal digit (either case); -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct PercentDecoding {
    // "+" stands for a space, as in form fields
    // (application/x-www-form-urlencoded) and query strings.
    bool plus_as_space = false;
};

// `text` with each "%XX" (two hexadecimal digits) replaced by the byte it
// names, which may be any byte, NUL included: callers that make a path of
// it check. A "%" without two hexadecimal digits after it stays as written.
std::string percent_decode(std::string_view text, PercentDecoding how = {});

// The bytes percent_encode leaves as they stand: ASCII letters and digits
// always, and the punctuation each caller names (a path keeps "/", an
// address in a document keeps its delimiters).
class PercentKeep {
public:
    constexpr explicit PercentKeep(std::string_view punctuation) : keep_{} {
        for (int c = 0; c < 256; ++c) keep_[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (char c : punctuation) keep_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(unsigned char c) const { return keep_[c]; }

private:
    std::array<bool, 256> keep_;
};

struct PercentEncoding {
    // A "%XX" already in the text (two hexadecimal digits) is copied as it
    // stands rather than its "%" encoded again: it keeps its meaning, so
    // "%2F" does not become a path separator nor "%23" a fragment mark.
    bool keep_escapes = false;
};

// `text` appended to `out` with every byte that `keep` does not keep as
// "%XX" (upper-case hexadecimal).
void append_percent_encoded(std::string& out, std::string_view text, const PercentKeep& keep,
                            PercentEncoding how = {});
std::string percent_encode(std::string_view text, const PercentKeep& keep, PercentEncoding how = {});

}  // namespace Util
