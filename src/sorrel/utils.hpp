#pragma once
// Text helpers of the parser: character references, backslash escapes,
// link labels and destinations, the raw-HTML tag filter and timing lines.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Sorrel::Utils {

// ASCII punctuation: the characters a backslash can escape.
constexpr bool is_ascii_punct(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Characters a destination keeps without percent-encoding, besides ASCII
// letters, digits and "-._~".
inline constexpr std::string_view URI_SAFE_CHARACTERS = "&+,()'#*!$/:;?@=";

// The tags that the tag filter neutralises.
inline constexpr std::array<std::string_view, 9> TAGFILTER_TAGS = {
    "title", "textarea", "style", "xmp", "iframe", "noembed", "noframes", "script", "plaintext"};

// The text one reference stands for, given its body (between "&" and ";").
std::string decode_entity(std::string_view body);
// Every character reference in `s` decoded.
std::string decode_entities(std::string_view s);
// References decoded, then backslash escapes of ASCII punctuation removed.
std::string unescape(std::string_view s);

// The key under which a label (brackets included) is kept.
std::string normalize_reference_label(std::string_view label);
// Where a label (brackets included) is all ASCII, what of it its key is
// made from: inside the brackets, without the white space at its ends
// (letters are then folded to lower case); null where it is not ASCII.
std::optional<std::string_view> ascii_label_core(std::string_view label);
// A destination in its normal form: characters that may not stand in a URI
// are percent-encoded (upper-case hex); existing %XX escapes are kept.
std::string normalize_uri(std::string_view uri);
// A link destination as written (without angle brackets) as the link keeps
// it: references and backslash escapes undone, then in its normal form.
std::string normalize_destination(std::string_view raw);
// Whether normalize_destination leaves `raw` as it stands (nearly every
// destination): then it can be kept without making it anew.
bool destination_is_normal(std::string_view raw);

// Raw HTML with the "<" of a few dangerous tags turned into "&lt;".
std::string tag_filter(std::string_view html);

// "label: 1.5ms" (shortest round-trip decimal, always with a fraction).
std::string timing_message(std::string_view label, double milliseconds);
// Writes the timing message as a line of standard output, through the C
// library's stream, the one the rendered text goes through too: the C++
// standard streams are never set up in the command-line programs, since
// their start-up alone touches a dozen fresh pages.
void print_timing(std::string_view label, double milliseconds);

}  // namespace Sorrel::Utils
