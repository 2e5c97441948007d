#pragma once
// TeX math as a tree of atoms, for layouts that work on structure rather than
// on the token stream: the typeset layout draws this tree. The grammar is
// the subset this system supports; anything else is an Error, so callers can
// fall back to another rendering instead of guessing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math_text/tex_syntax.hpp"

namespace TexSyntax {

enum class Style { Display, Text, Script, ScriptScript };

// Letter shapes chosen by \mathbf, \mathbb and the like.
enum class Alphabet {
    Normal,
    Roman,
    Italic,
    Bold,
    BoldItalic,
    Blackboard,
    Calligraphic,
    Fraktur,
    SansSerif,
    Monospace
};

// Layout of the rows and cells of an environment.
enum class GridKind { Matrix, Cases, Aligned, Gathered, Array, Substack };

struct Node;
using NodeList = std::vector<Node>;

struct Node {
    enum class Kind {
        Char,         // text: one symbol (or an upright word such as "mod")
        Text,         // text: \text{...} content, set in the text font
        Group,        // parts[0]; cls may be forced by \mathrel and friends
        Scripts,      // parts[0] base (one node), parts[1] sup, parts[2] sub
        Fraction,     // parts[0] numerator, parts[1] denominator
        Radical,      // parts[0] radicand, parts[1] index (may be empty)
        BigOp,        // text: the operator symbol
        OpName,       // text: the upright name (sin, lim, ...)
        Delimited,    // \left text[0] ... \right text[1]; parts[0] the inside
        BigDelim,     // \big and friends: text[0], size level 1..4 in amount;
                      // 0 for \middle, sized like its \left...\right
        Accent,       // text[0] the accent, parts[0] the accented body
        Overline,     // parts[0]
        Underline,    // parts[0]
        Stack,        // parts[0] body, parts[1] over (may be empty), parts[2] under
        Space,        // amount in em (may be negative)
        StyleChange,  // style: applies to the rest of the list
        Grid,         // parts: cells row-major (rows x cols); text[0]/text[1] fences
        Paired,       // text[0] ... text[1], brackets typed as characters that
                      // match up; parts[0] the inside
        Brace,        // \overbrace (text ⏞) or \underbrace (⏟) over parts[0];
                      // its scripts are limits in every style
        Colored,      // parts[0] drawn in colour (ARGB)
        Boxed,        // parts[0] in a ruled frame, on a background colour or both
        Phantom,      // parts[0] measured, not drawn; amount 0 both ways,
                      // 1 width only (\hphantom), 2 height only (\vphantom)
        XArrow,       // text[0] an arrow stretched under parts[0] and over parts[1]
        Tag,          // text: the equation number as printed
        Negated,      // parts[0] struck through by a slash (\not)
        Cancel,       // parts[0] struck out: amount 1 rising (/), 2 falling (\),
                      // 3 both; parts[1] the value \cancelto points at (may be empty)
    };

    Kind kind = Kind::Char;
    Cls cls = Cls::Ord;
    std::u32string text;
    Alphabet alphabet = Alphabet::Normal;
    std::vector<NodeList> parts;
    double amount = 0;
    std::optional<Style> style;  // Fraction: forced style; StyleChange
    bool has_sup = false, has_sub = false;
    std::optional<bool> limits;   // Scripts: \limits / \nolimits
    bool default_limits = false;  // BigOp, OpName: limits in display style
    bool bar = true;              // Fraction: false for binomials
    bool wide = false;            // Accent: stretches over its body
    GridKind grid = GridKind::Matrix;
    int rows = 0, cols = 0;
    std::string aligns;        // Grid: 'l', 'c' or 'r' per column (Array)
    // Grid (Array): the rules the column format ("|") and \hline ask for:
    // vrules[c] before column c (vrules[cols] after the last), hrules[r]
    // above row r (hrules[rows] below the last). Empty when there are none.
    std::vector<int> vrules, hrules;
    std::uint32_t colour = 0;      // Colored: ARGB, alpha in the top byte; Boxed: the frame's, 0 inherits
    std::uint32_t background = 0;  // Boxed: ARGB filled behind the content, 0 none
    bool frame = true;             // Boxed: ruled around (\colorbox has no frame)
};

// Bounds that keep hostile input from exhausting memory or the stack.
constexpr std::size_t MAX_FORMULA_BYTES = 64 * 1024;
constexpr int MAX_NESTING = 64;
constexpr std::size_t MAX_NODES = 20000;

// The atoms of a formula. Throws Error for input outside the subset,
// malformed input and formulas beyond the bounds above.
NodeList parse(std::string_view tex);

// The number of primes (′) a superscript list begins with: layouts set them
// on the line after the nucleus, as the marks are drawn raised already.
std::size_t leading_primes(const NodeList& sup);

// An indented one-line-per-node dump of a tree, for tests and debugging.
std::string dump(const NodeList& list);

}  // namespace TexSyntax
