#pragma once
// Text that may carry terminal escape sequences (SGR styles, OSC 8 links).
//
// Table cells are laid out by what a terminal shows: escape sequences take no
// room and every other character takes its display width (wide characters
// two cells). When a styled text is cut into lines, every line is closed
// (its open styles and link ended after its last visible character) and the
// next line reopens them before its first one, so a styled word split over
// lines keeps its style on every piece and no style leaks into padding or
// borders. Private-use characters are ordinary characters here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.hpp"

namespace Quadra::Styled {

// Byte length of the escape sequence that starts at `pos` (s[pos] is ESC):
// a CSI sequence (ESC "[" parameters, intermediates, final byte), an OSC
// sequence (ESC "]" ... ended by BEL or ESC "\"), or a two-byte escape. A
// lone ESC that starts none of these counts as a sequence of one byte.
std::size_t escape_length(std::string_view s, std::size_t pos);

bool has_escape(std::string_view s);
// Only printable ASCII (0x20 to 0x7E): valid UTF-8, one line, no escape
// sequence, no white space but " ", one display cell per byte. Most table
// cells are such text, and every measure of it is its length.
inline bool printable_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}
// Display cells: escape sequences count 0, everything else by
// Util::Utf8::char_width.
std::size_t width(std::string_view s, Util::Utf8::CellCounter cells = {});
// Cells of a line of a table cell as the table's line counts them: drawn
// after the one-cell padding or border before it, so an emoji selector at
// its start widens that character by one cell. A cell is measured so, or
// its row's border would move.
std::size_t cell_line_width(std::string_view s);
// The counter as it stands at the start of a cell's line.
Util::Utf8::CellCounter cell_line_counter();
// The text without its escape sequences.
std::string strip_escapes(std::string_view s);
// `s` written `n` times (nothing for n <= 0): fills and padding.
std::string repeat(std::string_view s, std::int64_t n);
// Appends `s` n times to `out` (nothing for n <= 0).
void append_repeat_text(std::string& out, std::string_view s, std::int64_t n);
inline void append_repeat(std::string& out, std::string_view s, std::int64_t n) {
    // Padding is mostly one space written once (a cell's side): no call.
    if (n == 1 && s.size() == 1)
        out.push_back(s[0]);
    else if (n > 0)
        append_repeat_text(out, s, n);
}
// Removes spaces (U+0020 only) at both visible ends; escape sequences stay.
std::string trim_spaces(std::string_view s);
// Whether every character of `s` but its escape sequences is white space
// (ASCII or Unicode; true for none): what Util::strip leaves empty of the
// text without its escapes, told without making that text. For valid UTF-8.
bool visible_blank(std::string_view s);

// The state a run of SGR and OSC 8 sequences leaves behind, relative to the
// terminal's default state.
class StyleState {
public:
    // Feeds one escape sequence; sequences other than SGR and OSC 8 are
    // ignored.
    void feed(std::string_view sequence);
    // Feeds every escape sequence of a text.
    void feed_all(std::string_view text);
    bool plain() const;
    // Sequences that establish the state from the default one (empty when
    // plain), and sequences that return to the default state.
    std::string open() const;
    std::string close() const;

private:
    std::string fg_, bg_, underline_colour_;
    unsigned flags_ = 0;
    std::string link_;
};

// Rewrites consecutive pieces of one styled text so that each is
// self-contained: escape sequences before a piece's first visible character
// and after its last one are folded into the state, the piece opens the
// state in force at its first visible character and closes what is still
// open after its last one. Pieces without visible characters become empty.
// `state` carries over from one call to the next.
std::string balance(std::string_view piece, StyleState& state);
// trim_spaces(balance(piece, state)), and its cell_line_width(): a styled line of a
// cell as it is aligned, made in two passes over the piece instead of one
// for every step.
std::string balance_trimmed(std::string_view piece, StyleState& state, std::size_t& width);

// One grapheme cluster: byte range and display width. The width is the
// cluster's as it is drawn opening a cell's line (see cell_line_width): a
// selector at its start widens the padding before it. No other place on a
// line draws a cluster wider, so lines cut by these widths fit, and the
// widest of them is what a column needs.
struct Cluster {
    std::size_t begin, end;
    std::size_t width;
};
// The extended grapheme clusters of a text without escape sequences.
std::vector<Cluster> clusters(std::string_view plain);
// The width of the widest of them (0 for the empty text).
std::size_t widest_cluster(std::string_view plain);

// A styled text cut for width w by grapheme clusters (`Rune`) or at word
// boundaries (`Word`): the raw pieces, in order, escape sequences kept in the
// piece of the character they precede (sequences at the very end go with
// the last piece). Their concatenation is the input.
std::vector<std::string> wrap_runes(std::string_view text, std::size_t w);
std::vector<std::string> wrap_words(std::string_view text, std::size_t w);
// The positions inside a text without escape sequences where wrap_words may
// cut it (after a space or a dash, before a word character), in order.
std::vector<std::size_t> word_bounds(std::string_view plain);

}  // namespace Quadra::Styled
