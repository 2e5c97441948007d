#pragma once
// Document styles: the CSS of the four built-in looks of a printed document,
// the colour rules of a base16 palette, and the page colour found in CSS.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Palvet {
struct Theme;
}

namespace Sorrel::Pdf {

struct NamedText {
    std::string_view name;
    std::string text;
};

// Style name -> one-line description, in the order offered.
const std::vector<NamedText>& STYLE_DESCRIPTIONS();
// Style name -> its CSS (one rule per line), same order.
const std::vector<NamedText>& STYLES();
// The CSS of a style, or nullptr for an unknown name (exact letter case).
const std::string* style_css(std::string_view name);
// "default, book, dark, sepia".
std::string style_names_list();

// Colour rules from a base16 palette (body, headings, links, code, tables,
// block quotes, rules); throws Palvet::Error for a missing palette key.
std::string palette_css(const Palvet::Theme& theme);

// The colour rules of the embedded base16 theme `name`. Throws Error
// "could not load theme '<name>': ..." when it cannot be loaded (for a name
// that is not there: "unknown page theme (choose a name from the page theme
// list)").
std::string theme_css(const std::string& name);

// Every top-level heading starts on a right-hand page.
inline constexpr std::string_view KDP_RULE = "h1 { page-break-before: right }";

// Custom CSS made harmless inside the document's <style> element: it cannot
// close the element (any "</style" is broken up) and cannot pull in other
// resources (every "@import" is disabled).
std::string neutralise_custom_css(std::string_view css);

// CSS with a blank after every colon and semicolon inside its declaration
// blocks (not in strings, comments or parentheses). The PDF path's layout
// engine drops a background declaration written without one, and at times
// the declaration before it: custom CSS is often written that tightly.
std::string spaced_declarations(std::string_view css);

// HTML whose <style> elements have their CSS spaced out as above, for the
// same reason: style sheets written into a document are as often tight.
// Everything else (style="" attributes included, which the engine reads
// well as they are) stays as written.
std::string spaced_style_elements(std::string_view html);

}  // namespace Sorrel::Pdf
