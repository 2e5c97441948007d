// What matching selectors costs the layout engine, counted over a table of
// the document's elements, the selectors left out past the budget, and the
// selectors left out because the engine cannot read them.
#include "selector_lists_check.hpp"
#include "selector_shapes.hpp"
#include "test_support.hpp"

#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/selector_cost.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace PdfEngine;
using SelectorShapes::nested_quotes;
using SelectorShapes::never_matching_chain;
using SelectorShapes::repeat;

namespace {

// The tries of the layout engine's search for that chain from the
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

const double kBudget = DocumentBudget{}.max_selector_tries;

}  // namespace

// The table the benchmark times the engine on: what it matches in about a
// second or less keeps its selectors (sibling combinators that find the
// heading at once on a manual or a long book, a list under a heading), what
// would hold it for seconds loses them (a structural pseudo-class tested at
// every sibling, the same one in a hundred rules, chains that try every
// choice of ancestors or siblings).
TEST(SelectorCost, ShapesKeptOrLeftOutAsTheyCostTheEngine) {
    for (const SelectorShapes::Shape& shape : SelectorShapes::shapes()) {
        const DocumentShape document(shape.html);
        SelectorBudget budget(document, kBudget);
        const std::string bounded = budget.bound(shape.css);
        EXPECT_EQ(budget.dropped() == 0, shape.kept) << shape.name;
        EXPECT_EQ(bounded == shape.css, shape.kept) << shape.name << ": " << bounded.substr(0, 200);
        EXPECT_EQ(budget.unreadable(), 0u) << shape.name;
    }
}

// Selectors of 3 to 8 descendant combinators over 50 to 1000 nested quotes:
// the tries at ancestors are the engine's own, the tries of the last
// compound at every element beside them; kept within the budget (about a
// second of the engine's time), left out past it. So the 276-byte document
// and style that held a render for its whole time limit (6 combinators
// over 100 quotes) loses its selector.
TEST(SelectorCost, NestedDescendantChainsAreBounded) {
    struct Case {
        int depth, combinators;
        bool kept;
    } cases[] = {
        {50, 3, true},   {50, 4, true},   {50, 5, true},   {50, 6, true},    {50, 8, false},   {100, 3, true},
        {100, 4, true},  {100, 5, false}, {100, 6, false}, {100, 8, false},  {200, 3, true},   {200, 4, false},
        {200, 8, false}, {500, 3, true},  {500, 5, false}, {1000, 3, false}, {1000, 8, false},
    };
    for (const Case& c : cases) {
        const DocumentShape shape(nested_quotes(c.depth));
        const std::string selector = never_matching_chain(c.combinators);
        const double tries = engine_tries(c.depth, c.combinators);
        const std::string what = std::to_string(c.combinators) + " over " + std::to_string(c.depth);
        const double subjects = 0.4 * static_cast<double>(shape.elements());
        if (tries < 1e9) {
            EXPECT_NEAR(shape.selector_tries(selector), tries + subjects, 1e-6 * tries) << what;
        }
        SelectorBudget budget(shape, kBudget);
        const std::string css = "h1{color:red} " + selector + "{color:red}";
        const std::string bounded = budget.bound(css);
        EXPECT_EQ(kept(bounded, selector), c.kept) << what << ": " << tries;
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
        {&flat, "p:last-child ~ p", false},
        {&flat, "p:first-child ~ p", false},  // no paragraph is: every earlier one is tested
        {&flat, "h2:first-child ~ p", true},
        {&flat, "html body " + repeat("* ", 60) + "p", true},
        {&flat, repeat("p ", 70) + "p", false},  // the engine takes seconds only to read a longer one
        {&flat, "p:nth-last-of-type(2) ~ p", false},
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
            << c.selector << ": " << shape.selector_tries(c.selector);
    }
}

// Of a group only the costly selectors go, each with a comma, for a blank
// (comments among them too); the budget is one for all the sheets of a
// document, in the order they are read, also inside @media; a rule with a
// '}' among its selectors (which CSS reads as invalid) spends none of it.
TEST(SelectorCost, SheetsShareOneBudget) {
    const DocumentShape shape(nested_quotes(120));
    const std::string costly = never_matching_chain(5);                   // 200 million tries
    const std::string part = ".nope blockquote blockquote blockquote p";  // 9 million: three fit
    ASSERT_LE(3 * shape.selector_tries(part), kBudget);
    ASSERT_GT(4 * shape.selector_tries(part), kBudget);
    {
        SelectorBudget budget(shape, kBudget);
        EXPECT_EQ(budget.bound("h1, " + costly + ", h2 {color:red}"), "h1,  h2 {color:red}");
        EXPECT_EQ(budget.bound(costly + " /* a comment */, p {x:y}"), "  p {x:y}");
        EXPECT_EQ(budget.bound("@media print { h1, " + costly + " {x:y} }"), "@media print { h1 {x:y} }");
        EXPECT_EQ(budget.dropped(), 3u);
    }
    {
        SelectorBudget budget(shape, kBudget);
        EXPECT_EQ(budget.bound(part + "{x:y}"), part + "{x:y}");
        EXPECT_EQ(budget.bound(part + ", " + part + " {x:y}"), part + ", " + part + " {x:y}");
        EXPECT_EQ(budget.bound(part + "{x:y}"), " {x:y}") << "the fourth is over";
        EXPECT_EQ(budget.bound("p{x:y}"), "p{x:y}");
    }
    {
        SelectorBudget budget(shape, kBudget);
        // A '}' among selectors makes the rule invalid: it is taken out
        // before anything is counted, and spends nothing of the budget.
        const std::string stray = "x} " + part + "{a:b}";
        EXPECT_EQ(budget.bound(stray), " ");
        EXPECT_EQ(budget.unreadable(), 1u);
        const std::string three = part + ", " + part + ", " + part + " {x:y}";
        EXPECT_EQ(budget.bound(three), three);
        EXPECT_EQ(budget.dropped(), 0u);
    }
}

// Many costly selectors are each counted only as far as the budget left;
// once counting has spent a few budgets' worth, each further one is counted
// only as far as a small part of the budget, taken from the budget: the
// check stays far cheaper than what it guards, and cheap rules after the
// costly ones are kept.
TEST(SelectorCost, CountingItselfIsBounded) {
    const DocumentShape shape(SelectorShapes::empty_items(1500));
    std::string css = "li{color:red}\n";
    for (int i = 0; i < 20; ++i) css += "li.x" + std::to_string(i) + ", li:last-child ~ li{}\n";
    css += "li{color:blue} li:first-child{color:green} ul li + li{x:y}\n";
    SelectorBudget budget(shape, kBudget);
    const std::string bounded = budget.bound(css);
    EXPECT_EQ(budget.dropped(), 20u);
    EXPECT_TRUE(kept(bounded, "li{color:red}"));
    EXPECT_TRUE(kept(bounded, "li.x19 {}"));
    EXPECT_TRUE(kept(bounded, "li{color:blue} li:first-child{color:green} ul li + li{x:y}"));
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
        "h2 ~ p{x:y} article * code{x:y} .markdown-body div.card > p{x:y} ul ul a, ol ol a{x:y}\n"
        "article > :first-child{x:y} li:last-child{x:y} tr:nth-child(odd) > td:not(:first-child){x:y}\n"
        "h2 ~ h3 ~ p{x:y} p:not(.lead):first-of-type{x:y} a:link{x:y} p::before, p:after{x:y}\n";
    DocumentCheck check(html, css, "", {});
    ASSERT_EQ(check.refusal(), "");
    EXPECT_EQ(check.bound_styles(css, html).css, css);
    EXPECT_EQ(check.selectors_dropped(), 0u);
    EXPECT_EQ(check.selectors_unreadable(), 0u);
}

// Through the check of a document: its style elements, the style sheet of
// the render and the sheets it imports share the budget.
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

namespace {

// The elements of a document that the layout engine matches with a
// selector, by their id attributes (the root by its name).
std::set<std::string> engine_matches(const std::string& html, const std::string& selector) {
    SelectorShapes::NullContainer container;
    litehtml::context context;
    const litehtml::document::ptr doc = litehtml::document::createFromUTF8(html.c_str(), &container, &context);
    std::set<std::string> ids;
    for (const litehtml::element::ptr& e : doc->root()->select_all(selector)) {
        const char* id = e->get_attr("id");
        ids.insert(id ? id : e->get_tagName());
    }
    // select_all() looks below the element it is called on.
    litehtml::css_selector parsed(nullptr, "");
    if (parsed.parse(selector) && doc->root()->select(parsed)) ids.insert("html");
    return ids;
}

}  // namespace

// A selector is read as a browser reads it, or left out: each row gives the
// elements a browser matches, and the real layout engine is asked what it
// matches. Where the two agree the selector is kept; where the engine does
// not evaluate a pseudo-class (:has(), :is(), :empty, :lang(), form states,
// a complex or spaced argument of :not(), an+b it reads otherwise), they
// differ and the selector is left out.
TEST(SelectorCost, SelectorsTheEngineCannotReadAreFound) {
    const std::string html =
        "<html><body><div id=d lang=fr><p id=p1 class=\"a x\" title=xaby>one <em id=e1>e</em></p>"
        "<p id=p2 class=b></p><blockquote id=q1><p id=p3>quoted</p></blockquote><blockquote id=q2></blockquote>"
        "<p id=p4 class=a>four</p><a id=l1 href=\"#d\">link</a><a id=l2>anchor</a></div>"
        "<form id=f><input id=i1 type=checkbox checked><input id=i2 disabled></form></body></html>";
    const struct {
        const char* selector;
        std::set<std::string> browser;
    } cases[] = {
        {"p", {"p1", "p2", "p3", "p4"}},
        {"p.a", {"p1", "p4"}},
        {"#P2", {"p2"}},
        {"div > p:first-child", {"p1"}},
        {"p:last-child", {"p3"}},
        {"p:nth-child(2)", {"p2"}},
        {"p:nth-of-type(2n+1)", {"p1", "p3", "p4"}},
        {"p:nth-last-of-type(odd)", {"p1", "p3", "p4"}},
        {"p:only-child", {"p3"}},
        {"p:not(.a)", {"p2", "p3"}},
        {"p:not(:first-child)", {"p2", "p4"}},
        {"blockquote:not(.x):last-of-type", {"q2"}},
        {"a:link", {"l1"}},
        {"a:hover", {}},
        {":root", {"html"}},
        {"[title^=xa]", {"p1"}},
        {"blockquote ~ p", {"p4"}},
        {"p + blockquote + blockquote", {"q2"}},
        {"blockquote:not(:has(p))", {"q2"}},
        {"blockquote:has(p)", {"q1"}},
        {"p:is(.a)", {"p1", "p4"}},
        {"p:where(.b)", {"p2"}},
        {"blockquote:empty", {"q2"}},
        {"p:lang(fr)", {"p1", "p2", "p3", "p4"}},
        {"input:checked", {"i1"}},
        {"input:enabled", {"i1"}},
        {"input:disabled", {"i2"}},
        {"a:any-link", {"l1"}},
        {"p:not(blockquote p)", {"p1", "p2", "p4"}},
        {"p:not( .a )", {"p2", "p3"}},
        {"div > p:nth-child(-n+2)", {"p1", "p2"}},
        {"div > p:nth-child(n+2)", {"p2", "p4"}},
        {"p:nth-child(1 of .a)", {"p1"}},
    };
    for (const auto& c : cases) {
        const bool same = engine_matches(html, c.selector) == c.browser;
        EXPECT_EQ(engine_reads(c.selector), same) << c.selector << (same ? ": read alike" : ": read otherwise");
    }
    // Pseudo-elements: the engine makes ::before and ::after (and their
    // one-colon spellings), no other.
    for (const char* kept : {"p::before", "p:after", "li:first-child::after", "a:not(.x)::before"})
        EXPECT_TRUE(engine_reads(kept)) << kept;
    for (const char* unread : {"p::first-line", "p:first-letter", "li::marker", "::selection", "p::placeholder",
                               "p:not(::before)", "p:not(.a", "a:hover:", "p::", "p:not(:not(:not(:not(:not(.x)))))"})
        EXPECT_FALSE(engine_reads(unread)) << unread;
}

// The rule a print theme uses to hide empty quotes: read by the engine as
// "every quote", it is left out, and the quote is printed.
TEST(SelectorCost, UnreadableRuleHidesNothing) {
    const std::string html =
        "<html><head><style>blockquote:not(:has(p)) { display: none } h1 { color: #333 }</style></head><body>"
        "<h1>Title</h1><blockquote><p>Quoted words stay</p></blockquote></body></html>";
    DocumentCheck check(html, "", "", {});
    const BoundedStyles out = check.bound_styles("", html);
    EXPECT_EQ(check.selectors_unreadable(), 1u);
    EXPECT_EQ(check.selectors_dropped(), 0u);
    EXPECT_NE(out.html.find("<style> { display: none } h1 { color: #333 }</style>"), std::string::npos) << out.html;
    const PdfTest::Rendered r = PdfTest::render(html);
    ASSERT_EQ(r.error, "");
    EXPECT_NE(PdfTest::check_pdf_and_extract(r.pdf, "unreadable").find("Quoted words stay"), std::string::npos);
}

namespace {

using SelectorListsCheck::described;

// The selectors the layout engine reads from a style sheet, in order.
std::vector<std::string> engine_selectors(const std::string& css) {
    litehtml::css sheet;
    sheet.parse_stylesheet(css.c_str(), nullptr, nullptr, nullptr);
    std::vector<std::string> out;
    for (const litehtml::css_selector::ptr& s : sheet.selectors()) out.push_back(described(*s));
    return out;
}

}  // namespace

// Selectors left out of a list, alone or next to each other, at either end,
// in the middle, three in a row or the whole list, with commas in quotes
// and comments among them: the sheet handed on holds every selector kept
// once and none left out, and nothing else of it changes; the engine reads
// from it the selectors kept, and the count says how many went. Two
// neighbours left out once let the rest of the sheet through twice (code
// themes that group with ":is(pre, .highlight)", which the engine splits at
// the comma, give two such neighbours in every rule).
TEST(SelectorCost, LeftOutSelectorsAreTakenOutOnce) {
    const DocumentShape shape("<html><body><h1>t</h1><p><a title=\"x,y\">a</a> <em>e</em></p></body></html>");
    // Unreadable by the engine, so left out whatever the budget.
    const std::string has = "p:has(a)", empty = "li:empty", is = "p:is(.a)";
    const struct {
        std::string css;
        std::size_t left_out;
    } cases[] = {
        {has + ", h1, em {x:y}", 1},
        {"h1, em, " + has + " {x:y}", 1},
        {"h1, " + has + ", " + empty + ", em {x:y}", 2},
        {has + ", " + empty + ", h1 {x:y} em{a:b}", 2},
        {"h1, " + has + ", " + empty + " {x:y} em{a:b}", 2},
        {"h1, " + has + ", " + empty + ", " + is + ", em {x:y}", 3},
        {has + ", " + empty + ", " + is + " {x:y} h1 {a:b}", 3},
        {"h1, " + has + ", em, " + empty + ", " + is + ", p {x:y}", 3},
        {"a[title=\"x,y\"], " + has + ", " + empty + ", a[title=\"u, v\"] {x:y}", 2},
        {has + ", a[title=\"a,b\"], " + empty + " {x:y}", 2},
        {"h1 /* , */, " + has + " /* a, b */, " + empty + ", /* } */ em {x:y}", 2},
        {has + "/**/," + empty + "/**/,h1{x:y}", 2},
        {":is(pre, .highlight) :where(code) span.k{color:#a00} h1{x:y} :is(pre, .highlight) :where(code) span.s{color:#0a0}", 4},
        {"@media print { h1, " + has + ", " + empty + " {x:y} } em, " + is + " {a:b}", 3},
        {"h1,\n" + has + ",\n" + empty + ",\n" + is + "\n{x:y}", 3},
    };
    for (const auto& c : cases) {
        SelectorBudget budget(shape, kBudget);
        std::vector<bool> left_out;
        const std::string handed_on = budget.bound(c.css, &left_out);
        EXPECT_EQ(SelectorListsCheck::fault(c.css, handed_on, left_out), "") << c.css << "\n -> " << handed_on;
        EXPECT_EQ(budget.unreadable(), c.left_out) << c.css;
        EXPECT_EQ(static_cast<std::size_t>(std::count(left_out.begin(), left_out.end(), true)), c.left_out) << c.css;
        // What the engine reads: the selectors it reads of the sheet as
        // written, but those left out.
        std::vector<std::string> kept;
        std::size_t mark = 0;
        const SheetText written(c.css);
        for (const SelectorList& list : written.selector_lists())
            for (const std::string_view selector : list.selectors) {
                litehtml::css_selector parsed(nullptr, "");
                if (!left_out[mark++] && parsed.parse(std::string(SelectorListsCheck::strip_blanks(selector))))
                    kept.push_back(described(parsed));
            }
        EXPECT_EQ(engine_selectors(handed_on), kept) << c.css << "\n -> " << handed_on;
    }
}

// A '}' among selectors is a stray: the rule it starts is not read, at the
// top of the sheet or after an at-rule's name, also where left-out selectors
// stand beside it; the engine reads every other rule as CSS does, and what
// was taken out is counted.
TEST(SelectorCost, LeftOutSelectorsKeepWhereRulesEnd) {
    const DocumentShape shape("<html><body><h1>t</h1><p>x</p></body></html>");
    const std::string has = "p:has(a)", empty = "li:empty";
    const std::string cases[] = {
        "x} " + has + ", " + empty + " {a:b} h1{c:d}",
        "h1, " + has + "} " + empty + ", p {a:b} h1{c:d}",
        "h1, " + has + "}@media print " + empty + ", p {a:b h1{c:d}} em{e:f}",
        "h1, " + has + "} ;@x " + empty + ";, p {a:b} em{e:f}",
        has + ", @x {a:b} h1{c:d}",
        has + "}, " + empty + ", @x {a:b} h1{c:d}",
        "h1, " + has + "}}" + empty + "} p {a:b} h1{c:d}",
    };
    for (const std::string& css : cases) {
        SelectorBudget budget(shape, kBudget);
        std::vector<bool> left_out;
        const std::string handed_on = budget.bound(css, &left_out);
        EXPECT_EQ(SelectorListsCheck::fault(css, handed_on, left_out), "") << css << "\n -> " << handed_on;
        EXPECT_EQ(static_cast<std::size_t>(std::count(left_out.begin(), left_out.end(), true)) + SheetText(css).left_out,
                  budget.unreadable())
            << css;
        EXPECT_GT(budget.unreadable(), 0u) << css;
    }
}

// Sheets the engine reads otherwise than CSS: a block nested in a
// declaration block, a typed "}}", unclosed comments, comments the engine
// would join. Each is handed on so that the engine reads from it what CSS
// reads, but what the engine cannot read, which is left out and counted;
// the engine's own parse of the sheet handed on is the judge (and must end).
// The sheets of a code theme: a code block's border never reaches a
// heading.
TEST(SelectorCost, SheetsTheEngineMisreadsAreMended) {
    const DocumentShape shape("<html><body><h1>t</h1><h2>s</h2><div class=note><p>x</p></div><pre>c</pre></body></html>");
    const std::string code = " pre { border: 1px solid #ccc; padding: 4px }";
    const struct {
        std::string css;
        std::vector<std::string> engine_reads;  // SelectorListsCheck::engine_reading
        std::size_t left_out;
        bool exact = true;  // else judged by the check alone
    } cases[] = {
        {".note { color: #555; & p { color: #000; } } li::marker, h2 { color: green } h1, h2 { margin: 0 }" + code,
         {"<>[class 1 note .note] {color: #555}", "<h2> {color: green}", "<h1> {margin: 0}", "<h2> {margin: 0}",
          "<pre> {border: 1px solid #ccc; padding: 4px}"},
         2},
        {".note { & p { color: #000 } } h1, h2 { margin: 0 }" + code,
         {"<>[class 1 note .note] {}", "<h1> {margin: 0}", "<h2> {margin: 0}", "<pre> {border: 1px solid #ccc; padding: 4px}"},
         1},
        {".note { color: #555; & p { color: #000 } margin: 1px; & em, & b { x: y }; padding: 0 }" + code,
         {"<>[class 1 note .note] {color: #555; padding: 0}", "<pre> {border: 1px solid #ccc; padding: 4px}"},
         3},
        {"h1 { color: red }} li::marker, h2 { color: green }" + code,
         {"<h1> {color: red}", "<pre> {border: 1px solid #ccc; padding: 4px}"},
         2},
        {"h1 { color: red }} h2 { color: green } h1, h2 { margin: 0 }" + code,
         {"<h1> {color: red}", "<h1> {margin: 0}", "<h2> {margin: 0}", "<pre> {border: 1px solid #ccc; padding: 4px}"},
         1},
        {"@media print { h1 { color: red } .note { & p { x: y } } h2 { color: blue } }" + code,
         {"<h1> {color: red}", "<>[class 1 note .note] {}", "<h2> {color: blue}",
          "<pre> {border: 1px solid #ccc; padding: 4px}"},
         1},
        {"h1::before { content: \"}\"; color: red } h2::before { content: \"{\" }" + code,
         {"<h1>[pseudo-el 6 before] {color: red}", "<h2>[pseudo-el 6 before] {content: \"{\"}",
          "<pre> {border: 1px solid #ccc; padding: 4px}"},
         0},
        {"\n/* draft styles\n", {}, 0},
        {" /*", {}, 0},
        {"/*", {}, 0},
        {"/* x", {}, 0},
        {"h1 { color: red }\n/* draft", {"<h1> {color: red}"}, 0},
        {"h1 { color: red }/", {"<h1> {color: red}"}, 0},
        {"h1 { color: red }//**/* h2 { color: blue } */ h3 { color: green }", {}, 0, false},
        {"h1 { color: red; x: a//**//**/*b*/; color: blue }", {}, 0, false},
        {"@media print { h1 { color: red }", {"<h1> {color: red}"}, 0},
        {"@media print { h1 { color: red } @media screen { h2 { color: blue } h3 { x", {"<h1> {color: red}", "<h2> {color: blue}"}, 0},
    };
    for (const auto& c : cases) {
        SelectorBudget budget(shape, kBudget);
        std::vector<bool> left_out;
        const std::string handed_on = budget.bound(c.css, &left_out);
        EXPECT_EQ(SelectorListsCheck::fault(c.css, handed_on, left_out), "") << c.css << "\n -> " << handed_on;
        const std::vector<std::string> read = SelectorListsCheck::engine_reading(handed_on);
        if (c.exact) {
            EXPECT_EQ(read, c.engine_reads) << c.css << "\n -> " << handed_on;
        }
        for (const std::string& one : read) {
            if (one.starts_with("<h")) {
                EXPECT_EQ(one.find("border"), std::string::npos) << c.css;
            }
        }
        EXPECT_EQ(budget.unreadable(), c.left_out) << c.css << "\n -> " << handed_on;
        // Mended once, a sheet needs no more.
        EXPECT_EQ(SheetText(handed_on).written, handed_on) << c.css;
    }
}

// A sheet that is read as CSS reads it reaches the engine as written.
TEST(SelectorCost, SheetsReadAlikeAreHandedOnAsWritten) {
    const DocumentShape shape("<html><body><h1>t</h1><p>x</p></body></html>");
    for (const std::string css : {
             "/* a */ h1 { color: red } /**/ p::before { content: \"{\" } @media print { p { x: y } }",
             "@font-face { font-family: x; src: url(x.ttf) } @page { margin: 1cm; @top-center { content: \"}\" } }",
             "h1 { color: red } }", "@import url(x.css); h1 { font: 12px/1.5 serif }",
             "p { background: url(\"a;b{c\") }", "h1 /* } */ { color: red }", "a { b: c",
         }) {
        SelectorBudget budget(shape, kBudget);
        EXPECT_EQ(budget.bound(css), css);
        EXPECT_EQ(budget.unreadable(), 0u) << css;
    }
}

// As custom CSS and in a style element, through the check of a document:
// the code block's border and padding reach the code block only, and what
// was left out is counted.
TEST(SelectorCost, NestingLeavesHeadingsAlone) {
    const std::string sheet =
        ".note { color: #555; & p { color: #000; } } li::marker, h2 { color: green } h1, h2 { margin: 0 } "
        "pre { border: 1px solid #ccc; padding: 4px }";
    const std::string body = "<body><h1>t</h1><h2>s</h2><pre><code>x</code></pre></body></html>";
    for (const bool in_style : {false, true}) {
        const std::string html =
            "<html><head>" + (in_style ? "<style>" + sheet + "</style>" : std::string()) + "</head>" + body;
        const std::string css = in_style ? "" : sheet;
        DocumentCheck check(html, css, "", {});
        ASSERT_EQ(check.refusal(), "");
        const BoundedStyles out = check.bound_styles(css, html);
        std::string handed_on = out.css;
        if (in_style) {
            const std::size_t begin = out.html.find("<style>") + 7;
            handed_on = out.html.substr(begin, out.html.find("</style>") - begin);
        }
        for (const std::string& one : SelectorListsCheck::engine_reading(handed_on)) {
            if (!one.starts_with("<h")) continue;
            EXPECT_EQ(one.find("border"), std::string::npos) << one;
            EXPECT_EQ(one.find("padding"), std::string::npos) << one;
        }
        EXPECT_EQ(check.selectors_unreadable(), 2u) << in_style;
    }
}

// An unclosed comment, in a style element near its start or in the style
// sheet of the render, runs to the end of its sheet: the render ends, and
// the text is printed.
TEST(SelectorCost, UnclosedCommentsEndTheirSheet) {
    for (const std::string style : {"\n/* draft styles\n", " /*", "/*", "x/*"}) {
        const PdfTest::Rendered r =
            PdfTest::render("<html><head><style>" + style + "</style></head><body><p>Words stay</p></body></html>");
        ASSERT_EQ(r.error, "");
        EXPECT_NE(PdfTest::check_pdf_and_extract(r.pdf, "unclosed").find("Words stay"), std::string::npos);
    }
    PdfTest::RenderOptions options;
    options.css = " /* custom";
    const PdfTest::Rendered r = PdfTest::render("<html><body><p>Words stay</p></body></html>", options);
    ASSERT_EQ(r.error, "");
    EXPECT_NE(PdfTest::check_pdf_and_extract(r.pdf, "unclosed").find("Words stay"), std::string::npos);
}
