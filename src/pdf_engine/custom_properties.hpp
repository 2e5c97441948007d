#pragma once
// Bounds on what custom properties (--name) may produce through var().
//
// The layout engine substitutes var() references in every declaration it
// applies, over and over until none it can resolve is left, at every element:
// a chain of properties that each use the one before twice doubled the text
// at every step (734 bytes held a render for its whole time limit), and a
// property that uses itself never finished. Browsers cap what substitution
// produces; the layout engine does not, so the style texts are bounded here
// before it reads them: the style sheet of the render, the document's style
// elements and style attributes, and the style sheets it imports.
//
// What a value costs is the text its substitution produces, where each
// reference also counts its own text (a value that substitutes to nothing is
// still work), and the number of substitutions it takes. Every name is
// judged by the costliest of its definitions. As CSS has it, a declaration
// past a limit is invalid at computed-value time, and so is one that uses a
// property whose every definition is invalid; definitions that depend on
// each other in a cycle are invalid too. Invalid declarations are dropped
// from the text the layout engine reads; everything else is kept as written.
//
// The layout engine substitutes again for every element a rule styles and
// for every declaration, so what a document's values substitute is also
// counted once for each element their rule may style, against a budget of
// its own: a value within its limits used in sixteen declarations on three
// thousand paragraphs made the engine copy gigabytes.
//
// The texts are read as the layout engine reads them: comments are gone
// before anything else in a style sheet (not in a style attribute), braces
// end a declaration wherever they stand, a semicolon only outside quotes,
// and a reference is found anywhere in a value, quotes included. Names are
// compared without regard to letter case, and every reference counts, also
// the ones the layout engine would not resolve: judging more than it
// substitutes only drops more.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace PdfEngine {

struct SubstitutionLimits {
    // Far above what real style sheets substitute.
    std::size_t value_bytes = 64 * 1024;  // per value
    std::size_t value_substitutions = 1024;
    std::size_t document_bytes = 1024 * 1024;  // all values of a document together
    // All values of a document together, each at every element it may style.
    std::size_t document_use_bytes = 64u << 20;
};

// How many elements the rules of a selector list (a rule's prelude) may
// style, at least one.
using ElementCount = std::function<std::size_t(std::string_view selectors)>;

// The style texts of one document as they may be handed to the layout engine.
struct BoundedStyles {
    std::string css;   // the style sheet of the render
    std::string html;  // the document, its style elements and attributes bounded
};

class CustomProperties {
public:
    // Without `elements`, each rule styles one element.
    explicit CustomProperties(SubstitutionLimits limits = {}, ElementCount elements = {});
    ~CustomProperties();
    CustomProperties(const CustomProperties&) = delete;
    CustomProperties& operator=(const CustomProperties&) = delete;

    // Judges the style sheet and every style text of the HTML together and
    // drops the declarations past the limits. Call once, before any import.
    BoundedStyles bound(std::string_view css, std::string_view html);

    // A style sheet the document imports while it is parsed, judged with
    // what the document defines so far. Its definitions are taken only when
    // they keep everything taken before within the limits (which can no
    // longer be dropped); otherwise all of them are dropped.
    std::string bound_imported(std::string_view css);

    // Declarations dropped so far.
    std::size_t dropped() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One style sheet on its own, bounded (for tests and tools).
std::string bound_style_sheet(std::string_view css, SubstitutionLimits limits = {});

}  // namespace PdfEngine
