#include "tavrin/wrap.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "hyphen/soft_wrap.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

#include "tavrin/term_shared.hpp"

namespace Sorrel::term_detail {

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

namespace {

constexpr std::string_view kSoftHyphen = "\xC2\xAD";

std::size_t cells_of(std::string_view text) {
    WidthCounter counter;
    counter.feed(text);
    return static_cast<std::size_t>(counter.cells());
}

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
    if (room <= 1) return std::nullopt;
    WidthCounter head;
    std::optional<SoftCut> cut;
    for (std::size_t from = 0, at = word.find(kSoftHyphen); at != std::string_view::npos;
         at = word.find(kSoftHyphen, from)) {
        WidthCounter candidate = head;
        candidate.feed(word.substr(from, at - from));
        if (static_cast<std::size_t>(candidate.cells()) >= room) break;
        head = candidate;
        from = at + kSoftHyphen.size();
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

// What a wrapped paragraph needs to know of its escape sequences: whether it
// has any, whether it has hyperlink brackets, and whether each of those is
// made of printable ASCII alone. Such a bracket, like every SGR sequence,
// holds no place where words are split, so each stays whole inside one word.
// (An escape character that begins no sequence is one cell of text wherever
// it stands.)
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

// Whether a word is escape sequences of our own and nothing else.
bool only_sequences(std::string_view word) {
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t n = own_escape_length(word, i);
        if (n == 0) return false;
        i += n;
    }
    return !word.empty();
}

// A word as the scanner found it: a view of the paragraph's text, its cells,
// whether it is printable ASCII alone (nothing in it to break at, no escape)
// and whether it holds soft hyphens. What is left of a word cut at a soft
// hyphen is counted only as far as a line (`whole` false): past that the
// count only tells that it does not fit.
struct Word {
    std::string_view text;
    std::size_t cells;
    bool ascii;
    bool soft;
    bool whole = true;
};

// Lays words out in lines, writing them as they are placed. The line begun
// holds words one space apart while the next one fits; a word that does
// not fit goes to the next line, first filling the line begun up to a soft
// hyphen or a place between wide characters where it has one; a word too
// wide for any line is cut a line at a time the same ways, or stands alone.
//
// Words that stand one space apart in the text, as they go on one line, are
// written in one piece when anything else is written (the run); the text of
// a word with soft hyphens is written without them. In place (`direct`), a
// line feed is followed by the prefix, and by the style and hyperlink open
// there, closed before it.
class LineWriter {
public:
    LineWriter(std::string_view text, const WrapLayout& layout, std::string& out, bool direct,
               const LinkBrackets& brackets, const LineFeedHook* at_line_feed)
        : text_(text),
          out_(out),
          prefix_(layout.prefix),
          room_(layout.room),
          direct_(direct),
          styled_(direct && brackets.escapes),
          has_links_(brackets.any),
          at_line_feed_(at_line_feed),
          line_start_(layout.used) {
        // The first line goes on after what it holds already; at least a
        // cell is left to it.
        if (layout.used > 0) {
            const auto used = static_cast<std::size_t>(layout.used);
            line_room_ = used < room_ ? room_ - used : 1;
        }
    }

    // The one rule every word goes by: on the line begun, one space after
    // the last word, when it fits there; else as place_apart lays it out.
    __attribute__((always_inline)) void place(std::string_view text, std::size_t cells, bool ascii, bool soft) {
        if (cells == 0 && only_sequences(text) && between_ordinary_spaces(text)) [[unlikely]] {
            sequences_.push_back(text);
            return;
        }
        if (!sequences_.empty()) [[unlikely]]
            place_sequences(cells);
        if (line_has_words_ && line_width_ + 1 + cells <= line_room_) {
            line_width_ += 1 + cells;
            if (soft)
                write_spaced(text, true);
            else
                join_run(text);
            return;
        }
        place_apart({text, cells, ascii, soft});
    }

    Wrapped finish() {
        if (!sequences_.empty()) end_line_with_sequences();
        flush_run();
        const std::int64_t column = line_start_ + static_cast<std::int64_t>(line_width_);
        return {static_cast<std::int32_t>(std::min<std::int64_t>(column, INT32_MAX)), wrote_};
    }

private:
    __attribute__((noinline)) void place_apart(Word word);
    __attribute__((noinline)) void place_sequences(std::size_t next_cells);
    void end_line_with_sequences();
    // Whether a word of the text has ordinary white space (or an end of the
    // text) on either side.
    bool between_ordinary_spaces(std::string_view word) const {
        const std::size_t at = static_cast<std::size_t>(word.data() - text_.data()), end = at + word.size();
        auto ordinary = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]) <= 0x20; };
        return (at == 0 || ordinary(at - 1)) && (end == text_.size() || ordinary(end));
    }
    void fill_line_begun(Word& word);
    void cut_too_wide(Word& word);
    void start_line(const Word& word);
    void count_rest(Word& word) const;
    void break_line();
    void bring_open_up_to(std::size_t end);

    // Appends the word to the run, or starts a new run after the one there.
    __attribute__((always_inline)) void join_run(std::string_view word) {
        const std::size_t at = static_cast<std::size_t>(word.data() - text_.data());
        if (run_.to == 0 || at != run_.to + 1 || text_[run_.to] != ' ') {
            flush_run();
            wrote_ = true;
            // The text's own space when it is one.
            if (at > 0 && text_[at - 1] == ' ') {
                run_.from = at - 1;
            } else {
                out_ += ' ';
                run_.from = at;
            }
        }
        run_.to = at + word.size();
    }
    void flush_run() {
        if (run_.to > run_.from) {
            out_.append(text_.data() + run_.from, run_.to - run_.from);
            if (styled_) written_to_ = run_.to;
        }
        run_.from = run_.to = 0;
    }
    // Writes a piece of a word (a view of the text), without its soft
    // hyphens when it has any (`soft`; taken out later when not in place).
    void write(std::string_view piece, bool soft) {
        flush_run();
        wrote_ = true;
        if (styled_) written_to_ = static_cast<std::size_t>(piece.data() + piece.size() - text_.data());
        if (!soft || !direct_) {
            out_ += piece;
            return;
        }
        std::size_t from = 0;
        for (std::size_t at; (at = piece.find(kSoftHyphen, from)) != std::string_view::npos; from = at + 2)
            out_.append(piece.data() + from, at - from);
        out_.append(piece.data() + from, piece.size() - from);
    }
    void write_spaced(std::string_view piece, bool soft) {
        flush_run();
        out_ += ' ';
        write(piece, soft);
    }

    const std::string_view text_;
    std::string& out_;
    const std::string_view prefix_;
    const std::size_t room_;
    const bool direct_, styled_, has_links_;
    const LineFeedHook* const at_line_feed_;
    // The line begun: the cells it offers to words, those its words take
    // (spaces included), and the cells before them (the first line's).
    std::size_t line_room_ = room_;
    std::size_t line_width_ = 0;
    std::int32_t line_start_;
    bool line_has_words_ = false;
    bool wrote_ = false;
    // Words that are nothing but sequences, not yet written (see
    // place_sequences).
    std::vector<std::string_view> sequences_;
    struct {
        std::size_t from = 0, to = 0;  // text_[from, to); `to` 0: no run
    } run_;
    // The style and link open at a line break are those the sequences of
    // the text written before it leave open: found by looking back from
    // the break to the previous one for the last SGR sequence and the last
    // hyperlink bracket, so that most sequences are never read again.
    OpenSequences open_;
    std::size_t written_to_ = 0;  // the end of the text written so far
    std::size_t known_to_ = 0;    // where open_ was last brought up to date
};

// Where a styled text ends in white space and the next one begins with it
// (a link's "aaa " and " bbb" on either side of an image), the sequences
// that close the one and open the other stand alone between two spaces:
// words of no cells. They go where the word after them goes: on the line
// begun, one space apart as the text has them, when that word fits there
// too; otherwise they end the line begun (or open the line not yet begun)
// with no space, so that no line ends or opens in a space. (Sequences
// beside a no-break space, as an indentation made of them has, stand as
// words of their own as ever.)
void LineWriter::place_sequences(std::size_t next_cells) {
    const std::size_t spaces = sequences_.size();
    if (line_has_words_ && line_width_ + spaces + 1 + next_cells <= line_room_) {
        for (const std::string_view sequence : sequences_) join_run(sequence);
        line_width_ += spaces;
        sequences_.clear();
        return;
    }
    end_line_with_sequences();
}

void LineWriter::end_line_with_sequences() {
    for (const std::string_view sequence : sequences_) write(sequence, false);
    sequences_.clear();
}

void LineWriter::place_apart(Word word) {
    if (line_has_words_) {
        fill_line_begun(word);
        break_line();
    } else if (word.cells > line_room_ && word.cells <= room_) {
        // Too wide for what the first line has left, not for a line.
        break_line();
    }
    cut_too_wide(word);
    start_line(word);
}

// What of a word that does not fit the line begun goes there all the same:
// East Asian text has no spaces between its words, so a run of it fills the
// line up to a place where it may break, as one long word of letters could
// not; a word marked for hyphenation fills it up to a soft hyphen, as the
// option promises, instead of only a word too long for any line being
// broken. The word becomes what is left of it.
void LineWriter::fill_line_begun(Word& word) {
    if (!word.ascii && !word.soft && line_width_ + 1 < line_room_ && has_wide_break_character(word.text)) {
        const std::size_t left = line_room_ - line_width_ - 1;
        const auto pieces = break_at_wide_characters(word.text, left, true, true);
        const std::size_t head = pieces.size() > 1 ? cells_of(pieces[0]) : 0;
        if (head > 0 && head <= left) {
            write_spaced(pieces[0], false);
            word.text.remove_prefix(pieces[0].size());
            // No character drawn as one is ever cut apart: the cells of the
            // rest are what the head leaves.
            word.cells -= head;
        }
    }
    if (word.soft && line_width_ + 2 < line_room_) {
        if (const auto cut = soft_hyphen_cut(word.text, line_room_ - line_width_ - 1)) {
            write_spaced(word.text.substr(0, cut->head_end), true);
            out_ += '-';
            word.text.remove_prefix(cut->rest_begin);
            count_rest(word);
        }
    }
}

// A word wider than the line it begins is cut a line at a time at its soft
// hyphens, then between its wide characters; what is left starts the line.
void LineWriter::cut_too_wide(Word& word) {
    while (word.cells > line_room_ && !word.ascii) {
        const auto cut = soft_hyphen_cut(word.text, line_room_);
        if (!cut) break;
        write(word.text.substr(0, cut->head_end), true);
        out_ += '-';
        break_line();
        word.text.remove_prefix(cut->rest_begin);
        count_rest(word);
    }
    if (word.cells > line_room_ && !word.ascii && has_wide_break_character(word.text)) {
        const auto pieces = break_at_wide_characters(word.text, line_room_);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            write(pieces[i], word.soft);
            break_line();
        }
        if (pieces.size() > 1) {
            word.text = pieces.back();
            word.cells = cells_of(word.text);
            word.whole = true;
        }
    }
    // Standing alone on a line past the room, the rest takes all its cells
    // there: the column the paragraph ends at is told whole.
    if (!word.whole) {
        word.cells = cells_of(word.text);
        word.whole = true;
    }
}

// The rest of a word cut at a soft hyphen, counted no further than a line:
// a word of thousands of pieces is cut in time linear in its length.
void LineWriter::count_rest(Word& word) const {
    WidthCounter rest;
    rest.feed(word.text, static_cast<std::int32_t>(std::min<std::size_t>(room_, INT32_MAX - 1)));
    word.cells = static_cast<std::size_t>(rest.cells());
    word.whole = static_cast<std::size_t>(rest.cells()) <= room_;
}

void LineWriter::start_line(const Word& word) {
    if (word.soft) {
        write(word.text, true);
    } else {
        flush_run();
        wrote_ = true;
        run_.from = static_cast<std::size_t>(word.text.data() - text_.data());
        run_.to = run_.from + word.text.size();
    }
    // A word wider than the line is alone on it: the next one breaks it.
    line_width_ = word.cells;
    line_has_words_ = true;
}

void LineWriter::break_line() {
    flush_run();
    wrote_ = true;
    if (styled_) {
        bring_open_up_to(written_to_);
        open_.close(out_);
    }
    if (at_line_feed_) (*at_line_feed_)(out_.size());
    out_ += '\n';
    if (direct_) out_ += prefix_;
    if (styled_) open_.reopen(out_);
    line_room_ = room_;
    line_width_ = 0;
    line_start_ = 0;
    line_has_words_ = false;
}

void LineWriter::bring_open_up_to(std::size_t end) {
    bool style_found = false, link_found = !has_links_;
    for (std::size_t i = end; i > known_to_ && !(style_found && link_found);) {
        const void* esc = memrchr(text_.data() + known_to_, '\x1b', i - known_to_);
        if (!esc) break;
        i = static_cast<std::size_t>(static_cast<const char*>(esc) - text_.data());
        const std::size_t n = own_escape_length(text_, i);
        if (n == 0) continue;  // the end of a hyperlink bracket, or no sequence
        const std::string_view seq = text_.substr(i, n);
        if (seq[1] == ']' ? !link_found : seq.back() == 'm' && !style_found) {
            (seq[1] == ']' ? link_found : style_found) = true;
            open_.feed(seq);
        }
    }
    known_to_ = end;
}

// Cells of a character told by its bytes alone, at `i` (lead byte `c`, from
// C3 up): letters of Latin, Greek and Cyrillic text (lead bytes C3 to CB:
// U+00C0 to U+02FF; CE to D1: U+0380 to U+047F), one cell each, neither
// white space, mark, soft hyphen nor pictograph; the ideographs of Chinese
// and Japanese text (lead bytes E4 to E9: U+4000 to U+9FFF), two cells each
// but for the hexagram symbols, never white space, and no selector; dashes
// and quotation marks (U+2010 to U+2027), one cell; and most of the kana,
// CJK punctuation and fullwidth forms (cjk_form_width). Its bytes are
// `length`; none (0) for any other character.
struct KnownCharacter {
    std::size_t length;
    int cells;
};
__attribute__((always_inline)) inline KnownCharacter known_character(std::string_view b, std::size_t i, unsigned char c) {
    auto continuation = [&](std::size_t k) { return (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80; };
    if (((c <= 0xCB) || (c >= 0xCE && c <= 0xD1)) && i + 1 < b.size() && continuation(i + 1)) return {2, 1};
    if (c >= 0xE2 && c <= 0xEF && i + 2 < b.size() && continuation(i + 1) && continuation(i + 2)) {
        const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(b[i + 1] & 0x3F) << 6) | char32_t(b[i + 2] & 0x3F);
        int cw = 0;
        if (c >= 0xE4 && c <= 0xE9)
            cw = cp >= 0x4DC0 && cp <= 0x4DFF ? 1 : 2;
        else if (cp >= 0x2010 && cp <= 0x2027)
            cw = 1;
        else if ((cp >> 8) == 0x30 || (cp >> 8) == 0xFF)
            cw = cjk_form_width(cp);
        if (cw != 0) return {3, cw};
    }
    return {0, 0};
}

// Finds the words of a paragraph's text and hands each to the line writer
// with its cells, measured while it is found, as visible_width counts them:
// ASCII one cell a byte, other characters their own width, our own
// sequences none. (A word with escape characters of other shapes is measured
// again whole.) Only four lead bytes can begin a white space character
// beyond ASCII; other characters are never decoded twice.
void scan_words(std::string_view b, bool direct, LineWriter& lines) {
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
    // The word begun: where, its cells and characters so far, whether it
    // has escape characters, soft hyphens, anything but printable ASCII.
    std::size_t start = 0;
    std::size_t width = 0;
    Util::Utf8::CellCounter cells;
    bool escape = false, soft = false, ascii = true;
    // The word that ends at `end`, if any, goes to the lines; the next one
    // starts at `next`.
    auto end_word = [&](std::size_t end, std::size_t next) __attribute__((always_inline)) {
        if (end > start) {
            const std::string_view word(b.data() + start, end - start);
            lines.place(word, escape && !direct ? cells_of(word) : width, ascii && !escape, soft);
        }
        start = next;
        width = 0;
        cells = {};
        escape = soft = false;
        ascii = true;
    };
    for (std::size_t i = 0; i < b.size();) {
        // Runs of ASCII letters, the bulk of most text, in a tight loop.
        const std::size_t run = letter_run_end(b, i);
        if (run > i) {
            width += run - i;
            cells.plain(1);
            i = run;
            if (i == b.size()) break;
        }
        const unsigned char c = static_cast<unsigned char>(b[i]);
        // A space, after most runs of letters, ends a word.
        if (c == ' ') {
            end_word(i, i + 1);
            ++i;
            continue;
        }
        const unsigned char k = kind[c];
        if (k == kEscape && direct) {
            // A sequence of our own, whole inside the word: no cells.
            if (const std::size_t n = own_escape_length(b, i)) {
                escape = true;
                i += n;
                continue;
            }
        }
        if (k == kLetter || k == kEscape) {
            escape = escape || k == kEscape;
            ++width;
            cells.plain(1);
            ++i;
            continue;
        }
        // What is left is white space or the lead byte of a character.
        if (c >= 0xC3) {
            if (const KnownCharacter known = known_character(b, i, c); known.length != 0) {
                ascii = false;
                width += static_cast<std::size_t>(known.cells);
                cells.plain(known.cells);
                i += known.length;
                continue;
            }
        }
        std::size_t length = 1;
        if (k != kSpace) {
            const auto d = Util::Utf8::decode(b, i);
            length = d.length;
            if (k != kMaySpace || !d.valid || !Util::is_unicode_space(d.cp)) {
                ascii = false;
                soft = soft || d.cp == 0xAD;
                // An emoji selector widens the character before it; an emoji
                // joined to the one before takes no cells.
                width += static_cast<std::size_t>(cells.next(d.cp, code_point_width(d.cp)));
                i += length;
                continue;
            }
        }
        // White space: the word before it, if any, is placed.
        end_word(i, i + length);
        i += length;
    }
    end_word(b.size(), b.size());
}

}  // namespace

Wrapped wrap_paragraph(std::string_view text, const WrapLayout& layout, std::string& out,
                       const LineFeedHook* at_line_feed) {
    // The lines go straight into `out`, soft hyphens left out as the words
    // are written. Only text with escape characters of other shapes (a link
    // whose address holds white space) is wrapped apart first and then
    // handed to the general clean-up.
    const LinkBrackets brackets = link_brackets(text);
    const bool direct = brackets.stand_alone;
    std::string apart;
    std::string& lines = direct ? out : apart;
    // Lines add a line feed and the margins to about every line's worth of
    // text (a sixteenth covers lines of 40 cells with four cells of margin).
    // Handed on a piece at a time, a long paragraph's lines never stand
    // whole in the output beside the paragraph's own text.
    if (!(direct && at_line_feed)) lines.reserve(lines.size() + text.size() + text.size() / 16 + 8);
    LineWriter writer(text, layout, lines, direct, brackets, direct ? at_line_feed : nullptr);
    scan_words(text, direct, writer);
    const Wrapped wrapped = writer.finish();
    if (!direct) {
        if (apart.find(kSoftHyphen) != std::string::npos) apart = Hyphen::remove_soft_hyphens(apart);
        apart = close_styles_at_line_ends(std::move(apart));
        std::size_t from = 0;
        for (std::size_t nl; (nl = apart.find('\n', from)) != std::string::npos; from = nl + 1) {
            out.append(apart, from, nl + 1 - from);
            out += layout.prefix;
        }
        out.append(apart, from);
    }
    return wrapped;
}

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

}  // namespace Sorrel::term_detail
