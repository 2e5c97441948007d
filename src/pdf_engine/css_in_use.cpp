/*
 * Trims a style sheet to the rules that may match a document. tag_names_in and class_names_in
 * collect element and class names by scanning the raw HTML text, and rules_in_use walks the sheet
 * rule by rule, keeping each rule, or the part of its selector group that may_match admits against
 * those sets. block_end finds where a rule's declarations close, and the first rule that cannot be
 * read is copied out unchanged with the rest of the sheet behind it. Both sets hold lower-cased
 * names, and may_match lower-cases what it looks up, so ASCII case never decides a match.
 */
#include <pdf_engine/css_in_use.hpp>

#include <pdf_engine/sheet_text.hpp>

#include <util/strings.hpp>

#include <algorithm>
#include <cctype>

namespace PdfEngine {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the selector may match an element of the document: each of its
// compounds (the element and its ancestors) names only elements and classes
// the document has. Anything beyond element names, classes, descendants and
// children may match.
bool may_match(std::string_view selector, const NameSet& tags, const NameSet& classes) {
    // Pseudo-classes, attributes, universal and ID selectors, siblings, escapes, quotes and
    // comments are not judged: any such character makes the selector count as a possible match.
    if (selector.find_first_of(":[*#@+~()\\\"'/") != std::string_view::npos) return true;
    const auto compound_may_match = [&](std::string_view compound) {
        // A compound splits at its first dot into an element name and its classes, and an empty
        // element name, as in ".note", matches any element. For "div.a.b" the name is "div" and
        // the classes are "a" and "b", and each must be in the document.
        std::size_t dot = compound.find('.');
        const std::string_view tag = compound.substr(0, dot);
        if (!tag.empty() && !tags.count(Util::to_lower_ascii(tag))) return false;
        while (dot != std::string_view::npos) {
            const std::size_t next = compound.find('.', dot + 1);
            const std::string_view cls =
                compound.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1);
            if (!cls.empty() && !classes.count(Util::to_lower_ascii(cls))) return false;
            dot = next;
        }
        return true;
    };
    for (std::size_t at = 0; at < selector.size();) {
        // Compounds split at whitespace and ">"; the empty runs between adjacent separators, as in
        // "ul > li", are skipped by the end > at check.
        const std::size_t end = std::min(selector.find_first_of(" >\t\n\r\f", at), selector.size());
        if (end > at && !compound_may_match(selector.substr(at, end - at))) return false;
        at = end + 1;
    }
    return true;
}

// The end of the declarations opened at `open`: the first "}" outside a
// quoted string; npos when there is none or another block opens first.
std::size_t block_end(std::string_view css, std::size_t open) {
    // Quotes are tracked so that a brace inside a string does not end the block; a backslash
    // inside a string skips the character after it.
    char quote = 0;
    for (std::size_t i = open + 1; i < css.size(); ++i) {
        const char c = css[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            return std::string_view::npos;
        } else if (c == '}') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<NameSet> class_names_in(std::string_view html) {
    NameSet names;
    for (std::size_t at = html.find_first_of("cC"); at != std::string_view::npos;
         at = html.find_first_of("cC", at + 1)) {
        // Every case-insensitive "class" followed by "=" counts, even inside a longer name or in
        // text, so the set holds at least the classes that the real attributes give.
        if (!Util::iequals_ascii(html.substr(at, 5), "class")) continue;
        std::size_t p = at + 5;
        while (p < html.size() && space(html[p])) ++p;
        if (p >= html.size() || html[p] != '=') continue;
        ++p;
        while (p < html.size() && space(html[p])) ++p;
        std::size_t begin = p, end;
        if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
            begin = p + 1;
            // A quoted value runs to the matching quote or to the end of the text; an unquoted one
            // stops at whitespace or ">".
            end = std::min(html.find(html[p], begin), html.size());
        } else {
            end = std::min(html.find_first_of(" \t\n\r\f>", p), html.size());
        }
        const std::string_view value = html.substr(begin, end - begin);
        // A character reference could spell any class name, so no set is returned.
        if (value.find('&') != std::string_view::npos) return std::nullopt;
        for (std::size_t i = 0; i < value.size();) {
            while (i < value.size() && space(value[i])) ++i;
            std::size_t j = i;
            while (j < value.size() && !space(value[j])) ++j;
            if (j > i) names.insert(Util::to_lower_ascii(value.substr(i, j - i)));
            i = j;
        }
    }
    return names;
}

NameSet tag_names_in(std::string_view html) {
    // These names start every set, as the parser adds them to any document.
    NameSet names = {"html", "head", "body", "p", "br", "img"};
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool table = false;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        std::size_t end = at + 1;
        // A name is a letter followed by letters or digits, so "h1" counts, while "</", "<!" and
        // "<1" give no name and are skipped.
        while (end < html.size() &&
               (letter(html[end]) || (end > at + 1 && std::isdigit(static_cast<unsigned char>(html[end])))))
            ++end;
        if (end == at + 1) continue;
        std::string name = Util::to_lower_ascii(html.substr(at + 1, end - at - 1));
        table = table || name == "table" || name == "tr" || name == "td" || name == "th" || name == "col";
        names.insert(std::move(name));
    }
    // Any table part pulls in every table element, since the parser may add row groups and rows
    // that the HTML does not write.
    if (table)
        for (const char* part : {"table", "caption", "colgroup", "col", "thead", "tbody", "tfoot", "tr", "td", "th"})
            names.insert(part);
    return names;
}

std::string rules_in_use(std::string_view css, const NameSet& tags, const NameSet& classes) {
    std::string out;
    out.reserve(css.size());
    const auto add = [&](std::string_view text) {
        if (text.empty()) return;
        if (!out.empty()) out += '\n';
        out += text;
    };
    std::size_t at = 0;
    while (at < css.size()) {
        while (at < css.size() && space(css[at])) ++at;
        // A comment between rules is skipped; an unterminated one ends the output there.
        if (css.compare(at, 2, "/*") == 0) {
            const std::size_t close = css.find("*/", at + 2);
            if (close == std::string_view::npos) break;
            at = close + 2;
            continue;
        }
        if (at >= css.size()) break;
        const std::size_t open = css.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : block_end(css, open);
        const std::string_view selectors = css.substr(at, open == std::string_view::npos ? open : open - at);
        // With no "{", no readable end, or an "@" or "}" before the block, the rest of the sheet
        // is added as it stands and the walk stops.
        if (close == std::string_view::npos || selectors.find_first_of("@}") != std::string_view::npos) {
            add(css.substr(at));
            break;
        }
        // Of a group, only the selectors that may match are kept: the engine
        // tries each selector of a group on every element on its own, split
        // where it splits them.
        std::string kept;
        bool whole = true;
        for (const std::string_view written : split_selector_list(selectors)) {
            const std::string_view one = Util::strip(written);
            // An empty selector in the group, as in "a,,b", makes the whole rule be kept as
            // written.
            if (one.empty()) {
                kept.clear();
                whole = true;
                break;
            }
            if (may_match(one, tags, classes))
                kept.append(kept.empty() ? "" : ", ").append(one);
            else
                whole = false;
        }
        // When every selector may match, the rule is copied whole. When only some do, "h1, .x {
        // color: red }" without class x becomes "h1 { color: red }". When none do, nothing is
        // added.
        if (whole)
            add(css.substr(at, close + 1 - at));
        else if (!kept.empty())
            add(kept.append(" ").append(css.substr(open, close + 1 - open)));
        at = close + 1;
    }
    return out;
}

}  // namespace PdfEngine
