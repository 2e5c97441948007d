// What matching selectors costs the layout engine, estimated from where a
// document's elements stand, and the selectors left out past the budget.
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/selector_cost.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PdfEngine;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One paragraph inside `depth` nested block quotes.
std::string nested_quotes(int depth) {
    return "<html><body>" + repeat("<blockquote>", depth) + "<p>x</p>" + repeat("</blockquote>", depth) +
           "</body></html>";
}

// ".nope blockquote ... blockquote p": `combinators` descendant combinators,
// and a first compound that no element fits, so that nothing ever matches.
std::string never_matching_chain(int combinators) { return ".nope" + repeat(" blockquote", combinators - 1) + " p"; }

// The tries of the layout engine's backtracking match of that chain from the
// paragraph of nested_quotes(depth): from an element it tries every ancestor
// with the next compound, and from every block quote that fits, the rest.
// tries[j][h]: the tries of the last j compounds from the element with h
// ancestors (html and body the top two).
double engine_tries(int depth, int combinators) {
    const int height = depth + 2;  // ancestors of the paragraph
    std::vector<std::vector<double>> tries(combinators + 1, std::vector<double>(height + 1, 0));
    for (int j = 1; j <= combinators; ++j)
        for (int h = 1; h <= height; ++h) {
            const bool quote = h - 1 >= 2;  // the nearest ancestor, h - 1 ancestors above it
            tries[j][h] = tries[j][h - 1] + 1 + (j > 1 && quote ? tries[j - 1][h - 1] : 0);
        }
    return tries[combinators][height];
}

bool kept(const std::string& bounded, const std::string& selector) {
    return bounded.find(selector) != std::string::npos;
}

const double kBudget = DocumentBudget{}.max_selector_steps;

}  // namespace

// Selectors of 3 to 8 descendant combinators over 50 to 1000 nested quotes:
// the estimate is never below what the engine tries, nor far above it, and
// every selector whose estimate is past the budget is left out. So the
// 276-byte document and style that held a render for its whole time limit
// (6 combinators over 100 quotes) loses its selector.
TEST(SelectorCost, NestedDescendantChainsAreBounded) {
    struct Case {
        int depth, combinators;
        bool kept;
    } cases[] = {
        {50, 3, true},   {50, 4, true},   {50, 5, true},   {50, 6, false},   {50, 8, false},   {100, 3, true},
        {100, 4, true},  {100, 5, false}, {100, 6, false}, {100, 8, false},  {200, 3, true},   {200, 4, false},
        {200, 8, false}, {500, 3, false}, {500, 5, false}, {1000, 3, false}, {1000, 8, false},
    };
    for (const Case& c : cases) {
        const DocumentShape shape(nested_quotes(c.depth));
        const std::string selector = never_matching_chain(c.combinators);
        const double estimate = shape.selector_steps(selector);
        const double tries = engine_tries(c.depth, c.combinators);
        const std::string what = std::to_string(c.combinators) + " over " + std::to_string(c.depth);
        EXPECT_GE(estimate, tries) << what;
        EXPECT_LE(estimate, 1.1 * tries) << what;
        SelectorBudget budget(shape, kBudget);
        const std::string css = "h1{color:red} " + selector + "{color:red}";
        const std::string bounded = budget.bound(css);
        EXPECT_EQ(kept(bounded, selector), c.kept) << what << ": " << estimate;
        EXPECT_TRUE(kept(bounded, "h1{color:red} ")) << what;
        EXPECT_EQ(budget.dropped(), c.kept ? 0u : 1u) << what;
    }
}

// The other shapes of the same cost: general sibling combinators over long
// runs of siblings, descendants mixed with children and siblings, chains
// that stop early at a compound no element fits, and selector lists split as
// the layout engine splits them (at every comma). Each row: the selector,
// whether it stays within the budget over the document.
TEST(SelectorCost, OtherShapesAreBounded) {
    const std::string flat = "<body><h2>t</h2>" + repeat("<p>x</p>\n", 2000) + "</body>";
    const std::string deep = nested_quotes(300);
    struct Case {
        const std::string* html;
        std::string selector;
        bool kept;
    } cases[] = {
        {&flat, "h2 ~ p", true},
        {&flat, ".nope ~ p", true},
        {&flat, ".nope ~ p ~ p", false},
        {&flat, ".nope ~ p ~ p ~ p ~ p", false},
        {&flat, "body > p + p", true},
        {&flat, ".nope p ~ p", true},
        {&flat, ".nope p ~ p ~ p", false},
        {&deep, "blockquote > blockquote > blockquote > blockquote > p", true},
        {&deep, ".nope blockquote > blockquote blockquote p", true},
        {&deep, ".nope blockquote > blockquote blockquote blockquote p", false},
        {&deep, "blockquote blockquote blockquote .nope blockquote p", true},
        {&deep, "blockquote .nope blockquote blockquote blockquote p", false},
        {&deep, "p:not(.a, .nope blockquote blockquote blockquote blockquote p)", false},
        {&deep, "blockquote blockquote p:nth-child(2n + 1)", true},
    };
    for (const Case& c : cases) {
        const DocumentShape shape(*c.html);
        SelectorBudget budget(shape, kBudget);
        const std::string css = c.selector + "{color:red}";
        EXPECT_EQ(kept(budget.bound(css), c.selector), c.kept)
            << c.selector << ": " << shape.selector_steps(c.selector);
    }
}

// Of a group only the costly selectors go, each with a comma, for a blank
// (comments among them too); the budget is
// one for all the sheets of a document, in the order they are read, also
// inside @media; a '}' among the selectors (which makes the layout engine
// read them again) and comments are read as the engine reads them.
TEST(SelectorCost, SheetsShareOneBudget) {
    const DocumentShape shape(nested_quotes(100));
    const std::string costly = never_matching_chain(5);                   // 80 million tries
    const std::string half = ".nope blockquote blockquote blockquote p";  // 4.4 million
    {
        SelectorBudget budget(shape, kBudget);
        EXPECT_EQ(budget.bound("h1, " + costly + ", h2 {color:red}"), "h1,  h2 {color:red}");
        EXPECT_EQ(budget.bound(costly + " /* a comment */, p {x:y}"), "  p {x:y}");
        EXPECT_EQ(budget.bound("@media print { h1, " + costly + " {x:y} }"), "@media print { h1 {x:y} }");
        EXPECT_EQ(budget.dropped(), 3u);
    }
    {
        SelectorBudget budget(shape, kBudget);
        EXPECT_EQ(budget.bound(half + "{x:y}"), half + "{x:y}");
        EXPECT_EQ(budget.bound(half + ", " + half + " {x:y}"), half + ", " + half + " {x:y}");
        EXPECT_EQ(budget.bound(half + "{x:y}"), " {x:y}") << "the fourth is over";
        EXPECT_EQ(budget.bound("p{x:y}"), "p{x:y}");
    }
    {
        SelectorBudget budget(shape, kBudget);
        // The engine reads "x} .nope ..." and then ".nope ..." as selectors:
        // two readings of 4.4 million each, and a second such sheet is one
        // too many.
        const std::string twice = "x} " + half + "{a:b}";
        EXPECT_EQ(budget.bound(twice), twice);
        EXPECT_EQ(budget.bound(twice), " } {a:b}");
    }
}

// The elements a rule may style: those its last compound fits, none when any
// of its compounds fits no element of the document, at least one for a list.
TEST(SelectorCost, ElementsStyled) {
    const DocumentShape shape("<html><body><div class=\"Card\"><p>a</p><p id=x>b</p></div>" + repeat("<p>c</p>", 5) +
                              "<custom-tag>d</custom-tag></body></html>");
    const struct {
        const char* selectors;
        std::size_t styled;
    } cases[] = {
        {"p", 7},          {"p, div", 8},      {".card p", 7}, {"div > #x", 1},  {".nope p", 1},
        {"p.nope, p", 7},  {":root", 1},       {"*", 12},      {"p::before", 7}, {"custom-tag", 1},
        {"@font-face", 1}, {"div:hover p", 7}, {"h1", 1},      {"body *", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(shape.elements_styled(c.selectors), c.styled) << c.selectors;
}

// A style sheet of ordinary selectors on a long document that uses them all
// (nested lists, quotes, tables, cards, navigation) loses nothing.
TEST(SelectorCost, OrdinaryStyleSheetsKeepEveryRule) {
    std::string section =
        "<h2>Section</h2><p>Text with <code>code</code>, <a href=\"#\">a link</a> and <em>stress</em>.</p>"
        "<p>More text.</p><ul><li>one<ul><li>two<ul><li>three<ul><li><a href=\"#\">four</a></li></ul></li></ul>"
        "</li></ul></li><li>again</li></ul><blockquote><p>Quoted</p><blockquote><p>twice</p></blockquote>"
        "</blockquote><table><thead><tr><th>a</th></tr></thead><tbody><tr><td><code>x</code></td></tr>"
        "<tr><td>y</td></tr></tbody></table><div class=\"card\"><h3 class=\"title\">Card</h3><p>body</p></div>"
        "<pre><code><span class=\"k\">int</span> x;</code></pre>";
    const std::string html =
        "<html><head><title>t</title></head><body><nav><ul><li><a href=\"#\">Home</a></li>"
        "</ul></nav><article class=\"markdown-body\">" +
        repeat(section, 400) + "</article></body></html>";
    const std::string css =
        ".card .title{font-weight:bold} nav ul li a{color:blue} article > p + p{margin-top:0}\n"
        ".markdown-body h2 code, .markdown-body h3 code{font-size:90%} .markdown-body ul ul ul li a{color:red}\n"
        "ul li ul li ul li{list-style:square} table tr td code{color:gray} table thead th{font-weight:bold}\n"
        "blockquote blockquote p{color:gray} .markdown-body pre code span.k{color:purple} li > ul > li > a{x:y}\n"
        "article h2 + p{margin-top:0} .markdown-body table tbody tr:nth-child(2n) td{background:#eee}\n"
        ".markdown-body blockquote > p:first-child{margin-top:0} body article .card h3.title{x:y}\n"
        "article ul li ul li ul li ul li a{x:y} .markdown-body p a:hover{x:y} nav > ul > li > a{x:y}\n"
        "h2 ~ p{x:y} article * code{x:y} .markdown-body div.card > p{x:y} ul ul a, ol ol a{x:y}\n";
    DocumentCheck check(html, css, "", {});
    ASSERT_EQ(check.refusal(), "");
    EXPECT_EQ(check.bound_styles(css, html).css, css);
    EXPECT_EQ(check.selectors_dropped(), 0u);
}

// Through the check of a document: its style elements, the style sheet of the
// render and the sheets it imports share the budget.
TEST(SelectorCost, DocumentStyleTextsBounded) {
    const std::string costly = never_matching_chain(6);
    const std::string html = "<html><head><style>h1{color:red} " + costly + "{color:red}</style></head><body>" +
                             repeat("<blockquote>", 100) + "<p>x</p>" + repeat("</blockquote>", 100) + "</body></html>";
    DocumentCheck check(html, costly + ", h2{x:y}", "", {});
    ASSERT_EQ(check.refusal(), "");
    const BoundedStyles out = check.bound_styles(costly + ", h2{x:y}", html);
    EXPECT_EQ(out.css, "  h2{x:y}");
    EXPECT_NE(out.html.find("<style>h1{color:red}  {color:red}</style>"), std::string::npos) << out.html;
    EXPECT_EQ(check.selectors_dropped(), 2u);
    // A sheet the document imports, on the same budget.
    EXPECT_EQ(check.bound_imported("h3{x:y} " + costly + "{x:y}"), "h3{x:y}  {x:y}");
    EXPECT_EQ(check.selectors_dropped(), 3u);
}
