#include <pdf_engine/sheet_text.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace PdfEngine {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// White space as the layout engine's style sheet reader skips it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Blanks as the engine skips them between rules.
bool rule_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next place of a character at or after a place that only moves on.
class NextOf {
public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}
    std::size_t operator()(std::size_t from) {
        if (from < from_ || from > at_) {
            at_ = text_.find(c_, from);
            from_ = from;
        }
        return at_;
    }

private:
    std::string_view text_;
    char c_;
    std::size_t from_ = 1, at_ = 0;  // nothing found yet
};

// The '}' that closes each '{' (counting the braces between), in order.
std::vector<std::pair<std::size_t, std::size_t>> block_ends(std::string_view t) {
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{') {
            open.push_back(ends.size());
            ends.push_back({i, kNone});
        } else if (t[i] == '}' && !open.empty()) {
            ends[open.back()].second = i;
            open.pop_back();
        }
    }
    return ends;
}

// Whether the engine would read an at-rule from a selector that starts a list.
bool starts_at_rule(std::string_view selector) {
    std::size_t i = 0;
    while (i < selector.size() && rule_blank(selector[i])) ++i;
    return i < selector.size() && selector[i] == '@';
}

// Writes what stands in for a span of a selector list taken out: one blank
// (the engine makes an element of every blank of a style element; the blank
// keeps the text on either side from joining into a comment or an end tag)
// and the characters of the span that decide how the engine reads on, in
// their order: each '}', which it takes for the end of a rule and reads on
// after, and then each ';' and each '@' right after one of those, where it
// reads an at-rule (a mended sheet has no '}' among selectors). Commas keep
// these apart from the selectors kept. `before`: a kept selector stands
// before the span, which then starts with the comma between them; `after`:
// one stands after it; `at_rule`: that one starts with '@' and the span
// starts the list, where the engine would read an at-rule unless something
// else stands first.
void write_taken_out(std::string& out, std::string_view span, bool before, bool after, bool at_rule) {
    out += ' ';
    if (span.find('}') == std::string_view::npos) {
        if (after && at_rule) out += ',';
        return;
    }
    bool kept = false;
    char last = 0;  // the last character that is not blank
    for (const char c : span) {
        if (blank(c)) continue;
        if (c == '}' || c == ';' || (c == '@' && (last == '}' || last == ';'))) {
            if (!kept && before) out += ',';
            kept = true;
            out += c;
            if (c == '}') out += ' ';
        }
        last = c;
    }
    if (after && (kept || at_rule)) out += ',';
}

struct Edit {
    std::size_t at, erase;
    std::string_view insert;
};

// `s` with the edits (in order, apart) made.
std::string applied(std::string_view s, const std::vector<Edit>& edits) {
    if (edits.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size() + 2 * edits.size());
    std::size_t from = 0;
    for (const Edit& e : edits) {
        out.append(s.substr(from, e.at - from));
        out.append(e.insert);
        from = e.at + e.erase;
    }
    out.append(s.substr(from));
    return out;
}

// What makes the engine's comment removal read a sheet's comments as CSS
// does: "*/" at the end for an unclosed comment, and a blank after a comment
// that a '/' before it (in the text as read) and a '*' after it would turn
// into the start of another.
std::vector<Edit> comment_mends(std::string_view css) {
    std::vector<Edit> edits;
    char last = 0;  // the last character read
    std::size_t from = 0;
    for (std::size_t at = css.find("/*"); at != kNone; at = css.find("/*", from)) {
        if (at > from) last = css[at - 1];
        const std::size_t end = css.find("*/", at + 2);
        if (end == kNone) {
            edits.push_back({css.size(), 0, "*/"});
            break;
        }
        from = end + 2;
        if (last == '/' && from < css.size() && css[from] == '*') edits.push_back({from, 0, " "});
    }
    return edits;
}

// The rules of a sheet without comments read as CSS reads them, and what
// must be taken out for the engine to read them so (sheet_text.hpp).
struct RuleMends {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // taken out, in order
    std::size_t closing_braces = 0;                          // written at the end
    std::size_t left_out = 0;                                // selectors taken out

    explicit RuleMends(std::string_view t) : t_(t) { read(); }

private:
    std::size_t skip(std::size_t p) const {
        while (p < t_.size() && rule_blank(t_[p])) ++p;
        return p;
    }

    // The first '{' or `a` or `b` at or after `p`; kNone when none.
    std::size_t first_of(std::size_t p, char a, char b) const {
        for (; p < t_.size(); ++p)
            if (t_[p] == '{' || t_[p] == a || t_[p] == b) return p;
        return kNone;
    }

    // The characters a declaration block is read at; others are passed over.
    static constexpr std::array<bool, 256> kInBlock = [] {
        std::array<bool, 256> in{};
        for (const char c : std::string_view("\\\"'{};")) in[static_cast<unsigned char>(c)] = true;
        return in;
    }();

    // The '}' that closes the block opened at `open`, braces counted as the
    // engine counts them (wherever they stand); kNone when none does.
    std::size_t counted_end(std::size_t open) const {
        std::size_t depth = 0;
        for (std::size_t i = open; i < t_.size(); ++i) {
            if (t_[i] == '{') ++depth;
            else if (t_[i] == '}' && --depth == 0) return i;
        }
        return kNone;
    }

    void take_out(std::size_t begin, std::size_t end) {
        if (begin < end) spans.push_back({begin, end});
    }

    // The end of the declaration block opened at `open`, as CSS finds it
    // (quotes, escapes and inner blocks honoured); kNone when the sheet's
    // end closes it. With `mend`, the declarations the engine cannot read
    // are taken out.
    std::size_t block(std::size_t open, bool mend, bool in_media) {
        const std::size_t n = t_.size();
        std::size_t declaration = open + 1, inner_from = open + 1, depth = 0;
        bool bad = false;
        // A brace the engine would count where CSS does not.
        const auto counted = [&](char c) { return c == '}' || (c == '{' && in_media); };
        for (std::size_t i = open + 1; i < n; ++i) {
            const char c = t_[i];
            if (!kInBlock[static_cast<unsigned char>(c)]) continue;
            if (c == '\\') {
                if (i + 1 < n && counted(t_[i + 1])) bad = true;
                ++i;
                continue;
            }
            if (c == '"' || c == '\'') {
                std::size_t j = i + 1;
                while (j < n && t_[j] != c && t_[j] != '\n') {
                    if (counted(t_[j])) bad = true;
                    if (t_[j] == '\\' && j + 1 < n) {
                        ++j;
                        if (counted(t_[j])) bad = true;
                    }
                    ++j;
                }
                i = j < n && t_[j] == c ? j : j - 1;
                continue;
            }
            if (c == '{') {
                if (depth++ == 0) {
                    bad = true;
                    if (mend) left_out += split_selector_list(t_.substr(inner_from, i - inner_from)).size();
                }
            } else if (c == '}') {
                if (depth == 0) {
                    if (bad && mend) take_out(declaration, i);
                    return i;
                }
                if (--depth == 0) inner_from = i + 1;
            } else if (c == ';' && depth == 0) {
                if (bad && mend) take_out(declaration, i);
                declaration = inner_from = i + 1;
                bad = false;
            }
        }
        if (bad && mend) take_out(declaration, n);
        return kNone;
    }

    void read() {
        const std::size_t n = t_.size();
        std::size_t media = 0;  // @media blocks open
        std::size_t p = skip(0);
        while (p < n) {
            if (t_[p] == '@') {
                const std::size_t q = first_of(p, ';', media > 0 ? '}' : ';');
                if (q == kNone) break;
                if (t_[q] == '}') {
                    --media;
                } else if (t_[q] == '{') {
                    if (t_.compare(p, 6, "@media") == 0) {
                        ++media;
                    } else {
                        const std::size_t end = counted_end(q);
                        if (end == kNone) break;
                        p = skip(end + 1);
                        continue;
                    }
                }
                p = skip(q + 1);
                continue;
            }
            const std::size_t q = first_of(p, '}', '}');
            if (q == kNone) break;
            if (t_[q] == '}' && media > 0) {
                --media;
                p = skip(q + 1);
                continue;
            }
            if (t_[q] == '}') {
                // A stray '}': the rule it starts is invalid.
                const std::size_t open = t_.find('{', q);
                if (open == kNone) break;
                const std::size_t end = block(open, false, false);
                left_out += split_selector_list(t_.substr(p, open - p)).size();
                take_out(p, end == kNone ? n : end + 1);
                p = end == kNone ? n : skip(end + 1);
                continue;
            }
            const std::size_t end = block(q, true, media > 0);
            if (end == kNone) break;
            p = skip(end + 1);
        }
        if (media == 0) return;
        // What the sheet's end leaves unfinished in an @media block goes,
        // and the block is closed.
        while (!spans.empty() && spans.back().first >= p) spans.pop_back();
        take_out(p, n);
        closing_braces = media;
    }

    std::string_view t_;
};

}  // namespace

std::vector<std::string_view> split_selector_list(std::string_view selectors) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= selectors.size(); ++i) {
        if (i < selectors.size() && selectors[i] == '"') quoted = !quoted;
        if (i == selectors.size() || (selectors[i] == ',' && !quoted)) {
            out.push_back(selectors.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

SheetText::SheetText(std::string_view css) {
    read(css);
    // Mended in two steps: comments first, so that the rules are found in
    // the text as read.
    const std::vector<Edit> comments = comment_mends(css);
    if (!comments.empty()) {
        mended_ = std::make_shared<const std::string>(applied(css, comments));
        read(*mended_);
    }
    RuleMends rules(text);
    if (rules.spans.empty() && rules.closing_braces == 0) return;
    std::vector<Edit> edits;
    for (const auto& [begin, end] : rules.spans) {
        const std::size_t from = written_at(begin), to = written_at(end - 1) + 1;
        edits.push_back({from, to - from, " "});
    }
    std::string with_rules = applied(written, edits);
    with_rules.append(rules.closing_braces, '}');
    left_out = rules.left_out;
    mended_ = std::make_shared<const std::string>(std::move(with_rules));
    read(*mended_);
}

void SheetText::read(std::string_view css) {
    written = css;
    text.clear();
    runs.clear();
    text.reserve(css.size());
    std::size_t from = 0;
    for (std::size_t at = css.find("/*"); at != std::string_view::npos; at = css.find("/*", from)) {
        runs.push_back({text.size(), from});
        text.append(css.substr(from, at - from));
        const std::size_t end = css.find("*/", at + 2);
        from = end == std::string_view::npos ? css.size() : end + 2;
    }
    runs.push_back({text.size(), from});
    text.append(css.substr(from));
}

std::size_t SheetText::written_at(std::size_t read) const {
    auto it =
        std::upper_bound(runs.begin(), runs.end(), read, [](std::size_t r, const Run& run) { return r < run.read; });
    --it;
    return it->written + (read - it->read);
}

std::vector<SelectorList> SheetText::selector_lists() const {
    const std::string_view t = text;
    std::vector<SelectorList> lists;
    // Read as the layout engine reads a sheet: an at-rule runs to its first
    // ';' or through its block (found by counting braces), whose rules it
    // reads as a sheet of their own when it is @media (to the last '}' the
    // sheet has when nothing closes it; nothing after is read then); a
    // rule's selectors run to the first '{' and its declarations to the
    // first '}'. A '}' among the selectors makes the engine read them again
    // from after it, to the same '{'.
    const auto skip_blanks = [&](std::size_t p, std::size_t to) {
        while (p < to && rule_blank(t[p])) ++p;
        return p;
    };
    NextOf next_open(t, '{'), next_close(t, '}'), next_semicolon(t, ';');
    std::vector<std::pair<std::size_t, std::size_t>> ends;  // read at the first block of an at-rule
    struct Block {
        std::size_t to, resume;
    };
    std::vector<Block> outer;
    std::size_t to = t.size(), pos = skip_blanks(0, to), listed = kNone;
    for (;;) {
        if (pos >= to) {
            if (outer.empty()) break;
            to = outer.back().to;
            pos = skip_blanks(outer.back().resume, to);
            outer.pop_back();
            continue;
        }
        const std::size_t open = next_open(pos);
        if (t[pos] == '@') {
            const std::size_t semicolon = next_semicolon(pos);
            if (std::min(open, semicolon) >= to) {
                pos = to;
            } else if (semicolon < open) {
                pos = skip_blanks(semicolon + 1, to);
            } else {
                if (ends.empty()) ends = block_ends(t);
                const auto it = std::lower_bound(ends.begin(), ends.end(), std::make_pair(open, std::size_t(0)));
                const bool closed = it->second < to;
                if (t.compare(pos, 6, "@media") != 0) {
                    pos = closed ? skip_blanks(it->second + 1, to) : to;
                    continue;
                }
                std::size_t close = it->second;
                if (!closed) {
                    const std::size_t last = t.rfind('}', to - 1);
                    close = last != kNone && last > open ? last : to;
                }
                outer.push_back({to, closed ? close + 1 : to});
                to = close;
                pos = skip_blanks(open + 1, to);
            }
            continue;
        }
        const std::size_t close = next_close(pos);
        if (open >= to || close >= to) {
            pos = to;
            continue;
        }
        if (open != listed) {
            const auto strays = std::count(t.begin() + pos, t.begin() + open, '}');
            lists.push_back({pos, open, 1 + static_cast<std::size_t>(strays), split_selector_list(t.substr(pos, open - pos))});
            listed = open;
        }
        pos = skip_blanks(close + 1, to);
    }
    return lists;
}

std::string SheetText::without(const std::vector<SelectorList>& lists, const std::vector<bool>& gone) const {
    std::string out;
    out.reserve(written.size());
    std::size_t from = 0;  // in the text as written
    std::size_t mark = 0;  // into gone
    const auto at = [&](std::string_view selector) { return static_cast<std::size_t>(selector.data() - text.data()); };
    for (const SelectorList& list : lists) {
        const std::vector<std::string_view>& s = list.selectors;
        const std::size_t n = s.size();
        for (std::size_t i = 0; i < n;) {
            if (!gone[mark + i]) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < n && gone[mark + j]) ++j;
            // The selectors [i, j) go, with the comma after them, or before
            // them when they end the list: the kept ones keep a comma each
            // between them, and no two runs take the same comma.
            const std::size_t begin = j < n || i == 0 ? at(s[i]) : at(s[i - 1]) + s[i - 1].size();
            const std::size_t end = j < n ? at(s[j]) : at(s[n - 1]) + s[n - 1].size();
            out.append(written.substr(from, written_at(begin) - from));
            write_taken_out(out, std::string_view(text).substr(begin, end - begin), i > 0 && j == n, j < n,
                            i == 0 && j < n && starts_at_rule(s[j]));
            from = written_at(end - 1) + 1;
            i = j;
        }
        mark += n;
    }
    out.append(written.substr(from));
    return out;
}

}  // namespace PdfEngine
