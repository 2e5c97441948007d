/*
 * Estimates nesting in one linear pass over the tag text, without building a tree. Each counted
 * start tag raises a running depth and each end tag lowers it. The peak depth is returned.
 * Comments and the bodies of raw-text elements are jumped over.
 */
#include <pdf_engine/nesting.hpp>

#include <algorithm>
#include <cctype>
#include <string>

namespace PdfEngine {
namespace {

bool uncounted(const std::string& tag) {
    // Both the start and the end tags of these names are ignored. An unclosed p or li therefore
    // never leaves depth raised.
    static const char* const names[] = {"area",   "base",  "br",       "col",   "embed",    "hr",      "img",
                                        "input",  "link",  "meta",     "param", "source",   "track",   "wbr",
                                        "p",      "li",    "dt",       "dd",    "tr",       "td",      "th",
                                        "option", "thead", "tbody",    "tfoot", "colgroup", "caption", "html",
                                        "head",   "body",  "optgroup", "rb",    "rt",       "rp"};
    return std::find(std::begin(names), std::end(names), tag) != std::end(names);
}

// Reads letters, digits, '-' and ':' from i, lowercased, and leaves i on the first other
// character.
std::string lower_name(std::string_view s, std::size_t& i) {
    std::string name;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == ':'))
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
    return name;
}

}  // namespace

std::size_t estimate_nesting_depth(std::string_view s) {
    std::size_t depth = 0, deepest = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '<') continue;
        if (s.compare(i, 4, "<!--") == 0) {
            std::size_t end = s.find("-->", i + 4);
            // An unterminated comment ends the scan, returning the deepest level reached so far.
            if (end == std::string_view::npos) break;
            i = end + 2;
            continue;
        }
        bool closing = i + 1 < s.size() && s[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        // A '<' not followed by a letter, as in "a < b" or "<!DOCTYPE", is not a tag.
        if (j >= s.size() || !std::isalpha(static_cast<unsigned char>(s[j]))) continue;
        std::string tag = lower_name(s, j);
        std::size_t end = s.find('>', j);
        if (end == std::string_view::npos) break;
        bool self_closed = end > i && s[end - 1] == '/';
        i = end;
        if (uncounted(tag)) continue;
        if (closing) {
            // Stray end tags never take depth below zero.
            if (depth > 0) --depth;
            continue;
        }
        if (self_closed) continue;
        if (tag == "script" || tag == "style" || tag == "textarea" || tag == "title") {
            std::size_t close = s.find("</", i);
            while (close != std::string_view::npos) {
                std::size_t k = close + 2;
                if (lower_name(s, k) == tag) break;
                close = s.find("</", close + 2);
            }
            // A raw-text element with no end tag stops the scan.
            if (close == std::string_view::npos) break;
            // The loop's ++i lands on the '<' of the end tag, which is read next and lowers depth
            // again.
            i = close - 1;
            ++depth;
            deepest = std::max(deepest, depth);
            continue;
        }
        // For example, "<div><p><span>x</span></p></div>" reaches 2: p is uncounted.
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

}  // namespace PdfEngine
