#include "math_text/prepass.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <unordered_map>

#include "math_text/display_math.h"
#include "math_text/inline_math.hpp"
#include "math_text/tex_macros.hpp"
#include "util/byte_scan.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace MathRender {

const Util::Regex& DISPLAY_MATH() {
    static const Util::Regex re(R"(\$\$([\s\S]*?)\$\$)");
    return re;
}

const Util::Regex& INLINE_MATH() {
    // Placeholders of display math are excluded from spans: a span holding
    // one would hide it inside a conversion, out of reach of the restore.
    // The closing dollar sign may not run into a digit, an underscore or a
    // letter, so shell variables ($HOME/$USER) stay text; letters of scripts
    // written without spaces between words (Chinese, Japanese, Thai, and
    // Korean particles) may follow it, or no formula in such text would
    // ever close.
    static const Util::Regex re(R"(\$(?:(?=[^\s\d])|(?=[^\s][^$\n]*[\\^_{}])))"
                                R"(([^$\n\x{E000}\x{E001}]*?[^\s$\x{E000}\x{E001}]))"
                                R"(\$(?![\p{N}_]|(?![\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\p{Thai}])\p{L}))");
    return re;
}

const Util::Regex& PLACEHOLDER() {
    static const Util::Regex re(R"(\x{E000}(\d+)\x{E001})");
    return re;
}

std::string placeholder(std::int32_t index) { return "\xEE\x80\x80" + std::to_string(index) + "\xEE\x80\x81"; }

namespace {

struct Line {
    std::size_t begin;  // first byte
    std::size_t end;    // line feed (or end of text)
    std::size_t next;   // first byte of the next line
};

// The line that starts at byte `at` (at < s.size()), its end found by
// `feeds`, the line feeds of s. Lines are found as the walk reaches them: no
// table of every line of the document is built.
Line line_at(std::string_view s, Util::ByteScan::Occurrences& feeds, std::size_t at) {
    const std::size_t lf = feeds.next(at);
    if (lf == s.size()) return {at, s.size(), s.size()};
    return {at, lf, lf + 1};
}

std::string_view text_of(std::string_view s, const Line& line) { return s.substr(line.begin, line.end - line.begin); }

// The line around a byte of a text, for lookups that move forward through
// it: the last line found is kept, so the spans of one long line do not
// each search its whole length again (a line of thousands of display spans
// took time in the square of its length).
class LineFinder {
public:
    explicit LineFinder(std::string_view text) : text_(text) {}
    // [begin, end) of the line holding byte `at`; `end` is its line feed or
    // the end of the text.
    std::pair<std::size_t, std::size_t> around(std::size_t at) {
        if (!(valid_ && begin_ <= at && at <= end_)) {
            // Past the kept line the search back stops at its line feed.
            begin_ = at == 0 ? 0 : text_.rfind('\n', at - 1) + 1;
            end_ = std::min(text_.find('\n', at), text_.size());
            valid_ = true;
        }
        return {begin_, end_};
    }

private:
    std::string_view text_;
    std::size_t begin_ = 0, end_ = 0;
    bool valid_ = false;
};

// A display span found at [start, end) of `markdown`, with what stands
// beside it on its lines; `tex`, the formula inside its delimiters.
MathSpan display_span(std::string_view markdown, LineFinder& lines, std::size_t start, std::size_t end,
                      std::string_view tex) {
    const std::size_t line_start = lines.around(start).first;
    const std::size_t line_end = lines.around(end).second;
    return {true, tex, markdown.substr(start, end - start), markdown.substr(line_start, start - line_start),
            markdown.substr(end, line_end - end)};
}

// Columns of leading white space (tabs to the next multiple of 4) and the
// rest of the line. Every caller only tells four columns or more (code
// indentation, with no rest needed) from fewer, so the count stops there:
// lines of indented code are not walked to their first character.
std::size_t indent_of(std::string_view line, std::string_view* rest = nullptr) {
    std::size_t cols = 0, i = 0;
    for (; cols < 4 && i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i)
        cols = line[i] == '\t' ? (cols / 4 + 1) * 4 : cols + 1;
    if (rest) *rest = line.substr(i);
    return cols;
}

bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// A line with its indentation (as indent_of counts it) and the rest after
// it: worked out once for the several tests a line may go through.
struct Indented {
    std::string_view line;
    std::size_t indent;
    std::string_view rest;
};

// The line without its block-quote markers, with its indentation.
Indented quote_content(std::string_view line) {
    for (;;) {
        Indented in{line, 0, {}};
        in.indent = indent_of(line, &in.rest);
        if (in.indent >= 4 || in.rest.empty() || in.rest[0] != '>') return in;
        line = in.rest.substr(1);
        if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
    }
}

struct Fence {
    char ch;
    std::size_t count;
};

std::optional<Fence> fence_open(const Indented& line) {
    const std::string_view rest = line.rest;
    if (line.indent >= 4 || rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    std::size_t n = rest.find_first_not_of(rest[0]);
    if (n == std::string_view::npos) n = rest.size();
    if (n < 3) return std::nullopt;
    // A backtick fence's info string cannot hold backticks (that is a span).
    if (rest[0] == '`' && rest.find('`', n) != std::string_view::npos) return std::nullopt;
    return Fence{rest[0], n};
}

bool fence_close(const Indented& line, const Fence& f) {
    const std::string_view rest = line.rest;
    if (line.indent >= 4) return false;
    std::size_t n = rest.find_first_not_of(f.ch);
    if (n == std::string_view::npos) n = rest.size();
    return n >= f.count && is_blank(rest.substr(n));
}

bool is_list_item(const Indented& line) {
    const std::string_view rest = line.rest;
    if (line.indent >= 4 || rest.empty()) return false;
    std::size_t n = 0;
    if (rest[0] == '-' || rest[0] == '+' || rest[0] == '*') {
        n = 1;
    } else {
        while (n < rest.size() && n < 9 && rest[n] >= '0' && rest[n] <= '9') ++n;
        if (n == 0 || n >= rest.size() || (rest[n] != '.' && rest[n] != ')')) return false;
        ++n;
    }
    return n == rest.size() || rest[n] == ' ' || rest[n] == '\t' || rest[n] == '\r';
}

bool is_block_start_char(char c) {
    // One look-up: the first characters of a document's lines vary from
    // line to line, and a chain of comparisons mispredicts on them.
    static constexpr auto starts = [] {
        std::array<bool, 256> t{};
        for (unsigned char k : std::string_view(" \t\r>`~-+*0123456789")) t[k] = true;
        return t;
    }();
    return starts[static_cast<unsigned char>(c)];
}

// Fenced and indented code blocks, by lines; none is looked for that would
// start after byte `until`.
std::vector<Range> block_regions(std::string_view s, std::size_t until = std::string_view::npos) {
    std::vector<Range> out;
    bool paragraph = false;  // the previous line continues a paragraph
    bool in_list = false;    // indented lines belong to a list item
    bool after_blank = true;
    Util::ByteScan::Occurrences feeds(s, '\n');
    for (std::size_t at = 0; at < s.size() && at <= until;) {
        const Line current = line_at(s, feeds, at);
        std::string_view line = text_of(s, current);
        // Most lines are prose: a first character that opens no quote,
        // fence, code indentation or list item and is no white space. Such a
        // line only continues a paragraph.
        if (!line.empty() && !is_block_start_char(line[0])) {
            if (after_blank) in_list = false;
            paragraph = true;
            after_blank = false;
            at = current.next;
            continue;
        }
        // An empty line, a fifth of most documents, only ends a paragraph.
        if (line.empty()) {
            paragraph = false;
            after_blank = true;
            at = current.next;
            continue;
        }
        const Indented content = quote_content(line);
        if (auto fence = fence_open(content)) {
            std::size_t j = current.next;
            while (j < s.size()) {
                const Line closing = line_at(s, feeds, j);
                // Only a line that begins with white space, a quote marker
                // or the fence's character can close it: the others (most
                // code) are passed over without a closer look.
                const std::string_view text = text_of(s, closing);
                const bool may_close =
                    !text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '>' || text[0] == fence->ch);
                if (may_close && fence_close(quote_content(text), *fence)) break;
                j = closing.next;
            }
            const Line closing = j < s.size() ? line_at(s, feeds, j) : Line{s.size(), s.size(), s.size()};
            out.push_back({current.begin, closing.end});
            at = closing.next;
            paragraph = false;
            after_blank = false;
            continue;
        }
        // (Blank as a whole when blank past its indentation.)
        const bool blank = is_blank(content.rest);
        if (!blank && content.indent >= 4 && !paragraph && !in_list) {
            Line last = current;
            for (std::size_t j = current.next; j < s.size();) {
                const Line next_line = line_at(s, feeds, j);
                j = next_line.next;
                const std::string_view text = text_of(s, next_line);
                // Text from the first column ends the block at once.
                if (!text.empty() && text[0] != ' ' && text[0] != '\t' && text[0] != '\r' && text[0] != '>') break;
                const Indented next = quote_content(text);
                if (is_blank(next.rest)) continue;
                if (next.indent < 4) break;
                last = next_line;
            }
            out.push_back({current.begin, last.end});
            at = last.next;
            paragraph = false;
            after_blank = false;
            continue;
        }
        if (blank) {
            paragraph = false;
            after_blank = true;
        } else {
            if (is_list_item(content))
                in_list = true;
            else if (after_blank && content.indent == 0)
                in_list = false;
            paragraph = true;
            after_blank = false;
        }
        at = current.next;
    }
    return out;
}

// Only line feeds, backticks and backslashes matter to code spans: the first
// of them in s[i, end), or end.
std::size_t next_special(std::string_view s, std::size_t i, std::size_t end) {
    static const Util::ByteScan::Set<3> kSpecial{'\n', '`', '\\'};
    i = kSpecial.skip(s.data(), i, end);
    while (i < end && s[i] != '\n' && s[i] != '`' && s[i] != '\\') ++i;
    return i;
}

// Backtick runs of a paragraph paired by looking through the runs after
// each, without tables by length.
constexpr std::size_t kFewRuns = 16;

// Code spans inside one stretch of text without code blocks: a run of n
// backticks up to the next run of exactly n, within one paragraph.
void span_regions(std::string_view s, std::size_t begin, std::size_t end, std::vector<Range>& out) {
    // (Without a backtick there is no span: one look instead of a walk that
    // stops at every backslash and line.)
    if (s.substr(begin, end - begin).find('`') == std::string_view::npos) return;
    struct Run {
        std::size_t at, length;
    };
    auto flush = [&](const std::vector<Run>& runs) {
        // A paragraph has few runs: the closer of each is looked for among
        // the runs after it. Tables by length keep a paragraph of many runs
        // linear.
        if (runs.size() <= kFewRuns) {
            for (std::size_t k = 0; k < runs.size();) {
                std::size_t close = k + 1;
                while (close < runs.size() && runs[close].length != runs[k].length) ++close;
                if (close == runs.size()) {
                    ++k;
                    continue;
                }
                out.push_back({runs[k].at, runs[close].at + runs[close].length});
                k = close + 1;
            }
            return;
        }
        std::unordered_map<std::size_t, std::vector<std::size_t>> by_length;
        for (std::size_t k = 0; k < runs.size(); ++k) by_length[runs[k].length].push_back(k);
        std::unordered_map<std::size_t, std::size_t> cursor;
        std::size_t k = 0;
        while (k < runs.size()) {
            const auto& same = by_length[runs[k].length];
            std::size_t& c = cursor[runs[k].length];
            while (c < same.size() && same[c] <= k) ++c;
            if (c == same.size()) {
                ++k;
                continue;
            }
            std::size_t close = same[c];
            out.push_back({runs[k].at, runs[close].at + runs[close].length});
            k = close + 1;
        }
    };
    std::vector<Run> runs;
    std::size_t i = begin;
    std::size_t line_start = begin;
    while (i < end) {
        i = next_special(s, i, end);
        if (i >= end) break;
        char c = s[i];
        if (c == '\n') {
            // A blank line ends the paragraph: spans never cross it.
            std::size_t j = i + 1;
            while (j < end && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
            if (j < end && s[j] == '\n') {
                flush(runs);
                runs.clear();
            }
            line_start = i + 1;
            ++i;
            continue;
        }
        if (c != '`') {
            i += (c == '\\' && i + 1 < end && s[i + 1] != '`') ? 2 : 1;
            continue;
        }
        std::size_t j = i;
        while (j < end && s[j] == '`') ++j;
        // A backslash before a run escapes its first backtick.
        std::size_t at = i;
        if (i > line_start && s[i - 1] == '\\') {
            std::size_t slashes = 0;
            for (std::size_t k = i; k > begin && s[k - 1] == '\\'; --k) ++slashes;
            if (slashes % 2 == 1) ++at;
        }
        if (at < j) runs.push_back({at, j - at});
        i = j;
    }
    flush(runs);
}

}  // namespace

namespace {

// `dollars_only`: only the regions that can matter to a pass whose spans
// all open with a dollar sign. The text between two code blocks (or a
// block and either end) is copied as it is when it holds no dollar sign,
// whatever code spans it has, so they are not looked for there; nor are
// blocks after the last dollar sign.
std::vector<Range> regions(std::string_view markdown, bool dollars_only) {
    const std::size_t last_dollar = dollars_only ? markdown.rfind('$') : std::string_view::npos;
    std::vector<Range> blocks = block_regions(markdown, last_dollar);
    std::vector<Range> out;
    auto spans = [&](std::size_t begin, std::size_t end) {
        if (dollars_only && markdown.substr(begin, end - begin).find('$') == std::string_view::npos) return;
        span_regions(markdown, begin, end, out);
    };
    std::size_t pos = 0;
    for (const Range& b : blocks) {
        spans(pos, b.begin);
        out.push_back(b);
        pos = b.end;
    }
    spans(pos, markdown.size());
    // Blocks and the spans between them were found in the order of the text.
    return out;
}

}  // namespace

std::vector<Range> code_regions(std::string_view markdown) { return regions(markdown, false); }

namespace {

// Space and decimal digits among ASCII characters as the patterns' \s and \d
// take them (which go on past ASCII).
bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The display spans of valid UTF-8 text as DISPLAY_MATH finds them: every
// character may stand between the two pairs of dollar signs, so the first
// pair after an opening one closes it.
std::vector<Range> display_spans(std::string_view s) {
    std::vector<Range> out;
    for (std::size_t open = s.find("$$"); open != std::string_view::npos;) {
        const std::size_t close = s.find("$$", open + 2);
        if (close == std::string_view::npos) break;
        out.push_back({open, close + 2});
        open = s.find("$$", close + 2);
    }
    return out;
}

// The inline spans of valid UTF-8 text as INLINE_MATH finds them, without
// compiling it (a document with prices or a formula or two would pay more
// for that than for its whole search). The body of a span holds no dollar
// sign, so the one after an opener is the only one that can close it. The
// pattern's character classes go past ASCII; where a character it decides
// on is not ASCII, nothing is returned and the pattern itself must decide.
std::optional<std::vector<Range>> inline_spans(std::string_view s) {
    constexpr std::size_t npos = std::string_view::npos;
    std::vector<Range> out;
    for (std::size_t open = s.find('$'); open != npos;) {
        const std::size_t close = s.find('$', open + 1);
        if (close == npos) break;
        const auto first = static_cast<unsigned char>(s[open + 1]);
        const auto last = static_cast<unsigned char>(s[close - 1]);
        if (first >= 0x80) return std::nullopt;
        bool opens = !ascii_space(first) && !ascii_digit(first);
        if (ascii_digit(first)) {
            // A digit opens a formula only when a TeX character follows it
            // before the line or the dollar signs end.
            const std::size_t at = s.find_first_of("$\n\\^_{}", open + 2);
            opens = at != npos && s[at] != '$' && s[at] != '\n';
        }
        const std::string_view body = s.substr(open + 1, close - open - 1);
        bool closes = opens && !body.empty() && body.find('\n') == npos && body.find("\xEE\x80\x80") == npos &&
                      body.find("\xEE\x80\x81") == npos;
        if (closes && last >= 0x80) return std::nullopt;
        closes = closes && !ascii_space(last);
        if (closes && close + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[close + 1]);
            if (next >= 0x80) return std::nullopt;
            closes = !ascii_digit(next) && next != '_' && !ascii_letter(next);
        }
        if (!closes) {
            open = close;  // the closing candidate may open one of its own
            continue;
        }
        out.push_back({open, close + 1});
        open = s.find('$', close + 1);
    }
    return out;
}

// Every match of `re` in `text`, in order. `valid`: the text is known to be
// valid UTF-8, so it is not checked again on every search.
template <typename Take>
void each_match(const Util::Regex& re, std::string_view text, bool valid, Take&& take) {
    std::optional<Util::CheckedText> checked;
    if (valid) checked.emplace(text, Util::CheckedText::KnownValid{});
    for (std::size_t pos = 0; pos < text.size();) {
        auto m = valid ? re.search(*checked, pos) : re.search(text, pos);
        // (The math patterns never match empty text: each takes its
        // dollar signs.)
        if (!m || m->end() == m->start()) break;
        take(*m);
        pos = m->end();
    }
}

// Every display span of `text` as DISPLAY_MATH finds it, in order, as
// `take(start, end)`: by hand in valid text, by the pattern otherwise.
template <typename Take>
void each_display_span(std::string_view text, bool valid, Take&& take) {
    if (valid) {
        for (const Range& r : display_spans(text)) take(r.begin, r.end);
        return;
    }
    each_match(DISPLAY_MATH(), text, false, [&](const Util::Match& m) { take(m.start(), m.end()); });
}

// Every inline span of `text` as INLINE_MATH finds it, in order: by hand in
// valid text where the scan can tell, by the pattern otherwise.
template <typename Take>
void each_inline_span(std::string_view text, bool valid, Take&& take) {
    if (std::optional<std::vector<Range>> found = valid ? inline_spans(text) : std::nullopt) {
        for (const Range& r : *found) take(r.begin, r.end);
        return;
    }
    each_match(INLINE_MATH(), text, valid, [&](const Util::Match& m) { take(m.start(), m.end()); });
}

}  // namespace

std::vector<Range> math_spans(std::string_view markdown) {
    std::vector<Range> out;
    // The display spans of a stretch are replaced by placeholders before
    // its inline spans are looked for, as the conversion does: positions in
    // that text are mapped back past each placeholder.
    struct Shift {
        std::size_t at;      // end of a placeholder in the replaced text
        std::int64_t delta;  // what the spans up to there took beyond their placeholders
    };
    auto stretch = [&](std::size_t base, std::string_view text) {
        if (text.find('$') == std::string_view::npos) return;
        // Valid text stays valid with its display spans replaced (the
        // placeholders are whole characters): it is checked once for both
        // patterns.
        const bool valid = Util::Utf8::is_valid(text);
        std::vector<Shift> shifts;
        std::string replaced;
        if (text.find("$$") != std::string_view::npos) {
            std::int64_t delta = 0;
            std::int32_t count = 0;
            replaced.reserve(text.size());
            std::size_t copied = 0;
            each_display_span(text, valid, [&](std::size_t start, std::size_t end) {
                out.push_back({base + start, base + end});
                std::string p = placeholder(count++);
                const auto at = static_cast<std::int64_t>(start) - delta + static_cast<std::int64_t>(p.size());
                delta += static_cast<std::int64_t>(end - start) - static_cast<std::int64_t>(p.size());
                shifts.push_back({static_cast<std::size_t>(at), delta});
                replaced.append(text.substr(copied, start - copied));
                replaced += p;
                copied = end;
            });
            replaced.append(text.substr(copied));
            text = replaced;
        }
        auto original = [&](std::size_t at) {
            const auto after = std::upper_bound(shifts.begin(), shifts.end(), at,
                                                [](std::size_t a, const Shift& s) { return a < s.at; });
            const std::int64_t delta = after == shifts.begin() ? 0 : std::prev(after)->delta;
            return base + static_cast<std::size_t>(static_cast<std::int64_t>(at) + delta);
        };
        each_inline_span(text, valid,
                         [&](std::size_t start, std::size_t end) { out.push_back({original(start), original(end)}); });
    };
    std::size_t pos = 0;
    for (const Range& code : regions(markdown, true)) {
        stretch(pos, markdown.substr(pos, code.begin - pos));
        pos = code.end;
    }
    stretch(pos, markdown.substr(pos));
    std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    return out;
}

namespace {

// The terminal forms of the spans of one document: the macros that a
// formula defines serve it and the formulas converted after it. A formula
// that only defines macros shows nothing.
class DocumentMath {
public:
    explicit DocumentMath(std::size_t room) : room_(room) {}

    std::string operator()(const MathSpan& span) {
        // Display formulas read \ce themselves; inline ones are text, so the
        // formula \ce writes is what they convert.
        static constexpr TexSyntax::ExpandOptions user_macros{.chemistry = false, .labels = nullptr};
        static constexpr TexSyntax::ExpandOptions with_chemistry{.chemistry = true, .labels = nullptr};
        const TexSyntax::ExpandOptions& options = span.display ? user_macros : with_chemistry;
        if (!TexSyntax::needs_expansion(span.tex, macros_, options)) return terminal_math_in(span, room_);
        std::string expanded;
        try {
            expanded = TexSyntax::expand_source(span.tex, macros_, options);
        } catch (const TexSyntax::Error&) {
            return terminal_math_in(span, room_);  // its own expansion fails as well: the fallbacks
        }
        if (Util::strip(expanded).empty()) return {};
        MathSpan copy = span;
        copy.tex = expanded;
        return terminal_math_in(copy, room_);
    }

private:
    std::size_t room_;
    TexSyntax::MacroTable macros_;
};

// `dollar_led`: every span the patterns find opens with a dollar sign (and a
// display span with two), so stretches without one are copied as they are
// instead of being run through both patterns. `spent_dollar`: what holds a
// dollar sign of an inline match that is no formula (see replace_math).
Replaced replace_spans(std::string_view markdown, const MathConverter& convert, const Util::Regex& display_math,
                       const Util::Regex& inline_math, bool dollar_led, std::string_view spent_dollar = "$") {
    Replaced r;
    // Spans usually come out about as long as they went in.
    r.text.reserve(markdown.size() + markdown.size() / 16);
    auto add = [&](std::string entry) {
        r.entries.push_back(std::move(entry));
        return placeholder(static_cast<std::int32_t>(r.entries.size() - 1));
    };
    LineFinder lines(markdown);
    auto stretch = [&](std::string_view text) {
        if (dollar_led && text.find('$') == std::string_view::npos) {
            r.text += text;
            return;
        }
        std::string display;
        if (!dollar_led || text.find("$$") != std::string_view::npos) {
            display = display_math.replace(text, [&](const Util::Match& m) {
                const std::size_t at = static_cast<std::size_t>(text.data() - markdown.data()) + m.start();
                return add(convert(display_span(markdown, lines, at, at + m.length(), m.group(1))));
            });
            text = display;
        }
        r.text += inline_math.replace(text, [&](const Util::Match& m) {
            if (m.matched(1)) return add(convert({false, m.group(1), m.group()}));
            const std::string_view pair = m.group();
            std::string out = add(std::string(spent_dollar));
            out.append(pair.substr(1, pair.size() - 2));
            out += add(std::string(spent_dollar));
            return out;
        });
    };
    std::size_t pos = 0;
    for (const Range& code : regions(markdown, dollar_led)) {
        stretch(markdown.substr(pos, code.begin - pos));
        r.text += markdown.substr(code.begin, code.end - code.begin);
        pos = code.end;
    }
    stretch(markdown.substr(pos));
    return r;
}

// Placeholders as the pass writes them (ASCII digits, an index in range)
// put back without the pattern; nothing when the text holds any other
// U+E000, which the general reading then handles.
// Appends `text` to `out` with the placeholders of entries [base, base +
// entries.size()) put back; false (and `out` in an unspecified state) when
// the text holds any other U+E000.
bool restore_own_into(std::string& out, std::string_view text, const std::vector<std::string>& entries,
                      std::size_t base = 0) {
    static constexpr std::string_view open = "\xEE\x80\x80", close = "\xEE\x80\x81";
    std::size_t copied = 0;
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, copied)) {
        std::size_t i = at + open.size();
        std::size_t index = 0;
        const std::size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 9) {
            index = index * 10 + static_cast<std::size_t>(text[i] - '0');
            ++i;
        }
        if (i == digits || text.substr(i, close.size()) != close || index < base || index - base >= entries.size())
            return false;
        out.append(text.substr(copied, at - copied));
        out += entries[index - base];
        copied = i + close.size();
    }
    out.append(text.substr(copied));
    return true;
}

std::optional<std::string> restore_own_placeholders(std::string_view text, const std::vector<std::string>& entries) {
    std::string out;
    std::size_t extra = 0;
    for (const auto& e : entries) extra += e.size();
    out.reserve(text.size() + extra);
    if (!restore_own_into(out, text, entries)) return std::nullopt;
    return out;
}

// The terminal pre-pass over a source that holds no placeholder opener of
// its own. Each stretch's conversions go straight into the one result:
// display spans are found first, and inline spans are then looked for in
// each piece of text between them, which finds the spans that matching over
// the stretch with placeholders in the display spans' places finds (the
// inline pattern cannot cross a placeholder, nor look past a dollar sign),
// without writing the stretch out with placeholders and copying it again to
// put them back. The same spans are found as replace_math finds.
std::string convert_directly(std::string_view markdown, std::size_t room) {
    std::string out;
    out.reserve(markdown.size() + markdown.size() / 16);
    struct Display {
        std::size_t start, end;  // in the stretch
        std::string text;        // the conversion
    };
    std::vector<Display> display;  // this stretch's display spans
    LineFinder lines(markdown);
    DocumentMath convert(room);
    auto stretch = [&](std::string_view text) {
        if (text.find('$') == std::string_view::npos) {
            out += text;
            return;
        }
        // Pieces of a valid stretch, cut at dollar signs, are valid too.
        const bool valid = Util::Utf8::is_valid(text);
        auto inline_pieces = [&](std::string_view piece) {
            if (piece.find('$') == std::string_view::npos) {
                out += piece;
                return;
            }
            std::size_t copied = 0;
            auto take = [&](std::size_t start, std::size_t end) {
                const std::string_view source = piece.substr(start, end - start);
                out.append(piece.substr(copied, start - copied));
                out += convert({false, source.substr(1, source.size() - 2), source});
                copied = end;
            };
            each_inline_span(piece, valid, take);
            out.append(piece.substr(copied));
        };
        if (text.find("$$") == std::string_view::npos) {
            inline_pieces(text);
            return;
        }
        display.clear();
        auto take = [&](std::size_t start, std::size_t end) {
            const std::size_t at = static_cast<std::size_t>(text.data() - markdown.data()) + start;
            // Between the two pairs of dollar signs.
            const std::string_view tex = text.substr(start + 2, end - start - 4);
            display.push_back({start, end, convert(display_span(markdown, lines, at, at + (end - start), tex))});
        };
        each_display_span(text, valid, take);
        std::size_t from = 0;
        for (const Display& d : display) {
            inline_pieces(text.substr(from, d.start - from));
            out += d.text;
            from = d.end;
        }
        inline_pieces(text.substr(from));
    };
    std::size_t pos = 0;
    for (const Range& code : regions(markdown, true)) {
        stretch(markdown.substr(pos, code.begin - pos));
        out += markdown.substr(code.begin, code.end - code.begin);
        pos = code.end;
    }
    stretch(markdown.substr(pos));
    return out;
}

}  // namespace

Replaced replace_math(std::string_view markdown, const MathConverter& convert) {
    return replace_spans(markdown, convert, DISPLAY_MATH(), INLINE_MATH(), true);
}

Replaced replace_math(std::string_view markdown, const MathConverter& convert, const Util::Regex& display_math,
                      const Util::Regex& inline_math, std::string_view spent_dollar) {
    return replace_spans(markdown, convert, display_math, inline_math, false, spent_dollar);
}

std::string restore_placeholders(std::string_view text, const std::vector<std::string>& entries) {
    return PLACEHOLDER().replace(text, [&](const Util::Match& m) {
        std::string_view digits = m.group(1);
        long long value = 0;
        bool ascii = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!ascii || !Util::parse_int(digits, value) || value > INT32_MAX)
            throw std::invalid_argument("Invalid Int32: \"" + std::string(digits) + "\"");
        if (static_cast<std::size_t>(value) >= entries.size()) throw std::out_of_range("Index out of bounds");
        return entries[static_cast<std::size_t>(value)];
    });
}

namespace {

// Display math drawn in a fenced code block, or the span as written.
std::string drawn_block(std::string_view tex, std::string_view source) {
    std::string stripped(Util::strip(tex));
    char* drawn = dezediz_render_math(stripped.c_str());
    if (!drawn) return std::string(source);
    std::string text(drawn);
    dezediz_free(drawn);
    if (Util::strip(text).empty()) return std::string(source);
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n') || text.ends_with('\r'))
        text.pop_back();
    // The fence must be longer than any run of backticks in the drawing.
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + "\n" + text + "\n" + fence;
}

// The lines after the first of a block in a quote or list item begin with
// what the span's first line begins with, its list marker turned into
// blanks; none when the text before the span is more than blanks, quote
// markers and one list marker.
std::optional<std::string> continuation_of(std::string_view lead, std::size_t& quotes) {
    std::string continuation;
    quotes = 0;
    bool item = false;
    for (std::size_t i = 0; i < lead.size();) {
        const char c = lead[i];
        if (c == ' ' || c == '\t' || c == '>') {
            quotes += c == '>';
            continuation += c;
            ++i;
            continue;
        }
        std::size_t marker = i;
        if (c == '-' || c == '+' || c == '*') {
            ++marker;
        } else {
            while (marker < lead.size() && marker - i < 9 && lead[marker] >= '0' && lead[marker] <= '9') ++marker;
            if (marker == i || marker == lead.size() || (lead[marker] != '.' && lead[marker] != ')')) return std::nullopt;
            ++marker;
        }
        if (item || marker == lead.size() || (lead[marker] != ' ' && lead[marker] != '\t')) return std::nullopt;
        item = true;
        continuation.append(marker - i, ' ');
        i = marker;
    }
    return continuation;
}

// The text of a formula as Markdown that reads back as that text: the
// conversions go back into the source before it is parsed, where the
// asterisks of a*b, the brackets of [a](b) or a pipe in a table cell would
// otherwise become emphasis, a link or a cell border and be lost.
std::string markdown_literal(std::string_view text) {
    static constexpr std::string_view active = "\\`*_[]<>&~|";
    if (text.find_first_of(active) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (active.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A display formula written as text: its source's line ends are spaces, as
// in TeX, and each of its rows (split by \\) a line of its own, ended by a
// hard break. A row's first character is escaped where the line would
// otherwise open a block or underline the rows before it (=, -, +, #, a
// number and a dot).
std::string display_as_text(std::string_view tex) {
    std::string flat(Util::strip(tex));
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    const std::string text = latex_to_text(flat);
    std::string out;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t nl = rest.find('\n');
        const std::string_view row = Util::strip(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (row.empty()) continue;
        if (!out.empty()) out += "\\\n";
        std::string line = markdown_literal(row);
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (std::string_view("=-+#").find(line[0]) != std::string_view::npos)
            line.insert(0, 1, '\\');
        else if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')'))
            line.insert(digits, 1, '\\');
        out += line;
    }
    return out;
}

}  // namespace

std::string terminal_math_in(const MathSpan& span, std::size_t room) {
    if (!span.display) return markdown_literal(latex_to_text(span.tex));
    // A drawing wider than its lines' room would be wrapped, its rows
    // interleaved past reading: such a formula is written as one line of
    // text, which wraps as any text does.
    auto fits = [&](const std::string& drawn, std::size_t indent) {
        if (!room || drawn == span.source) return true;
        std::size_t widest = 0;
        for (std::string_view rest = drawn; !rest.empty();) {
            const std::size_t nl = rest.find('\n');
            widest = std::max(widest, Util::Utf8::display_width(rest.substr(0, nl)));
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        }
        return widest + indent <= room;
    };
    std::size_t quotes = 0;
    const auto continuation = continuation_of(span.before_on_line, quotes);
    // Text beside the span: no block can stand there (a fence in mid-line
    // would swallow the text after it).
    if (!continuation || span.after_on_line.find_first_not_of(" \t\r") != std::string_view::npos) {
        if (span.tex.find('\n') != std::string_view::npos) return std::string(span.source);
        return markdown_literal(latex_to_text(Util::strip(span.tex)));
    }
    if (continuation->empty()) {
        std::string drawn = drawn_block(span.tex, span.source);
        return fits(drawn, 0) ? drawn : display_as_text(span.tex);
    }
    // In a quote the TeX's later lines open with its markers: taken off.
    std::string tex;
    std::string_view rest = span.tex;
    for (bool first = true; !rest.empty(); first = false) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        for (std::size_t q = 0; !first && q < quotes; ++q) {
            const std::size_t at = line.find_first_not_of(' ');
            if (at == std::string_view::npos || at > 3 || line[at] != '>') break;
            line.remove_prefix(at + 1);
            if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        }
        if (!first) tex += '\n';
        tex += line;
    }
    const std::string drawn = drawn_block(tex, span.source);
    if (drawn == span.source) return drawn;
    // A list marker takes a column more on the terminal than in the source.
    if (!fits(drawn, Util::Utf8::display_width(*continuation) + 1)) return display_as_text(tex);
    std::string out;
    out.reserve(drawn.size() + 8 * continuation->size());
    for (char c : drawn) {
        out += c;
        if (c == '\n') out += *continuation;
    }
    return out;
}

std::string convert_math_without_openers(std::string_view markdown, std::size_t room) {
    if (markdown.empty()) return {};
    return convert_directly(markdown, room);
}

std::string convert_math(std::string_view markdown, std::size_t room) {
    if (markdown.empty()) return {};
    if (markdown.find("\xEE\x80\x80") == std::string_view::npos) return convert_directly(markdown, room);
    DocumentMath convert(room);
    Replaced r = replace_math(markdown, [&convert](const MathSpan& span) { return convert(span); });
    // Without a placeholder opener there is nothing to restore: the text is
    // the result as it stands, not copied once more.
    if (r.text.find("\xEE\x80\x80") == std::string::npos) return std::move(r.text);
    if (auto restored = restore_own_placeholders(r.text, r.entries)) return std::move(*restored);
    return restore_placeholders(r.text, r.entries);
}

}  // namespace MathRender
