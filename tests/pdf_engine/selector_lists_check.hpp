#pragma once
// What a style sheet handed on after selectors were left out of it must be,
// checked against the sheet as written and the selectors said to be left
// out. Shared by the unit tests and the selector budget fuzz target.
#include <pdf_engine/sheet_text.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace SelectorListsCheck {

inline std::string_view strip_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Selectors that only keep what tells the engine where rules end (see
// SheetText::without), or nothing: no element matches them.
inline bool only_rule_ends(std::string_view selector) {
    return strip_blanks(selector).find_first_not_of("}@; \t\n\r\f") == std::string_view::npos;
}

// Empty when `handed_on` is `css` with the selectors that `left_out` marks
// (one mark a selector of its lists, in order) taken out and nothing else
// changed: read as the layout engine reads it, it has as many selector
// lists, read as many times, the same text between them (blanks at their
// ends aside), and in each list the selectors kept, each once and in order,
// and none left out. Else what differs.
inline std::string fault(std::string_view css, std::string_view handed_on, const std::vector<bool>& left_out) {
    const PdfEngine::SheetText before(css), after(handed_on);
    const std::vector<PdfEngine::SelectorList> lists = before.selector_lists(), read = after.selector_lists();
    std::size_t selectors = 0;
    for (const PdfEngine::SelectorList& list : lists) selectors += list.selectors.size();
    if (selectors != left_out.size())
        return std::to_string(selectors) + " selectors, " + std::to_string(left_out.size()) + " marks";
    if (lists.size() != read.size())
        return std::to_string(lists.size()) + " selector lists became " + std::to_string(read.size());
    const auto between = [](const PdfEngine::SheetText& sheet, const std::vector<PdfEngine::SelectorList>& l,
                            std::size_t i) {
        const std::size_t from = i == 0 ? 0 : l[i - 1].end;
        const std::size_t to = i == l.size() ? sheet.text.size() : l[i].begin;
        return strip_blanks(std::string_view(sheet.text).substr(from, to - from));
    };
    std::size_t mark = 0;
    for (std::size_t i = 0; i <= lists.size(); ++i) {
        if (between(before, lists, i) != between(after, read, i))
            return "the text before list " + std::to_string(i) + " changed: \"" +
                   std::string(between(before, lists, i)) + "\" became \"" + std::string(between(after, read, i)) +
                   "\"";
        if (i == lists.size()) break;
        if (lists[i].readings != read[i].readings) return "list " + std::to_string(i) + " is read another number of times";
        std::vector<std::string_view> kept, handed;
        for (const std::string_view selector : lists[i].selectors)
            if (!left_out[mark++] && !only_rule_ends(selector)) kept.push_back(strip_blanks(selector));
        for (const std::string_view selector : read[i].selectors)
            if (!only_rule_ends(selector)) handed.push_back(strip_blanks(selector));
        if (kept != handed) {
            std::string message = "list " + std::to_string(i) + ": kept";
            for (const std::string_view s : kept) message.append(" [").append(s).append("]");
            message += ", handed on";
            for (const std::string_view s : handed) message.append(" [").append(s).append("]");
            return message;
        }
    }
    return "";
}

}  // namespace SelectorListsCheck
