#include "tavrin/term_renderer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "hyphen/soft_wrap.hpp"
#include "lorimel/formatter.hpp"
#include "tavrin/capabilities.hpp"
#include "tavrin/highlight.hpp"
#include "tavrin/image_viewer.hpp"
#include "tavrin/process.hpp"
#include "quadra/table.hpp"
#include "util/byte_scan.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

#include "tavrin/term_shared.hpp"

namespace Sorrel {

using namespace term_detail;

namespace {

}  // namespace

namespace term_detail {

// Cells of one code point: the soft hyphen none (it is shown only where a
// word breaks, as "-"); combining marks and format characters none; East
// Asian wide and fullwidth characters and emoji drawn as pictures two;
// everything else one. The tables are those of the Unicode data the build
// reads (Util::Utf8::char_width); the checks before them are the bulk of
// text, answered without a search.
int code_point_width(char32_t cp) {
    if (cp < 0x300) return cp == 0xAD ? 0 : 1;
    if (cp <= 0x36F) return 0;
    // Greek and Cyrillic letters; dashes, quotation marks, bullets and
    // ellipses; box drawing and blocks (borders, bars).
    if (cp < 0x483 || (cp >= 0x2010 && cp <= 0x2029) || (cp >= 0x2500 && cp < 0x25FD)) return 1;
    // CJK ideographs, kana and Hangul syllables.
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA) ||
        (cp >= 0xAC00 && cp <= 0xD7A3))
        return 2;
    return Util::Utf8::char_width(cp);
}

}  // namespace term_detail

namespace {

// Cells of a character of the CJK symbols and punctuation, the kana
// (U+3000 to U+30FF) or the halfwidth and fullwidth forms (U+FF00 to
// U+FFFF) that stands for itself: its own width, neither white space, a
// mark nor a pictograph, so that it adds its width whatever comes before
// it. 0 for the others. East Asian text is full of them (、。「」ー，：).
int cjk_form_width(char32_t cp) {
    static const auto table = [] {
        std::array<std::uint8_t, 512> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            const char32_t c = static_cast<char32_t>((k < 256 ? 0x3000 : 0xFF00) + (k & 0xFF));
            const int w = code_point_width(c);
            if (w > 0 && !Util::Utf8::is_pictographic(c) && !Util::is_unicode_space(c)) t[k] = static_cast<std::uint8_t>(w);
        }
        return t;
    }();
    return table[((cp >> 8) == 0xFF ? 256 : 0) + (cp & 0xFF)];
}

// The end of the run of ASCII letters (no white space, escape or control
// character, nor any byte of a multi-byte character) that starts at `i`.
std::size_t letter_run_end(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
    const __m128i above_space = _mm_set1_epi8(0x21);
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed: bytes from 0x80 up compare below the space too.
        if (const int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, above_space)))
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < s.size() && static_cast<signed char>(s[i]) > 0x20) ++i;
    return i;
}

// Display cells of text fed piece by piece, counted as visible_width counts
// them over the pieces joined (an escape sequence never spans two pieces).
class WidthCounter {
public:
    // Counts `s`; stops early once more than `stop_above` cells are counted.
    void feed(std::string_view s, std::int32_t stop_above = std::numeric_limits<std::int32_t>::max());
    std::int32_t cells() const { return cells_; }

private:
    std::int32_t cells_ = 0;
    Util::Utf8::CellCounter counter_;
};

// Where a word too wide for `room` cells is cut at a soft hyphen: the head,
// word[0, head_end) without its soft hyphens, takes as many pieces between
// soft hyphens as stay narrower than the room (one cell is kept for the
// hyphen), at least one, and never the last; the rest is word[rest_begin,
// end). Only the pieces taken and the one after them are measured, so a
// long word is cut line by line in time linear in its length.
struct SoftCut {
    std::size_t head_end;
    std::size_t rest_begin;
};
std::optional<SoftCut> soft_hyphen_cut(std::string_view word, std::size_t room) {
    static constexpr std::string_view shy = "\xC2\xAD";
    if (room <= 1) return std::nullopt;
    WidthCounter head;
    std::optional<SoftCut> cut;
    for (std::size_t from = 0, at = word.find(shy); at != std::string_view::npos; at = word.find(shy, from)) {
        WidthCounter candidate = head;
        candidate.feed(word.substr(from, at - from));
        if (static_cast<std::size_t>(candidate.cells()) >= room) break;
        head = candidate;
        from = at + shy.size();
        cut = SoftCut{at, from};
    }
    return cut;
}

// Characters East Asian typesetting never puts at the start of a line:
// closing brackets and quotes, commas, full stops and other closing
// punctuation (fullwidth and ASCII), the iteration and prolonged sound
// marks and the small kana. A reader takes a line opening with "。" or "ュ"
// for a misprint.
bool keeps_off_line_start(char32_t cp) {
    if (cp < 0x80) return cp == ')' || cp == ']' || cp == '}' || cp == ',' || cp == '.' || cp == ':' || cp == ';' ||
                          cp == '!' || cp == '?' || cp == '%';
    switch (cp) {
        case 0x2019: case 0x201D: case 0x2026: case 0x2025: case 0x3001: case 0x3002: case 0x3005: case 0x3009:
        case 0x300B: case 0x300D: case 0x300F: case 0x3011: case 0x3015: case 0x3017: case 0x3019: case 0x301B:
        case 0x301E: case 0x301F: case 0x303B: case 0x309B: case 0x309C: case 0x309D: case 0x309E: case 0x30A0:
        case 0x30FB: case 0x30FC: case 0x30FD: case 0x30FE: case 0xFF01: case 0xFF09: case 0xFF0C: case 0xFF0E:
        case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0xFF3D: case 0xFF5D: case 0xFF60: case 0xFF61: case 0xFF63:
        case 0xFF64: case 0xFF65: case 0xFF70:
            return true;
        default:
            break;
    }
    // Small kana: ぁぃぅぇぉっゃゅょゎゕゖ and their katakana forms, ヵヶ and
    // the small katakana of Ainu (U+31F0 to U+31FF).
    switch (cp) {
        case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063: case 0x3083: case 0x3085:
        case 0x3087: case 0x308E: case 0x3095: case 0x3096: case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7:
        case 0x30A9: case 0x30C3: case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5: case 0x30F6:
            return true;
        default:
            return cp >= 0x31F0 && cp <= 0x31FF;
    }
}

// Characters never left at the end of a line: opening brackets and quotes.
bool keeps_off_line_end(char32_t cp) {
    if (cp < 0x80) return cp == '(' || cp == '[' || cp == '{';
    switch (cp) {
        case 0x2018: case 0x201C: case 0x3008: case 0x300A: case 0x300C: case 0x300E: case 0x3010: case 0x3014:
        case 0x3016: case 0x3018: case 0x301A: case 0x301D: case 0xFF08: case 0xFF3B: case 0xFF5B: case 0xFF5F:
        case 0xFF62:
            return true;
        default:
            return false;
    }
}

// Pieces of at most `limit` cells of a word too wide for a line, cut only
// next to wide characters (where East Asian text may break without a
// space) and between flags, never inside one character as drawn: not
// before a mark, a selector or a skin tone, nor either side of a zero-width
// joiner, nor inside a flag; nor before closing punctuation or a small
// kana, nor after an opening bracket (the piece then ends a character
// sooner, unless no such place is left in it: a line as wide as the room
// is better than one past it; `strict`: even then). One piece when there
// is no place at all; with `head_only`, at most the first piece and the
// rest of the word.
std::vector<std::string_view> break_at_wide_characters(std::string_view word, std::size_t limit,
                                                       bool strict = false, bool head_only = false) {
    std::vector<std::string_view> pieces;
    // The last places to break in the piece begun, with the cells before
    // them: one that keeps the punctuation rules, and any.
    struct Place {
        std::size_t at = std::string_view::npos, width = 0;
        bool found() const { return at != std::string_view::npos; }
    } good, any;
    std::size_t start = 0, width = 0;
    int previous = 0;
    char32_t previous_cp = 0;
    bool in_flag = false;  // after the first indicator of a pair
    Util::Utf8::CellCounter cells;
    for (std::size_t i = 0; i < word.size();) {
        if (std::size_t n = own_escape_length(word, i)) {
            i += n;
            continue;
        }
        const auto d = Util::Utf8::decode(word, i);
        const int base = code_point_width(d.cp);
        // An emoji selector widens the character before it, which then
        // counts as wide; an emoji joined to the one before takes no cells.
        const int extra = Util::Utf8::selector_extra_width(d.cp, previous);
        const int w = cells.next(d.cp, base);
        // Two regional indicators draw one flag, two cells wide.
        const bool indicator = d.cp >= 0x1F1E6 && d.cp <= 0x1F1FF;
        const bool flag_end = indicator && in_flag;
        in_flag = indicator && !in_flag;
        // A soft hyphen is a place to break, not part of a character.
        const bool joins = (base == 0 && d.cp != 0xAD) || (d.cp >= 0x1F3FB && d.cp <= 0x1F3FF) ||
                           previous_cp == 0x200D || flag_end;
        const bool may_break = (base == 2 || previous == 2 || in_flag) && !joins;
        const bool well_placed = may_break && !keeps_off_line_start(d.cp) && !keeps_off_line_end(previous_cp);
        // ASCII closing punctuation after a wide character closes what
        // Latin text opened before ("[名前](url", "(日本)"): a line it opened
        // would leave the wide character alone for a line no narrower.
        const bool ascii_closing = d.cp < 0x80 && keeps_off_line_start(d.cp);
        auto note_place = [&] {
            if (i <= start) return;
            if (may_break && !strict && !ascii_closing) any = {i, width};
            if (well_placed) good = {i, width};
        };
        note_place();
        if (width + static_cast<std::size_t>(w) > limit && (good.found() || any.found())) {
            const Place cut = good.found() ? good : any;
            pieces.push_back(word.substr(start, cut.at - start));
            start = cut.at;
            if (head_only) break;
            width -= cut.width;
            // A place past the cut stays one in the next piece.
            any = any.found() && any.at > cut.at ? Place{any.at, any.width - cut.width} : Place{};
            good = {};
            note_place();
        }
        width += static_cast<std::size_t>(w);
        previous = extra || flag_end ? 2 : base;
        previous_cp = d.cp;
        i += d.length;
    }
    pieces.push_back(word.substr(start));
    return pieces;
}

// Whether break_at_wide_characters may find a place to cut `word`: it cuts
// only beside a wide character, after an emoji selector or at a flag's
// regional indicators, all of them U+1100 or above (lead bytes from E1 up).
// Most words that reach it (a word with a curly apostrophe, a styled word
// at a line's end) have none and are not looked through character by
// character.
bool has_wide_break_character(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (static_cast<unsigned char>(word[i]) < 0xE1) continue;
        const auto d = Util::Utf8::decode(word, i);
        if (code_point_width(d.cp) == 2 || d.cp == 0xFE0F || (d.cp >= 0x1F1E6 && d.cp <= 0x1F1FF)) return true;
        i += d.length - 1;
    }
    return false;
}

// Whether an SGR sequence (ESC "[" ... "m") ends a style: the closing
// sequences this renderer writes begin with a reset code, the opening ones
// never do.
bool closes_style(std::string_view seq) {
    std::string_view params = seq.substr(2, seq.size() - 3);
    const std::string_view first = params.substr(0, params.find(';'));
    switch (first.size()) {
        case 0:
            return true;
        case 1:
            return first[0] == '0';
        case 2:
            switch (first[0]) {
                case '2':
                    return first[1] >= '2' && first[1] <= '9' && first[1] != '6';
                case '3':
                case '4':
                    return first[1] == '9';
                case '5':
                    return first[1] == '5';
                default:
                    return false;
            }
        default:
            return false;
    }
}

// The style and the hyperlink open at a point of styled text, as the
// sequences before it left them: what a line feed there must close before it
// and open again after it.
struct OpenSequences {
    std::string_view style, link;

    void feed(std::string_view seq) {
        if (seq[1] == ']')
            link = seq.size() > 7 ? seq : std::string_view();  // ESC ]8;; ESC \ closes
        else if (seq.back() == 'm')
            style = closes_style(seq) ? std::string_view() : seq;
    }
    // Every sequence of `text` in turn (escape characters that begin none
    // are passed over).
    void feed_all(std::string_view text) {
        for (std::size_t i = text.find('\x1b'); i != std::string_view::npos;) {
            const std::size_t n = own_escape_length(text, i);
            if (n == 0) {
                i = text.find('\x1b', i + 1);
                continue;
            }
            feed(text.substr(i, n));
            i = text.find('\x1b', i + n);
        }
    }
    // What ends a line before its line feed, and what begins the next one
    // after the prefixes.
    void close(std::string& out) const {
        if (!style.empty()) out += "\x1b[0m";
        if (!link.empty()) out += "\x1b]8;;\x1b\\";
    }
    void reopen(std::string& out) const {
        // Most breaks have nothing open: no appends of empty views.
        if (!link.empty()) out += link;
        if (!style.empty()) out += style;
    }
};

}  // namespace

namespace term_detail {

// Every line of styled text made to stand on its own: a style or hyperlink
// still open at a line's end is closed there and opened again at the start
// of the next line, so the prefixes written after the line feed (margins,
// bars) never take on the text's underline or link.
std::string close_styles_at_line_ends(std::string styled) {
    // Text without escapes or without line feeds is handed back untouched.
    if (styled.find('\x1b') == std::string::npos || styled.find('\n') == std::string::npos) return styled;
    const std::string_view text = styled;
    std::string out;
    out.reserve(text.size() + 64);
    OpenSequences open;
    std::size_t line_start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', line_start);
        const std::string_view line =
            text.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
        open.reopen(out);
        open.feed_all(line);
        out += line;
        if (nl == std::string_view::npos) break;
        open.close(out);
        out += '\n';
        line_start = nl + 1;
    }
    return out;
}

}  // namespace term_detail

namespace {

// What a wrapped paragraph needs to know of its escape sequences: whether it
// has any, whether it has hyperlink brackets, and whether each of those is
// made of printable ASCII alone. Such a
// bracket, like every SGR sequence, holds no place where words are split, so
// each stays whole inside one word. (An escape character that begins no
// sequence is one cell of text wherever it stands.)
struct LinkBrackets {
    bool escapes = false;
    bool any = false;
    bool stand_alone = true;
};
LinkBrackets link_brackets(std::string_view text) {
    LinkBrackets found;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (!std::memchr(begin, '\x1b', text.size())) return found;
    found.escapes = true;
    // Brackets open with ESC "]": found by their "]", which text seldom
    // holds, rather than by stopping at every escape of the styled spans.
    for (const char* p = begin + 1; p < end && (p = static_cast<const char*>(std::memchr(p, ']', end - p))); ++p) {
        if (p[-1] != '\x1b') continue;
        found.any = true;
        const std::size_t at = static_cast<std::size_t>(p - 1 - begin);
        const std::size_t n = own_escape_length(text, at);
        for (std::size_t k = at + 1; k < at + n; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            if ((c <= 0x20 && c != 0x1b) || c >= 0x7F) {
                found.stand_alone = false;
                return found;
            }
        }
    }
    return found;
}

// The alert kinds that have a colour of their own.
std::optional<Terminal::NamedColor> alert_color(std::string_view kind) {
    using C = Terminal::NamedColor;
    if (kind == "note") return C::blue;
    if (kind == "tip") return C::green;
    if (kind == "important") return C::magenta;
    if (kind == "warning") return C::yellow;
    if (kind == "caution") return C::red;
    return std::nullopt;
}

std::string lower(std::string_view s) { return Util::to_lower_ascii(s); }

}  // namespace

TermRenderer::TermRenderer(Options opts, StyleMap styles_, std::optional<std::string> code_theme_,
                           std::optional<std::int32_t> width_, std::optional<bool> images_, bool links_, bool no_links_)
    : TextRenderer(std::move(opts)),
      styles(std::move(styles_)),
      code_theme(std::move(code_theme_)),
      width(width_),
      images(images_),
      links(links_),
      no_links(no_links_) {
    output_io.reserve(64);
    prefixes.push_back("  ");
    prefix_widths.push_back(2);
    style_stack.push(style("default"));
    Terminal::Style dim;
    dim.set(Terminal::Style::dim);
    dim_.push(dim);
}

std::string TermRenderer::render_raw(Node& document, std::size_t size_hint) {
    // Styles and margins make the output about twice the source.
    output_io.reserve(size_hint * 5 / 2);
    auto walker = document.walker();
    while (auto event = walker.next()) render_event(walker, *event->node, event->entering);
    return std::move(output_io);
}

std::string TermRenderer::render_raw(Node& document, const LineSink& sink, std::size_t piece) {
    output_io.reserve(2 * piece);
    sink_ = &sink;
    piece_ = piece;
    constexpr std::size_t none = std::string::npos;
    // Line feeds already found, as offsets into output_io: output_io[0,
    // searched) is never searched again, so a line longer than a piece
    // costs no rescans.
    std::size_t first = none, last = none, searched = 0;
    std::size_t handed_seen = handed_;
    auto walker = document.walker();
    while (auto event = walker.next()) {
        render_event(walker, *event->node, event->entering);
        if (output_io.size() < piece) continue;
        if (output_io.size() < searched || handed_ != handed_seen) {
            // A paragraph took back what it had written, or handed lines on
            // itself: search again.
            first = last = none;
            searched = 0;
            handed_seen = handed_;
        }
        const std::string_view fresh = std::string_view(output_io).substr(searched);
        if (const std::size_t nl = fresh.rfind('\n'); nl != std::string_view::npos) {
            last = searched + nl;
            if (first == none) first = searched + fresh.find('\n');
        }
        searched = output_io.size();
        // The first line feed goes out with a later one, so that no piece
        // ends right before it. The line feed that ends the last whole line
        // stays behind: the next paragraph reads its line's start from it.
        if (last == none || last == 0 || (!first_line_feed_handed_ && first == last)) continue;
        hand_on(last);
        handed_seen = handed_;
        searched -= last;
        first = last = 0;
    }
    sink_ = nullptr;
    return std::move(output_io);
}

// Inlined into the walks: it runs for every event of the document.
__attribute__((always_inline)) inline void TermRenderer::render_event(Node::Walker& walker, Node& node,
                                                                      bool entering) {
    // (text_run's own first test, here too: text in table cells, the most
    // of it after paragraphs', goes straight to the dispatch.)
    if (entering && node.type == T::Text && !in_cell && buffering()) {
        if (Node* last = text_run(node)) {
            walker.skip_past(last);
            return;
        }
    }
    dispatch(node, entering);
}

void TermRenderer::hand_on(std::size_t upto) {
    (*sink_)(output_io.data(), upto);
    output_io.erase(0, upto);
    handed_ += upto;
    first_line_feed_handed_ = true;
}

void TermRenderer::push_style(StyleName name) {
    static constexpr std::array<std::string_view, kStyleNames> names = {
        "block_quote", "code", "emphasis", "heading", "link", "strong", "strikethrough"};
    const Terminal::Style*& found = named_styles_[static_cast<std::size_t>(name)];
    if (!found) found = &style(names[static_cast<std::size_t>(name)]);
    // The theme's styles stay where they are for the renderer's life.
    style_stack.push_fixed(*found);
}

const Terminal::Style& TermRenderer::style(std::string_view name) const {
    auto it = styles.find(name);
    if (it == styles.end()) throw std::out_of_range("Missing hash key: \"" + std::string(name) + "\"");
    return it->second;
}

void WidthCounter::feed(std::string_view s, std::int32_t stop_above) {
    for (std::size_t i = 0; i < s.size() && cells_ <= stop_above;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0x1b) {
            if (std::size_t n = own_escape_length(s, i)) {
                i += n;
                continue;
            }
        }
        if (c < 0x80) {
            ++cells_;
            ++i;
            counter_.plain(1);
            continue;
        }
        auto d = Util::Utf8::decode(s, i);
        // An emoji selector widens the character before it; an emoji joined
        // to the one before it takes no cells of its own.
        cells_ += counter_.next(d.cp, code_point_width(d.cp));
        i += d.length;
    }
}

std::int32_t TermRenderer::visible_width(std::string_view s) {
    WidthCounter counter;
    counter.feed(s);
    return counter.cells();
}

void TermRenderer::push_prefix(std::string prefix, std::optional<std::int32_t> cells) {
    // Nesting deeper than any real document indents no further: every line
    // feed writes all prefixes, so unbounded ones would let a small hostile
    // document grow the output without limit.
    std::int32_t w = cells ? *cells : visible_width(prefix);
    if (prefix_width + w > kMaxPrefixWidth) {
        prefix.clear();
        w = 0;
    }
    prefix_width += w;
    prefix_widths.push_back(w);
    prefixes.push_back(std::move(prefix));
}

bool TermRenderer::open_prefixed_block(std::string prefix) {
    const bool begun = newline_count >= 2;
    push_prefix(std::move(prefix));
    blank_line();
    return begun;
}

void TermRenderer::complete_begun_line() { output_io += prefixes.back(); }

void TermRenderer::pop_prefix() {
    if (prefixes.empty()) throw std::out_of_range("Index out of bounds");
    // A line begun inside the block (its content ended with a line feed)
    // that holds nothing but the prefixes belongs to what comes after the
    // block: its own prefix is taken off again, so no bar or indent of the
    // block stands alone on it or before the text written there next.
    const std::string& joined = prefixes.joined();
    const std::size_t own = prefixes.back().size();
    if (newline_count >= 1 && own > 0 && output_io.size() > joined.size() &&
        output_io[output_io.size() - joined.size() - 1] == '\n' && output_io.ends_with(joined))
        output_io.resize(output_io.size() - own);
    prefix_width -= prefix_widths.back();
    prefix_widths.pop_back();
    prefixes.pop_back();
}

void TermRenderer::inline_out(std::string_view piece) {
    if (capture(piece)) return;
    if (buffering())
        paragraph_buffer += piece;
    else
        output(piece);
}

void TermRenderer::inline_styled(std::string_view text) {
    const Terminal::SgrSequences& seq = style_stack.sequences();
    std::string* into = in_cell ? &cell_text : buffering() ? &paragraph_buffer : nullptr;
    if (!into) {
        output(style_stack.apply(text));
        return;
    }
    // Plain text (and every text with colour off) has no sequences.
    if (!seq.open.empty()) *into += seq.open;
    *into += text;
    if (!seq.close.empty()) *into += seq.close;
}

void TermRenderer::flush_paragraph() {
    if (!width || paragraph_buffer.empty()) {
        paragraph_buffer.clear();
        return;
    }
    const std::int32_t room = *width - prefix_width;
    if (*width <= 0 || room <= 0) {
        // Unwrapped, a soft hyphen never marks a break: left out here as
        // the wrapped lines leave it out, not shown by some terminals as a
        // hyphen in the middle of a word.
        if (paragraph_buffer.find("\xC2\xAD") != std::string::npos)
            paragraph_buffer = Hyphen::remove_soft_hyphens(paragraph_buffer);
        output(paragraph_buffer);
        paragraph_buffer.clear();
        return;
    }
    // Lines of at most `room` cells, words one space apart; a word wider
    // than a line is broken at its soft hyphens where it can be, else it
    // stands alone on a line of its own.
    const std::size_t limit = static_cast<std::size_t>(room);
    // The first line goes on after what its line already holds beyond the
    // prefixes: a list number or check box is wider than the indentation
    // of the item's later lines.
    std::size_t line_limit = limit;
    {
        const std::size_t look = std::min<std::size_t>(output_io.size(), 4096);
        const std::string_view tail(output_io.data() + output_io.size() - look, look);
        const std::size_t nl = tail.rfind('\n');
        // Most paragraphs start on a line holding the prefixes alone, whose
        // cells are prefix_width: nothing to measure.
        const std::string_view line =
            nl == std::string_view::npos ? std::string_view() : tail.substr(nl + 1);
        if (nl != std::string_view::npos && line != std::string_view(prefixes.joined())) {
            if (line != std::string_view(measured_line_)) {
                measured_line_.assign(line);
                measured_cells_ = visible_width(line);
            }
            const std::int32_t used = measured_cells_ - prefix_width;
            if (used > 0) line_limit = used < room ? limit - static_cast<std::size_t>(used) : 1;
        }
    }
    const std::string_view buf = paragraph_buffer;
    // The lines go straight into the output, each line feed followed by the
    // prefixes as output() would write them, soft hyphens left out as the
    // words are written, and a style or link open at a line break closed
    // before it and opened again after the prefixes. Only text with escape
    // characters of other shapes (a link whose address holds white space)
    // is wrapped apart first and then handed to the general clean-up.
    const LinkBrackets brackets = link_brackets(buf);
    const bool direct = brackets.stand_alone;
    std::string scratch;
    std::string& out = direct ? output_io : scratch;
    // Lines add a line feed and the margins to about every line's worth of
    // text (a sixteenth covers lines of 40 cells with four cells of margin).
    const std::size_t room_needed = buf.size() + buf.size() / 16 + 8;
    // Handed on a piece at a time, a long paragraph's lines never stand
    // whole in the output beside the paragraph's own text.
    const bool hand_lines_on = direct && sink_;
    if (!hand_lines_on) out.reserve(out.size() + room_needed);
    std::size_t base = out.size();
    const std::string& prefix = prefixes.joined();
    // Where the last line break begins (its closing sequences, if any) and
    // where its line feed is.
    std::size_t last_break = std::string::npos, last_feed = std::string::npos;
    bool ends_with_break = false;
    OpenSequences open;
    // The style and link open at a line break are those the sequences of
    // the text written before it leave open: found by looking back from
    // the break to the previous one for the last SGR sequence and the last
    // hyperlink bracket, so that most sequences are never read again.
    const bool styled = direct && brackets.escapes;
    const bool has_links = brackets.any;
    std::size_t written_to = 0;  // the end of the text of buf written so far
    std::size_t known_to = 0;    // where `open` was last brought up to date
    auto bring_open_up_to = [&](std::size_t end) {
        bool style_found = false, link_found = !has_links;
        for (std::size_t i = end; i > known_to && !(style_found && link_found);) {
            const void* esc = memrchr(buf.data() + known_to, '\x1b', i - known_to);
            if (!esc) break;
            i = static_cast<std::size_t>(static_cast<const char*>(esc) - buf.data());
            const std::size_t n = own_escape_length(buf, i);
            if (n == 0) continue;  // the end of a hyperlink bracket, or no sequence
            const std::string_view seq = buf.substr(i, n);
            if (seq[1] == ']' ? !link_found : seq.back() == 'm' && !style_found) {
                (seq[1] == ']' ? link_found : style_found) = true;
                open.feed(seq);
            }
        }
        known_to = end;
    };
    // Words without soft hyphens that stand one space apart in the text,
    // as they go on one line, are written in one piece when anything else
    // is written: buf[from, to).
    struct {
        std::size_t from = 0, to = 0;
    } pending;
    auto flush_pending = [&] {
        if (pending.to > pending.from) {
            out.append(buf.data() + pending.from, pending.to - pending.from);
            if (styled) written_to = pending.to;
        }
        pending.from = pending.to = 0;
    };
    // Text of the words (views of buf), soft hyphens left out where the
    // word has any (`soft`).
    auto write = [&](std::string_view text, bool soft) __attribute__((always_inline)) {
        flush_pending();
        ends_with_break = false;
        if (styled) written_to = static_cast<std::size_t>(text.data() + text.size() - buf.data());
        if (!soft || !direct) {
            out += text;
            return;
        }
        std::size_t from = 0;
        for (std::size_t at; (at = text.find("\xC2\xAD", from)) != std::string_view::npos; from = at + 2)
            out.append(text.data() + from, at - from);
        out.append(text.data() + from, text.size() - from);
    };
    auto write_break = [&] {
        flush_pending();
        // The lines before the last break are done: handed on, the last
        // break stays (a word too wide may still take it back).
        if (hand_lines_on && out.size() >= piece_ && last_feed != std::string::npos && last_feed > 0 &&
            (first_line_feed_handed_ || out.find('\n') < last_feed)) {
            hand_on(last_feed);
            base = base > last_feed ? base - last_feed : 0;
        }
        last_break = out.size();
        if (styled) {
            bring_open_up_to(written_to);
            open.close(out);
        }
        last_feed = out.size();
        out += '\n';
        if (direct) out += prefix;
        if (styled) open.reopen(out);
        ends_with_break = true;
    };
    std::size_t line_width = 0;
    bool line_empty = true;
    auto new_line = [&] {
        flush_pending();
        if (out.size() > base || !line_empty) write_break();
        line_width = 0;
        line_empty = true;
        line_limit = limit;
    };
    // `ascii`: the word is printable ASCII alone, so it has no soft hyphen
    // or wide character to be broken at, nor any escape; `soft`: it has soft
    // hyphens.
    // A word that goes on the line begun, the case of most words: it joins
    // the pending run, or starts a new one. Inlined into the word loop; the
    // other cases are left to place_rest.
    auto place_on_line = [&](std::string_view word, std::size_t w) __attribute__((always_inline)) {
        // The word is a piece of `buf` here.
        const std::size_t at = static_cast<std::size_t>(word.data() - buf.data());
        if (pending.to == 0 || at != pending.to + 1 || buf[pending.to] != ' ') {
            flush_pending();
            if (at > 0 && buf[at - 1] == ' ') {
                pending.from = at - 1;
            } else {
                out += ' ';
                pending.from = at;
            }
        }
        pending.to = at + word.size();
        ends_with_break = false;
        line_width += 1 + w;
    };
    auto place_rest = [&](std::string_view word, std::size_t w, bool ascii, bool soft) __attribute__((noinline)) {
        if (!line_empty) {
            if (line_width + 1 + w <= line_limit) {
                flush_pending();
                out += ' ';
                write(word, soft);
                line_width += 1 + w;
                return;
            }
            // East Asian text has no spaces between its words: a run of it
            // fills the line begun up to a place where it may break, as
            // one long word of letters could not.
            if (!ascii && !soft && line_width + 1 < line_limit && has_wide_break_character(word)) {
                const std::size_t left = line_limit - line_width - 1;
                const auto pieces = break_at_wide_characters(word, left, true, true);
                const std::size_t head = pieces.size() > 1 ? static_cast<std::size_t>(visible_width(pieces[0])) : 0;
                if (head > 0 && head <= left) {
                    flush_pending();
                    out += ' ';
                    write(pieces[0], false);
                    word.remove_prefix(pieces[0].size());
                    // No character drawn as one is ever cut apart: the
                    // cells of the rest are what the head leaves.
                    w -= head;
                }
            }
            // A word marked for hyphenation fills the line begun up to a
            // soft hyphen, as the option promises, instead of only a word
            // too long for any line being broken.
            if (soft && line_width + 2 < line_limit) {
                if (const auto cut = soft_hyphen_cut(word, line_limit - line_width - 1)) {
                    flush_pending();
                    out += ' ';
                    const std::string_view head = word.substr(0, cut->head_end);
                    write(head, true);
                    out += '-';
                    word.remove_prefix(cut->rest_begin);
                    WidthCounter rest_width;
                    rest_width.feed(word, static_cast<std::int32_t>(std::min<std::size_t>(limit, INT32_MAX - 1)));
                    w = static_cast<std::size_t>(rest_width.cells());
                }
            }
            new_line();
        }
        if (w > line_limit && w <= limit) {
            // Too wide for what the first line has left, not for a line.
            write_break();
            line_limit = limit;
        }
        // A line at a time, the rest a view of the word. Its width is only
        // compared with the line, so it is counted no further than that.
        while (w > line_limit && !ascii) {
            const auto cut = soft_hyphen_cut(word, line_limit);
            if (!cut) break;
            const std::string_view head = word.substr(0, cut->head_end);
            for (std::size_t from = 0; from < head.size();) {
                const std::size_t at = std::min(head.find("\xC2\xAD", from), head.size());
                write(head.substr(from, at - from), false);
                from = at + 2;
            }
            out += '-';
            new_line();
            word.remove_prefix(cut->rest_begin);
            WidthCounter rest_width;
            rest_width.feed(word, static_cast<std::int32_t>(std::min<std::size_t>(line_limit, INT32_MAX - 1)));
            w = static_cast<std::size_t>(rest_width.cells());
        }
        if (w > line_limit && !ascii && has_wide_break_character(word)) {
            auto pieces = break_at_wide_characters(word, line_limit);
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
                write(pieces[i], soft);
                new_line();
            }
            if (pieces.size() > 1) {
                word = pieces.back();
                w = static_cast<std::size_t>(visible_width(word));
            }
        }
        if (soft) {
            write(word, soft);
        } else {
            // The run of words the line holds starts with this one (a piece
            // of `buf` here): written with them, in one piece.
            flush_pending();
            pending.from = static_cast<std::size_t>(word.data() - buf.data());
            pending.to = pending.from + word.size();
            ends_with_break = false;
        }
        line_width = w;
        line_empty = false;
        if (w > line_limit) new_line();  // too wide: alone on its line
    };
    auto place = [&](std::string_view word, std::size_t w, bool ascii, bool soft) __attribute__((always_inline)) {
        if (!line_empty && !soft && line_width + 1 + w <= line_limit)
            place_on_line(word, w);
        else
            place_rest(word, w, ascii, soft);
    };
    // Words are measured while they are found, as visible_width counts
    // them: ASCII one cell a byte, other characters their own width, our
    // own sequences none. (A word with escape characters of other shapes is
    // measured again whole.) Only four lead bytes can begin a white space
    // character beyond ASCII; other characters are never decoded twice.
    enum : unsigned char { kLetter, kSpace, kEscape, kMaySpace, kOther };
    static constexpr auto kind = [] {
        std::array<unsigned char, 256> t{};
        for (int c = '\t'; c <= '\r'; ++c) t[static_cast<std::size_t>(c)] = kSpace;
        t[' '] = kSpace;
        t[0x1b] = kEscape;
        for (std::size_t c = 0x80; c < t.size(); ++c) t[c] = kOther;
        // U+00A0; U+1680; U+2000..U+200A, U+2028, U+2029, U+202F, U+205F; U+3000.
        t[0xC2] = t[0xE1] = t[0xE2] = t[0xE3] = kMaySpace;
        return t;
    }();
    std::size_t start = 0;
    std::size_t word_width = 0;
    Util::Utf8::CellCounter cells;  // the word's characters so far
    bool escape = false;
    bool soft_hyphen = false;
    bool ascii = true;
    auto width_of = [&](std::string_view word) {
        return escape && !direct ? static_cast<std::size_t>(visible_width(word)) : word_width;
    };
    // White space of `length` bytes at `i`: the word before it, if any, is
    // placed, and the next one starts after it.
    auto end_word = [&](std::size_t i, std::size_t length) __attribute__((always_inline)) {
        if (i > start) {
            const std::string_view word(buf.data() + start, i - start);
            place(word, width_of(word), ascii && !escape, soft_hyphen);
        }
        start = i + length;
        word_width = 0;
        cells = {};
        escape = false;
        soft_hyphen = false;
        ascii = true;
    };
    for (std::size_t i = 0; i < buf.size();) {
        // Runs of ASCII letters, the bulk of most text, in a tight loop.
        const std::size_t run = letter_run_end(buf, i);
        if (run > i) {
            word_width += run - i;
            cells.plain(1);
            i = run;
            if (i == buf.size()) break;
        }
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        // A space, after most runs of letters, ends a word.
        if (c == ' ') {
            // Most words join the run of words on the line begun, right
            // after its last one: place_on_line's case, taken here without
            // the tests for the others.
            if (i > start && start == pending.to + 1 && pending.to != 0 && buf[pending.to] == ' ' && !line_empty &&
                !soft_hyphen && (direct || !escape) && line_width + 1 + word_width <= line_limit) {
                pending.to = i;
                ends_with_break = false;
                line_width += 1 + word_width;
                start = i + 1;
                word_width = 0;
                cells = {};
                escape = false;
                ascii = true;
            } else {
                end_word(i, 1);
            }
            ++i;
            continue;
        }
        const unsigned char k = kind[c];
        if (k == kEscape && direct) {
            // A sequence of our own, whole inside the word: no cells.
            if (const std::size_t n = own_escape_length(buf, i)) {
                escape = true;
                i += n;
                continue;
            }
        }
        if (k == kLetter || k == kEscape) {
            escape = escape || k == kEscape;
            ++word_width;
            cells.plain(1);
            ++i;
            continue;
        }
        // What is left is white space or the lead byte of a character.
        // Letters of Latin, Greek and Cyrillic text (lead bytes C3 to CB:
        // U+00C0 to U+02FF; CE to D1: U+0380 to U+047F) are told by their
        // bytes: one cell each, neither white space, mark, soft hyphen nor
        // pictograph. So are the ideographs of Chinese and Japanese text
        // (lead bytes E4 to E9: U+4000 to U+9FFF), two cells each but for
        // the hexagram symbols, never white space, and no selector; dashes
        // and quotation marks (U+2010 to U+2027), one cell; and most of the
        // kana, CJK punctuation and fullwidth forms (cjk_form_width).
        if (c >= 0xC3) {
            if (((c <= 0xCB) || (c >= 0xCE && c <= 0xD1)) && i + 1 < buf.size() &&
                (static_cast<unsigned char>(buf[i + 1]) & 0xC0) == 0x80) {
                ascii = false;
                ++word_width;
                cells.plain(1);
                i += 2;
                continue;
            }
            if (c >= 0xE2 && c <= 0xEF && i + 2 < buf.size() &&
                (static_cast<unsigned char>(buf[i + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(buf[i + 2]) & 0xC0) == 0x80) {
                const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(buf[i + 1] & 0x3F) << 6) |
                                    char32_t(buf[i + 2] & 0x3F);
                int cw = 0;
                if (c >= 0xE4 && c <= 0xE9)
                    cw = cp >= 0x4DC0 && cp <= 0x4DFF ? 1 : 2;
                else if (cp >= 0x2010 && cp <= 0x2027)
                    cw = 1;
                else if ((cp >> 8) == 0x30 || (cp >> 8) == 0xFF)
                    cw = cjk_form_width(cp);
                if (cw != 0) {
                    ascii = false;
                    word_width += static_cast<std::size_t>(cw);
                    cells.plain(cw);
                    i += 3;
                    continue;
                }
            }
        }
        std::size_t length = 1;
        if (k != kSpace) {
            const auto d = Util::Utf8::decode(buf, i);
            length = d.length;
            if (k != kMaySpace || !d.valid || !Util::is_unicode_space(d.cp)) {
                ascii = false;
                soft_hyphen = soft_hyphen || d.cp == 0xAD;
                // An emoji selector widens the character before it; an emoji
                // joined to the one before takes no cells.
                word_width += static_cast<std::size_t>(cells.next(d.cp, code_point_width(d.cp)));
                i += length;
                continue;
            }
        }
        // White space: the word before it, if any, is placed.
        end_word(i, length);
        i += length;
    }
    if (start < buf.size()) {
        const std::string_view word(buf.data() + start, buf.size() - start);
        place(word, width_of(word), ascii && !escape, soft_hyphen);
    }
    flush_pending();
    // A word too wide for any line left a line break after it.
    if (line_empty && ends_with_break) out.resize(last_break);
    if (direct) {
        // As output() counts them: the text written ends in a word.
        if (out.size() > base) newline_count = 0;
    } else {
        if (out.find("\xC2\xAD") != std::string::npos) out = Hyphen::remove_soft_hyphens(out);
        output(close_styles_at_line_ends(std::move(out)));
    }
    paragraph_buffer.clear();
}

// --- paragraphs and inline styles ------------------------------------------

void TermRenderer::paragraph(Node& node, bool entering) {
    if (entering) {
        in_paragraph = true;
        paragraph_buffer.clear();
        const Node* parent = node.parent();
        const bool continues_marker = parent && (parent->type == T::Item || parent->type == T::FootnoteDefinition);
        // The first paragraph of an item or footnote stays on the marker's
        // line; later ones are set apart like any other paragraph.
        if (!continues_marker || node.prev()) blank_line();
        // A paragraph whose inline content was never parsed still shows
        // its text.
        if (!node.first_child() && !node.text.empty()) {
            std::string_view raw = node.text;
            while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
            inline_styled(raw);
        }
    } else {
        in_paragraph = false;
        flush_paragraph();
    }
}

void TermRenderer::soft_break(Node&, bool) {
    if (buffering()) flush_paragraph();
    if (capture(" ")) return;
    if (open_link_.empty()) {
        line_feed();
        return;
    }
    // The link ends with its line, so the margins and bars written after the
    // line feed are no part of it, and goes on after them.
    output("\x1b]8;;\x1b\\\n");
    inline_out("\x1b]8;;" + open_link_ + "\x1b\\");
}

void TermRenderer::line_break(Node& node, bool entering) { soft_break(node, entering); }

void TermRenderer::emphasis(Node&, bool entering) {
    if (entering)
        push_style(StyleName::Emphasis);
    else
        style_stack.pop();
}

void TermRenderer::strong(Node&, bool entering) {
    if (entering)
        push_style(StyleName::Strong);
    else
        style_stack.pop();
}

void TermRenderer::strikethrough(Node&, bool entering) {
    if (entering)
        push_style(StyleName::Strikethrough);
    else
        style_stack.pop();
}

// --- blocks ------------------------------------------------------------------

void TermRenderer::heading(Node& node, bool entering) {
    if (entering) {
        push_style(StyleName::Heading);
        const std::int32_t level = std::clamp(node.get_int("level").value_or(1), 1, 6);
        blank_line();
        // Shown in colour, or with its Markdown marker: never both.
        const bool styled = !style_stack.sequences().open.empty();
        const std::string marker = styled ? "" : std::string(static_cast<std::size_t>(level), '#') + " ";
        if (width) {
            in_paragraph = true;
            paragraph_buffer = marker.empty() ? "" : style_stack.apply(marker);
        } else if (!marker.empty()) {
            output_styled(style_stack.apply(marker));
        }
        if (!node.first_child() && !node.text.empty()) inline_styled(node.text);
    } else {
        in_paragraph = false;
        flush_paragraph();
        line_feed();
        style_stack.pop();
    }
}

std::size_t TermRenderer::rule_length() const {
    // Forty columns, or the room left by the prefixes when that is less (a
    // column at the least), so that a narrow terminal does not wrap it.
    if (!width || *width <= 0) return 40;
    return static_cast<std::size_t>(std::clamp(*width - prefix_width, 1, 40));
}

void TermRenderer::thematic_break(Node&, bool entering) {
    if (!entering) return;
    blank_line();
    output_styled(style_stack.apply(std::string(rule_length(), '-')));
    line_feed();
}

void TermRenderer::item(Node& node, bool entering) {
    if (!entering) {
        pop_prefix();
        return;
    }
    const auto type = node.get_string("type");
    std::string marker;
    if (type && *type == "bullet") {
        marker = "\u2022 ";
    } else if (type && *type == "checkbox") {
        marker = node.get_bool("checked").value_or(false) ? "[x] " : "[ ] ";
    } else {
        if (list_numbers.empty()) list_numbers.push_back(0);
        ++list_numbers.back();
        marker = std::to_string(list_numbers.back()) + ". ";
    }
    // The item starts a new line; where the output already ends in an
    // empty line (the first block of a quote or alert) that line holds it,
    // so the bar is not drawn alone twice.
    if (newline_count < 2) line_feed();
    // Without styles (and always with colour off) the marker is written
    // as it is, not through a styled copy.
    marker += ' ';
    const Terminal::SgrSequences& seq = style_stack.sequences();
    if (seq.open.empty() && seq.close.empty())
        output(marker);
    else
        output_styled(style_stack.apply(marker));
    // Later lines of the item start under its text: a number or a check
    // box is wider than a bullet, and three spaces would leave them a
    // column or two to the left of the first line's words. The marker's
    // characters are one cell each (the bullet three bytes).
    const std::size_t cells = marker.size() - (type && *type == "bullet" ? 2 : 0);
    push_prefix(std::string(cells, ' '), static_cast<std::int32_t>(cells));
}

void TermRenderer::block_quote(Node&, bool entering) {
    if (entering) {
        if (open_prefixed_block("\u2502 ")) complete_begun_line();
        push_style(StyleName::BlockQuote);
    } else {
        pop_prefix();
        style_stack.pop();
        line_feed();
    }
}

void TermRenderer::alert(Node& node, bool entering) {
    if (!entering) {
        pop_prefix();
        style_stack.pop();
        line_feed();
        return;
    }
    const std::string kind = lower(node.get_string("alert").value_or(""));
    std::string bar = "\u2502 ";
    if (auto color = alert_color(kind)) {
        Terminal::Style s;
        s.fg = *color;
        bar = Terminal::sgr_wrap("\u2502", s) + " ";
    }
    if (open_prefixed_block(std::move(bar))) complete_begun_line();
    push_style(StyleName::BlockQuote);
    const std::string title(node.get_string("title").value_or(""));
    // The style ends before the line feed: the bar written after it on the
    // next line is no part of the title.
    if (!title.empty()) {
        // A title wider than the room is wrapped like a paragraph; one that
        // fits keeps its spacing.
        if (width && visible_width(title) > *width - prefix_width) {
            paragraph_buffer = style_stack.apply(title);
            flush_paragraph();
        } else {
            output_styled(style_stack.apply(title));
        }
        line_feed();
    }
}

// --- inline elements ---------------------------------------------------------

void TermRenderer::text(Node& node, bool entering) {
    if (node.type != T::Text) {
        // The document and custom kinds: their own literal, if any, once.
        if (entering && !node.text.empty()) inline_styled(node.text);
        return;
    }
    const Node* parent = node.parent();
    if (parent && parent->type == T::Image) return;
    if (parent && parent->type == T::Link) {
        // The link is the innermost one open.
        const std::string_view dest = open_links_.empty() ? parent->get_string("destination").value_or("")
                                                           : open_links_.back().destination;
        if (node.text == dest) {
            inline_styled("<" + std::string(dest) + ">");
            return;
        }
    }
    std::string_view text = node.text;
    if (&node == trim_text_) {
        trim_text_ = nullptr;
        text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    }
    // A soft hyphen only marks where a wrapped line may break, and wrapped
    // lines leave it out. Text that is not wrapped here (no wrap width, a
    // table cell) leaves it out too: terminals differ on whether they show
    // it and on how many cells it takes.
    inline_unwrapped(text);
}

// Most of a paragraph's nodes are text side by side (a text of many
// delimiter runs is little else): written here without an event, a
// dispatch and the checks of text() apiece. In a paragraph being wrapped,
// outside links, images and table cells, with no text waiting to be
// trimmed, text() writes a node's text whole, soft hyphens and all, in the
// current style, which no text node changes.
Node* TermRenderer::text_run(Node& first) {
    if (in_cell || !buffering() || trim_text_) return nullptr;
    const Node* parent = first.parent();
    if (!parent || parent->type == T::Image || parent->type == T::Link) return nullptr;
    const Terminal::SgrSequences& seq = style_stack.sequences();
    const bool plain = seq.open.empty() && seq.close.empty();
    for (Node* n = &first;;) {
        // The nodes of a paragraph are made one after another, and mostly
        // lie so in memory: the walk waits on each next node's load unless
        // the bytes a few nodes on are asked for ahead. (Only a hint: a
        // prefetch of memory that holds no node is harmless.)
        const auto ahead = reinterpret_cast<std::uintptr_t>(n) + 16 * sizeof(Node);
        __builtin_prefetch(reinterpret_cast<const void*>(ahead));
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64));
        if (plain) {
            paragraph_buffer += n->text.view();
        } else {
            paragraph_buffer += seq.open;
            paragraph_buffer += n->text.view();
            paragraph_buffer += seq.close;
        }
        Node* next = n->next();
        if (!next || next->type != T::Text) return n;
        n = next;
    }
}

void TermRenderer::inline_unwrapped(std::string_view text) {
    if ((in_cell || !buffering()) && text.find("\xC2\xAD") != std::string_view::npos) {
        inline_styled(Hyphen::remove_soft_hyphens(text));
        return;
    }
    inline_styled(text);
}

namespace {
// A code span or raw HTML right inside an image's description is part of
// the description the image shows (its placeholder), like the text there.
bool in_image_description(const Node& node) { return node.parent() && node.parent()->type == T::Image; }
}  // namespace

void TermRenderer::code(Node& node, bool entering) {
    if (!entering || in_image_description(node)) return;
    push_style(StyleName::Code);
    inline_unwrapped(node.text);
    style_stack.pop();
}

enum class TagRole : std::uint8_t { Other, Break, Format };
enum class TagLook : std::uint8_t { Plain, Strong, Emphasis, Code, Strikethrough };

struct TermRenderer::InlineTag {
    TagRole role = TagRole::Other;
    bool closing = false;       // </b>
    bool self_closing = false;  // <br/>
    TagLook look = TagLook::Plain;
    std::string_view name;  // lower case, from the table below
};

TermRenderer::InlineTag TermRenderer::read_inline_tag(std::string_view html) {
    struct Known {
        std::string_view name;
        TagRole role;
        TagLook look;
    };
    static constexpr std::array<Known, 20> known = {{
        {"br", TagRole::Break, TagLook::Plain},
        {"b", TagRole::Format, TagLook::Strong},
        {"strong", TagRole::Format, TagLook::Strong},
        {"i", TagRole::Format, TagLook::Emphasis},
        {"em", TagRole::Format, TagLook::Emphasis},
        {"code", TagRole::Format, TagLook::Code},
        {"kbd", TagRole::Format, TagLook::Code},
        {"samp", TagRole::Format, TagLook::Code},
        {"tt", TagRole::Format, TagLook::Code},
        {"s", TagRole::Format, TagLook::Strikethrough},
        {"del", TagRole::Format, TagLook::Strikethrough},
        {"strike", TagRole::Format, TagLook::Strikethrough},
        // No style of their own in a terminal: the text alone.
        {"sub", TagRole::Format, TagLook::Plain},
        {"sup", TagRole::Format, TagLook::Plain},
        {"span", TagRole::Format, TagLook::Plain},
        {"u", TagRole::Format, TagLook::Plain},
        {"ins", TagRole::Format, TagLook::Plain},
        {"mark", TagRole::Format, TagLook::Plain},
        {"small", TagRole::Format, TagLook::Plain},
        {"abbr", TagRole::Format, TagLook::Plain},
    }};
    InlineTag tag;
    // Comments, declarations and the like have no name and stay as they are.
    if (html.size() < 3 || html.front() != '<' || html.back() != '>') return tag;
    std::size_t i = 1;
    tag.closing = html[i] == '/';
    if (tag.closing) ++i;
    const std::size_t start = i;
    auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    while (i < html.size() && name_char(html[i])) ++i;
    const std::string_view name = html.substr(start, i - start);
    if (name.empty() || name.size() > 6) return tag;
    // The name ends the tag, or white space (attributes) or "/>" follow it:
    // <b-x> is a tag of another name.
    const char after = html[i];
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') return tag;
    tag.self_closing = html[html.size() - 2] == '/';
    if (after == '/' && !(tag.self_closing && i == html.size() - 2)) return tag;
    if (tag.closing && tag.self_closing) return tag;
    // </br> is a break, as browsers take it. (A formatting tag that closes
    // itself holds no text: it is left out.)
    for (const Known& k : known)
        if (Util::iequals_ascii(name, k.name)) {
            tag.role = k.role;
            tag.look = k.look;
            tag.name = k.name;
            return tag;
        }
    return tag;
}

void TermRenderer::html_inline(Node& node, bool) {
    if (in_image_description(node)) return;
    const InlineTag tag = read_inline_tag(node.text);
    if (tag.role == TagRole::Break) {
        // A table row is one source line, so <br> is how a cell holds
        // several: each is a line of the cell. (Elsewhere inline HTML shows
        // as it is written.)
        if (in_cell) {
            while (!cell_text.empty() && (cell_text.back() == ' ' || cell_text.back() == '\t')) cell_text.pop_back();
            cell_text += '\n';
            trim_text_after(node);
            return;
        }
    } else if (tag.role == TagRole::Format && in_cell) {
        cell_format_tag(node, tag);
        return;
    }
    // Routed like text, so it keeps its place in a wrapped paragraph: into
    // the cell or the paragraph it goes to, written there at once.
    if (!Terminal::color_enabled()) {
        inline_out(node.text);
        return;
    }
    std::string* into = in_cell ? &cell_text : buffering() ? &paragraph_buffer : nullptr;
    if (into) {
        append_highlighted(*into, node.text, "html");
        return;
    }
    std::string highlighted;
    append_highlighted(highlighted, node.text, "html");
    output(highlighted);
}

void TermRenderer::trim_text_after(const Node& node) {
    const Node* next = node.next();
    if (next && next->type == T::Text && !next->text.empty() &&
        (next->text.front() == ' ' || next->text.front() == '\t'))
        trim_text_ = next;
}

void TermRenderer::cell_format_tag(const Node& node, const InlineTag& tag) {
    if (tag.closing) {
        // Only the closing tag of the innermost open one closes anything; a
        // stray one is left out.
        if (!open_tags_.empty() && open_tags_.back().closer == &node) {
            if (open_tags_.back().styled) style_stack.pop();
            open_tags_.pop_back();
        }
        return;
    }
    if (tag.self_closing || !node.parent()) return;
    if (paired_parents_.insert(node.parent()).second) pair_cell_tags(*node.parent());
    const auto closer = tag_closers_.find(&node);
    // A tag never closed styles nothing: its text is shown plain.
    if (closer == tag_closers_.end()) return;
    bool styled = true;
    switch (tag.look) {
        case TagLook::Strong: push_style(StyleName::Strong); break;
        case TagLook::Emphasis: push_style(StyleName::Emphasis); break;
        case TagLook::Code: push_style(StyleName::Code); break;
        case TagLook::Strikethrough: push_style(StyleName::Strikethrough); break;
        case TagLook::Plain: styled = false; break;
    }
    open_tags_.push_back({closer->second, styled});
}

void TermRenderer::pair_cell_tags(const Node& parent) {
    // Pairs as nested tags pair: a closing tag closes the innermost open
    // tag when it has its name, and nothing otherwise (<b><i>x</b></i>
    // pairs the <i> only). Every Markdown element between two paired tags
    // is then whole, and so is every pair, so a closing tag always finds
    // its opening tag's style on top of the stack.
    std::vector<std::pair<std::string_view, const Node*>> open;
    for (const Node* c = parent.first_child(); c; c = c->next()) {
        if (c->type != T::HTMLInline) continue;
        const InlineTag tag = read_inline_tag(c->text);
        if (tag.role != TagRole::Format || tag.self_closing) continue;
        if (!tag.closing) {
            open.emplace_back(tag.name, c);
        } else if (!open.empty() && open.back().first == tag.name) {
            tag_closers_.emplace(open.back().second, c);
            open.pop_back();
        }
    }
}

void TermRenderer::end_cell_tags() {
    // Every pair closes inside its cell; nothing of one cell's tags is kept
    // for the next.
    for (; !open_tags_.empty(); open_tags_.pop_back())
        if (open_tags_.back().styled) style_stack.pop();
    if (!paired_parents_.empty()) {
        tag_closers_.clear();
        paired_parents_.clear();
    }
}

}  // namespace Sorrel
