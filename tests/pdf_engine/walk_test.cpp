// The walks over the laid-out tree and the layout-engine additions they use.
#include <pdf_engine/dezediz.h>
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/layout_additions.hpp>
#include <pdf_engine/master_css.hpp>
#include <pdf_engine/math_store.hpp>
#include <pdf_engine/page_walk.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <gtest/gtest.h>

#include <math_typeset/typeset.hpp>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace PdfEngine;

namespace {

// A document laid out to a 451 pt wide column, as the engine does (in
// layout units; the walks record points).
class Laid {
public:
    explicit Laid(const std::string& html) : pdf_(HPDF_New(nullptr, nullptr)), check_(html, "", "", {}) {
        HPDF_UseUTFEncodings(pdf_);
        container = std::make_unique<PdfContainer>(pdf_, ".", check_);
        container->content_width = 451;
        container->content_height = 698;
        container->page = HPDF_AddPage(pdf_);
        context_.load_master_stylesheet(scale_css_lengths(kMasterCss).c_str());
        doc = litehtml::document::createFromUTF8(scale_html_lengths(html).c_str(), container.get(), &context_, nullptr);
        doc->render(to_units(451));
    }
    ~Laid() {
        doc.reset();
        container.reset();
        HPDF_Free(pdf_);
    }
    Laid(const Laid&) = delete;
    Laid& operator=(const Laid&) = delete;

    BreakData breaks() {
        BreakData b;
        container->collect_breaks(doc->root(), 0, 0, false, b);
        return b;
    }
    void links() { container->collect_links(doc->root(), 0, 0); }

    // The first element with the tag, and its absolute content-box origin.
    litehtml::element::ptr find(const std::string& tag, int nth = 0) {
        litehtml::element::ptr found;
        std::function<void(const litehtml::element::ptr&, int, int)> walk = [&](const litehtml::element::ptr& el,
                                                                                int ox, int oy) {
            if (found) return;
            const litehtml::position& p = el->get_position();
            if (tag == el->get_tagName() && nth-- == 0) {
                found = el;
                origin = {ox + p.x, oy + p.y};
                return;
            }
            for (std::size_t i = 0; i < el->get_children_count(); ++i)
                walk(el->get_child(static_cast<int>(i)), ox + p.x, oy + p.y);
        };
        walk(doc->root(), 0, 0);
        return found;
    }

    std::unique_ptr<PdfContainer> container;
    litehtml::document::ptr doc;
    std::pair<int, int> origin;

private:
    HPDF_Doc pdf_;
    DocumentCheck check_;
    litehtml::context context_;
};

// In points, as the walk records it.
float margin_top_of(Laid& d, const std::string& tag, int nth = 0) {
    litehtml::element::ptr el = d.find(tag, nth);
    return to_points(d.origin.second - el->margin_top() - el->padding_top() - el->border_top());
}

// Whether the set holds the whole point at or above v.
bool has(const std::set<int32_t>& s, float v) { return s.count(static_cast<int32_t>(std::floor(v))) != 0; }
int32_t whole(float v) { return static_cast<int32_t>(std::floor(v)); }

}  // namespace

TEST(BreakWalk, CandidatesHeadingsAndTextLines) {
    Laid d(
        "<p>para <em>an emphasis long enough to wrap onto a second line of the column, which it does after "
        "a few more words</em> end</p><pre>one\ntwo\nthree</pre><h2>Heading</h2><p>   </p>");
    BreakData b = d.breaks();
    const auto& c = b.break_candidates;

    float p_top = margin_top_of(d, "p");
    float p_height = to_points(d.find("p")->get_position().height);
    EXPECT_TRUE(has(c, p_top));
    EXPECT_TRUE(has(c, p_top + p_height));
    // The emphasis spans two lines: the top of each of its boxes.
    d.find("p");
    const float p_origin = to_points(d.origin.second);
    int boxes = 0;
    for_inline_boxes(*d.find("em"), [&](const litehtml::position& box, bool, bool) {
        EXPECT_TRUE(has(c, p_origin + to_points(box.y))) << box.y;
        return ++boxes > 0;
    });
    EXPECT_EQ(boxes, 2);

    float pre_top = margin_top_of(d, "pre");
    const float pre_height = to_points(d.find("pre")->get_position().height);
    EXPECT_TRUE(has(c, pre_top));
    EXPECT_TRUE(has(c, pre_top + pre_height));
    // (The box above ends within a point of the block's top: its bottom
    // edge, rounded up to a whole point, may lie there.)
    for (int32_t v : c) EXPECT_FALSE(v > whole(pre_top) + 1 && v < whole(pre_top + pre_height)) << v;

    float h2_top = margin_top_of(d, "h2");
    EXPECT_TRUE(has(c, h2_top));
    EXPECT_FALSE(has(c, h2_top + to_points(d.find("h2")->get_position().height)));
    EXPECT_EQ(b.heading_tops, std::set<int32_t>{whole(h2_top)});
    litehtml::element::ptr h2 = d.find("h2");
    EXPECT_EQ(b.heading_bottoms,
              (std::map<int32_t, int32_t>{
                  {whole(h2_top),
                   static_cast<int32_t>(std::ceil(to_points(d.origin.second) + to_points(h2->get_position().height) +
                                                  to_points(h2->padding_bottom() + h2->border_bottom())))}}));

    // Every visible text run is an atomic range, those inside the <pre> and
    // the heading included; white space is not. A <pre> of three lines is
    // one atomic range as a whole, too short to be cut.
    int pre_ranges = 0;
    for (const Range& r : d.container->atomic_ranges) {
        EXPECT_GT(r.bottom, r.top);
        if (r.top >= std::floor(pre_top) && r.bottom <= std::ceil(h2_top)) ++pre_ranges;
    }
    EXPECT_EQ(pre_ranges, 4);
    EXPECT_TRUE(b.forced_breaks.empty());
}

TEST(BreakWalk, CodeBlockLinesBecomeCutsBarThreeAtEachEnd) {
    std::string code;
    for (int i = 0; i < 10; ++i) code += "line " + std::to_string(i) + "\n";
    Laid d("<pre style='padding: 5px; border: 1px solid'>" + code + "</pre>");
    BreakData b = d.breaks();
    litehtml::element::ptr pre = d.find("pre");
    const float content_top = to_points(d.origin.second), height = to_points(pre->get_position().height);
    const std::vector<int> tops = line_tops(*pre);
    ASSERT_EQ(tops.size(), 10u);
    // Cuts lie at the tops of lines 3 to 7, not of the first three or the
    // last two: three lines stay together at either end.
    for (std::size_t i = 1; i < tops.size(); ++i)
        EXPECT_EQ(has(b.break_candidates, content_top + to_points(tops[i])), i >= 3 && i <= 7) << "line " << i;
    // The first three lines with the top edge, and the last three with the
    // bottom edge, are atomic: no cut an enclosing box offers falls there.
    auto has_range = [&](float top, float bottom) {
        for (const Range& r : d.container->atomic_ranges)
            if (r.top == top && r.bottom == bottom) return true;
        return false;
    };
    EXPECT_TRUE(has_range(std::floor(content_top - 6), std::floor(content_top + to_points(tops[3]))));
    EXPECT_TRUE(has_range(std::floor(content_top + to_points(tops[7])), std::ceil(content_top + height + 6)));
}

TEST(BreakWalk, ForcedBreakDeclarations) {
    using K = PageBreakKind;
    struct Case {
        const char* style;
        PageBreakKind kind;
    } cases[] = {
        {"page-break-before: always", K::before}, {"break-before: page", K::before},
        {"page-break-before: page", K::none},     {"break-before: always", K::none},
        {"page-break-before: avoid", K::none},    {"page-break-before: right", K::before_recto},
        {"break-before: recto", K::before_recto}, {"page-break-before: left", K::before_verso},
        {"break-before: verso", K::before_verso}, {"page-break-after: always", K::after},
        {"break-after: page", K::after},          {"page-break-after: recto", K::after_recto},
        {"break-after: left", K::after_verso},    {"page-break-before: always; page-break-after: always", K::before},
    };
    for (const Case& c : cases) {
        Laid d(std::string("<p>first</p><div style=\"") + c.style + "\">x</div><p>last</p>");
        BreakData b = d.breaks();
        if (c.kind == K::none) {
            EXPECT_TRUE(b.forced_breaks.empty()) << c.style;
            continue;
        }
        ASSERT_EQ(b.forced_breaks.size(), 1u) << c.style;
        float top = margin_top_of(d, "div");
        // A break after the box falls below its bottom edge.
        const int32_t at = c.kind >= K::after
                               ? static_cast<int32_t>(std::ceil(top + to_points(d.find("div")->get_position().height)))
                               : whole(top);
        EXPECT_EQ(b.forced_breaks.begin()->first, at) << c.style;
        EXPECT_EQ(b.forced_breaks.begin()->second, c.kind) << c.style;
    }
}

// A box that asks not to end a page is kept with what follows, as a heading
// is; it stays out of the outline.
TEST(BreakWalk, BoxesThatAvoidEndingAPage) {
    for (const char* style : {"page-break-after: avoid", "break-after: avoid"}) {
        Laid d(std::string("<p>first</p><p style=\"") + style + "\">title</p><p>body</p>");
        BreakData b = d.breaks();
        EXPECT_EQ(b.heading_tops, std::set<int32_t>{whole(margin_top_of(d, "p", 1))}) << style;
        EXPECT_EQ(b.heading_bottoms.size(), 1u) << style;
        d.links();
        EXPECT_TRUE(d.container->headings.empty()) << style;
    }
    Laid plain("<p>first</p><p style=\"page-break-after: auto\">title</p><p>body</p>");
    EXPECT_TRUE(plain.breaks().heading_tops.empty());
}

TEST(BreakWalk, NestedBreaks) {
    // A child declaring the same break as its parent adds none of its own; a
    // grandchild declaring it does. Paragraphs nested in a section that
    // starts a page do not each start a page: breaks are not inherited.
    Laid d(
        "<p>a</p><section style=\"page-break-before: always\"><div style=\"page-break-before: always\">"
        "<p style=\"page-break-before: always\">g</p><p>x</p></div><div><p>y</p><p>z</p></div></section>");
    BreakData b = d.breaks();
    std::vector<int32_t> at;
    for (const auto& [y, kind] : b.forced_breaks) at.push_back(y);
    EXPECT_EQ(at, (std::vector<int32_t>{whole(margin_top_of(d, "section")), whole(margin_top_of(d, "p", 1))}));
}

TEST(BreakWalk, TableRowsAndTheirEdges) {
    Laid d(
        "<p>x</p><table><tr><td style=\"padding: 4px; border: 1px solid\">a</td><td>b</td></tr>"
        "<tr><td>c</td><td>d</td></tr></table>");
    BreakData b = d.breaks();
    litehtml::element::ptr table = d.find("table");
    float ay = to_points(d.origin.second);
    std::vector<litehtml::position> rows = row_boxes(*table);
    ASSERT_EQ(rows.size(), 2u);
    for (const litehtml::position& r : rows) {
        float v = ay + to_points(r.y) - 5;  // first cell's top padding and border
        // A cut above the first row would leave the table's top edge on a
        // page of its own: the table is cut above all of it instead.
        EXPECT_EQ(has(b.break_candidates, static_cast<int32_t>(std::floor(v)) + 1), r.y != rows.front().y) << r.y;
        EXPECT_EQ(d.container->row_edges.count(static_cast<int32_t>(std::lround(v))), 1u) << r.y;
    }
    const int32_t table_top = static_cast<int32_t>(std::floor(ay - to_points(table->margin_top())));
    EXPECT_TRUE(has(b.break_candidates, table_top));
    auto inside = b.break_candidates.upper_bound(table_top);
    ASSERT_NE(inside, b.break_candidates.end());
    EXPECT_GT(*inside, static_cast<int32_t>(std::floor(ay + to_points(rows.front().y))) + 1);
}

TEST(LinkWalk, LinksAnchorsHeadingsAndWideTables) {
    Laid d(
        "<h1 id=\"top\">Title</h1><h3></h3><p id=\"top\">dup</p>"
        "<p>Text <a href=\"https://example.org/\">a link whose words run on long enough to wrap onto a second "
        "line of the page column somewhere</a>, <a href=\"#top\">up</a>, <a href=\"mailto:x@example.org\">mail</a>,"
        " <a href=\"javascript:alert(1)\">js</a>, <a href=\"file:///etc/passwd\">file</a>, <a "
        "href=\"other.html\">rel</a>,"
        " <a href=\"#\">lone</a>, <a href=\"HTTP://EXAMPLE.ORG/\">caps</a></p>"
        "<table style=\"width: 600px\"><tr><td>wide</td></tr></table>");
    d.links();
    const PdfContainer& c = *d.container;
    std::vector<std::string> targets;
    for (const LinkRect& l : c.links) targets.push_back(l.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"https://example.org/", "https://example.org/", "#top",
                                                 "mailto:x@example.org", "HTTP://EXAMPLE.ORG/"}));
    ASSERT_EQ(c.links.size(), 5u);
    EXPECT_TRUE(c.links[0].external);
    EXPECT_FALSE(c.links[2].external);
    EXPECT_LT(c.links[0].y, c.links[1].y);  // one box per line

    ASSERT_EQ(c.anchors.size(), 1u);
    EXPECT_EQ(c.anchors[0].id, "top");
    ASSERT_EQ(c.headings.size(), 1u);
    EXPECT_EQ(c.headings[0].level, 1);
    EXPECT_EQ(c.headings[0].title, "Title");

    d.find("table");
    float left = to_points(d.origin.first);
    ASSERT_EQ(c.overflow_extents.size(), 1u);
    EXPECT_FLOAT_EQ(c.overflow_extents[0].left, left);
    ASSERT_EQ(c.scaled_regions.size(), 1u);
    const litehtml::element::ptr table = d.find("table");
    float border_width = to_points(table->padding_left() + table->padding_right()) +
                         to_points(table->get_position().width) +
                         to_points(table->border_left() + table->border_right());
    EXPECT_FLOAT_EQ(c.scaled_regions[0].scale, (451 - left) / border_width);
    EXPECT_FLOAT_EQ(c.scaled_regions[0].x, left);
}

TEST(LayoutAdditions, InlineBoxesOfElementsAndRows) {
    Laid d(
        "<p>start <span>a span long enough to run over three lines of the column: it goes on and on with "
        "words that fill the width of the page, line after line, until at last it has taken three lines "
        "and a bit more of the third one too</span></p><p><b>one line</b></p>"
        "<table><tr><td>a</td><td>b</td></tr></table>");
    std::vector<std::pair<bool, bool>> flags;
    auto record = [&](const litehtml::position&, bool first, bool last) {
        flags.emplace_back(first, last);
        return true;
    };
    EXPECT_TRUE(for_inline_boxes(*d.find("span"), record));
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {false, true}}));
    flags.clear();
    EXPECT_TRUE(for_inline_boxes(*d.find("b"), record));
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{true, true}}));
    flags.clear();
    EXPECT_TRUE(for_inline_boxes(*d.find("tr"), record));
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    flags.clear();
    int calls = 0;
    EXPECT_TRUE(for_inline_boxes(*d.find("span"), [&](const litehtml::position&, bool, bool) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(for_inline_boxes(*d.find("p"), record));
    EXPECT_TRUE(flags.empty());
    EXPECT_THROW(for_inline_boxes(*d.find("b"), InlineBoxCallback()), std::bad_function_call);
}

TEST(LayoutAdditions, SubtreeReach) {
    Laid d("<div><p>one</p><p style=\"margin-bottom: 30px\">two</p></div><p>after</p>");
    LayoutIndex index(d.doc->root());
    litehtml::element::ptr div = d.find("div");
    litehtml::element::ptr second = d.find("p", 1);
    // The div's reach covers its last paragraph's bottom margin, which
    // collapses through it.
    EXPECT_GE(index.reach(div.get()), static_cast<float>(second->get_position().y + second->get_position().height));
    EXPECT_LE(index.rise(div.get()), 0.0f);
    auto [first, end] = index.children_between(d.doc->root().get(), d.doc->root()->get_children_count(), 0, 1e6f);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, d.doc->root()->get_children_count());
}

// Words are not kept in the index: their extent is still their own box. An
// index of no document knows nothing, and nothing has an extent.
TEST(LayoutAdditions, WordsReachTheirOwnBox) {
    Laid d("<p>one <b>two</b></p>");
    LayoutIndex index(d.doc->root());
    litehtml::element::ptr word = d.find("b")->get_child(0);
    ASSERT_EQ(word->get_children_count(), 0);
    const auto [rise, reach] = index.extent(word.get());
    EXPECT_EQ(rise, 0.0f);
    EXPECT_EQ(reach, static_cast<float>(word->get_position().height));
    EXPECT_GT(reach, 0.0f);
    EXPECT_EQ(index.reach(word.get()), reach);
    Laid other("<p>x</p>");
    LayoutIndex empty(nullptr);
    EXPECT_GT(empty.reach(other.find("p")->get_child(0).get()), 1e6f);
    EXPECT_GT(index.reach(nullptr), 1e6f);
}

// The lines of a long code block: a page visits only the pieces near it,
// also when the block's text ends in an empty piece left at the origin.
TEST(LayoutAdditions, ChildrenNearAWindowOfALongBlock) {
    std::string code;
    for (int i = 0; i < 400; ++i) code += "line " + std::to_string(i) + "\n";
    Laid d("<pre><code>" + code + "</code></pre>");
    LayoutIndex index(d.doc->root());
    litehtml::element::ptr element = d.find("code");
    const std::size_t count = element->get_children_count();
    ASSERT_GT(count, 400u);
    int empty = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const litehtml::position& p = element->get_child(static_cast<int>(i))->get_position();
        if (p.width == 0 && p.height == 0 && p.y == 0) ++empty;
    }
    EXPECT_GT(empty, 0) << "the fixture's empty piece";
    const int line = d.find("pre")->get_position().height / 400;
    auto [first, end] = index.children_between(element.get(), count, static_cast<float>(200 * line),
                                               static_cast<float>(210 * line));
    EXPECT_GT(first, 0u);
    EXPECT_LT(end - first, count / 10) << first << ".." << end;
}

// A long paragraph of spans (formulas set as text, say): a span has no box
// of its own and sits at the paragraph's origin, but reaches only as far
// as its text; a page visits only the spans near it.
TEST(LayoutAdditions, SpansOfALongParagraphReachOnlyTheirText) {
    std::string html = "<p>";
    for (int i = 0; i < 400; ++i) html += "<span>word " + std::to_string(i) + "</span> ";
    Laid d(html + "</p>");
    LayoutIndex index(d.doc->root());
    litehtml::element::ptr p = d.find("p");
    litehtml::element::ptr last = d.find("span", 399);
    ASSERT_EQ(last->get_position().height, 0) << "the fixture's spans are boxless";
    const float bottom = static_cast<float>(p->get_position().height);
    EXPECT_GT(index.rise(last.get()), bottom / 2) << "the last span's text lies far below the origin";
    const std::size_t count = p->get_children_count();
    auto [first, end] = index.children_between(p.get(), count, bottom * 0.4f, bottom * 0.45f);
    EXPECT_GT(first, 0u);
    EXPECT_LT(end - first, count / 10) << first << ".." << end;
}

// Blocks with text beside them in one container (a paragraph that a block
// of display math broke open): the white space between the blocks is left
// at the origin with a box of its own. A page still visits only the
// children near it.
TEST(LayoutAdditions, StraySpaceBetweenBlocksStaysOutOfTheWindow) {
    std::string html;
    for (int i = 0; i < 200; ++i) html += "<p>a <div>x" + std::to_string(i) + "</div> b</p>\n";
    Laid d(html);
    LayoutIndex index(d.doc->root());
    litehtml::element::ptr outer = d.find("p")->parent();
    const std::size_t count = outer->get_children_count();
    int stray = 0;
    for (std::size_t i = count / 2; i < count; ++i) {
        const litehtml::element::ptr kid = outer->get_child(static_cast<int>(i));
        const litehtml::position& p = kid->get_position();
        if (kid->is_white_space() && p.y == 0 && p.height > 0) ++stray;
    }
    EXPECT_GT(stray, 0) << "the fixture's white space left at the origin";
    const float bottom = static_cast<float>(outer->get_position().height);
    auto [first, end] = index.children_between(outer.get(), count, bottom * 0.4f, bottom * 0.45f);
    EXPECT_GT(first, 0u);
    EXPECT_LT(end - first, count / 10) << first << ".." << end;
}

// An unclosed formatting tag: the parser reopens it round the blocks that
// follow, and the reopened element holds a space left at the origin, so it
// rises to the top of the document from near its end. It is listed apart,
// and a page still visits only the children near it (counted in the
// running extents, it made every page visit every block before it).
TEST(LayoutAdditions, ChildRisingToTheOriginIsVisitedApart) {
    std::string html;
    for (int i = 0; i < 300; ++i) html += "<p>block " + std::to_string(i) + "</p>\n";
    html += "<p><small><small></p>\n<p>tail</p>\n";
    for (int i = 0; i < 20; ++i) html += "<p>after " + std::to_string(i) + "</p>\n";
    Laid d(html);
    LayoutIndex index(d.doc->root());
    litehtml::element::ptr body = d.find("p")->parent();
    const std::size_t count = body->get_children_count();
    std::vector<std::uint32_t> rising;
    for (std::size_t i = count / 2; i < count; ++i) {
        const litehtml::element::ptr kid = body->get_child(static_cast<int>(i));
        if (std::string(kid->get_tagName()) == "small" && index.rise(kid.get()) + kid->get_position().y <= 0)
            rising.push_back(static_cast<std::uint32_t>(i));
    }
    ASSERT_FALSE(rising.empty()) << "the fixture's reopened element rising to the origin";
    const std::span<const std::uint32_t> risers = index.risers(body.get());
    EXPECT_EQ(std::vector<std::uint32_t>(risers.begin(), risers.end()), rising);
    const float bottom = static_cast<float>(body->get_position().height);
    auto [first, end] = index.children_between(body.get(), count, bottom * 0.4f, bottom * 0.45f);
    EXPECT_GT(first, 0u);
    EXPECT_LT(end - first, count / 10) << first << ".." << end;
    EXPECT_TRUE(index.risers(d.find("p").get()).empty());
}

// A formula taller than a page is cut between its rows: each row of ink is
// an atomic box, and the top of each row but the first a candidate (one
// atomic box for the whole formula moved it to the next page, leaving the
// page before it empty, and the cuts went through rows all the same). A
// formula shorter than a page stays one atomic box.
TEST(BreakWalk, FormulasTallerThanAPageAreCutBetweenTheirRows) {
    ASSERT_EQ(dezediz_math_available(), 1);
    PdfEngine::MathStore::instance().end_render();
    auto image = [](int rows) {
        std::string tex = "\\begin{aligned}";
        for (int i = 0; i < rows; ++i) tex += (i ? "\\\\" : "") + std::string("a &= b");
        tex += "\\end{aligned}";
        float w = 0, h = 0, d = 0;
        const int id = dezediz_math_register(tex.c_str(), 1, &w, &h, &d, 11, 451);
        EXPECT_GE(id, 0);
        return "<img src=\"math:" + std::to_string(id) + "\" style=\"display:block;width:" + std::to_string(w) +
               "px;height:" + std::to_string(h) + "px\"/>";
    };
    for (int rows : {5, 120}) {
        Laid d("<html><body><p>before</p>" + image(rows) + "</body></html>");
        const BreakData b = d.breaks();
        litehtml::element::ptr img = d.find("img");
        ASSERT_TRUE(img);
        const float top = to_points(d.origin.second), height = to_points(img->get_position().height);
        std::vector<Range> inside;
        for (const Range& r : d.container->atomic_ranges)
            if (r.top >= std::floor(top) && r.bottom <= std::ceil(top + height)) inside.push_back(r);
        if (rows == 5) {
            EXPECT_LT(height, 698);
            ASSERT_EQ(inside.size(), 1u);
            EXPECT_EQ(inside[0].bottom - inside[0].top, std::ceil(top + height) - std::floor(top));
            continue;
        }
        EXPECT_GT(height, 698);
        ASSERT_EQ(inside.size(), 120u) << "one atomic row per formula row";
        for (std::size_t i = 1; i < inside.size(); ++i) {
            EXPECT_LT(inside[i - 1].bottom, inside[i].top) << i;
            EXPECT_TRUE(has(b.break_candidates, static_cast<int32_t>(inside[i].top))) << i;
        }
    }
    PdfEngine::MathStore::instance().end_render();
}

// A delimiter grown round many rows makes one row of ink taller than a
// page: no atomic box, so the cut is not moved to its top (leaving the page
// before it empty) but falls where the page ends.
TEST(BreakWalk, ARowOfInkTallerThanAPageIsNoAtomicBox) {
    ASSERT_EQ(dezediz_math_available(), 1);
    PdfEngine::MathStore::instance().end_render();
    std::string tex = "\\left|\\begin{matrix}";
    for (int i = 0; i < 120; ++i) tex += (i ? "\\\\" : "") + std::string("a");
    tex += "\\end{matrix}\\right|";
    float w = 0, h = 0, depth = 0;
    const int id = dezediz_math_register(tex.c_str(), 1, &w, &h, &depth, 11, 451);
    ASSERT_GE(id, 0);
    Laid d("<html><body><p>before</p><img src=\"math:" + std::to_string(id) + "\" style=\"display:block;width:" +
           std::to_string(w) + "px;height:" + std::to_string(h) + "px\"/></body></html>");
    (void)d.breaks();
    litehtml::element::ptr img = d.find("img");
    ASSERT_TRUE(img);
    const float top = to_points(d.origin.second);
    const auto f = PdfEngine::MathStore::instance().find(id);
    float tallest = 0;
    for (const auto& row : MathTypeset::ink_rows(f->render->box(), f->render->getHeight() - f->render->getDepth()))
        tallest = std::max(tallest, static_cast<float>(row.bottom - row.top));
    ASSERT_GT(tallest, 698) << "the bars make one row of ink";
    for (const Range& r : d.container->atomic_ranges) {
        if (r.top >= std::floor(top)) {
            EXPECT_LE(r.bottom - r.top, 698) << r.top;
        }
    }
    PdfEngine::MathStore::instance().end_render();
}

TEST(BreakWalk, EveryLineOfAParagraphButTheFirst) {
    // A plain paragraph (its words are text runs, no inline element) and one
    // whose second line holds an emphasis: each line's top is a candidate
    // except the first, whose top is the paragraph's own.
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    Laid d("<p>" + words + "</p><p>" + words.substr(0, 90) + "<em>emphasis</em> " + words.substr(0, 200) + "</p>");
    BreakData b = d.breaks();
    for (int nth = 0; nth < 2; ++nth) {
        litehtml::element::ptr p = d.find("p", nth);
        const float top = to_points(d.origin.second);
        std::vector<int> lines = line_tops(*p);
        ASSERT_GE(lines.size(), 3u) << nth;
        EXPECT_EQ(lines.front(), 0) << nth;
        // Relative to the content box: the last line ends at its bottom.
        EXPECT_EQ(lines.back() + (lines[1] - lines[0]), p->get_position().height) << nth;
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(has(b.break_candidates, top + to_points(lines[i]))) << nth << " " << i;
    }
    EXPECT_TRUE(line_tops(*d.find("body")).empty()) << "a body of blocks has no lines";
}

// Below a framed box (padding, border) there is a cut right under its
// border, so that a page can end with the whole frame.
TEST(BreakWalk, BoxBottomEdges) {
    Laid d("<div style=\"margin: 9px 0; padding: 8px 12px 4px 12px; border-left: 4px solid #666\"><p "
           "style=\"margin: 0 0 6px 0\">framed</p></div><p>after</p>");
    BreakData b = d.breaks();
    litehtml::element::ptr div = d.find("div");
    const float bottom = std::ceil(to_points(d.origin.second) + to_points(div->get_position().height) +
                                   to_points(div->padding_bottom() + div->border_bottom()));
    EXPECT_TRUE(has(b.break_candidates, bottom)) << bottom;
}

// A list item of one text is kept whole; one holding a nested list is cut
// between the nested items, so a long item does not jump to the next page
// and leave most of this one empty.
TEST(BreakWalk, ListItemsWithNestedListsAreCutBetweenTheirItems) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    Laid d("<ul><li>" + words + "</li><li>outer<ul><li>inner one</li><li>inner two</li></ul></li></ul>");
    BreakData b = d.breaks();
    litehtml::element::ptr plain = d.find("li", 0);
    const float plain_top = to_points(d.origin.second), plain_height = to_points(plain->get_position().height);
    ASSERT_GE(line_tops(*plain).size(), 2u);
    for (int32_t v : b.break_candidates) EXPECT_FALSE(v > whole(plain_top) && v < whole(plain_top + plain_height)) << v;
    EXPECT_TRUE(has(b.break_candidates, margin_top_of(d, "li", 3)));
}

TEST(BreakWalk, TablesWithHeaderRows) {
    struct Case {
        const char* name;
        const char* table;
        int header_rows;  // 0: no band recorded
    } cases[] = {
        {"a head group", "<thead><tr><td>h</td></tr></thead><tbody><tr><td>a</td></tr><tr><td>b</td></tr></tbody>", 1},
        {"two rows in the head group",
         "<thead><tr><th>h</th></tr><tr><th>h2</th></tr></thead><tr><td>a</td></tr><tr><td>b</td></tr>", 2},
        {"a first row of header cells", "<tr><th>h</th><th>i</th></tr><tr><td>a</td><td>b</td></tr>", 1},
        {"a first row mixing header and data cells", "<tr><th>h</th><td>i</td></tr><tr><td>a</td><td>b</td></tr>", 0},
        {"header cells lower down", "<tr><td>a</td></tr><tr><th>h</th></tr>", 0},
        {"nothing but header rows", "<thead><tr><th>h</th></tr></thead>", 0},
    };
    for (const Case& c : cases) {
        Laid d(std::string("<p>x</p><table style=\"border-collapse: collapse\">") + c.table + "</table><p>y</p>");
        BreakData b = d.breaks();
        litehtml::element::ptr table = d.find("table");
        EXPECT_EQ(header_row_count(*table), c.header_rows) << c.name;
        const auto& heads = d.container->table_heads;
        if (c.header_rows == 0) {
            EXPECT_TRUE(heads.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(heads.size(), 1u) << c.name;
        const TableHead& h = heads[0];
        const float ay = to_points(d.origin.second);
        // The band runs from the table's top edge to the cut above the first
        // body row, just below that row's top edge (on which a collapsed
        // border is shared with the header); the rows end at the table's.
        litehtml::element::ptr cell = d.find("tr", c.header_rows)->get_child(0);
        const float row_top = ay + to_points(cell->get_position().y - cell->padding_top() - cell->border_top());
        EXPECT_FLOAT_EQ(h.top, ay - to_points(table->padding_top() + table->border_top())) << c.name;
        EXPECT_GT(h.bottom, row_top) << c.name;
        EXPECT_LE(h.bottom, row_top + 1) << c.name;
        EXPECT_TRUE(has(b.break_candidates, static_cast<int32_t>(h.bottom))) << c.name;
        EXPECT_NEAR(h.rows_bottom, ay + to_points(table->get_position().height), 1.0f) << c.name;
        EXPECT_EQ(h.table, table) << c.name;
    }
}
