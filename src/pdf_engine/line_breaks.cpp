#include <pdf_engine/line_breaks.hpp>

#include <util/utf8.hpp>

#include <algorithm>
#include <vector>

namespace PdfEngine {
namespace {

bool is_break_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Characters set one by one in East Asian text, each a place to break.
bool is_ideographic(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303F) || (c >= 0x3040 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Closing punctuation, small kana and marks that never begin a line.
bool no_break_before(char32_t c) {
    static constexpr std::u32string_view closing =
        U")]},.:;!?%\u2019\u201D\u2026\u2025\u203C"
        U"\u3001\u3002\u3005\u3009\u300B\u300D\u300F\u3011\u3015\u3017\u3019\u301B\u301E\u301F"
        U"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u309D\u309E"
        U"\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6\u30FB\u30FC\u30FD\u30FE"
        U"\uFF01\uFF09\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF3D\uFF5D\uFF60\uFF61\uFF63\uFF64";
    return closing.find(c) != std::u32string_view::npos;
}

// Opening punctuation that never ends a line.
bool no_break_after(char32_t c) {
    static constexpr std::u32string_view opening =
        U"([{\u2018\u201C\u3008\u300A\u300C\u300E\u3010\u3014\u3016\u3018\u301A\u301D"
        U"\uFF08\uFF3B\uFF5B\uFF5F\uFF62";
    return opening.find(c) != std::u32string_view::npos;
}

// Spaces and joiners that hold their neighbours together: no-break spaces
// and the word joiner. A line never starts or ends at one of them.
bool is_glue(char32_t c) { return c == 0xA0 || c == 0x202F || c == 0x2060 || c == 0xFEFF || c == 0x2007; }

// What separates the parts of addresses, paths and identifiers.
bool is_separator(char32_t c) {
    static constexpr std::u32string_view separators = U"/\\-_?&=#.,;:|@+~*";
    return separators.find(c) != std::u32string_view::npos;
}

struct Char {
    char32_t cp;
    std::size_t begin, end;  // bytes
};

// Breaks (indexes of the character after each break) inside a word longer
// than kLongWord, among the characters [from, to).
void break_long(const std::vector<Char>& cs, std::size_t from, std::size_t to, std::vector<std::size_t>& breaks) {
    std::vector<std::size_t> inner;
    for (std::size_t i = from + 1; i < to; ++i)
        if (is_separator(cs[i - 1].cp) && !is_separator(cs[i].cp)) inner.push_back(i);
    inner.push_back(to);
    std::size_t start = from;
    for (std::size_t b : inner) {
        if (b - start > kLongWord)
            for (std::size_t i = start + kChunk; i + kChunk / 2 <= b; i += kChunk) breaks.push_back(i);
        if (b != to) breaks.push_back(b);
        start = b;
    }
}

// Emits one run of characters without white space as its pieces.
void split_run(std::string_view text, const std::vector<Char>& cs, const std::function<void(const std::string&)>& on_word) {
    if (cs.empty()) return;
    std::vector<std::size_t> breaks;
    for (std::size_t i = 1; i < cs.size(); ++i) {
        const char32_t a = cs[i - 1].cp, b = cs[i].cp;
        if (a == 0xAD || ideographic_break(a, b)) breaks.push_back(i);
    }
    // Long stretches between those breaks get their own.
    std::vector<std::size_t> all = breaks;
    std::size_t start = 0;
    breaks.push_back(cs.size());
    for (std::size_t b : breaks) {
        if (b - start > kLongWord) break_long(cs, start, b, all);
        start = b;
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    all.push_back(cs.size());
    start = 0;
    for (std::size_t b : all) {
        std::string piece(text.substr(cs[start].begin, cs[b - 1].end - cs[start].begin));
        if (b < cs.size() && cs[b - 1].cp != 0xAD) piece += kJoinMark;
        on_word(piece);
        start = b;
    }
}

}  // namespace

bool ideographic_break(char32_t before, char32_t after) {
    return (is_ideographic(before) || is_ideographic(after)) && !no_break_before(after) && !no_break_after(before) &&
           !is_glue(before) && !is_glue(after);
}

void split_for_lines(std::string_view text, const std::function<void(const std::string&)>& on_word,
                     const std::function<void(const std::string&)>& on_space) {
    std::vector<Char> run;
    for (std::size_t o = 0; o < text.size();) {
        Util::Utf8::Decoded d = Util::Utf8::decode(text, o);
        const std::size_t length = std::max<std::size_t>(d.length, 1);
        if (d.valid && is_break_space(d.cp)) {
            split_run(text, run, on_word);
            run.clear();
            on_space(std::string(text.substr(o, length)));
        } else {
            run.push_back({d.valid ? d.cp : U'\uFFFD', o, o + length});
        }
        o += length;
    }
    split_run(text, run, on_word);
}

bool continues_word(std::string_view piece) {
    return piece.ends_with(kJoinMark) || piece.ends_with(kSoftHyphen);
}

}  // namespace PdfEngine
