#include <pdf_engine/sheet_text.hpp>

#include <algorithm>
#include <utility>

namespace PdfEngine {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// White space as the layout engine's style sheet reader skips it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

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
    while (i < selector.size() && blank(selector[i])) ++i;
    return i < selector.size() && selector[i] == '@';
}

// Writes what stands in for a span of a selector list taken out: one blank
// (the engine makes an element of every blank of a style element; the blank
// keeps the text on either side from joining into a comment or an end tag)
// and the characters of the span that decide how the engine reads on, in
// their order: each '}', which it takes for the end of a rule and reads on
// after, and each ';' and each '@' right after one of those, where it reads
// an at-rule. Commas keep these apart from the selectors kept. `before`: a
// kept selector stands before the span, which then starts with the comma
// between them; `after`: one stands after it; `at_rule`: that one starts
// with '@' and the span starts the list, where the engine would read an
// at-rule unless something else stands first.
void write_taken_out(std::string& out, std::string_view span, bool before, bool after, bool at_rule) {
    out += ' ';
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

SheetText::SheetText(std::string_view css) : written(css) {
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
    // ';' or through its block, whose rules are read as a sheet of their
    // own; a rule's selectors run to the first '{' and its declarations to
    // the first '}'. A '}' among the selectors makes the engine read them
    // again from after it, to the same '{'.
    const auto skip_blanks = [&](std::size_t p, std::size_t to) {
        while (p < to && blank(t[p])) ++p;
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
                const std::size_t close = std::min(it->second, to);
                outer.push_back({to, close < to ? close + 1 : to});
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
