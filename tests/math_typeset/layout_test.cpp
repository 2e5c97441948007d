// The typeset layout: relations between box metrics that any TeX-style
// layout must keep, and dumps of laid-out formulas.
#include <math_typeset/kit.hpp>
#include <math_typeset/typeset.hpp>

#include <gtest/gtest.h>
#include <util/utf8.hpp>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Fixture shared by every layout test: it turns LaTeX into a render and walks the resulting box
// tree, where each child carries its own x and y offset inside its parent.
class Layout : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so every build below can find the math
    // resources under data/math_res in the source tree.
    static void SetUpTestSuite() { tex::LaTeX::init(QUENZA_SOURCE_DIR "/data/math_res"); }

    // Parses the UTF-8 text into a Formula, then builds a render in display or text style at the
    // given size, 10 by default. A parse failure propagates out as an exception, which the
    // parse-error test relies on.
    static std::shared_ptr<tex::TeXRender> build(const std::string& latex, bool display, float size = 10) {
        tex::Formula f;
        f.setLaTeX(Util::Utf8::to_u32(latex));
        return tex::TeXRenderBuilder()
            .setStyle(display ? tex::STYLE_DISPLAY : tex::STYLE_TEXT)
            .setTextSize(size)
            .build(f);
    }
    // The reference points into the render, so it stays valid only while the caller keeps the
    // shared_ptr. A temporary render, as in box(build(...)).width, is fine only within that one
    // full expression.
    static const MathTypeset::Box& box(const std::shared_ptr<tex::TeXRender>& r) { return r->box(); }
    // The first list of a label in a box tree, depth first.
    static const MathTypeset::Box* find_label(const MathTypeset::Box& b, const std::string& label) {
        // A node is checked before its children, so the outermost list with the label wins. A list
        // with the same label nested inside it is never returned. Gives null when no list matches.
        if (b.kind == MathTypeset::Box::Kind::List && b.label == label) return &b;
        for (const auto& c : b.children)
            if (const MathTypeset::Box* t = find_label(*c.box, label)) return t;
        return nullptr;
    }
    // Appends every matching list in depth-first preorder, nested ones included, so out lists
    // outer lists before the lists inside them.
    static void collect_label(const MathTypeset::Box& b, const std::string& label,
                              std::vector<const MathTypeset::Box*>& out) {
        if (b.kind == MathTypeset::Box::Kind::List && b.label == label) out.push_back(&b);
        for (const auto& c : b.children) collect_label(*c.box, label, out);
    }
    // The first text run of a box tree, depth first.
    static const MathTypeset::Box* find_text(const MathTypeset::Box& b) {
        // Only Text-kind boxes match. Gives null for a tree that holds no text run, so callers
        // assert non-null before using the result.
        if (b.kind == MathTypeset::Box::Kind::Text) return &b;
        for (const auto& c : b.children)
            if (const MathTypeset::Box* t = find_text(*c.box)) return t;
        return nullptr;
    }
};

}  // namespace

// Each case compares the root boxes of two formulas on one metric. The two formulas may be built
// in different styles, so a case can check what display style adds over text style.
TEST_F(Layout, MetricRelations) {
    // The three strict relations need a margin of more than 0.1 units. SameWidth and SameHeight
    // need equality within 1e-9, which allows only floating rounding.
    enum Rel { Wider, Taller, Deeper, SameWidth, SameHeight };
    // D and T keep the table short: each stands for the display flag passed to build.
    constexpr bool D = true, T = false;
    struct Case {
        const char* a;
        bool a_display;
        Rel rel;
        const char* b;
        bool b_display;
    } cases[] = {
        {"x^2", T, Taller, "x", T},
        {"x_2", T, Deeper, "x", T},
        {"x^2", T, Wider, "x", T},
        {"\\frac{a}{b}", T, Taller, "a", T},
        {"\\frac{a}{b}", T, Deeper, "a", T},
        {"\\frac{a}{b}", D, Taller, "\\frac{a}{b}", T},
        {"\\sum", D, Taller, "\\sum", T},
        {"\\sum_{i=1}^{n}", D, Taller, "\\sum_{i=1}^{n}", T},
        {"\\int", D, Deeper, "\\int", T},
        {"\\left(\\frac{a}{b}\\right)", T, Taller, "\\frac{a}{b}", T},
        {"\\left(\\frac{a}{b}\\right)", T, Wider, "\\frac{a}{b}", T},
        {"\\left(\\frac{\\frac{a}{b}}{c}\\right)", D, Taller, "\\left(\\frac{a}{b}\\right)", D},
        {"\\sqrt{x}", T, Taller, "x", T},
        {"\\sqrt{\\frac{a}{b}}", D, Taller, "\\sqrt{x}", D},
        {"\\hat{x}", T, Taller, "x", T},
        {"\\hat{x}", T, SameWidth, "x", T},
        {"\\overline{x}", T, Taller, "x", T},
        {"\\underline{x}", T, Deeper, "x", T},
        {"a + b", T, Wider, "ab", T},     // medium spaces round a binary operator
        {"a = b", T, Wider, "a + b", T},  // thick spaces round a relation
        {"x^{2^{2}}", T, Taller, "x^2", T},
        {"\\begin{pmatrix} a \\\\ b \\\\ c \\end{pmatrix}", D, Taller, "\\begin{pmatrix} a \\\\ b \\end{pmatrix}", D},
        {"\\Bigg(", T, Taller, "\\bigg(", T},
        {"\\bigg(", T, Taller, "\\Big(", T},
        {"\\Big(", T, Taller, "(", T},
        {"\\text{ab}", T, Wider, "\\text{a}", T},
        {"x", D, SameHeight, "x", T},
        {"\\underbrace{a+b}", T, Deeper, "a+b", T},
        {"\\underbrace{a+b}_{n}", T, Deeper, "\\underbrace{a+b}", T},  // limits even inline
        {"\\overbrace{a+b}", T, Taller, "a+b", T},
        {"\\overrightarrow{AB}", T, SameWidth, "AB", T},
        {"\\boxed{x}", T, Wider, "x", T},
        {"\\boxed{x}", T, Taller, "x", T},
        {"\\boxed{x}", T, Deeper, "x", T},
        {"\\phantom{xy}", T, SameWidth, "xy", T},
        {"\\phantom{xy}", T, SameHeight, "xy", T},
        {"a\\hphantom{\\frac{a}{b}}", T, SameHeight, "a", T},
        {"a\\hphantom{\\frac{a}{b}}", T, Wider, "a", T},
        {"a\\vphantom{\\frac{a}{b}}", T, SameWidth, "a", T},
        {"a\\vphantom{\\frac{a}{b}}", T, Taller, "a", T},
        {"\\xrightarrow{abcdef}", T, Wider, "\\xrightarrow{a}", T},
        {"\\xrightarrow{a}", T, Taller, "\\rightarrow", T},
        {"\\xrightarrow[b]{a}", T, Deeper, "\\xrightarrow{a}", T},
        {"\\sum_{\\substack{a\\\\b}}", D, Deeper, "\\sum_{a}", D},
        {"\\color{red}{a+b}", T, SameWidth, "a+b", T},
        {"a\\textcolor{red}{=}b", T, SameWidth, "a=b", T},  // a coloured relation keeps its spaces
        {"\\dfrac{a}{b}", T, Taller, "\\frac{a}{b}", T},
        {"\\frac{a}{b}", D, Taller, "\\tfrac{a}{b}", D},
        {"\\operatorname*{argmax}_x", D, Deeper, "\\operatorname{argmax}_x", D},  // limits below
        {"a \\pmod{n}", T, Wider, "a \\bmod n", T},
    };
    // Both renders are held in ra and rb for the whole iteration, so the references a and b below
    // never dangle.
    for (const Case& c : cases) {
        auto ra = build(c.a, c.a_display), rb = build(c.b, c.b_display);
        const auto& a = box(ra);
        const auto& b = box(rb);
        std::string what = std::string(c.a) + " vs " + c.b;
        switch (c.rel) {
            case Wider:
                // The 0.1 margin makes a tie or a tiny difference fail. For example, widths of
                // 5.05 and 5.0 fail Wider, but 5.2 and 5.0 pass.
                EXPECT_GT(a.width, b.width + 0.1) << what;
                break;
            case Taller:
                EXPECT_GT(a.height, b.height + 0.1) << what;
                break;
            case Deeper:
                EXPECT_GT(a.depth, b.depth + 0.1) << what;
                break;
            case SameWidth:
                // Width is compared within 1e-9, so any added kern or padding, even a small one,
                // fails the case; for example, \hat must not widen x.
                EXPECT_NEAR(a.width, b.width, 1e-9) << what;
                break;
            case SameHeight:
                EXPECT_NEAR(a.height, b.height, 1e-9) << what;
                break;
        }
    }
}

TEST_F(Layout, ScriptsMoveOffTheBaseline) {
    // Superscripts rise, subscripts drop, and both go further apart when
    // they come together.
    auto child_y = [](const MathTypeset::Box& b, std::size_t i) { return b.children.at(0).box->children.at(i).y; };
    // child_y reads the y of child i inside the root's first child. Child 1 is taken as the lone
    // script of x^2 and x_2; children 1 and 2 are the superscript and subscript of x_2^2, as the
    // checks below compare them.
    auto r_sup = build("x^2", false), r_sub = build("x_2", false), r_both = build("x_2^2", false);
    const auto& sup = box(r_sup);
    const auto& sub = box(r_sub);
    const auto& both = box(r_both);
    // y grows downward, so a superscript needs a y below -1 and a subscript a y above +1.
    EXPECT_LT(child_y(sup, 1), -1.0);
    EXPECT_GT(child_y(sub, 1), 1.0);
    // When both scripts are present, the superscript sits at least as high, and the subscript at
    // least as low, as it does alone.
    EXPECT_LE(child_y(both, 1), child_y(sup, 1));
    EXPECT_GE(child_y(both, 2), child_y(sub, 1));
}

TEST_F(Layout, WholeUnitMetrics) {
    // Width, height and depth are whole units rounded up, the height holding
    // the depth, at the size asked for.
    auto r10 = build("\\frac{a}{b}", true, 10);
    auto r20 = build("\\frac{a}{b}", true, 20);
    // The pixel width is the box width rounded up: a box width of 23.4 must give 24, anything in
    // [23.4, 24.4).
    EXPECT_GE(r10->getWidth(), box(r10).width);
    EXPECT_LT(r10->getWidth(), box(r10).width + 1);
    // The pixel height is the rounded-up box height plus the pixel depth. For example, a height of
    // 8.3 and a depth of 3 give 9 + 3 = 12. Subtracting 1e-6 keeps a height a hair above a whole
    // number, such as 9.0000004, from rounding up to 10.
    EXPECT_EQ(r10->getHeight(), static_cast<int>(std::ceil(box(r10).height - 1e-6)) + r10->getDepth());
    // Metrics scale linearly with the text size, so the box built at size 20 is exactly twice as
    // wide as the one built at 10.
    EXPECT_NEAR(box(r20).width, 2 * box(r10).width, 1e-6);
}

// Each entry from layout_dumps.inc fills tex, display and dump in that order, so any change to a
// layout number or to the dump format shows up as a string mismatch.
TEST_F(Layout, Dumps) {
    struct Case {
        const char* tex;
        bool display;
        const char* dump;
    } cases[] = {
#include "layout_dumps.inc"
    };
    // The formula is streamed into the failure message, so a mismatch names the entry that broke.
    for (const Case& c : cases) EXPECT_EQ(build(c.tex, c.display)->dump(), c.dump) << c.tex;
}

// These inputs call setLaTeX directly, so the check is that parsing alone throws tex::ParseError,
// before any layout runs.
TEST_F(Layout, UnsupportedInputIsAParseError) {
    for (const char* tex : {"\\undefined", "\\frac{a}", "x^", "\\left( x", "\\begin{tabular}x\\end{tabular}"}) {
        tex::Formula f;
        // The bytes are widened to char32_t one by one instead of being decoded as UTF-8. This
        // gives the same code points only because every string in this list is ASCII.
        EXPECT_THROW(f.setLaTeX(std::u32string(tex, tex + std::char_traits<char>::length(tex))), tex::ParseError)
            << tex;
    }
    // A character no known font has cannot be typeset either.
    EXPECT_THROW(build("a\xf4\x8f\xbf\xbd", false), tex::ParseError);
}

// For each grid, the lowest ink of the first row is compared with the highest ink of the second
// row, in both styles.
TEST_F(Layout, GridRowsKeepTheirInkApart) {
    // Limits and fractions in a row push the rows apart: the lowest ink of
    // one row stays above the highest ink of the next.
    for (const char* tex :
         {"\\begin{array}{ll} {\\operatorname{min}} & {\\sum\\limits_{k=1}^{n} x_{k} \\log _{2} x_{k}} \\\\ "
          "{\\text{ s.t. }} & {\\sum\\limits_{k=1}^{n}x_k=1} \\end{array}",
          "\\begin{pmatrix} \\sum\\limits_{k=1}^{n} a \\\\ \\sum\\limits_{k=1}^{n} b \\end{pmatrix}",
          "\\begin{aligned} x &= \\frac{\\frac{a}{b}}{c} \\\\ &= \\frac{\\frac{a}{b}}{c} \\end{aligned}",
          "\\begin{cases} \\dfrac{a}{b} & x \\\\ \\dfrac{a}{b} & y \\end{cases}"}) {
        for (bool display : {true, false}) {
            auto r = build(tex, display);
            // find_label returns the outermost list labelled grid, and its direct children are the
            // cells.
            const MathTypeset::Box* grid = find_label(box(r), "grid");
            ASSERT_NE(grid, nullptr) << tex;
            // This assumes each case has exactly two rows, with the cells stored in row order, so
            // the first half of the children is row one. For example, a 2x2 array has 4 children
            // and cols = 2.
            const std::size_t cols = grid->children.size() / 2;
            // The extreme start values let the first real cell set low and high through max and
            // min.
            double low = -1e9, high = 1e9;  // first row's bottom, second row's top
            for (std::size_t i = 0; i < grid->children.size(); ++i) {
                const auto& c = grid->children[i];
                // With y growing downward, a cell's bottom ink is y + depth and its top ink is y -
                // height.
                if (i < cols)
                    low = std::max(low, c.y + c.box->depth);
                else
                    high = std::min(high, c.y - c.box->height);
            }
            // The gap between the rows must exceed one unit, in either style.
            EXPECT_GT(high - low, 1.0) << tex << (display ? " display" : " inline");
        }
    }
}

TEST_F(Layout, ArrayRulesSeparateColumnsAndRows) {
    // "|" in the column format and \hline draw rules across the whole grid;
    // none of them touches a cell.
    struct Case {
        const char* tex;
        // The expected counts of vertical and horizontal rules among the grid's children. For
        // |l|r| with four \hline (one of them doubled), the counts are 3 verticals and 4
        // horizontals.
        int vertical, horizontal;
    } cases[] = {
        {"\\begin{array}{c|cc} a & b & c \\\\ \\hline 1 & 2 & 3 \\end{array}", 1, 1},
        {"\\begin{array}{|l|r|} \\hline x & 10 \\\\ \\hline\\hline y & \\frac{1}{2} \\\\ \\hline \\end{array}", 3, 4},
        {"\\left( \\begin{array}{cc||c} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\end{array} \\right)", 2, 0},
        {"\\begin{array}{cc} a & b \\\\ c & d \\end{array}", 0, 0},
        {"\\begin{pmatrix} a \\\\ \\hline b \\end{pmatrix}", 0, 1},
    };
    for (const Case& c : cases) {
        for (bool display : {true, false}) {
            auto r = build(c.tex, display);
            const MathTypeset::Box* grid = find_label(box(r), "grid");
            ASSERT_NE(grid, nullptr) << c.tex;
            int vertical = 0, horizontal = 0;
            for (const auto& rule : grid->children) {
                // Only Rule children are counted and checked here; every other child is treated as
                // a cell.
                if (rule.box->kind != MathTypeset::Box::Kind::Rule) continue;
                // The rule's edges are computed in grid coordinates, with y growing downward.
                const double top = rule.y - rule.box->height, bottom = rule.y + rule.box->depth;
                const double left = rule.x, right = rule.x + rule.box->width;
                // A rule narrower than its total height counts as vertical and must run from the
                // grid's top (-height) to its bottom (depth). Any other rule counts as horizontal
                // and must span from x = 0 to the grid's width.
                if (rule.box->width < rule.box->height + rule.box->depth) {
                    ++vertical;
                    EXPECT_NEAR(top, -grid->height, 1e-6) << c.tex;
                    EXPECT_NEAR(bottom, grid->depth, 1e-6) << c.tex;
                } else {
                    ++horizontal;
                    EXPECT_NEAR(left, 0, 1e-6) << c.tex;
                    EXPECT_NEAR(right, grid->width, 1e-6) << c.tex;
                }
                // Every cell must lie wholly to one side of the rule's rectangle. Sharing an edge
                // counts as apart because of the <= comparisons.
                for (const auto& cell : grid->children) {
                    if (cell.box->kind == MathTypeset::Box::Kind::Rule) continue;
                    const bool apart = cell.x + cell.box->width <= left || right <= cell.x ||
                                       cell.y + cell.box->depth <= top || bottom <= cell.y - cell.box->height;
                    EXPECT_TRUE(apart) << c.tex << (display ? " display" : " inline");
                }
            }
            EXPECT_EQ(vertical, c.vertical) << c.tex;
            EXPECT_EQ(horizontal, c.horizontal) << c.tex;
        }
    }
}

TEST_F(Layout, MiddleDelimitersGrowWithTheirGroup) {
    // \middle is as tall as the \left and \right of its group.
    auto r = build("\\left( \\frac{\\frac{a}{b}}{c} \\middle| b \\right)", true);
    std::vector<const MathTypeset::Box*> delims;
    collect_label(box(r), "delimiter", delims);
    // Exactly three delimiter lists are expected, one each for \left, \middle and \right, found in
    // preorder.
    ASSERT_EQ(delims.size(), 3u);
    auto plain = build("|", true);
    for (const MathTypeset::Box* d : delims) {
        // Each delimiter's total size must be within 0.5 units of the first one's.
        EXPECT_NEAR(d->height + d->depth, delims[0]->height + delims[0]->depth, 0.5);
        // Next to a nested fraction, each delimiter must be more than 1.5 times the size of a bare
        // bar set in display style.
        EXPECT_GT(d->height + d->depth, 1.5 * (box(plain).height + box(plain).depth));
    }
}

TEST_F(Layout, EquationNumbersStandAtTheRightOfTheLine) {
    // Like build, but with a line width set and the size fixed at 10, so a tag can be placed
    // against the right edge.
    auto tagged = [](const char* tex, bool display, float width) {
        tex::Formula f;
        f.setLaTeX(Util::Utf8::to_u32(tex));
        return tex::TeXRenderBuilder()
            .setStyle(display ? tex::STYLE_DISPLAY : tex::STYLE_TEXT)
            .setTextSize(10)
            .setWidth(width)
            .build(f);
    };
    auto line = tagged("E = mc^2 \\tag{1}", true, 300);
    // With a width given, the display line takes exactly that width, 300 units.
    EXPECT_NEAR(box(line).width, 300, 1e-6);
    const MathTypeset::Box* number = find_text(box(line));
    ASSERT_NE(number, nullptr);
    // The first text run found depth first is the number, set as "(1)".
    EXPECT_EQ(number->chars, U"(1)");
    // The root's last child is taken as the number's position: its x plus the number's width must
    // reach the right edge at 300.
    EXPECT_NEAR(box(line).children.back().x + number->width, 300, 1e-6);
    // The formula stays in the middle of the line.
    const auto& body = box(line).children.front();
    // The body is centred on the full line, so its midpoint sits at 150 whatever the width of the
    // number.
    EXPECT_NEAR(body.x + body.box->width / 2, 150, 1e-6);
    // A line too narrow for both keeps a quad between them; inline, the
    // number follows the formula.
    auto narrow = tagged("E = mc^2 \\tag{1}", true, 10);
    // When the line is only 10 units wide, the root grows past the formula plus the number, which
    // leaves the space between them.
    EXPECT_GT(box(narrow).width, box(build("E = mc^2", true)).width + number->width);
    // Set inline, the line is not stretched to the requested 300 units; it stays under 100.
    EXPECT_LT(box(tagged("E = mc^2 \\tag{1}", false, 300)).width, 100);
}

TEST_F(Layout, ColourAppliesToItsGroup) {
    auto r = build("a + \\textcolor{red}{b} + {\\color[rgb]{0,0,1} c}", false);
    std::vector<const MathTypeset::Box*> coloured;
    collect_label(box(r), "color", coloured);
    // Two coloured lists are expected: one from \textcolor and one from \color inside its braces.
    // The a and the + signs stay outside both.
    ASSERT_EQ(coloured.size(), 2u);
    // The expected values are the packed colours for red, from its name, and for rgb 0,0,1.
    EXPECT_EQ(coloured[0]->colour, 0xFFFF0000u);
    EXPECT_EQ(coloured[1]->colour, 0xFF0000FFu);
    // A colour of 0 on the root means no colour is set there, so the uncoloured parts inherit the
    // foreground.
    EXPECT_EQ(box(r).colour, 0u);  // the rest inherits the foreground
}

TEST_F(Layout, ColourBoxesFillBehindTheirText) {
    // \colorbox and \fcolorbox set their argument as text on a filled
    // background (drawn first, covering it); only \fcolorbox has a frame,
    // in its own colour.
    struct Case {
        const char* tex;
        tex::color background, frame;
        // framed is a separate field because \boxed has a frame whose colour is 0, so a frame
        // colour of 0 cannot mean no frame.
        bool framed;
        // Null skips the text check, as for \boxed, whose argument is math.
        const char32_t* text;  // the argument, set as text
    } cases[] = {
        {"\\colorbox{yellow}{a note}", 0xFFFFFF00u, 0, false, U"a note"},
        {"\\fcolorbox{red}{cyan}{b}", 0xFF00FFFFu, 0xFFFF0000u, true, U"b"},
        {"\\boxed{x}", 0, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        auto r = build(c.tex, false);
        const MathTypeset::Box* boxed = find_label(box(r), "boxed");
        ASSERT_NE(boxed, nullptr) << c.tex;
        const MathTypeset::Box* fill = find_label(*boxed, "background");
        const MathTypeset::Box* frame = find_label(*boxed, "frame");
        // A background of 0 in the table means no background list is expected.
        ASSERT_EQ(fill != nullptr, c.background != 0) << c.tex;
        ASSERT_EQ(frame != nullptr, c.framed) << c.tex;
        if (fill) {
            // The fill must be the first child of boxed, so it is drawn before the text and lies
            // under it.
            EXPECT_EQ(boxed->children.front().box.get(), fill) << c.tex;
            EXPECT_EQ(fill->colour, c.background) << c.tex;
            // The fill matches the boxed list on width, height and depth, so it covers the whole
            // box.
            EXPECT_NEAR(fill->width, boxed->width, 1e-6) << c.tex;
            EXPECT_NEAR(fill->height, boxed->height, 1e-6) << c.tex;
            EXPECT_NEAR(fill->depth, boxed->depth, 1e-6) << c.tex;
        }
        if (frame) {
            EXPECT_EQ(frame->colour, c.frame) << c.tex;
        }
        if (c.text) {
            const MathTypeset::Box* text = find_text(*boxed);
            ASSERT_NE(text, nullptr) << c.tex;
            EXPECT_EQ(text->chars, c.text) << c.tex;
        }
    }
}

TEST_F(Layout, CharactersOutsideTheMathFontAreSetAsText) {
    // CJK and full-width punctuation typed in a formula, in and out of
    // \text: set from the text fonts' fallbacks, with real advance widths.
    for (const char* tex : {"a\xef\xbc\x8c b", "a\xef\xbc\x9b b", "\xe9\x9d\x92", "\text{\xe9\x9d\x92\xe8\x89\xb2}",
                            "p_{ij}\xef\xbc\x8c i = 1,2,....,n\xef\xbc\x9b j = 1,2,...,m"}) {
        auto r = build(tex, false);
        const MathTypeset::Box* text = find_text(box(r));
        ASSERT_NE(text, nullptr) << tex;
        // The text run must carry a text layout object, and the glyph check below runs on that
        // object.
        ASSERT_TRUE(text->text) << tex;
        EXPECT_TRUE(text->text->hasAllGlyphs()) << tex;
        // A CJK character is about an em wide; an empty box would be narrower.
        EXPECT_GT(text->width, 0.8 * 10 * static_cast<double>(text->chars.size())) << tex;
    }
}

// What documents write beyond the core of TeX math typesets, in both
// styles, instead of falling back to text.
TEST_F(Layout, DocumentCommandsTypeset) {
    const char* cases[] = {
        "\\cancel{x+y}",
        "\\frac{\\bcancel{2}x}{\\xcancel{2}}",
        "\\cancelto{0}{x-x}",
        "\\newcommand{\\R}{\\mathbb{R}} f\\colon \\R^n \\to \\R",
        "\\def\\abs#1{\\left|#1\\right|} \\abs{\\frac{a}{b}}",
        "\\DeclareMathOperator{\\tr}{tr} \\tr(AB) = \\tr(BA)",
        "a = b \\tag{1}\\label{eq:1}",
        "\\text{by } \\eqref{eq:1} \\text{ and } \\ref{eq:1}",
        "\\ce{H2O}",
        "\\ce{SO4^2-}",
        "\\ce{2H2 + O2 -> 2H2O}",
        "\\ce{N2 + 3H2 <=> 2NH3}",
        "\\ce{CaCO3 ->[\\Delta] CaO + CO2 ^}",
        "\\ce{Ag+ + Cl- -> AgCl v}",
        "\\ce{[Cu(NH3)4]^2+}",
        "\\ce{CuSO4*5H2O}",
        "\\big( \\Big[ \\bigg\\{ \\Bigg| x \\Bigg| \\bigg\\} \\Big] \\big)",
        "\\bigl\\langle a \\bigm| b \\bigr\\rangle",
    };
    // Each command is built in both display and text style.
    for (const char* tex : cases)
        for (bool display : {true, false}) {
            // Catching the exception turns it into a failure that names the formula and the
            // message, and the remaining cases still run.
            try {
                // getWidth is the width in whole units, so any nonempty layout gives at least 1.
                EXPECT_GT(build(tex, display)->getWidth(), 0) << tex;
            } catch (const std::exception& e) {
                ADD_FAILURE() << tex << ": " << e.what();
            }
        }
}

TEST_F(Layout, BigDelimitersGrowInVisibleSteps) {
    // \big to \Bigg: about 1.2, 1.8, 2.4 and 3 times the plain delimiter.
    const double expected[] = {1.2, 1.8, 2.4, 3.0};
    const char* sizes[] = {"\\big", "\\Big", "\\bigg", "\\Bigg"};
    for (const char* d : {"(", "[", "\\{", "|", "\\langle"}) {
        auto plain = build(d, false);
        // The reference size is the total height of the plain delimiter in text style.
        const double normal = box(plain).height + box(plain).depth;
        for (int i = 0; i < 4; ++i) {
            auto r = build(std::string(sizes[i]) + d, false);
            const double ratio = (box(r).height + box(r).depth) / normal;
            // The tolerance is 20% of the expected ratio. For example, \Big must measure between
            // 1.44 and 2.16 times the plain delimiter.
            EXPECT_NEAR(ratio, expected[i], 0.2 * expected[i]) << sizes[i] << d;
        }
    }
}

TEST_F(Layout, CancelStrikesThroughItsBody) {
    // Lines from corner to corner a little beyond the body: one for \cancel
    // and \bcancel, rising and falling, two for \xcancel.
    auto lines = [](const MathTypeset::Box& b) {
        // This is an explicit stack walk that collects every Line-kind box anywhere in the tree,
        // however deeply it is nested.
        std::vector<const MathTypeset::Box*> out;
        std::vector<const MathTypeset::Box*> todo{&b};
        while (!todo.empty()) {
            const MathTypeset::Box* x = todo.back();
            todo.pop_back();
            if (x->kind == MathTypeset::Box::Kind::Line) out.push_back(x);
            for (const auto& c : x->children) todo.push_back(c.box.get());
        }
        return out;
    };
    auto body = build("x+y", false);
    // Each tuple gives the command and the numbers of rising and falling strokes it must draw.
    for (const auto& [tex, rising, falling] : {std::tuple{"\\cancel{x+y}", 1, 0}, std::tuple{"\\bcancel{x+y}", 0, 1},
                                               std::tuple{"\\xcancel{x+y}", 1, 1}}) {
        auto r = build(tex, false);
        int up = 0, down = 0;
        for (const MathTypeset::Box* l : lines(box(r))) {
            (l->rising ? up : down)++;
            // Each stroke must reach beyond the plain x+y box in width, height and depth.
            EXPECT_GT(l->width, box(body).width) << tex;
            EXPECT_GT(l->height, box(body).height) << tex;
            EXPECT_GT(l->depth, box(body).depth) << tex;
            EXPECT_GT(l->thickness, 0) << tex;
        }
        EXPECT_EQ(up, rising) << tex;
        EXPECT_EQ(down, falling) << tex;
        // The strokes are ink: a page is not cut through them.
        EXPECT_EQ(MathTypeset::ink_rows(box(r), 0).size(), 1u) << tex;
    }
}
