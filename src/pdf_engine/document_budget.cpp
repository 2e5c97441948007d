/*
 * Checks a document against its budget before the layout engine parses it, and passes its style
 * texts through the selector and custom-property bounds. tally_html scans the HTML once, counting
 * elements, tags, classes and ids and gathering the text of style elements; estimate_style_matches
 * pairs each selector's subject with those counts. DocumentCheck runs the size, element and match
 * checks in that order in its constructor and stops at the first refusal. bound_styles builds the
 * document shape and selector budget that bound_imported then relies on, so it must come first.
 * Imported sheets and elements the engine adds are charged to the same running totals.
 */
#include <pdf_engine/document_budget.hpp>

#include <pdf_engine/sheet_text.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace PdfEngine {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Characters of a tag name: ':' keeps prefixed names whole, and bytes of 0x80 and up keep UTF-8
// names whole.
bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Characters of a CSS identifier (type, class and id names).
bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Folds letter case byte by byte, so tag and attribute names compare without regard to case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads the attributes of a start tag from `i` (just after its name) to its
// closing '>', which is returned (or the end of the text).
std::size_t read_attributes(std::string_view s, std::size_t i, ElementTally& t) {
    while (i < s.size() && s[i] != '>') {
        // '/' is skipped like white space, so a self-closing "/>" ends on its '>'.
        if (is_space(s[i]) || s[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t name_start = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
        const std::string name = lower(s.substr(name_start, i - name_start));
        while (i < s.size() && is_space(s[i])) ++i;
        // An attribute without '=' (as in `hidden`) counts for nothing, and the loop goes on from
        // where its name stopped.
        if (i >= s.size() || s[i] != '=') continue;
        ++i;
        while (i < s.size() && is_space(s[i])) ++i;
        std::string_view value;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            const char quote = s[i++];
            const std::size_t end = s.find(quote, i);
            // An unclosed quote makes the value run to the end of the text and leaves i one past
            // it, which the std::min on return brings back.
            const std::size_t stop = end == std::string_view::npos ? s.size() : end;
            value = s.substr(i, stop - i);
            i = stop + 1;
        } else {
            const std::size_t start = i;
            while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
            value = s.substr(start, i - start);
        }
        if (name == "class") {
            // Each class is counted once per appearance, so class="a b a" adds two to "a" and one
            // to "b".
            std::size_t k = 0;
            while (k < value.size()) {
                while (k < value.size() && is_space(value[k])) ++k;
                const std::size_t start = k;
                while (k < value.size() && !is_space(value[k])) ++k;
                if (k > start) ++t.by_class[std::string(value.substr(start, k - start))];
            }
        } else if (name == "id" && !value.empty()) {
            ++t.by_id[std::string(value)];
        }
    }
    // i can be s.size() + 1 after an unclosed quote.
    return std::min(i, s.size());
}

// The last compound selector of a complex selector (the part that decides
// which element the rule is stored for).
std::string_view subject_of(std::string_view selector) {
    // Brackets and parentheses are tracked so that spaces and combinators inside them do not
    // split: "ul > li:not(.a b)" gives "li:not(.a b)". A trailing space would give an empty
    // subject, which is why the caller trims first.
    int nesting = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < selector.size(); ++i) {
        const char c = selector[i];
        if (c == '(' || c == '[')
            ++nesting;
        else if ((c == ')' || c == ']') && nesting > 0)
            --nesting;
        else if (nesting == 0 && (is_space(c) || c == '>' || c == '+' || c == '~'))
            start = i + 1;
    }
    return selector.substr(start);
}

// Picks the narrowest key found before any '[' or '(': an id, then a class, then the tag, else all
// tags. "p.note" counts the class "note"; "a[href='#x']" ignores the '#' inside the bracket and
// counts tag "a"; "*" or ":hover" counts every tag. Ids and classes are compared with case kept,
// tags lowercased.
std::size_t matches_of(std::string_view compound, const ElementTally& t) {
    auto count_in = [](const std::unordered_map<std::string, std::size_t>& m, std::string_view key) {
        auto it = m.find(std::string(key));
        return it == m.end() ? std::size_t(0) : it->second;
    };
    auto ident_at = [&](std::size_t i) {
        std::size_t end = i;
        while (end < compound.size() && ident_char(compound[end])) ++end;
        return compound.substr(i, end - i);
    };
    std::size_t hash = compound.find('#'), dot = compound.find('.');
    const std::size_t bracket = compound.find_first_of("[(");
    if (hash != std::string_view::npos && (bracket == std::string_view::npos || hash < bracket))
        return count_in(t.by_id, ident_at(hash + 1));
    if (dot != std::string_view::npos && (bracket == std::string_view::npos || dot < bracket))
        return count_in(t.by_class, ident_at(dot + 1));
    if (!compound.empty() && ident_char(compound[0]) && compound[0] != '-')
        return count_in(t.by_tag, lower(ident_at(0)));
    return t.tags;
}

}  // namespace

std::size_t environment_value(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    // errno is cleared so that an out-of-range value (ERANGE) can be told from a valid one.
    // Trailing text, zero, and a leading '-' (which strtoull would accept and negate) all fall
    // back.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || text[0] == '-') return fallback;
    return static_cast<std::size_t>(v);
}

DocumentBudget DocumentBudget::from_environment() {
    DocumentBudget b;
    b.max_bytes = environment_value("DEZEDIZ_MAX_BYTES", b.max_bytes);
    b.max_elements = environment_value("DEZEDIZ_MAX_ELEMENTS", b.max_elements);
    b.max_style_matches = environment_value("DEZEDIZ_MAX_STYLE_MATCHES", b.max_style_matches);
    return b;
}

// Every start tag, every run of text and every run of white space counts as an element. "<p>a
// b</p>" counts four elements (p, "a", " ", "b") and one tag; end tags count nothing.
ElementTally tally_html(std::string_view s) {
    ElementTally t;
    t.bytes = s.size();
    bool in_text = false, in_space = false;
    auto count = [&] { ++t.elements; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '<') {
            const bool space = is_space(c);
            if (space && !in_space) count();
            if (!space && !in_text) count();
            in_space = space;
            in_text = !space;
            continue;
        }
        in_text = in_space = false;
        // An unclosed comment ends the scan; otherwise i stops on the comment's final '>' and the
        // loop steps past it.
        if (s.compare(i, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 2;
            continue;
        }
        const bool closing = i + 1 < s.size() && s[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        // A '<' not followed by a letter ("a < b", "<!DOCTYPE") is not read as a tag.
        if (j >= s.size() || !std::isalpha(static_cast<unsigned char>(s[j]))) continue;
        const std::size_t name_start = j;
        while (j < s.size() && name_char(s[j])) ++j;
        const std::string tag = lower(s.substr(name_start, j - name_start));
        if (closing) {
            const std::size_t end = s.find('>', j);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        ++t.tags;
        count();
        ++t.by_tag[tag];
        i = read_attributes(s, j, t);
        // Style and script contents are raw text: a '<' inside them must not be read as a tag, so
        // the scan jumps to the first "</" followed by the same name.
        if (tag == "style" || tag == "script") {
            // Raw text up to the matching end tag.
            std::size_t close = i;
            for (;;) {
                close = s.find("</", close + 1);
                if (close == std::string_view::npos) break;
                std::size_t k = close + 2;
                const std::size_t end_name = k;
                while (k < s.size() && name_char(s[k])) ++k;
                if (lower(s.substr(end_name, k - end_name)) == tag) break;
            }
            const std::size_t stop = close == std::string_view::npos ? s.size() : close;
            // Only non-empty style contents are kept, each followed by a newline so that sheets
            // from separate elements do not run together.
            if (tag == "style" && i + 1 < stop) {
                t.style_text.append(s.substr(i + 1, stop - i - 1));
                t.style_text += '\n';
            }
            if (close == std::string_view::npos) break;
            // The loop's ++i then lands on the "</" and the end tag is skipped like any other.
            i = close - 1;
        }
    }
    return t;
}

std::size_t estimate_style_matches(std::string_view css, const ElementTally& t) {
    // The selectors as the engine reads them, each as often as it reads it.
    std::size_t total = 0;
    const SheetText sheet(css);
    for (const SelectorList& list : sheet.selector_lists())
        for (std::string_view one : list.selectors) {
            while (!one.empty() && is_space(one.back())) one.remove_suffix(1);
            while (!one.empty() && is_space(one.front())) one.remove_prefix(1);
            // A selector list the engine reads several times (list.readings) is charged that many
            // times.
            if (!one.empty()) total += list.readings * matches_of(subject_of(one), t);
        }
    return total;
}

DocumentCheck::DocumentCheck(std::string_view html, std::string_view css, std::string_view master_css,
                             DocumentBudget budget)
    : budget_(budget), custom_properties_(SubstitutionLimits{}, [this](std::string_view selectors) {
          // Before bound_styles builds shape_, each rule is taken to style one element.
          return shape_ ? shape_->elements_styled(selectors) : std::size_t(1);
      }) {
    char message[200];
    // The size check comes first, so oversized text is refused before it is scanned.
    const std::size_t bytes = html.size() + css.size();
    if (bytes > budget.max_bytes) {
        std::snprintf(message, sizeof message, "document too large: %zu bytes of HTML and CSS (the limit is %zu)",
                      bytes, budget.max_bytes);
        refusal_ = message;
        return;
    }
    tally_ = tally_html(html);
    elements_ = tally_.elements;
    if (tally_.elements > budget.max_elements) {
        std::snprintf(message, sizeof message, "document too large: about %zu elements (the limit is %zu)",
                      tally_.elements, budget.max_elements);
        refusal_ = message;
        return;
    }
    // The master sheet, the render's sheet and the style elements are all matched against the same
    // tally of this document.
    matches_ = estimate_style_matches(master_css, tally_) + estimate_style_matches(css, tally_) +
               estimate_style_matches(tally_.style_text, tally_);
    if (matches_ > budget.max_style_matches) {
        std::snprintf(message, sizeof message,
                      "document too costly to style: about %zu selector matches (the limit is %zu)", matches_,
                      budget.max_style_matches);
        refusal_ = message;
    }
}

DocumentCheck::~DocumentCheck() = default;

BoundedStyles DocumentCheck::bound_styles(std::string_view css, std::string_view html) {
    shape_ = std::make_unique<DocumentShape>(html);
    selectors_.emplace(*shape_, budget_.max_selector_tries);
    // The document's style elements in their order, then the style sheet of
    // the render.
    std::string bounded_html;
    std::size_t from = 0;
    // The text between style sheet ranges is copied unchanged, and each range is replaced by its
    // selector-bounded text.
    for (const auto& [begin, end] : shape_->style_sheets()) {
        bounded_html.append(html.substr(from, begin - from));
        bounded_html += selectors_->bound(html.substr(begin, end - begin));
        from = end;
    }
    bounded_html.append(html.substr(from));
    const std::string bounded_css = selectors_->bound(css);
    // Custom properties are judged on the texts after selector bounding, so declarations in
    // dropped rules do not count.
    return custom_properties_.bound(bounded_css, bounded_html);
}

bool DocumentCheck::admit_imported_style_sheet(std::string_view css) {
    // The import slot is used up before the estimate, so a refused sheet still counts toward
    // kMaxImportedStyleSheets.
    if (imports_ == kMaxImportedStyleSheets) return false;
    ++imports_;
    const std::size_t more = estimate_style_matches(css, tally_);
    // The room left is clamped at zero when matches_ is already over the limit. With a limit of
    // 8,000,000 and 7,999,000 used, at most 1,000 more are admitted.
    if (more > budget_.max_style_matches - std::min(matches_, budget_.max_style_matches)) return false;
    matches_ += more;
    return true;
}

std::string DocumentCheck::bound_imported(std::string_view css) {
    if (!selectors_) throw std::logic_error("an imported style sheet is bounded before the document's own");
    return custom_properties_.bound_imported(selectors_->bound(css));
}

bool DocumentCheck::admit_elements(std::size_t count) {
    // Uses the same clamped room as admit_imported_style_sheet, here for elements.
    if (count > budget_.max_elements - std::min(elements_, budget_.max_elements)) return false;
    elements_ += count;
    return true;
}

std::string check_document_budget(std::string_view html, std::string_view css, std::string_view master_css,
                                  const DocumentBudget& budget) {
    return DocumentCheck(html, css, master_css, budget).refusal();
}

std::string clamp_span(std::string_view attribute, const char* value) {
    if (!value) return {};
    // Attributes other than colspan and rowspan get limit 0 and are returned as written.
    const long limit = attribute == "colspan" ? kMaxColspan : attribute == "rowspan" ? kMaxRowspan : 0;
    if (limit == 0) return value;
    const char* p = value;
    while (is_space(*p)) ++p;
    // Only the digits after optional white space and one '+' are read. A value with no digits is
    // kept as written, and "12abc" is kept because its number, 12, is within the limit.
    if (*p == '+') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return value;
    // Long digit strings are over the limit without being converted.
    if (p - digits > 9 || std::strtol(digits, nullptr, 10) > limit) return std::to_string(limit);
    return value;
}

}  // namespace PdfEngine
