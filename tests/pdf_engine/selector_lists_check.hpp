#pragma once
// What a style sheet handed on to the layout engine must be, judged by what
// the engine itself parses from it. Shared by the unit tests and the
// selector budget fuzz target.
//
// What the engine should read is what CSS reads from the sheet as written:
// comments run to their "*/" or to the end of the sheet; a rule's block ends
// at its own '}' (quotes, escapes and inner blocks honoured); a declaration
// the engine cannot take as CSS reads it (one with a block inside, or a '}'
// in a string or escaped, and inside @media, whose end the engine finds by
// counting braces, a '{' so too) is not read; a rule started by a stray
// '}' is not read. Where the engine's own ways are kept, they are read so
// here too: selectors are split at commas outside double quotes (and
// trimmed as the engine trims them), braces in
// selectors and at-rule preludes count wherever they stand, only @media
// blocks hold rules that are read, a rule whose block the sheet's end
// closes is not read, and a comment between a '/' and a '*' reads as a
// blank (the engine cannot keep them apart otherwise).
//
// The sheet handed on must give the engine, in order, each selector read
// that was not left out and that the engine's selector parser takes, with
// the declarations of its rule; its parse must end at all.
#include <pdf_engine/sheet_text.hpp>

#include <litehtml/litehtml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace SelectorListsCheck {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline std::string_view strip_blanks(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A selector as the layout engine holds it once read, in words.
inline std::string described(const litehtml::css_selector& s) {
    std::string out = s.m_left ? described(*s.m_left) + " " + std::to_string(s.m_combinator) + " " : "";
    out += "<" + s.m_right.m_tag + ">";
    for (const litehtml::css_attribute_selector& a : s.m_right.m_attrs) {
        out += "[" + a.attribute + " " + std::to_string(a.condition) + " " + a.val;
        for (const std::string& c : a.class_val) out += " ." + c;
        out += "]";
    }
    return out;
}

// Declarations, blanks at their ends aside, empty ones left out.
inline std::string declarations(std::string_view text) {
    std::string out;
    char quote = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ';';
        if (quote) {
            if (c == quote) quote = 0;
            if (i < text.size()) continue;
        } else if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c != ';') continue;
        const std::string_view one = strip_blanks(text.substr(from, i - from));
        if (!one.empty()) out.append(out.empty() ? "" : "; ").append(one);
        from = i + 1;
    }
    return out;
}

// A selector as the engine trims it before parsing it: of blanks but form
// feeds, none at either end; one of such blanks alone, as it is (a name no
// element has).
inline std::string engine_trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \n\r\t");
    if (first == std::string_view::npos) return std::string(s);
    return std::string(s.substr(first, s.find_last_not_of(" \n\r\t") + 1 - first));
}

// The selectors of a list, split at commas outside double quotes, as they
// stand.
inline std::vector<std::string> selectors_of(std::string_view list) {
    std::vector<std::string> out;
    bool quoted = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '"') quoted = !quoted;
        if (i == list.size() || (list[i] == ',' && !quoted)) {
            out.emplace_back(list.substr(from, i - from));
            from = i + 1;
        }
    }
    return out;
}

struct Rule {
    std::string selectors, declarations;
};

// The rules of a sheet as described above.
class SheetRules {
public:
    explicit SheetRules(std::string_view css) : s_(without_comments(css)) { sheet(0, false); }
    std::vector<Rule> rules;

private:
    static constexpr std::size_t kNone = std::string::npos;

    static std::string without_comments(std::string_view css) {
        std::string out;
        bool after_comment = false;
        for (std::size_t i = 0; i < css.size();) {
            if (css.compare(i, 2, "/*") == 0) {
                const std::size_t end = css.find("*/", i + 2);
                if (end == kNone) break;
                i = end + 2;
                after_comment = true;
                continue;
            }
            if (after_comment && css[i] == '*' && !out.empty() && out.back() == '/') out += ' ';
            after_comment = false;
            out += css[i++];
        }
        return out;
    }

    std::size_t skip(std::size_t p) const {
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n' || s_[p] == '\r')) ++p;
        return p;
    }

    // The '}' closing the block at `open`, as CSS finds it; kNone at the
    // sheet's end. With `out`, the declarations the engine can take.
    std::size_t block(std::size_t open, bool in_media, std::string* out) const {
        const std::size_t n = s_.size();
        const auto counted = [&](char c) { return c == '}' || (c == '{' && in_media); };
        std::size_t depth = 0, from = open + 1;
        bool bad = false;
        const auto declaration_ends = [&](std::size_t at) {
            if (out) out->append(bad ? std::string(" ") : s_.substr(from, at - from));
            bad = false;
            from = at + 1;
        };
        for (std::size_t i = open + 1; i < n; ++i) {
            const char c = s_[i];
            if (c == '\\') {
                if (i + 1 < n && counted(s_[i + 1])) bad = true;
                ++i;
            } else if (c == '"' || c == '\'') {
                std::size_t j = i + 1;
                for (; j < n && s_[j] != c && s_[j] != '\n'; ++j) {
                    if (s_[j] == '\\' && j + 1 < n) ++j;
                    if (counted(s_[j])) bad = true;
                }
                i = j < n && s_[j] == c ? j : j - 1;
            } else if (c == '{') {
                ++depth;
                bad = true;
            } else if (c == '}') {
                if (depth == 0) {
                    declaration_ends(i);
                    return i;
                }
                --depth;
            } else if (c == ';' && depth == 0) {
                declaration_ends(i);
                if (out) *out += ';';
            }
        }
        return kNone;
    }

    // Reads rules from `p`; in an @media block, returns where it ends.
    std::size_t sheet(std::size_t p, bool in_media) {
        for (;;) {
            p = skip(p);
            if (p >= s_.size()) return kNone;
            if (s_[p] == '@') {
                const std::size_t q = s_.find_first_of(in_media ? "{;}" : "{;", p);
                if (q == kNone) return kNone;
                if (s_[q] == '}') return q;
                if (s_[q] == ';') {
                    p = q + 1;
                    continue;
                }
                if (s_.compare(p, 6, "@media") == 0) {
                    const std::size_t end = sheet(q + 1, true);
                    if (end == kNone) return kNone;
                    p = end + 1;
                    continue;
                }
                std::size_t depth = 0, end = kNone;
                for (std::size_t i = q; i < s_.size() && end == kNone; ++i)
                    if (s_[i] == '{') ++depth;
                    else if (s_[i] == '}' && --depth == 0) end = i;
                if (end == kNone) return kNone;
                p = end + 1;
                continue;
            }
            const std::size_t q = s_.find_first_of("{}", p);
            if (q == kNone) return kNone;
            if (s_[q] == '}') {
                if (in_media) return q;
                const std::size_t open = s_.find('{', q);
                const std::size_t end = open == kNone ? kNone : block(open, false, nullptr);
                if (end == kNone) return kNone;
                p = end + 1;
                continue;
            }
            Rule rule{s_.substr(p, q - p), ""};
            const std::size_t end = block(q, in_media, &rule.declarations);
            if (end == kNone) return kNone;
            rules.push_back(std::move(rule));
            p = end + 1;
        }
    }

    std::string s_;
};

// Whether the engine read a selector of blanks alone (which styles nothing,
// and which a cut beside it may leave out).
inline bool of_blanks(const litehtml::css_selector& s) {
    return !s.m_right.m_tag.empty() && strip_blanks(s.m_right.m_tag).empty() && s.m_right.m_attrs.empty() &&
           (!s.m_left || of_blanks(*s.m_left));
}

// The selectors the engine parses from a sheet, each with its declarations,
// in order.
inline std::vector<std::string> engine_reading(std::string_view css) {
    litehtml::css sheet;
    sheet.parse_stylesheet(std::string(css).c_str(), nullptr, nullptr, nullptr);
    std::vector<std::string> out;
    for (const litehtml::css_selector::ptr& s : sheet.selectors())
        if (!of_blanks(*s)) out.push_back(described(*s) + " {" + declarations(s->m_style) + "}");
    return out;
}

// Empty when the engine reads from `handed_on` what it should read from
// `css` with the selectors that `left_out` marks (one mark a selector of the
// lists the budget judged, SheetText::selector_lists) taken out; else what
// differs.
inline std::string fault(std::string_view css, std::string_view handed_on, const std::vector<bool>& left_out) {
    const SheetRules sheet(css);
    std::vector<std::string> read;
    for (const Rule& rule : sheet.rules)
        for (const std::string& one : selectors_of(rule.selectors)) read.emplace_back(strip_blanks(one));
    // The selectors judged must be the sheet's, for the marks to say which
    // of them went.
    std::vector<std::string> judged;
    const PdfEngine::SheetText reader(css);
    for (const PdfEngine::SelectorList& list : reader.selector_lists())
        for (const std::string_view one : list.selectors) judged.emplace_back(strip_blanks(one));
    if (judged.size() != left_out.size())
        return std::to_string(judged.size()) + " selectors judged, " + std::to_string(left_out.size()) + " marks";
    if (judged != read) {
        std::string message = "selectors judged:";
        for (const std::string& s : judged) message.append(" [").append(s).append("]");
        message += ", the sheet's:";
        for (const std::string& s : read) message.append(" [").append(s).append("]");
        return message;
    }
    std::vector<std::string> expected;
    std::size_t mark = 0;
    for (const Rule& rule : sheet.rules)
        for (const std::string& one : selectors_of(rule.selectors)) {
            litehtml::css_selector parsed(nullptr, "");
            if (!left_out[mark++] && parsed.parse(engine_trimmed(one)) && !of_blanks(parsed))
                expected.push_back(described(parsed) + " {" + declarations(rule.declarations) + "}");
        }
    const std::vector<std::string> engine = engine_reading(handed_on);
    for (std::size_t i = 0; i < std::max(expected.size(), engine.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(nothing)";
        const std::string got = i < engine.size() ? engine[i] : "(nothing)";
        if (want != got)
            return "selector " + std::to_string(i) + " of " + std::to_string(engine.size()) + " the engine read: " +
                   got + ", should be " + want;
    }
    return "";
}

}  // namespace SelectorListsCheck
