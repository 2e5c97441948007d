/*
 * Turns a parsed math node list into a tree of positioned boxes using an OpenType MATH font, draws
 * such trees onto a graphics surface, and inspects them. typeset loads and checks the font, then a
 * Typesetter walks the nodes: hlist sets a row of atoms with inter-atom spacing, atom dispatches
 * each node to a construction method, and those methods call hlist again for their sub-lists with
 * a smaller or cramped Ctx. Every construction builds List boxes through place, where children sit
 * at x to the right and y downwards from the list's baseline. Distances come from the font's MATH
 * constants scaled to the current style's size. draw renders a finished tree, skipping boxes
 * outside an optional band; ink_rows, count_boxes and dump measure or print it.
 */
#include "math_typeset/typeset.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "util/utf8.hpp"

namespace MathTypeset {
namespace {

using TexSyntax::Alphabet;
using TexSyntax::Cls;
using TexSyntax::GridKind;
using TexSyntax::Node;
using TexSyntax::NodeList;
using TexSyntax::Style;

// Atom classes of the spacing table (Inner for fractions and \left...\right).
enum Atom { ORD, OP, BIN, REL, OPEN, CLOSE, PUNCT, INNER, NONE };

// Maps the parser's class to a row of the spacing table. Any class not listed falls to ORD, and
// Skip becomes NONE, which hlist leaves out of spacing altogether.
Atom atom_of(Cls c) {
    switch (c) {
        case Cls::Op:
            return OP;
        case Cls::Bin:
            return BIN;
        case Cls::Rel:
            return REL;
        case Cls::Open:
            return OPEN;
        case Cls::Close:
            return CLOSE;
        case Cls::Punct:
            return PUNCT;
        case Cls::Skip:
            return NONE;
        default:
            return ORD;
    }
}

// Space between two atoms, in mu (1/18 em): '1' a thin space in every style,
// 'a', 'b' and 'c' thin, medium and thick spaces in display and text style
// only, '0' and '-' none.
constexpr const char* SPACING[8] = {
    "01bc000a",  // Ord
    "11-c000a",  // Op
    "bb--b--b",  // Bin
    "cc-0c00c",  // Rel
    "00-00000",  // Open
    "01bc000a",  // Close
    "aa-aaaaa",  // Punct
    "a1bca0aa",  // Inner
};

// Rows and columns of SPACING follow the Atom order ORD through INNER, so NONE has no column and
// must be caught first. Example: Rel then Ord reads 'c', which is 5 mu in display or text style
// and 0 in script styles; Op then Ord reads '1', 3 mu in every style. The result is in mu; hlist
// multiplies it by size/18.
double spacing_mu(Atom left, Atom right, bool script) {
    if (left == NONE || right == NONE) return 0;
    switch (SPACING[left][right]) {
        case '1':
            return 3;
        case 'a':
            return script ? 0 : 3;
        case 'b':
            return script ? 0 : 4;
        case 'c':
            return script ? 0 : 5;
        default:
            return 0;
    }
}

// Display and Text (and any style ordered before Text) step down to Script; Script and
// ScriptScript both give ScriptScript, so deep nesting stops shrinking there.
Style script_style(Style s) { return s <= Style::Text ? Style::Script : Style::ScriptScript; }
// One step smaller per level: Display gives Text, Text gives Script, and any other style gives
// ScriptScript.
Style fraction_style(Style s) {
    return s == Style::Display ? Style::Text : s == Style::Text ? Style::Script : Style::ScriptScript;
}

// Passed by value down the recursion. cramped picks SuperscriptShiftUpCramped in attach;
// denominators, subscripts, radicands, accented and overlined bodies are set cramped.
struct Ctx {
    Style style;
    bool cramped;
};

// Math alphabets in Unicode: the first letter of each run and the letters
// that live elsewhere because they were encoded before the runs.
char32_t map_alphabet(char32_t c, Alphabet a) {
    // Each flag classifies c once. Characters that match none of them fall through to run, which
    // returns them unchanged.
    const bool upper = c >= U'A' && c <= U'Z', lower = c >= U'a' && c <= U'z';
    const bool digit = c >= U'0' && c <= U'9';
    const bool greek_lower = c >= U'α' && c <= U'ω';
    const bool greek_upper = c >= U'Α' && c <= U'Ω';
    // These letters' styled forms lie outside the contiguous runs, so each case looks them up
    // before run computes an offset.
    static const std::unordered_map<char32_t, char32_t> blackboard_holes = {
        {U'C', 0x2102}, {U'H', 0x210D}, {U'N', 0x2115}, {U'P', 0x2119}, {U'Q', 0x211A}, {U'R', 0x211D}, {U'Z', 0x2124}};
    static const std::unordered_map<char32_t, char32_t> script_holes = {
        {U'B', 0x212C}, {U'E', 0x2130}, {U'F', 0x2131}, {U'H', 0x210B}, {U'I', 0x2110}, {U'L', 0x2112},
        {U'M', 0x2133}, {U'R', 0x211B}, {U'e', 0x212F}, {U'g', 0x210A}, {U'o', 0x2134}};
    static const std::unordered_map<char32_t, char32_t> fraktur_holes = {
        {U'C', 0x212D}, {U'H', 0x210C}, {U'I', 0x2111}, {U'R', 0x211C}, {U'Z', 0x2128}};
    // The variant Greek letters follow ∂ in each run: ϵ ϑ ϰ ϕ ϱ ϖ.
    static const char32_t variants[] = {U'ϵ', U'ϑ', U'ϰ', U'ϕ', U'ϱ', U'ϖ'};
    // If c is the variant letter at index i, the result is partial + 1 + i; for example the second
    // entry gives partial + 2. For any other character it returns 0, which the callers read as "no
    // match".
    auto variant = [&](char32_t partial) -> char32_t {
        for (std::size_t i = 0; i < std::size(variants); ++i)
            if (variants[i] == c) return partial + 1 + static_cast<char32_t>(i);
        return 0;
    };
    // Adds the letter's offset from A or a to the run's first capital or small letter; for example
    // 'C' gives cap + 2. Anything that is not a Latin letter comes back as it was.
    auto run = [&](char32_t cap, char32_t small) -> char32_t {
        if (upper) return cap + (c - U'A');
        if (lower) return small + (c - U'a');
        return c;
    };
    switch (a) {
        case Alphabet::Normal:
        case Alphabet::Italic:
            // Normal and Italic share the italic run. Lowercase h is handled first because its
            // form is a single code point outside the run. Capital Greek is not mapped here, so
            // run returns it unchanged and it stays upright.
            if (c == U'h') return 0x210E;
            if (char32_t v = variant(0x1D715)) return v;
            if (greek_lower) return 0x1D6FC + (c - U'α');
            return run(0x1D434, 0x1D44E);
        case Alphabet::Roman:
            return c;
        case Alphabet::Bold:
            if (digit) return 0x1D7CE + (c - U'0');
            if (char32_t v = variant(0x1D6DB)) return v;
            if (greek_upper) return 0x1D6A8 + (c - U'Α');
            if (greek_lower) return 0x1D6C2 + (c - U'α');
            return run(0x1D400, 0x1D41A);
        case Alphabet::BoldItalic:
            // Bold italic digits reuse the bold digit run.
            if (digit) return 0x1D7CE + (c - U'0');
            if (char32_t v = variant(0x1D74F)) return v;
            if (greek_lower) return 0x1D736 + (c - U'α');
            return run(0x1D468, 0x1D482);
        case Alphabet::Blackboard:
            if (digit) return 0x1D7D8 + (c - U'0');
            if (auto it = blackboard_holes.find(c); it != blackboard_holes.end()) return it->second;
            return run(0x1D538, 0x1D552);
        case Alphabet::Calligraphic:
            if (auto it = script_holes.find(c); it != script_holes.end()) return it->second;
            return run(0x1D49C, 0x1D4B6);
        case Alphabet::Fraktur:
            if (auto it = fraktur_holes.find(c); it != fraktur_holes.end()) return it->second;
            return run(0x1D504, 0x1D51E);
        case Alphabet::SansSerif:
            if (digit) return 0x1D7E2 + (c - U'0');
            return run(0x1D5A0, 0x1D5BA);
        case Alphabet::Monospace:
            if (digit) return 0x1D7F6 + (c - U'0');
            return run(0x1D670, 0x1D68A);
    }
    // Reached only if a holds a value outside the listed enumerators.
    return c;
}

// Characters typed on a keyboard that print as their mathematical forms.
char32_t math_form(char32_t c) {
    // Applied before alphabet mapping. symbol also retries with this form alone when the mapped
    // character has no glyph.
    switch (c) {
        case U'-':
            return 0x2212;
        case U'*':
            return 0x2217;
        default:
            return c;
    }
}

// An empty List box. dump prints its label. Its extents start from the Box defaults and are grown
// by place.
std::shared_ptr<Box> list_box(std::string label) {
    auto b = std::make_shared<Box>();
    b->label = std::move(label);
    return b;
}

// Adds a child and grows the list's extent to hold it.
void place(Box& list, BoxPtr child, double x, double y) {
    // h and d are the child's extents measured from the list's baseline, because a positive y
    // lowers the child. Example: a child 5 high and 2 deep placed at y = -3 reaches 8 above and -1
    // below. The first child sets height and depth outright, so a list can end up with negative
    // depth; later children can only enlarge them.
    const bool first = list.children.empty();
    double h = child->height - y, d = child->depth + y, right = x + child->width;
    list.height = first ? h : std::max(list.height, h);
    list.depth = first ? d : std::max(list.depth, d);
    // Width only grows to the child's right edge. Many callers set the list's width themselves
    // afterwards.
    list.width = std::max(list.width, right);
    list.children.push_back({std::move(child), x, y});
}

// Has only a width: it draws nothing, and collect_ink skips it.
BoxPtr space_box(double width) {
    auto b = std::make_shared<Box>();
    b->kind = Box::Kind::Space;
    b->width = width;
    return b;
}

// A filled rectangle from `height` above the baseline to `depth` below it.
BoxPtr rule_box(double width, double height, double depth = 0) {
    auto b = std::make_shared<Box>();
    b->kind = Box::Kind::Rule;
    b->width = width;
    b->height = height;
    b->depth = depth;
    return b;
}

// The Roman alphabet makes map_alphabet return the bracket unchanged; cls gives it Open or Close
// spacing.
Node bracket_char(char32_t c, Cls cls) {
    Node n;
    n.kind = Node::Kind::Char;
    n.cls = cls;
    n.text = std::u32string(1, c);
    n.alphabet = Alphabet::Roman;
    return n;
}

void append_flat(const Node& n, NodeList& out);

// text[0] is the opener and text[1] the closer. The inside is flattened recursively, so nested
// pairs also become plain characters.
void append_pair(const Node& p, NodeList& out, const Node* scripts) {
    out.push_back(bracket_char(p.text[0], Cls::Open));
    for (const Node& inner : p.parts[0]) append_flat(inner, out);
    if (!scripts) {
        out.push_back(bracket_char(p.text[1], Cls::Close));
        return;
    }
    // A copy of the Scripts node keeps its superscript, subscript and flags, but its nucleus
    // becomes the closer and its class Close. The scripts therefore attach to the closing bracket,
    // and spacing treats the result as a closer.
    Node s = *scripts;
    s.cls = Cls::Close;
    s.parts[0].clear();
    s.parts[0].push_back(bracket_char(p.text[1], Cls::Close));
    out.push_back(std::move(s));
}

// Brackets that match up are set as their characters around the inside, as
// in print (they do not grow); scripts on the group belong to the closer.
void append_flat(const Node& n, NodeList& out) {
    // Three cases: a bare Paired node, a Scripts node whose only nucleus is a Paired node, and
    // every other node, which is copied as it is.
    if (n.kind == Node::Kind::Paired) return append_pair(n, out, nullptr);
    if (n.kind == Node::Kind::Scripts && n.parts[0].size() == 1 && n.parts[0][0].kind == Node::Kind::Paired)
        return append_pair(n.parts[0][0], out, &n);
    out.push_back(n);
}

// Tests for the same two shapes that append_flat rewrites, at the top level only. This lets hlist
// skip the copy when there is nothing to flatten.
bool has_pairs(const NodeList& list) {
    for (const Node& n : list) {
        if (n.kind == Node::Kind::Paired) return true;
        if (n.kind == Node::Kind::Scripts && n.parts[0].size() == 1 && n.parts[0][0].kind == Node::Kind::Paired)
            return true;
    }
    return false;
}

// Largest number of repeated extenders in one assembled glyph.
constexpr int MAX_EXTENDERS = 200;

// Owns the font, its path and the base size for one formula. Every construction method returns a
// BoxPtr tree; the methods that set sub-lists go through hlist, so styles shrink and cramping
// spreads along the recursion.
class Typesetter {
public:
    Typesetter(std::shared_ptr<const LoadedFont> font, std::string path, double size)
        : font_(std::move(font)), path_(std::move(path)), size_(size) {
        // A non-positive units-per-em would make every division in k and units meaningless, so
        // 1000 is used instead.
        upem_ = font_->units_per_em > 0 ? font_->units_per_em : 1000;
    }

    // Only display formulas that contain a Tag node get the numbered layout. Tags in inline
    // formulas stay in the list and are set by atom's Tag case.
    BoxPtr formula(const NodeList& list, bool display, double line_width) {
        const Ctx ctx{display ? Style::Display : Style::Text, false};
        auto tag = std::find_if(list.begin(), list.end(), [](const Node& n) { return n.kind == Node::Kind::Tag; });
        if (!display || tag == list.end()) return hlist(list, ctx);
        // The number stands at the right end of the line, the formula in the
        // middle of it, never closer to each other than a quad.
        NodeList rest;
        // Every Tag node is dropped from the body, but only the first one's text is set as the
        // number.
        for (const Node& n : list)
            if (n.kind != Node::Kind::Tag) rest.push_back(n);
        BoxPtr body = hlist(rest, ctx);
        BoxPtr number = text(tag->text, Alphabet::Roman, ctx.style);
        const double quad = size(ctx.style);
        const double width = std::max(line_width, body->width + 2 * (number->width + quad));
        auto l = list_box("tagged");
        place(*l, body, (width - body->width) / 2, 0);
        place(*l, number, width - number->width, 0);
        l->width = width;
        return l;
    }

private:
    // Script sizes come from the font's percentage constants. Example: base size 10 with
    // ScriptPercentScaleDown 0 falls back to 70 and gives 7.
    double size(Style s) const {
        const MathTable& m = font_->math;
        if (s == Style::Script) return size_ * pct(m[Constant::ScriptPercentScaleDown], 70);
        if (s == Style::ScriptScript) return size_ * pct(m[Constant::ScriptScriptPercentScaleDown], 50);
        return size_;
    }
    // Only percentages from 1 to 100 are accepted; anything else, zero included, uses the
    // fallback.
    static double pct(int v, int fallback) { return (v > 0 && v <= 100 ? v : fallback) / 100.0; }
    // A constant of the font in points at the size of a style.
    double k(Constant c, Style s) const { return font_->math[c] * size(s) / upem_; }
    // Converts font units to points at size sz; k is this conversion applied to a MATH constant at
    // a style's size.
    double units(double v, double sz) const { return v * sz / upem_; }
    // The height of the math axis above the baseline. Example: AxisHeight 250 in a 1000-unit font
    // at 10 pt gives 2.5.
    double axis(Style s) const { return k(Constant::AxisHeight, s); }

    // Width is the advance; height and depth come from the glyph's ink box, with depth measured
    // below the baseline. The italic correction is set only when the MATH table lists one. code
    // only labels the box in dump.
    BoxPtr glyph_box(int glyph, double sz, char32_t code) const {
        auto b = std::make_shared<Box>();
        b->kind = Box::Kind::Glyph;
        b->font = font_;
        b->font_path = path_;
        b->glyph = glyph;
        b->code = code;
        b->size = sz;
        GlyphBox gb = font_->box(glyph);
        b->width = units(font_->advance(glyph), sz);
        b->height = units(gb.y1, sz);
        b->depth = units(-gb.y0, sz);
        auto it = font_->math.italic_correction.find(static_cast<std::uint16_t>(glyph));
        if (it != font_->math.italic_correction.end()) b->italic = units(it->second, sz);
        return b;
    }

    // Glyph 0 means the font lacks the character. The error names it as a hex code point instead
    // of drawing a blank.
    int require_glyph(char32_t c) const {
        int g = font_->glyph(c);
        if (!g) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "no glyph for U+%04X", static_cast<unsigned>(c));
            throw tex::ParseError(buf);
        }
        return g;
    }

    // A symbol in the style's size; italic letters carry their correction
    // in their width, as in print, so upright neighbours do not collide.
    BoxPtr symbol(char32_t c, Alphabet a, Style s, bool with_italic = true) const {
        // The lookup order is the styled character, then the plain mathematical form, then the
        // text fonts through foreign.
        char32_t mapped = map_alphabet(math_form(c), a);
        int g = font_->glyph(mapped);
        if (!g) g = font_->glyph(math_form(c));
        if (!g) return foreign(c, s);
        BoxPtr b = glyph_box(g, size(s), mapped);
        // Callers pass false for upright material such as words and slashes, and a glyph without a
        // correction needs no wrapper.
        if (!with_italic || b->italic == 0) return b;
        auto l = list_box("char");
        place(*l, b, 0, 0);
        // The wrapper's width includes the correction, but italic is kept so that attach can pull
        // subscripts back and accent can centre marks on the upright part.
        l->width += b->italic;
        l->italic = b->italic;
        return l;
    }

    // Every character is set upright, without italic corrections or kerning, so the width is the
    // sum of the advances.
    BoxPtr word(const std::u32string& text, Style s, const char* label) const {
        auto l = list_box(label);
        double x = 0;
        for (char32_t c : text) {
            BoxPtr g = symbol(c, Alphabet::Roman, s, false);
            place(*l, g, x, 0);
            x += g->width;
        }
        return l;
    }

    // ---- growing glyphs --------------------------------------------------

    // A glyph at least `target` points tall (vertical) or wide, from the
    // font's variants or, beyond the largest, assembled from its parts.
    BoxPtr stretched(char32_t c, double target, bool vertical, Style s) const {
        // Tries the plain glyph, then the font's size variants, then an assembly from parts.
        // Extent is height plus depth when vertical and width otherwise.
        const double sz = size(s);
        int base = require_glyph(c);
        BoxPtr plain = glyph_box(base, sz, c);
        auto extent = [&](const Box& b) { return vertical ? b.height + b.depth : b.width; };
        if (extent(*plain) >= target) return plain;
        const auto& table = vertical ? font_->math.vertical : font_->math.horizontal;
        auto it = table.find(static_cast<std::uint16_t>(base));
        // Without a construction in the font, the plain glyph is returned even if it falls short;
        // xarrow checks the width for that case.
        if (it == table.end()) return plain;
        const GlyphConstruction& gc = it->second;
        BoxPtr best = plain;
        // The first variant whose advance reaches the target is returned. If none does, best is
        // left as the last one listed. Variants carry code 0 because they are not the character's
        // own glyph.
        for (auto [glyph, advance] : gc.variants) {
            best = glyph_box(glyph, sz, 0);
            if (units(advance, sz) >= target) return best;
        }
        if (gc.parts.empty()) return best;
        return assembly(gc.parts, target, vertical, sz);
    }

    // Puts one copy of every part and n copies of each extender, raising n until the length
    // reaches the target. Example with min overlap 1 and target 30: parts 10, extender 5, 10 give
    // 25 − 2 = 23 at n=1, 27 at n=2, and 35 − 4 = 31 at n=3, which stops the loop.
    BoxPtr assembly(const std::vector<GlyphPart>& parts, double target, bool vertical, double sz) const {
        const double min_overlap = units(font_->math.min_connector_overlap, sz);
        std::vector<GlyphPart> seq;
        double total = 0;
        for (int n = 1; n <= MAX_EXTENDERS; ++n) {
            seq.clear();
            for (const GlyphPart& p : parts)
                for (int i = 0; i < (p.extender ? n : 1); ++i) seq.push_back(p);
            total = 0;
            for (const GlyphPart& p : seq) total += units(p.full_advance, sz);
            total -= min_overlap * static_cast<double>(seq.size() - 1);
            bool has_extender = std::any_of(parts.begin(), parts.end(), [](const GlyphPart& p) { return p.extender; });
            // Without extenders the sequence cannot change, so one pass suffices. MAX_EXTENDERS
            // caps n even if the target stays out of reach.
            if (total >= target || !has_extender) break;
        }
        // Shrink the connections evenly towards the target.
        std::vector<double> overlap(seq.size(), min_overlap);
        // slack is how much more every joint could overlap than the minimum: the shorter of the
        // two connectors minus min_overlap.
        double slack = 0;
        for (std::size_t i = 1; i < seq.size(); ++i)
            slack += std::max(0.0, units(std::min(seq[i - 1].end_connector, seq[i].start_connector), sz) - min_overlap);
        // The excess over the target is spread evenly over the joints. Continuing the example,
        // with connectors of 3 the slack is 4 × 2 = 8 and the ratio 1/8, so each joint overlaps
        // 1.25 and the length becomes exactly 35 − 5 = 30.
        double ratio = slack > 0 ? std::clamp((total - target) / slack, 0.0, 1.0) : 0;
        for (std::size_t i = 1; i < seq.size(); ++i)
            overlap[i] = min_overlap +
                         ratio * std::max(0.0, units(std::min(seq[i - 1].end_connector, seq[i].start_connector), sz) -
                                                   min_overlap);
        auto l = list_box("assembly");
        double pos = 0;
        std::vector<std::pair<BoxPtr, double>> placed;
        for (std::size_t i = 0; i < seq.size(); ++i) {
            // pos is the running start of each part along the direction of growth.
            if (i) pos -= overlap[i];
            BoxPtr g = glyph_box(seq[i].glyph, sz, 0);
            placed.emplace_back(g, pos);
            pos += units(seq[i].full_advance, sz);
        }
        if (vertical) {
            // Parts go bottom to top, each with its ink bottom on the running
            // position; the whole stands on the baseline and is centred later.
            for (auto& [g, at] : placed) place(*l, g, 0, -(at + g->depth));
            // Every part is at x = 0, so the assembly is as wide as its widest part.
            l->width = 0;
            for (auto& c : l->children) l->width = std::max(l->width, c.box->width);
        } else {
            for (auto& [g, at] : placed) place(*l, g, at, 0);
            // Parts run left to right on the baseline, and the width covers at least the final
            // running position.
            l->width = std::max(l->width, pos);
        }
        return l;
    }

    // A box shifted so that its vertical middle sits on the math axis.
    BoxPtr centred_on_axis(BoxPtr b, Style s, const char* label) const {
        // The box's middle is (height − depth)/2 above its baseline; a positive shift lowers it
        // onto the axis. Example: height 12, depth 4, axis 2.5: the middle is at 4, the shift is
        // 1.5, and the result spans 10.5 above to 5.5 below, with its middle at 2.5.
        double shift = (b->height - b->depth) / 2 - axis(s);
        auto l = list_box(label);
        place(*l, b, 0, shift);
        l->width = b->width;
        l->italic = b->italic;
        return l;
    }

    // A delimiter covering height above and depth below the baseline, as
    // \left and \right size theirs.
    BoxPtr delimiter(char32_t d, double height, double depth, Style s) const {
        // '.' is the empty delimiter: it takes only a small space, 0.12 of the style's size.
        if (d == U'.') return space_box(0.12 * size(s));
        const double a = axis(s);
        // The delimiter is centred on the axis, so it must cover the larger distance from the axis
        // to either end of the content.
        const double half = std::max(height - a, depth + a);
        // Example: size 10, axis 2.5, height 8, depth 3 gives half 5.5 and target max(5.5 ×
        // 901/500 ≈ 9.91, 11 − 5 = 6) ≈ 9.91.
        const double target = std::max(half * 901.0 / 500.0, 2 * half - 0.5 * size(s));
        return centred_on_axis(stretched(d, target, true, s), s, "delimiter");
    }

    // A delimiter about `ratio` times as tall as its plain glyph: the
    // font's variant closest to that, else one assembled to it.
    BoxPtr big_delimiter(char32_t d, double ratio, Style s) const {
        if (d == U'.') return space_box(0.12 * size(s));
        const double sz = size(s);
        const int base = require_glyph(d);
        BoxPtr best = glyph_box(base, sz, d);
        // Unlike delimiter, the target is relative to the plain glyph and does not depend on any
        // content.
        const double target = ratio * (best->height + best->depth);
        // The miss is measured as the absolute log of the size ratio, so a variant twice too large
        // counts the same as one half as large. Example with a plain extent of 10 and target 18:
        // the variants 12, 18.5 and 24 miss by 0.41, 0.03 and 0.29 against the plain glyph's 0.59,
        // so 18.5 is chosen.
        double miss = std::abs(std::log((best->height + best->depth) / target));
        double largest = 0;
        auto it = font_->math.vertical.find(static_cast<std::uint16_t>(base));
        if (it == font_->math.vertical.end()) return centred_on_axis(best, s, "delimiter");
        for (auto [glyph, advance] : it->second.variants) {
            const double extent = units(advance, sz);
            largest = std::max(largest, extent);
            if (extent <= 0) continue;
            const double m = std::abs(std::log(extent / target));
            if (m < miss) {
                miss = m;
                best = glyph_box(glyph, sz, 0);
            }
        }
        // An assembly replaces the choice only when even the largest variant stays under 90% of
        // the target and the font has parts for the glyph.
        if (largest < 0.9 * target && !it->second.parts.empty())
            best = assembly(it->second.parts, target, true, sz);
        return centred_on_axis(best, s, "delimiter");
    }

    // ---- lists -------------------------------------------------------------

    struct Item {
        // A finished box with the class it uses for spacing. NONE keeps it out of spacing and out
        // of the binary-operator checks.
        BoxPtr box;
        Atom atom;
    };

    // Sets a row in three passes: build one Item per node, size any \middle delimiters, then turn
    // stray binary operators into Ord. A final loop places the items left to right, with table
    // spacing between them.
    BoxPtr hlist(const NodeList& given, Ctx ctx, bool lead_ord = false, const char* label = "list") {
        NodeList flat;
        if (has_pairs(given))
            for (const Node& n : given) append_flat(n, flat);
        // flat stays empty when no pairs were found, so the given list is used without copying.
        const NodeList& list = flat.empty() ? given : flat;
        std::vector<Item> items;
        // \middle delimiters, sized once the rest of the list is known.
        std::vector<std::pair<std::size_t, const Node*>> middles;
        std::vector<Style> middle_styles;
        // A zero-width Ord in front gives a leading relation or operator its spacing as if
        // something preceded it, as the right-hand cells of aligned need.
        if (lead_ord) items.push_back({space_box(0), ORD});
        for (const Node& n : list) {
            if (n.kind == Node::Kind::StyleChange) {
                // ctx is a copy, so the change holds for the rest of this list only, not for the
                // caller.
                ctx.style = *n.style;
                continue;
            }
            if (n.kind == Node::Kind::Space) {
                // amount is in ems of the current style.
                items.push_back({space_box(n.amount * size(ctx.style)), NONE});
                continue;
            }
            // BigDelim with amount 0 is a \middle. It reserves its place as a NONE item until
            // every other item's size is known.
            if (n.kind == Node::Kind::BigDelim && n.amount == 0) {
                middles.emplace_back(items.size(), &n);
                middle_styles.push_back(ctx.style);
                items.push_back({space_box(0), NONE});
                continue;
            }
            items.push_back(atom(n, ctx));
        }
        if (!middles.empty()) {
            // The \middle size uses the largest height and depth among all items, counting
            // placeholders only as zero-size spaces.
            double height = 0, depth = 0;
            for (const Item& p : items) {
                height = std::max(height, p.box->height);
                depth = std::max(depth, p.box->depth);
            }
            for (std::size_t i = 0; i < middles.size(); ++i) {
                const Style s = middle_styles[i];
                items[middles[i].first].box = delimiter(middles[i].second->text[0], height, depth, s);
            }
        }
        // Binary operators without two operands become ordinary atoms.
        std::vector<std::size_t> atoms;
        // Only items with a class are considered, so spaces, tags and \middle placeholders do not
        // separate a Bin from its neighbours.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].atom != NONE) atoms.push_back(i);
        for (std::size_t j = 0; j < atoms.size(); ++j) {
            Item& p = items[atoms[j]];
            if (p.atom != BIN) continue;
            // A missing neighbour counts as Open before the list and Close after it. Example: in
            // −x the minus has no atom before it and becomes Ord, so no medium space follows it;
            // in a+b the plus keeps 4 mu on each side. Demotions made earlier in the loop are seen
            // by later checks.
            Atom prev = j ? items[atoms[j - 1]].atom : OPEN;
            Atom next = j + 1 < atoms.size() ? items[atoms[j + 1]].atom : CLOSE;
            if (prev == BIN || prev == OP || prev == REL || prev == OPEN || prev == PUNCT || next == REL ||
                next == CLOSE || next == PUNCT)
                p.atom = ORD;
        }
        auto l = list_box(label);
        // Spacing letters 'a', 'b' and 'c' vanish in script and scriptscript styles.
        const bool script = ctx.style >= Style::Script;
        const double mu = size(ctx.style) / 18;
        double x = 0;
        Atom prev = NONE;
        for (Item& p : items) {
            if (p.atom != NONE) {
                // Space is added only between consecutive classed atoms; NONE items neither get
                // spacing nor break the pair they sit between.
                if (prev != NONE) x += spacing_mu(prev, p.atom, script) * mu;
                prev = p.atom;
            }
            place(*l, p.box, x, 0);
            x += p.box->width;
        }
        // The width is the running position, which counts spacing after the last child that place
        // did not see.
        l->width = x;
        // Only a single item passes its italic correction outward, so scripts on a one-symbol
        // group still use it.
        if (items.size() == 1) l->italic = items[0].box->italic;
        return l;
    }

    // Returns each node's box with the class hlist uses for spacing. Fractions, fenced groups and
    // grids are Inner, radicals and accents Ord, and braces Op so that their scripts can become
    // limits.
    Item atom(const Node& n, Ctx ctx) {
        switch (n.kind) {
            case Node::Kind::Char:
                // A single character goes through symbol with its alphabet; a longer string is set
                // upright as one word.
                if (n.text.size() == 1) return {symbol(n.text[0], n.alphabet, ctx.style), atom_of(n.cls)};
                return {word(n.text, ctx.style, "word"), atom_of(n.cls)};
            case Node::Kind::OpName:
                return {word(n.text, ctx.style, "opname"), atom_of(n.cls)};
            case Node::Kind::Text:
                return {text(n.text, n.alphabet, ctx.style), ORD};
            case Node::Kind::Group: {
                BoxPtr b = hlist(n.parts[0], ctx, false, "group");
                return {b, atom_of(n.cls)};
            }
            case Node::Kind::Scripts:
                return scripts(n, ctx);
            case Node::Kind::Fraction:
                return {fraction(n, ctx), INNER};
            case Node::Kind::Radical:
                return {radical(n, ctx), ORD};
            case Node::Kind::BigOp:
                return {big_op(n, ctx.style), OP};
            case Node::Kind::Delimited: {
                BoxPtr inner = hlist(n.parts[0], ctx);
                return {fenced(n.text[0], inner, n.text[1], ctx.style), INNER};
            }
            case Node::Kind::BigDelim: {
                // \big, \Big, \bigg and \Bigg: each size visibly above the
                // one before, as the sizes of print are.
                static const double ratios[] = {1.2, 1.8, 2.4, 3.0};
                // amount 1 to 4 picks \big to \Bigg; other values are clamped, so for example 7 is
                // treated as 4 (ratio 3.0).
                const int level = std::clamp(static_cast<int>(n.amount), 1, 4);
                return {big_delimiter(n.text[0], ratios[level - 1], ctx.style), atom_of(n.cls)};
            }
            case Node::Kind::Accent:
                return {accent(n, ctx), ORD};
            case Node::Kind::Overline:
            case Node::Kind::Underline:
                return {bar(n, ctx), ORD};
            case Node::Kind::Brace:
                return {brace(n, ctx), OP};
            case Node::Kind::Stack: {
                Ctx over{script_style(ctx.style), ctx.cramped};
                BoxPtr body = hlist(n.parts[0], ctx);
                // The upper line is in script style and the lower line in script cramped style; an
                // empty part gives no box at all.
                BoxPtr top = n.parts[1].empty() ? nullptr : hlist(n.parts[1], over);
                BoxPtr bottom = n.parts[2].empty() ? nullptr : hlist(n.parts[2], {over.style, true});
                return {limits(body, top, bottom, ctx.style, "stack"), atom_of(n.cls)};
            }
            case Node::Kind::Grid:
                return {grid(n, ctx), INNER};
            case Node::Kind::Paired: {  // only when not flattened: a lone argument
                NodeList one;
                append_flat(n, one);
                return {hlist(one, ctx, false, "group"), ORD};
            }
            case Node::Kind::Colored: {
                BoxPtr body = hlist(n.parts[0], ctx, false, "group");
                auto l = list_box("color");
                place(*l, body, 0, 0);
                l->width = body->width;
                l->italic = body->italic;
                l->colour = n.colour;
                // The colour is stored on the wrapper and applied while drawing. A single coloured
                // node keeps its own class for spacing; otherwise the wrapper is Ord.
                return {l, n.parts[0].size() == 1 ? atom_of(n.parts[0][0].cls) : ORD};
            }
            case Node::Kind::Boxed:
                return {boxed(n, ctx), ORD};
            case Node::Kind::Phantom: {
                BoxPtr body = hlist(n.parts[0], ctx);
                auto l = list_box("phantom");
                // The body is measured but never placed, so nothing draws. amount 1 keeps only the
                // width, amount 2 only the height and depth, and any other value keeps all three.
                if (n.amount != 2) l->width = body->width;
                if (n.amount != 1) {
                    l->height = body->height;
                    l->depth = body->depth;
                }
                return {l, ORD};
            }
            case Node::Kind::XArrow:
                return {xarrow(n, ctx), REL};
            case Node::Kind::Tag: {
                // A number inside the formula (a row of an alignment) follows
                // its row after a quad.
                auto l = list_box("tag");
                BoxPtr number = text(n.text, Alphabet::Roman, ctx.style);
                // The number stands one quad after the row. Its class NONE keeps it out of
                // spacing.
                place(*l, number, size(ctx.style), 0);
                l->width = size(ctx.style) + number->width;
                return {l, NONE};
            }
            case Node::Kind::Negated:
                return {negated(n, ctx), atom_of(n.cls)};
            case Node::Kind::Cancel:
                return {cancel(n, ctx), ORD};
            case Node::Kind::Space:
            case Node::Kind::StyleChange:
                break;
        }
        // Space and StyleChange are consumed by hlist, so reaching them here gives an empty NONE
        // item.
        return {space_box(0), NONE};
    }

    // A character the math font lacks (CJK, full-width punctuation) is set
    // upright from the text fonts, as it would be in the running text.
    BoxPtr foreign(char32_t c, Style s) const {
        // Uses the same text path as \text with the Roman alphabet. Unlike require_glyph, this
        // checks the layout's glyph coverage before accepting it.
        BoxPtr b = text(std::u32string(1, c), Alphabet::Roman, s);
        if (!b->text->hasAllGlyphs()) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "no glyph for U+%04X", static_cast<unsigned>(c));
            throw tex::ParseError(buf);
        }
        return b;
    }

    BoxPtr text(const std::u32string& chars, Alphabet alphabet, Style s) const {
        // Bold and Italic become text-font style flags. SansSerif and Monospace choose their
        // families, and every other alphabet uses Serif.
        int style = alphabet == Alphabet::Bold ? tex::BOLD : alphabet == Alphabet::Italic ? tex::ITALIC : 0;
        const char* family = alphabet == Alphabet::SansSerif   ? "SansSerif"
                             : alphabet == Alphabet::Monospace ? "Monospace"
                                                               : "Serif";
        auto font = tex::Font::_create(family, style, static_cast<float>(size(s)));
        auto layout = tex::TextLayout::create(chars, font);
        if (!layout) throw tex::ParseError("no text font");
        tex::Rect r;
        // The bounds' y is negative above the baseline. Example: y = −7, h = 10 gives height 7 and
        // depth 3.
        layout->getBounds(r);
        auto b = std::make_shared<Box>();
        b->kind = Box::Kind::Text;
        b->text = layout;
        b->chars = chars;
        b->width = r.w;
        b->height = -r.y;
        b->depth = r.h + r.y;
        return b;
    }

    // A frame of rules round the body, a little away from it.
    BoxPtr boxed(const Node& n, Ctx ctx) {
        const Style s = ctx.style;
        BoxPtr body = hlist(n.parts[0], ctx);
        // t is the thickness of the frame rules; the body sits pad + t inside on every side.
        const double t = k(Constant::FractionRuleThickness, s);
        const double pad = 0.3 * size(s);
        const double up = body->height + pad + t, down = body->depth + pad + t;
        const double width = body->width + 2 * (pad + t);
        auto l = list_box("boxed");
        if (n.background) {  // first, so that the rest is drawn over it
            auto fill = list_box("background");
            place(*fill, rule_box(width, up, down), 0, 0);
            fill->colour = n.background;
            place(*l, fill, 0, 0);
        }
        place(*l, body, t + pad, 0);
        if (n.frame) {
            auto frame = list_box("frame");
            // A rule box rises t above its baseline, so placing it at −(up − t) puts its top at
            // up. The bottom rule is placed at down and so ends at down. The side rules are up +
            // down high and placed at down, so they span from up above to down below.
            place(*frame, rule_box(width, t), 0, -(up - t));
            place(*frame, rule_box(width, t), 0, down);
            place(*frame, rule_box(t, up + down), 0, down);
            place(*frame, rule_box(t, up + down), width - t, down);
            frame->colour = n.colour;
            place(*l, frame, 0, 0);
        }
        l->width = width;
        return l;
    }

    // An arrow stretched under and over its labels, which are set as limits.
    BoxPtr xarrow(const Node& n, Ctx ctx) {
        const Style s = ctx.style;
        Ctx over{script_style(s), ctx.cramped};
        BoxPtr top = hlist(n.parts[0], over);
        BoxPtr bottom = n.parts[1].empty() ? nullptr : hlist(n.parts[1], {over.style, true});
        // The arrow is at least 0.8 em longer than the wider label and never shorter than 1.5 em.
        // Example at 10 pt with a 20-point label: max(28, 15) = 28.
        double target = top->width;
        if (bottom) target = std::max(target, bottom->width);
        target = std::max(target + 0.8 * size(s), 1.5 * size(s));
        BoxPtr arrow = stretched(n.text[0], target, false, s);
        if (arrow->width < target) {
            // Without a long form in the font the arrow is drawn as a shaft
            // of the font's rule thickness capped by the arrow's head.
            arrow = long_arrow(n.text[0], target, s);
        }
        // The upper label box is always built to measure the target, but an empty upper part is
        // passed on as no label.
        return limits(arrow, n.parts[0].empty() ? nullptr : top, bottom, s, "xarrow");
    }

    BoxPtr long_arrow(char32_t c, double target, Style s) const {
        // The head is the arrow glyph at its natural size. The shaft is a rule the font's
        // fraction-rule thick, centred on the axis, since its baseline is a − t/2 above the main
        // baseline.
        BoxPtr head = glyph_box(require_glyph(c), size(s), c);
        const double t = k(Constant::FractionRuleThickness, s);
        const double a = axis(s);
        const bool right = c == U'→';
        // The shaft runs under half the head, so the two join with no gap.
        const double shaft = target - head->width * 0.5;
        auto l = list_box("arrow");
        // Only → puts the head on the right; any other arrow character gets its head on the left
        // and the shaft to its right.
        place(*l, rule_box(shaft, t), right ? 0 : target - shaft, -(a - t / 2));
        place(*l, head, right ? target - head->width : 0, 0);
        l->width = target;
        return l;
    }

    // A slash through the body, centred on it both ways.
    BoxPtr negated(const Node& n, Ctx ctx) {
        // Both parts are centred horizontally in the wider width.
        const Style s = ctx.style;
        BoxPtr body = hlist(n.parts[0], ctx);
        BoxPtr slash = symbol(U'/', Alphabet::Roman, s, false);
        auto l = list_box("not");
        const double width = std::max(body->width, slash->width);
        place(*l, body, (width - body->width) / 2, 0);
        // This lowers the slash by the difference between its middle and the body's middle.
        // Example: a slash 8 high and 2 deep (middle 3) over a body 5 high and 0 deep (middle 2.5)
        // is lowered by 0.5.
        place(*l, slash, (width - slash->width) / 2,
              (slash->height - slash->depth) / 2 - (body->height - body->depth) / 2);
        l->width = width;
        return l;
    }

    // The body struck out by lines corner to corner, a little beyond it;
    // \cancelto's value stands at the upper end of the line.
    BoxPtr cancel(const Node& n, Ctx ctx) {
        // The strokes run from corner to corner of the body grown by 0.1 em on every side.
        const Style s = ctx.style;
        BoxPtr body = hlist(n.parts[0], ctx);
        const double pad = 0.1 * size(s);
        const double t = k(Constant::FractionRuleThickness, s);
        const double width = body->width + 2 * pad, up = body->height + pad, down = body->depth + pad;
        auto l = list_box("cancel");
        place(*l, body, pad, 0);
        // amount 1 keeps only the rising stroke (bottom left to top right), amount 2 only the
        // falling one, and any other value draws both.
        if (n.amount != 2) place_segment(*l, 0, down, width, -up, t);
        if (n.amount != 1) place_segment(*l, 0, -up, width, down, t);
        l->width = width;
        if (!n.parts[1].empty()) {
            // An arrow head at the upper end, and the value beyond it.
            const double length = std::hypot(width, up + down);
            // (ux, uy) is the unit direction of the rising stroke, with uy negative because y
            // points down.
            const double ux = width / length, uy = -(up + down) / length;
            const double head = 0.3 * size(s);
            // Each stroke of the head runs back from the top-right end, 0.3 em long, along the
            // stroke's direction turned by 0.45 radians one way or the other.
            for (double turn : {0.45, -0.45}) {
                const double dx = ux * std::cos(turn) - uy * std::sin(turn);
                const double dy = ux * std::sin(turn) + uy * std::cos(turn);
                place_segment(*l, width - head * dx, -up - head * dy, width, -up, t);
            }
            BoxPtr value = hlist(n.parts[1], {script_style(s), ctx.cramped});
            // The value's baseline is raised by up + depth, so its bottom sits level with the
            // stroke's upper end.
            place(*l, value, width, -(up + value->depth));
            l->width += value->width;
        }
        return l;
    }

    // A stroke from (x1, y1) to (x2, y2) in a list (y down from its baseline).
    static void place_segment(Box& list, double x1, double y1, double x2, double y2, double thickness) {
        // The points are ordered left to right so that width is never negative. A y grows
        // downwards from the list's baseline.
        if (x2 < x1) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        auto line = std::make_shared<Box>();
        line->kind = Box::Kind::Line;
        // rising means the left end is at least as low as the right, so draw_box draws from bottom
        // left to top right.
        line->rising = y1 >= y2;
        line->thickness = thickness;
        line->width = x2 - x1;
        line->height = -std::min(y1, y2);
        line->depth = std::max(y1, y2);
        // Height and depth are already measured from the list's baseline, so the line goes in at y
        // = 0.
        place(list, line, x1, 0);
    }

    // In display style the operator grows to at least DisplayOperatorMinHeight; in other styles it
    // keeps its plain glyph. Both are centred on the axis.
    BoxPtr big_op(const Node& n, Style s) const {
        char32_t c = n.text[0];
        BoxPtr g;
        if (s == Style::Display) {
            g = stretched(c, k(Constant::DisplayOperatorMinHeight, s), true, s);
        } else {
            g = glyph_box(require_glyph(c), size(s), c);
        }
        return centred_on_axis(g, s, "bigop");
    }

    static bool is_char_box(const Node& n) { return n.kind == Node::Kind::Char && n.text.size() == 1; }

    Item scripts(const Node& n, Ctx ctx) {
        // The first node of parts[0] is the nucleus, set through atom with the same Ctx. parts[1]
        // holds the superscript and parts[2] the subscript.
        const Node& base_node = n.parts[0][0];
        Item base = atom(base_node, ctx);
        const bool brace = base_node.kind == Node::Kind::Brace;
        const bool op = base_node.kind == Node::Kind::BigOp || base_node.kind == Node::Kind::OpName || brace;
        // An explicit limits setting on the node wins. Otherwise operators with default_limits
        // take limits in display style, and braces with default_limits take them in every style.
        bool use_limits = op && n.limits.value_or(base_node.default_limits && (ctx.style == Style::Display || brace));
        Ctx sup_ctx{script_style(ctx.style), ctx.cramped};
        Ctx sub_ctx{script_style(ctx.style), true};
        BoxPtr sup, sub;
        bool char_base = is_char_box(base_node);
        if (n.has_sup) {
            // Primes follow the nucleus at its size: their marks are drawn
            // raised already. What comes after them is a superscript.
            const NodeList& raised = n.parts[1];
            // Leading primes are set after the nucleus at its own size. The nucleus then counts as
            // a composite, so attach uses the drop rules rather than those for a single character.
            const std::size_t primes = TexSyntax::leading_primes(raised);
            if (primes) {
                auto primed = list_box("primed");
                place(*primed, base.box, 0, 0);
                double x = base.box->width;
                for (std::size_t i = 0; i < primes; ++i) {
                    BoxPtr mark = symbol(U'′', Alphabet::Roman, ctx.style);
                    place(*primed, mark, x, 0);
                    x += mark->width;
                }
                primed->width = x;
                base.box = primed;
                char_base = false;
            }
            // Only what follows the primes becomes the superscript; a run of primes alone gives no
            // superscript box.
            if (primes < raised.size())
                sup = hlist(NodeList(raised.begin() + static_cast<std::ptrdiff_t>(primes), raised.end()), sup_ctx);
        }
        if (n.has_sub) sub = hlist(n.parts[2], sub_ctx);
        // With nothing to attach, for example primes only, the nucleus box is returned as it is; a
        // NONE class becomes Ord.
        if (!sup && !sub) return {base.box, base.atom == NONE ? ORD : base.atom};
        if (use_limits) return {limits(base.box, sup, sub, ctx.style, "limits"), base.atom};
        return {attach(base.box, sup, sub, ctx, char_base, op), base.atom == NONE ? ORD : base.atom};
    }

    // Limits set above and below an operator, centred, the upper one moved
    // right and the lower one left by half the italic correction.
    BoxPtr limits(BoxPtr base, BoxPtr sup, BoxPtr sub, Style s, const char* label) const {
        // Each limit is centred on the common width and then moved by half the italic correction.
        const double delta = base->italic;
        double width = base->width;
        if (sup) width = std::max(width, sup->width);
        if (sub) width = std::max(width, sub->width);
        auto l = list_box(label);
        place(*l, base, (width - base->width) / 2, 0);
        if (sup) {
            // The rise keeps the limit's baseline at least the minimum above the operator's top,
            // and the limit's bottom at least the gap above it.
            double rise =
                std::max(k(Constant::UpperLimitBaselineRiseMin, s), k(Constant::UpperLimitGapMin, s) + sup->depth);
            place(*l, sup, (width - sup->width) / 2 + delta / 2, -(base->height + rise));
        }
        if (sub) {
            // The drop works the same way below: the baseline is at least the minimum below the
            // operator's bottom, and the limit's top is at least the gap below it.
            double drop =
                std::max(k(Constant::LowerLimitBaselineDropMin, s), k(Constant::LowerLimitGapMin, s) + sub->height);
            place(*l, sub, (width - sub->width) / 2 - delta / 2, base->depth + drop);
        }
        l->width = width;
        return l;
    }

    // Scripts beside a nucleus (TeX's rule 18 with the font's constants).
    BoxPtr attach(BoxPtr base, BoxPtr sup, BoxPtr sub, Ctx ctx, bool char_base, bool op) const {
        // u is the superscript's raise and v the subscript's drop. A single character starts them
        // at 0; a composite nucleus starts them from its own top and bottom.
        const Style s = ctx.style;
        double u = 0, v = 0;
        if (!char_base) {
            u = base->height - k(Constant::SuperscriptBaselineDropMax, s);
            v = base->depth + k(Constant::SubscriptBaselineDropMin, s);
        }
        const double delta = base->italic;
        auto l = list_box("scripts");
        place(*l, base, 0, 0);
        // An italic letter's width already holds its correction; operators
        // keep theirs apart.
        const double sup_x = op ? base->width + delta : base->width;
        // Operators hang the superscript out by the italic correction. Letters, whose width
        // already holds it, pull the subscript back by it instead.
        const double sub_x = base->width - (op ? 0 : delta);
        if (sup) {
            double shift = ctx.cramped ? k(Constant::SuperscriptShiftUpCramped, s) : k(Constant::SuperscriptShiftUp, s);
            // The raise is the largest of the starting value, the style's shift and what keeps the
            // superscript's bottom at least SuperscriptBottomMin above the baseline.
            u = std::max({u, shift, sup->depth + k(Constant::SuperscriptBottomMin, s)});
        }
        if (sub && !sup) {
            // A lone subscript keeps its top no higher than SubscriptTopMax.
            v = std::max({v, k(Constant::SubscriptShiftDown, s), sub->height - k(Constant::SubscriptTopMax, s)});
        } else if (sub) {
            v = std::max(v, k(Constant::SubscriptShiftDown, s));
            // The gap runs from the subscript's top up to the superscript's bottom. Example: u 4,
            // superscript depth 1, v 2, subscript height 4 give 3 − 2 = 1. With a minimum of 1.6,
            // v becomes 2.6. If SuperscriptBottomMaxWithSubscript is 3.5, the lift is 0.5, making
            // u 4.5 and v 2.1, and the gap stays 1.6.
            double gap = (u - sup->depth) - (sub->height - v);
            double min_gap = k(Constant::SubSuperscriptGapMin, s);
            if (gap < min_gap) {
                v += min_gap - gap;
                double lift = k(Constant::SuperscriptBottomMaxWithSubscript, s) - (u - sup->depth);
                if (lift > 0) {
                    u += lift;
                    v -= lift;
                }
            }
        }
        double right = base->width;
        if (sup) {
            place(*l, sup, sup_x, -u);
            right = std::max(right, sup_x + sup->width);
        }
        if (sub) {
            place(*l, sub, sub_x, v);
            right = std::max(right, sub_x + sub->width);
        }
        // Every scripted nucleus ends with SpaceAfterScript after its widest script.
        l->width = right + k(Constant::SpaceAfterScript, s);
        return l;
    }

    BoxPtr fraction(const Node& n, Ctx ctx) {
        Style s = ctx.style;
        // A node that carries a style is set in Display when that style is Text, and in Text for
        // any other value; without one, the surrounding style is used.
        if (n.style) s = *n.style == Style::Text ? Style::Display : Style::Text;
        const bool display = s == Style::Display;
        Ctx num_ctx{fraction_style(s), ctx.cramped};
        Ctx den_ctx{fraction_style(s), true};
        BoxPtr num = hlist(n.parts[0], num_ctx);
        BoxPtr den = hlist(n.parts[1], den_ctx);
        double up, down;
        const double a = axis(s);
        if (n.bar) {
            const double t = k(Constant::FractionRuleThickness, s);
            up = display ? k(Constant::FractionNumeratorDisplayStyleShiftUp, s)
                         : k(Constant::FractionNumeratorShiftUp, s);
            down = display ? k(Constant::FractionDenominatorDisplayStyleShiftDown, s)
                           : k(Constant::FractionDenominatorShiftDown, s);
            double gap_num =
                display ? k(Constant::FractionNumDisplayStyleGapMin, s) : k(Constant::FractionNumeratorGapMin, s);
            double gap_den =
                display ? k(Constant::FractionDenomDisplayStyleGapMin, s) : k(Constant::FractionDenominatorGapMin, s);
            // The numerator's bottom stays at least the gap above the rule's top, which is at a +
            // t/2.
            up = std::max(up, a + t / 2 + gap_num + num->depth);
            // Likewise the denominator's top stays at least the gap below the rule's bottom, which
            // is at a − t/2.
            down = std::max(down, den->height + gap_den - (a - t / 2));
        } else {
            up = display ? k(Constant::StackTopDisplayStyleShiftUp, s) : k(Constant::StackTopShiftUp, s);
            down = display ? k(Constant::StackBottomDisplayStyleShiftDown, s) : k(Constant::StackBottomShiftDown, s);
            double gap_min = display ? k(Constant::StackDisplayStyleGapMin, s) : k(Constant::StackGapMin, s);
            // Without a rule, the clearance is between the two parts directly, and any shortfall
            // is split evenly. Example: up 6, numerator depth 1, down 5, denominator height 4 give
            // (6 − 1) − (4 − 5) = 6; a minimum of 7 moves each part by 0.5.
            double gap = (up - num->depth) - (den->height - down);
            if (gap < gap_min) {
                up += (gap_min - gap) / 2;
                down += (gap_min - gap) / 2;
            }
        }
        // Both parts are centred in the wider of them plus 0.12 em on each side; the rule leaves
        // out that padding.
        const double pad = 0.12 * size(s);
        const double width = std::max(num->width, den->width) + 2 * pad;
        auto l = list_box(n.bar ? "frac" : "stack");
        place(*l, num, (width - num->width) / 2, -up);
        place(*l, den, (width - den->width) / 2, down);
        if (n.bar) {
            const double t = k(Constant::FractionRuleThickness, s);
            place(*l, rule_box(width - 2 * pad, t), pad, -(a - t / 2));
        }
        l->width = width;
        if (n.bar) return l;
        // A fraction without a rule is set inside parentheses sized to it.
        return fenced(U'(', l, U')', s);
    }

    // Both delimiters are sized to the inner box's height and depth, so they match each other.
    BoxPtr fenced(char32_t left, BoxPtr inner, char32_t right, Style s) const {
        auto l = list_box("fenced");
        BoxPtr lb = delimiter(left, inner->height, inner->depth, s);
        BoxPtr rb = delimiter(right, inner->height, inner->depth, s);
        place(*l, lb, 0, 0);
        place(*l, inner, lb->width, 0);
        place(*l, rb, lb->width + inner->width, 0);
        l->width = lb->width + inner->width + rb->width;
        return l;
    }

    BoxPtr radical(const Node& n, Ctx ctx) {
        const Style s = ctx.style;
        BoxPtr body = hlist(n.parts[0], {s, true});
        const double t = k(Constant::RadicalRuleThickness, s);
        double gap =
            s == Style::Display ? k(Constant::RadicalDisplayStyleVerticalGap, s) : k(Constant::RadicalVerticalGap, s);
        // need covers the body, the gap and the rule.
        const double need = body->height + body->depth + gap + t;
        BoxPtr sign = stretched(U'√', need, true, s);
        const double total = sign->height + sign->depth;
        // A sign larger than needed spreads the extra height evenly into the gap, so the body
        // stays centred under the rule.
        if (total > need) gap += (total - need) / 2;
        // The sign's top meets the top of the rule.
        const double top = body->height + gap + t;
        const double sign_shift = sign->height - top;  // lowers the sign
        auto l = list_box("sqrt");
        double x = 0;
        if (!n.parts[1].empty()) {
            BoxPtr index = hlist(n.parts[1], {Style::ScriptScript, false});
            const double before = k(Constant::RadicalKernBeforeDegree, s);
            const double after = k(Constant::RadicalKernAfterDegree, s);
            // The degree's bottom is raised by the font's percentage of the sign's full height,
            // measured from the sign's lowest point.
            const double raise = font_->math[Constant::RadicalDegreeBottomRaisePercent] / 100.0 * total;
            const double bottom = sign_shift + sign->depth;  // the sign's lowest point, y down
            place(*l, index, before, bottom - raise - index->depth);
            // A negative kern after the degree can pull the sign under it, but x never goes below
            // 0.
            x = std::max(0.0, before + index->width + after);
        }
        place(*l, sign, x, sign_shift);
        x += sign->width;
        place(*l, rule_box(body->width, t), x, -(top - t));
        place(*l, body, x, 0);
        l->width = x + body->width;
        // The box reaches at least RadicalExtraAscender above the rule.
        l->height = std::max(l->height, top + k(Constant::RadicalExtraAscender, s));
        return l;
    }

    BoxPtr accent(const Node& n, Ctx ctx) {
        const Style s = ctx.style;
        BoxPtr body = hlist(n.parts[0], {s, true});
        const double sz = size(s);
        BoxPtr mark;
        if (n.wide) {
            // A wide accent grows horizontally to the body's width; others use the mark's plain
            // glyph.
            mark = stretched(n.text[0], body->width, false, s);
        } else {
            mark = glyph_box(require_glyph(n.text[0]), sz, n.text[0]);
        }
        // Attachment points: the font's, else the middle of the ink; the
        // body's middle leans right by half an italic correction.
        auto attach_x = [&](const Box& b) {
            if (b.kind == Box::Kind::Glyph) {
                auto it = font_->math.top_accent.find(static_cast<std::uint16_t>(b.glyph));
                if (it != font_->math.top_accent.end()) return units(it->second, b.size);
                GlyphBox gb = font_->box(b.glyph);
                return units((gb.x0 + gb.x1) / 2.0, b.size);
            }
            return b.width / 2;
        };
        // Without a glyph to read, the accent is centred over the body less its italic correction.
        double body_x = (body->width - body->italic) / 2;
        const Box* single = body.get();
        // Descends through single-child wrappers at the origin, such as symbol's "char" list and a
        // one-item hlist, to reach a lone glyph and its attachment point.
        while (single->kind == Box::Kind::List && single->children.size() == 1 && single->children[0].x == 0 &&
               single->children[0].y == 0)
            single = single->children[0].box.get();
        if (single->kind == Box::Kind::Glyph) body_x = attach_x(*single);
        // Bodies taller than AccentBaseHeight lift the mark by the difference; shorter ones leave
        // it in place.
        const double raise = std::max(0.0, body->height - k(Constant::AccentBaseHeight, s));
        auto l = list_box("accent");
        place(*l, body, 0, 0);
        // The mark's attachment point is lined up with the body's.
        place(*l, mark, body_x - attach_x(*mark), -raise);
        l->width = body->width;
        l->italic = body->italic;
        return l;
    }

    BoxPtr bar(const Node& n, Ctx ctx) {
        const Style s = ctx.style;
        const bool over = n.kind == Node::Kind::Overline;
        // An overlined body is set cramped; an underlined one keeps the surrounding cramping.
        BoxPtr body = hlist(n.parts[0], {s, over || ctx.cramped});
        auto l = list_box(over ? "overline" : "underline");
        place(*l, body, 0, 0);
        if (over) {
            const double t = k(Constant::OverbarRuleThickness, s);
            // top is the rule's upper edge above the baseline, with the gap above the body's top.
            const double top = body->height + k(Constant::OverbarVerticalGap, s) + t;
            place(*l, rule_box(body->width, t), 0, -(top - t));
            l->height = std::max(l->height, top + k(Constant::OverbarExtraAscender, s));
        } else {
            const double t = k(Constant::UnderbarRuleThickness, s);
            const double below = body->depth + k(Constant::UnderbarVerticalGap, s);
            // A rule box rises t above its baseline, so placing it at below + t makes it span from
            // below to below + t.
            place(*l, rule_box(body->width, t), 0, below + t);
            l->depth = std::max(l->depth, below + t + k(Constant::UnderbarExtraDescender, s));
        }
        l->width = body->width;
        return l;
    }

    // A horizontal brace stretched over or under its body.
    BoxPtr brace(const Node& n, Ctx ctx) {
        const Style s = ctx.style;
        // Only the overbrace character goes above; every other brace goes under the body.
        const bool over = n.text == U"⏞";
        BoxPtr body = hlist(n.parts[0], {s, ctx.cramped || over});
        BoxPtr mark = stretched(n.text[0], body->width, false, s);
        const double width = std::max(body->width, mark->width);
        auto l = list_box(over ? "overbrace" : "underbrace");
        place(*l, body, (width - body->width) / 2, 0);
        if (over) {
            const double gap = k(Constant::StretchStackGapBelowMin, s);
            // The brace's bottom sits the gap above the body's top.
            place(*l, mark, (width - mark->width) / 2, -(body->height + gap + mark->depth));
        } else {
            const double gap = k(Constant::StretchStackGapAboveMin, s);
            place(*l, mark, (width - mark->width) / 2, body->depth + gap + mark->height);
        }
        l->width = width;
        return l;
    }

    BoxPtr grid(const Node& n, Ctx ctx) {
        const bool substack = n.grid == GridKind::Substack;
        // An explicit style wins; aligned, gathered and substack otherwise keep the surrounding
        // style, and every other kind uses Text.
        const Style cell_style = n.style ? *n.style
                                 : n.grid == GridKind::Aligned || n.grid == GridKind::Gathered || substack
                                     ? ctx.style
                                     : Style::Text;
        const double em = size(cell_style);
        const int rows = n.rows, cols = n.cols;
        std::vector<BoxPtr> cells;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Odd columns of aligned begin after a relation's left side, so each gets a
                // leading Ord for correct spacing.
                bool lead = n.grid == GridKind::Aligned && c % 2 == 1;
                cells.push_back(
                    hlist(n.parts[static_cast<std::size_t>(r * cols + c)], {cell_style, false}, lead, "cell"));
            }
        std::vector<double> widths(static_cast<std::size_t>(cols), 0);
        // Every row is at least a strut of 0.7 and 0.3 of a 1.2 em line;
        // taller content (limits, fractions) pushes its neighbours apart so
        // that the ink of two rows keeps a gap between them.
        // The lines of a \substack sit close together, as limits do.
        const double strut_above = substack ? 0 : 0.7 * 1.2 * em, strut_below = substack ? 0 : 0.3 * 1.2 * em;
        std::vector<double> above(static_cast<std::size_t>(rows), 0), below(static_cast<std::size_t>(rows), 0);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const Box& b = *cells[static_cast<std::size_t>(r * cols + c)];
                widths[static_cast<std::size_t>(c)] = std::max(widths[static_cast<std::size_t>(c)], b.width);
                above[static_cast<std::size_t>(r)] = std::max(above[static_cast<std::size_t>(r)], b.height);
                below[static_cast<std::size_t>(r)] = std::max(below[static_cast<std::size_t>(r)], b.depth);
            }
        // Only aligned and gathered add a quarter em between rows.
        const double row_gap = n.grid == GridKind::Aligned || n.grid == GridKind::Gathered ? 0.25 * em : 0;
        const double ink_gap = substack ? 0.1 * em : 0.3 * em;
        // Baseline to baseline from the row before r to row r.
        auto advance = [&](int r) {
            const auto i = static_cast<std::size_t>(r);
            // Example with em 10: the struts give 8.4 + 3.6 = 12. A row with depth 5 above one
            // with height 9 gives 5 + 9 + 3 = 17, so the step is 17 plus row_gap.
            return row_gap + std::max(strut_below + strut_above, below[i - 1] + above[i] + ink_gap);
        };
        // The outer edges keep at least the strut.
        double first_above = std::max(strut_above, above.front());
        double last_below = std::max(strut_below, below.back());
        // Aligned alternates right- and left-aligned columns, cases are left-aligned, and array
        // columns follow their format letters, with 'c' past the end.
        auto align = [&](int c) -> char {
            switch (n.grid) {
                case GridKind::Aligned:
                    return c % 2 == 0 ? 'r' : 'l';
                case GridKind::Cases:
                    return 'l';
                case GridKind::Array:
                    return c < static_cast<int>(n.aligns.size()) ? n.aligns[static_cast<std::size_t>(c)] : 'c';
                default:
                    return 'c';
            }
        };
        auto gap = [&](int c) -> double {  // before column c
            if (c == 0) return 0;
            // In aligned, each right and left column pair touches, and pairs are 2 em apart; all
            // other grids use 1 em.
            if (n.grid == GridKind::Aligned) return c % 2 == 1 ? 0 : 2 * em;
            return 1.0 * em;
        };
        // Rules of an array: "|" in its column format and \hline. A run of
        // them is drawn side by side (more than three add nothing legible).
        auto rule_count = [](const std::vector<int>& v, int i) {
            // Index c counts the rules before column c, and index cols those after the last
            // column. Missing entries mean no rule.
            return i < static_cast<int>(v.size()) ? std::clamp(v[static_cast<std::size_t>(i)], 0, 3) : 0;
        };
        const double rule = k(Constant::FractionRuleThickness, ctx.style), rule_sep = 0.15 * em;
        auto rules_span = [&](int count) { return count ? count * rule + (count - 1) * rule_sep : 0.0; };
        std::vector<double> x(static_cast<std::size_t>(cols), 0);
        std::vector<double> vrule_x;  // left edges of the vertical rules
        auto add_vrules = [&](int count, double from) {
            for (int i = 0; i < count; ++i) vrule_x.push_back(from + i * (rule + rule_sep));
        };
        double width = 0;
        // Rules before the first column are followed by half an em before the cells.
        if (const int lead = rule_count(n.vrules, 0)) {
            add_vrules(lead, 0);
            width = rules_span(lead) + 0.5 * em;
        }
        for (int c = 0; c < cols; ++c) {
            width += gap(c);
            if (c > 0) {
                const int count = rule_count(n.vrules, c);
                // Rules between columns are centred in the gap before column c.
                add_vrules(count, width - gap(c) / 2 - rules_span(count) / 2);
            }
            x[static_cast<std::size_t>(c)] = width;
            width += widths[static_cast<std::size_t>(c)];
        }
        // Rules after the last column come half an em after it.
        if (const int trail = rule_count(n.vrules, cols)) {
            add_vrules(trail, width + 0.5 * em);
            width += 0.5 * em + rules_span(trail);
        }
        // A boundary with rules sets the rows on either side at their full
        // strut from the rules instead of at the usual baseline distance.
        // Tall content keeps a little room from a rule as it does from a row.
        auto hrules_at = [&](int r) { return rule_count(n.hrules, r); };
        // Next to a rule, a row keeps its full strut or its ink plus half the gap.
        auto room_above = [&](int r) {
            return std::max(strut_above, above[static_cast<std::size_t>(r)] + ink_gap / 2);
        };
        auto room_below = [&](int r) {
            return std::max(strut_below, below[static_cast<std::size_t>(r)] + ink_gap / 2);
        };
        auto row_step = [&](int r) {
            if (!hrules_at(r)) return advance(r);
            return room_below(r - 1) + rules_span(hrules_at(r)) + room_above(r);
        };
        if (hrules_at(0)) first_above = room_above(0);
        if (hrules_at(rows)) last_below = room_below(rows - 1);
        // total is the grid's full height from the top rule to the bottom rule.
        double total = rules_span(hrules_at(0)) + first_above + last_below + rules_span(hrules_at(rows));
        for (int r = 1; r < rows; ++r) total += row_step(r);
        // The grid's middle sits on the axis.
        const double top = -(total / 2 + axis(ctx.style));
        auto l = list_box("grid");
        std::vector<double> hrule_y;  // tops of the horizontal rules
        auto add_hrules = [&](int count, double from) {
            for (int i = 0; i < count; ++i) hrule_y.push_back(from + i * (rule + rule_sep));
        };
        // top is the grid's upper edge, set so that the middle sits on the axis. Example: total 40
        // and axis 2.5 give top −22.5, so the grid spans 22.5 above to 17.5 below the baseline.
        add_hrules(hrules_at(0), top);
        // y is the baseline of the current row.
        double y = top + rules_span(hrules_at(0)) + first_above;
        for (int r = 0; r < rows; ++r) {
            if (r) {
                // Rules between rows start just below the previous row's room.
                add_hrules(hrules_at(r), y + room_below(r - 1));
                y += row_step(r);
            }
            for (int c = 0; c < cols; ++c) {
                BoxPtr b = cells[static_cast<std::size_t>(r * cols + c)];
                double slack = widths[static_cast<std::size_t>(c)] - b->width;
                char al = align(c);
                // Each cell shifts within its column by the column's spare width according to its
                // alignment.
                double dx = al == 'l' ? 0 : al == 'r' ? slack : slack / 2;
                place(*l, b, x[static_cast<std::size_t>(c)] + dx, y);
            }
        }
        add_hrules(hrules_at(rows), y + last_below);
        // hrule_y holds the tops of the rules, and a rule box rises above its baseline, so each is
        // placed one thickness lower.
        for (double ry : hrule_y) place(*l, rule_box(width, rule), 0, ry + rule);
        // Each vertical rule spans the grid's full height, from top to top + total.
        for (double rx : vrule_x) place(*l, rule_box(rule, -top, total + top), rx, 0);
        l->width = width;
        l->height = std::max(l->height, -top);
        l->depth = std::max(l->depth, top + total);
        // Delimiters other than two '.' pad the grid by 0.2 em on each side and fence it, as
        // matrices are.
        if (n.text.size() == 2 && (n.text[0] != U'.' || n.text[1] != U'.')) {
            auto padded = list_box("matrix");
            place(*padded, l, 0.2 * em, 0);
            padded->width = l->width + 0.4 * em;
            return fenced(n.text[0], padded, n.text[1], ctx.style);
        }
        return l;
    }

    // Shared with every glyph box, which keeps it for drawing.
    std::shared_ptr<const LoadedFont> font_;
    // Copied into glyph boxes; draw_box creates its fonts from this path.
    std::string path_;
    // The base size in points for Display and Text style.
    double size_;
    // Always positive after construction.
    int upem_;
};

// Prints one line per box, indented two spaces per level, with offsets relative to the parent.
void dump_box(const Box& b, int indent, double x, double y, std::string& out) {
    char buf[160];
    std::string what;
    switch (b.kind) {
        case Box::Kind::List:
            what = b.label;
            break;
        case Box::Kind::Glyph:
            // Boxes with code 0 (variants and assembly parts) show the glyph number instead of a
            // character.
            what = b.code ? "glyph " + Util::Utf8::encode(b.code) : "glyph #" + std::to_string(b.glyph);
            break;
        case Box::Kind::Rule:
            what = "rule";
            break;
        case Box::Kind::Text:
            what = "text " + Util::Utf8::from_u32(b.chars);
            break;
        case Box::Kind::Space:
            what = "space";
            break;
        case Box::Kind::Line:
            what = b.rising ? "line /" : "line \\";
            break;
    }
    std::snprintf(buf, sizeof buf, " w=%.1f h=%.1f d=%.1f at %.1f,%.1f\n", b.width, b.height, b.depth, x, y);
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
    out += what;
    out += buf;
    for (const Box::Child& c : b.children) dump_box(*c.box, indent + 1, c.x, c.y, out);
}

}  // namespace

// Loads the font, checks the inputs, and returns the whole formula as a single box tree.
BoxPtr typeset(const NodeList& formula, bool display, double size, const std::string& math_font_path,
               double line_width) {
    auto font = load_font(math_font_path);
    // Fonts that fail to load or have no MATH table raise ResourceError.
    if (!font || !font->math.present) throw tex::ResourceError("math font unusable: " + math_font_path);
    // The negated test also rejects NaN.
    if (!(size > 0) || size > 1000) throw tex::ParseError("text size out of range");
    // A non-finite line width becomes 0, and any other value is clamped to 0..100000.
    const double line = std::isfinite(line_width) ? std::clamp(line_width, 0.0, 100000.0) : 0.0;
    return Typesetter(font, math_font_path, size).formula(formula, display, line);
}

namespace {

// Per-call state for one draw call: the target graphics, an optional band to cull against, and the
// fonts created while drawing.
struct DrawState {
    tex::Graphics2D& g;
    const Band* band;
    // Fonts made for this drawing, by file and size.
    std::map<std::pair<std::string, double>, std::unique_ptr<tex::Font>> fonts;
};

// A box is skipped when its bottom lies above the band's top or its top below the band's bottom.
void draw_box(const Box& b, DrawState& st, double x, double y) {
    // Boxes hold their ink (glyph boxes are the glyphs' bounds, lists the
    // union of their children), so one that misses the band draws nothing.
    if (st.band && (y + b.depth < st.band->top || y - b.height > st.band->bottom)) return;
    switch (b.kind) {
        case Box::Kind::List: {
            // A coloured list sets its colour for its children and restores the previous one
            // afterwards; an uncoloured list leaves the colour unchanged.
            const tex::color saved = st.g.getColor();
            if (b.colour) st.g.setColor(b.colour);
            for (const Box::Child& c : b.children) draw_box(*c.box, st, x + c.x, y + c.y);
            if (b.colour) st.g.setColor(saved);
            return;
        }
        case Box::Kind::Glyph: {
            auto key = std::make_pair(b.font_path, b.size);
            auto it = st.fonts.find(key);
            if (it == st.fonts.end())
                it = st.fonts.emplace(key, tex::Font::create(b.font_path, static_cast<float>(b.size))).first;
            st.g.setFont(it->second.get());
            st.g.drawGlyph(b.glyph, static_cast<float>(x), static_cast<float>(y));
            return;
        }
        case Box::Kind::Rule:
            // A rule's rectangle starts at its top edge, height above the baseline.
            st.g.fillRect(static_cast<float>(x), static_cast<float>(y - b.height), static_cast<float>(b.width),
                          static_cast<float>(b.height + b.depth));
            return;
        case Box::Kind::Text:
            if (b.text) b.text->draw(st.g, static_cast<float>(x), static_cast<float>(y));
            return;
        case Box::Kind::Line: {
            const tex::Stroke saved = st.g.getStroke();
            st.g.setStrokeWidth(static_cast<float>(b.thickness));
            const double top = y - b.height, bottom = y + b.depth;
            // rising draws from bottom left to top right, otherwise from top left to bottom right.
            // The previous stroke is restored afterwards.
            st.g.drawLine(static_cast<float>(x), static_cast<float>(b.rising ? bottom : top),
                          static_cast<float>(x + b.width), static_cast<float>(b.rising ? top : bottom));
            st.g.setStroke(saved);
            return;
        }
        case Box::Kind::Space:
            return;
    }
}

}  // namespace

void draw(const Box& box, tex::Graphics2D& g, double x, double y, const Band* band) {
    DrawState st{g, band, {}};
    draw_box(box, st, x, y);
    // The fonts in st are destroyed when draw returns, so the graphics is left with no font rather
    // than with one of them.
    g.setFont(nullptr);
}

namespace {

// Collects the absolute vertical extent of every leaf that has ink; zero-height leaves and spaces
// add nothing.
void collect_ink(const Box& b, double y, std::vector<Band>& out) {
    switch (b.kind) {
        case Box::Kind::List:
            for (const Box::Child& c : b.children) collect_ink(*c.box, y + c.y, out);
            return;
        case Box::Kind::Glyph:
        case Box::Kind::Rule:
        case Box::Kind::Text:
        case Box::Kind::Line:
            if (b.height + b.depth > 0) out.push_back({y - b.height, y + b.depth});
            return;
        case Box::Kind::Space:
            return;
    }
}

}  // namespace

// Merges the ink into separate horizontal bands, sorted from top to bottom.
std::vector<Band> ink_rows(const Box& box, double baseline) {
    std::vector<Band> ink;
    collect_ink(box, baseline, ink);
    std::sort(ink.begin(), ink.end(), [](const Band& a, const Band& b) { return a.top < b.top; });
    std::vector<Band> rows;
    for (const Band& b : ink) {
        // A band that starts at or before the current row's bottom joins that row. Example: [0,5],
        // [3,8] and [10,12] give [0,8] and [10,12].
        if (!rows.empty() && b.top <= rows.back().bottom)
            rows.back().bottom = std::max(rows.back().bottom, b.bottom);
        else
            rows.push_back(b);
    }
    return rows;
}

// Counts the box itself and every descendant.
std::size_t count_boxes(const Box& box) {
    std::size_t n = 1;
    for (const Box::Child& c : box.children) n += count_boxes(*c.box);
    return n;
}

// The root is printed at offset 0,0.
std::string dump(const Box& box) {
    std::string out;
    dump_box(box, 0, 0, 0, out);
    return out;
}

}  // namespace MathTypeset
