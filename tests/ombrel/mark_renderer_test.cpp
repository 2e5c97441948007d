// The Markdown writer on trees built by hand: every node kind, the normal
// form, and the places where a careless writer would change what the
// document says.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ombrel/formatter.hpp>
#include <ombrel/mark_renderer.hpp>

namespace {

using Sorrel::MarkRenderer;
using Sorrel::Node;
using T = Node::Type;
using NodePtr = std::unique_ptr<Node>;

// Builds a node of `type` and appends the children in argument order: the comma fold runs left to
// right, and each child pointer is moved into the new node.
template <typename... C>
NodePtr node(T type, C&&... children) {
    NodePtr n = Node::make(type);
    (n->append_child(std::move(children)), ...);
    return n;
}
NodePtr txt(std::string s) { return Node::make_text(std::move(s)); }
// Sets one data entry and hands the same node back, so calls nest around a builder, as in
// set(set(node(T::Alert, ...), "alert", "NOTE"), "title", "Careful").
NodePtr set(NodePtr n, std::string_view key, Node::DataValue v) {
    n->set(key, std::move(v));
    return n;
}
// For kinds whose content is a string rather than child nodes: code spans, code blocks and inline
// or block HTML keep it in the `text` field.
NodePtr literal(T type, std::string s) {
    NodePtr n = Node::make(type);
    n->text = std::move(s);
    return n;
}
template <typename... C>
NodePtr doc(C&&... children) {
    return node(T::Document, std::forward<C>(children)...);
}
template <typename... C>
NodePtr para(C&&... children) {
    return node(T::Paragraph, std::forward<C>(children)...);
}
// Gives the list its "type", "start" and "tight" entries. Each item's "type" is then set to the
// list's own value, so one argument fixes both the list and all of its items.
template <typename... C>
NodePtr list(std::string type, std::int32_t start, bool tight, C&&... items) {
    NodePtr l = node(T::List, std::forward<C>(items)...);
    l->set("type", type);
    l->set("start", start);
    l->set("tight", tight);
    for (Node* i = l->first_child(); i; i = i->next()) i->set("type", type);
    return l;
}
template <typename... C>
NodePtr item(C&&... children) {
    return node(T::Item, std::forward<C>(children)...);
}
// An empty title means none: the cases with "" write no quoted title after the destination.
NodePtr link(std::string dest, std::string title, NodePtr child) {
    NodePtr l = node(T::Link, std::move(child));
    l->set("destination", std::move(dest));
    l->set("title", std::move(title));
    return l;
}

// Rendered and tidied as the program does it.
std::string write(NodePtr document) {
    // With gfm on, the tree may hold strikethrough, tables, task items, footnotes and alerts.
    Sorrel::Options options;
    options.gfm = true;
    MarkRenderer writer(options);
    // Tidying with the renderer's verbatim line indices keeps trailing white space on code and
    // HTML lines, and strips it everywhere else, as the program does.
    const std::string text = writer.render(*document);
    return Ombrel::tidy(text, writer.verbatim_lines());
}

// `tree` is a factory, not a tree. A NodePtr cannot be copied, and a vector built from an
// initializer list copies its elements, so each case builds its tree fresh when it runs.
struct TreeCase {
    const char* name;
    std::function<NodePtr()> tree;
    std::string expected;
};

// Built once on first use and shared by every later call.
const std::vector<TreeCase>& tree_cases() {
    static const std::vector<TreeCase> cases = {
        {"heading then paragraph",
         [] { return doc(set(node(T::Heading, txt("Title")), "level", 2), para(txt("Text"))); }, "## Title\n\n\nText"},
        {"inline kinds",
         [] {
             // The code span holds a backtick, so it is wrapped in two backticks: "``x`y``".
             return doc(para(txt("a "), node(T::Emphasis, txt("b")), txt(" "), node(T::Strong, txt("c")), txt(" "),
                             node(T::Strikethrough, txt("d")), txt(" "), literal(T::Code, "x`y"), txt(" "),
                             literal(T::HTMLInline, "<b>")));
         },
         "a *b* **c** ~~d~~ ``x`y`` <b>"},
        {"emphasis alone in strong keeps its order",
         [] { return doc(para(node(T::Strong, node(T::Emphasis, txt("x"))))); }, "**_x_**"},
        {"nested emphasis takes the other delimiter",
         [] {
             // An inner emphasis takes the delimiter the outer one does not use. In the second
             // case the inner one touches letters on both sides, where "_" cannot open or close
             // emphasis, so the inner one takes "*" and the outer one takes "_".
             return doc(para(node(T::Emphasis, txt("a "), node(T::Emphasis, txt("b")), txt(" c")), txt(" "),
                             node(T::Emphasis, txt("x a"), node(T::Emphasis, txt("b")), txt("c y"))));
         },
         "*a _b_ c* _x a*b*c y_"},
        {"hard break as backslash, soft break as line feed",
         [] { return doc(para(txt("a"), node(T::LineBreak), txt("b"), node(T::SoftBreak), txt("c"))); }, "a\\\nb\nc"},
        {"link keeps destination, title and inline content",
         [] {
             // Quotes inside the title are escaped with backslashes, and the link text keeps its
             // inline markup.
             NodePtr l = node(T::Link, txt("a "), node(T::Emphasis, txt("b")), txt(" c"));
             l->set("destination", "/d");
             l->set("title", "t \"q\"");
             return doc(para(std::move(l)));
         },
         "[a *b* c](/d \"t \\\"q\\\"\")"},
        {"address form only for absolute URIs and e-mail",
         [] {
             // Only the first and third links get the "<...>" form. "/rel" has no scheme, and the
             // last link's title "T" has nowhere to go in that form.
             return doc(para(link("https://x.org", "", txt("https://x.org")), txt(" "), link("/rel", "", txt("/rel")),
                             txt(" "), link("mailto:a@b.c", "", txt("a@b.c")), txt(" "),
                             link("https://x.org", "T", txt("https://x.org"))));
         },
         "<https://x.org> [/rel](/rel) <a@b.c> [https://x.org](https://x.org \"T\")"},
        {"badge: image inside a link",
         [] {
             // The image's alt text becomes the link text, which gives the usual badge shape.
             NodePtr img = node(T::Image, txt("badge"));
             img->set("destination", "i.svg");
             return doc(para(link("https://ci", "", std::move(img))));
         },
         "[![badge](i.svg)](https://ci)"},
        {"code span as link text", [] { return doc(para(link("u", "", literal(T::Code, "code")))); }, "[`code`](u)"},
        {"image keeps its whole alt text and title",
         [] {
             // The alt text keeps its emphasis markup rather than being flattened to plain text.
             NodePtr img = node(T::Image, txt("a "), node(T::Emphasis, txt("x")));
             img->set("destination", "s");
             img->set("title", "T");
             return doc(para(std::move(img)));
         },
         "![a *x*](s \"T\")"},
        {"destinations that need brackets or escapes",
         [] { return doc(para(link("a b(c)", "", txt("x")), txt(" "), link("a(b)", "", txt("y")))); },
         "[x](<a b(c)>) [y](a\\(b\\))"},
        {"footnote reference and definition",
         [] {
             // The definition's first paragraph follows "[^1]: " on the same line, and the second
             // is indented four spaces so it stays inside the definition.
             return doc(para(txt("n"), set(node(T::Footnote), "title", "1")),
                        set(node(T::FootnoteDefinition, para(txt("note")), para(txt("more"))), "title", "1"));
         },
         "n[^1]\n\n[^1]: note\n\n    more"},
        {"table: alignment row and guarded pipes",
         [] {
             // An empty alignment is written as a plain "---" column. The expected text shows "|"
             // escaped both in plain text and inside the code span, so neither one splits a cell.
             auto cell = [](NodePtr c, std::string align, bool heading) {
                 NodePtr n = node(T::TableCell, std::move(c));
                 n->set("align", std::move(align));
                 n->set("heading", heading);
                 return n;
             };
             return doc(node(T::Table,
                             set(node(T::TableRow, cell(txt("a|b"), "left", true),
                                      cell(literal(T::Code, "x|y"), "right", true), cell(txt("c"), "", true)),
                                 "heading", true),
                             set(node(T::TableRow, cell(txt("1"), "left", false), cell(txt("2"), "right", false),
                                      cell(txt("3"), "", false)),
                                 "heading", false)));
         },
         "| a\\|b | `x\\|y` | c |\n|:--- | ---:| --- |\n| 1 | 2 | 3 |"},
        {"content indented by the marker's width",
         [] {
             // The second item is numbered 10, so its continuation paragraph is indented four
             // spaces, the width of "10. ", not three as for "9. ".
             return doc(list("ordered", 9, false, item(para(txt("nine"))), item(para(txt("ten")), para(txt("more")))));
         },
         "9. nine\n\n10. ten\n\n    more"},
        {"ordered list from 3 after a paragraph stays a list",
         [] { return doc(para(txt("p")), list("ordered", 3, true, item(para(txt("x"))))); }, "p\n\n3. x"},
        {"bullet list right after a paragraph",
         [] { return doc(para(txt("p")), list("bullet", 1, true, item(para(txt("x"))))); }, "p\n* x"},
        {"adjacent lists stay separate",
         [] {
             // Each list alternates its marker with the list before it, "*" then "+" for bullets
             // and "." then ")" for ordered ones, with a blank line between. The same marker would
             // merge the two lists into one.
             return doc(list("bullet", 1, true, item(para(txt("a")))), list("bullet", 1, true, item(para(txt("b")))),
                        list("ordered", 1, true, item(para(txt("c")))), list("ordered", 1, true, item(para(txt("d")))));
         },
         "* a\n\n+ b\n\n1. c\n\n1) d"},
        {"a list after an HTML block or a quote is kept apart by a blank line",
         [] {
             // Each list follows a block that is not a paragraph, and a blank line still keeps it
             // from being read as part of that block.
             return doc(literal(T::HTMLBlock, "<div>"), list("bullet", 1, true, item(para(txt("a")))),
                        node(T::BlockQuote, para(txt("q"))), list("ordered", 2, true, item(para(txt("b")))));
         },
         "<div>\n\n* a\n\n> q\n\n2. b"},
        {"blocks that open an item stay in it",
         [] {
             // The code block is fenced and indented two spaces under its bullet. The break is
             // written as forty dashes, and the empty item as a bare "*".
             return doc(list("bullet", 1, true, item(node(T::BlockQuote, para(txt("q")))),
                             item(literal(T::CodeBlock, "x\n")), item(node(T::ThematicBreak)), item()));
         },
         "* > q\n* ```\n  x\n  ```\n* " + std::string(40, '-') + "\n*"},
        {"break under a paragraph in a tight item cannot underline it",
         [] { return doc(list("bullet", 1, true, item(para(txt("a")), node(T::ThematicBreak)))); },
         "* a\n  " + std::string(40, '_')},
        {"task items keep their bullet",
         [] {
             // The list's "bullet_char" picks "+", and the task markers "[x]" and "[ ]" come from
             // each item's "checked" entry.
             NodePtr l = list("checkbox", 1, true, set(item(para(txt("a"))), "checked", true),
                              set(item(para(txt("b"))), "checked", false));
             l->set("bullet_char", "+");
             return doc(std::move(l));
         },
         "+ [x] a\n+ [ ] b"},
        {"nested list in a tight item",
         [] {
             // The nested list's markers are indented two spaces, the width of "* ", so it stays
             // inside item "a".
             return doc(
                 list("bullet", 1, true,
                      item(para(txt("a")), list("ordered", 1, true, item(para(txt("b"))), item(para(txt("c")))))));
         },
         "* a\n  1. b\n  2. c"},
        {"alert with and without its own title",
         [] {
             // The second alert's title equals its kind, so only "[!TIP]" is written.
             return doc(set(set(node(T::Alert, para(txt("x"))), "alert", "NOTE"), "title", "Careful"),
                        set(set(node(T::Alert, para(txt("y"))), "alert", "TIP"), "title", "TIP"));
         },
         "> [!NOTE] Careful\n> x\n\n> [!TIP]\n> y"},
        {"block quote with two paragraphs", [] { return doc(node(T::BlockQuote, para(txt("a")), para(txt("b")))); },
         "> a\n>\n> b"},
        {"fences longer than the content's runs; first info word",
         [] {
             // The first block's content holds a run of three backticks, so its fence has four.
             // Only "ruby", the first word of the info string, is kept. The second info string
             // holds a backtick, which a backtick fence cannot carry, so that block is fenced with
             // five tildes, one more than its content's run.
             NodePtr fenced = literal(T::CodeBlock, "```\n");
             fenced->fence_language = "ruby linenos=1";
             NodePtr ticks = literal(T::CodeBlock, "~~~~\n");
             ticks->fence_language = "a`b";
             return doc(std::move(fenced), std::move(ticks));
         },
         "````ruby\n```\n````\n\n\n\n~~~~~a`b\n~~~~\n~~~~~"},
        {"control characters of an info string and an image description as references",
         [] {
             // Control characters in an info string or in alt text are written as numeric
             // character references, such as "&#27;", never as raw bytes.
             NodePtr fenced = literal(T::CodeBlock, "x\n");
             fenced->fence_language = "a\x1b]52;c\x07";
             NodePtr img = node(T::Image, txt("p\x1b[2J"));
             img->set("destination", "s");
             return doc(std::move(fenced), para(std::move(img)));
         },
         "```a&#27;]52;c&#7;\nx\n```\n\n\n\n![p&#27;\\[2J](s)"},
        {"code and HTML blocks byte for byte",
         [] {
             // Tabs and trailing spaces inside code and HTML blocks survive both rendering and
             // tidying.
             return doc(literal(T::CodeBlock, "a  \n\tb \n"), literal(T::HTMLBlock, "<div>  \n</div>\n"),
                        para(txt("x")));
         },
         "```\na  \n\tb \n```\n\n\n\n<div>  \n</div>\n\n\nx"},
        {"raw HTML that starts a line stays inline",
         [] {
             // The HTML comment would open an HTML block at the start of a line, so it is indented
             // four spaces, which inside a paragraph is continuation text. "<b>" stays at the line
             // start because the expected output keeps it inline there.
             return doc(para(txt("a"), node(T::SoftBreak), literal(T::HTMLInline, "<!-- c -->"), node(T::SoftBreak),
                             literal(T::HTMLInline, "<b>")));
         },
         "a\n    <!-- c -->\n<b>"},
        {"a line that holds nothing stays a line",
         [] { return doc(para(txt("a"), node(T::SoftBreak), txt(""), node(T::SoftBreak), txt("b"))); }, "a\n&#32;\nb"},
        {"heading with a line break keeps the underlined form",
         [] { return doc(set(node(T::Heading, txt("a"), node(T::SoftBreak), txt("b")), "level", 1)); }, "a\nb\n==="},
        {"literal text that would read back as markup",
         [] {
             // Every piece that would parse as emphasis, a heading, a list marker, a link, a tag
             // or an entity gets a backslash. A "#" that is not at the line start stays bare.
             return doc(para(txt("*x* # y"), node(T::SoftBreak), txt("# x"), node(T::SoftBreak), txt("1. x"),
                             node(T::SoftBreak), txt("[a](b) <tag> &lt;script&gt;")));
         },
         "\\*x\\* # y\n\\# x\n1\\. x\n\\[a](b) \\<tag> \\&lt;script\\&gt;"},
    };
    return cases;
}

TEST(MarkRenderer, NormalFormOfEveryKind) {
    // Each case's tree is built by its factory just before it is written.
    for (const auto& c : tree_cases()) EXPECT_EQ(write(c.tree()), c.expected) << c.name;
}

// 999999999 is the largest start the case shows. The second item repeats that number rather than
// going past nine digits.
TEST(MarkRenderer, OrderedNumbersStopAtNineDigits) {
    // Longer numbers would not read back as list markers.
    EXPECT_EQ(write(doc(list("ordered", 999'999'999, true, item(para(txt("a"))), item(para(txt("b")))))),
              "999999999. a\n999999999. b");
}

// Uses default options, without gfm.
TEST(MarkRenderer, VerbatimLinesAreCodeAndHtmlContent) {
    Sorrel::Options options;
    MarkRenderer writer(options);
    auto d = doc(para(txt("p")), literal(T::CodeBlock, "a \nb \n"), literal(T::HTMLBlock, "<x> \n</x>\n"));
    const std::string text = writer.render(*d);
    // "p", "", "```", "a ", "b ", "```", "", "", "", "<x> ", "</x>"
    EXPECT_EQ(text, "p\n\n```\na \nb \n```\n\n\n\n<x> \n</x>");
    // Indices count lines from zero. Only the content lines of the two blocks are listed; the
    // fences and blank lines are not.
    EXPECT_EQ(writer.verbatim_lines(), (std::vector<std::size_t>{3, 4, 9, 10}));
}

// Each context turns on one or two flags that describe where the text falls. The cases show how
// each flag changes what escape_text must escape.
TEST(MarkRenderer, EscapeText) {
    using Ctx = MarkRenderer::TextContext;
    Ctx start;
    start.line_start = true;
    Ctx end;
    end.line_end = true;
    Ctx soft;
    // Text that ends a line just before a soft break.
    soft.line_end = soft.before_soft_break = true;
    Ctx heading_end;
    heading_end.in_heading = true;
    Ctx before_link;
    before_link.before_link = true;
    Ctx cell;
    cell.in_cell = true;
    Ctx paragraph;
    paragraph.in_paragraph = true;
    Ctx paragraph_start = paragraph;
    paragraph_start.line_start = true;
    Ctx atx;
    // Text that follows the "#" run of an ATX heading at the start of its line.
    atx.line_start = atx.after_hashes = true;
    Ctx link_text;
    link_text.opens_link = true;
    Ctx raw_first;
    raw_first.raw_first = true;
    Ctx raw_last;
    raw_last.raw_last = true;
    struct Case {
        std::string in;
        Ctx ctx;
        std::string out;
    };
    // Each case is a pair of input and context: a mark is escaped only where, in that context, it
    // would read back as markup.
    const std::vector<Case> cases = {
        {"*x* _y_", {}, "\\*x\\* \\_y\\_"},
        {"2 * 3, snake_case", {}, "2 * 3, snake_case"},
        {"# x", start, "\\# x"},
        {"# x", {}, "# x"},
        {"- x", start, "\\- x"},
        {"+ x", start, "\\+ x"},
        {"+1", start, "+1"},
        {"===", start, "\\==="},
        {"1986. A year", start, "1986\\. A year"},
        {"1986.5", start, "1986.5"},
        {"> q", start, "\\> q"},
        {"    code", start, "&#32;   code"},
        {"\xC2\xA0x", start, "&#160;x"},
        {"a  ", end, "a &#32;"},
        {"a  ", soft, "a  &#32;"},  // the reader drops the spaces of the last text before a line feed
        {"a\xE3\x80\x80", end, "a&#12288;"},
        {"[a](b) `c` ~d~", {}, "\\[a\\](b) \\`c\\` \\~d\\~"},
        {"<tag> a < b", {}, "\\<tag> a < b"},
        {"&lt; AT&T &#35;", {}, "\\&lt; AT&T \\&#35;"},
        {"a|b", {}, "a\\|b"},
        {"a|b", cell, "a|b"},
        // Past a paragraph line's start a "|" makes no table; a ":" only in
        // a delimiter row; after a heading's "#" run no block opens.
        {"a|b", paragraph, "a|b"},
        {"|a|b", paragraph_start, "\\|a|b"},
        {":notebook:", start, ":notebook:"},
        {":--", start, "\\:--"},
        {"- x > 1. #", atx, "- x > 1. #"},
        {"\xC2\xA0x", atx, "&#160;x"},
        {"^x", link_text, "\\^x"},
        {"C:\\dir \\*", {}, "C:\\dir \\\\\\*"},
        {"x!", before_link, "x\\!"},
        {"foo #", heading_end, "foo \\#"},
        {"line\nbreak", {}, "line&#10;break"},
        // Control characters that a reference reads back as; tab stays, and
        // C1 controls that a reference would turn into other characters too.
        {"\x1b[2J\x07\t\x7f \xc2\x9d \xc2\x9b", {}, "&#27;\\[2J&#7;\t&#127; &#157; \xc2\x9b"},
        {"\\\x05", {}, "\\\\&#5;"},  // the backslash must not escape the reference
        {"a \x88", end, "a \x88"},   // a stray byte is no part of the space before it
        // Plain text between marks is copied in runs: marks at either end of
        // a run, next to each other, and after an escaped line start.
        {"#hash [x]]", start, "\\#hash \\[x\\]\\]"},
        {"12 items, 3.5 each", start, "12 items, 3.5 each"},
        {"a_b _ c_", {}, "a_b _ c\\_"},
        {"*", {}, "\\*"},
        {"long plain text without any mark at all", {}, "long plain text without any mark at all"},
        // A delimiter at an end that belongs to the run beside it stays bare;
        // every other one is still escaped.
        {"_*a*_", raw_first, "_\\*a\\*\\_"},
        {"_*a*_", raw_last, "\\_\\*a\\*_"},
        {"*", raw_first, "*"},
        {"_", raw_last, "_"},
        {"**a_*", raw_first, "**a\\_\\*"},
        {"a_**", raw_last, "a\\_**"},
    };
    // escape_text is called without a renderer object, so its result depends only on the text and
    // the context.
    for (const auto& c : cases) EXPECT_EQ(MarkRenderer::escape_text(c.in, c.ctx), c.out) << c.in;
}

TEST(MarkRenderer, CodeSpansUseEnoughBackticks) {
    // The content is padded with a space when it begins or ends with a backtick, and when it
    // begins and ends with a space. A span of spaces only is left unpadded. The fence is always
    // longer than the longest backtick run inside, e.g. three inside gives four around.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "`a`"},       {"a`b", "``a`b``"}, {"`a", "`` `a ``"},
        {" a ", "`  a  `"}, {"  ", "`  `"},     {"a ``` b", "````a ``` b````"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MarkRenderer::code_span(in), out) << in;
}

TEST(MarkRenderer, LinkTails) {
    // An empty destination is written as "<>", so the parentheses are not left empty.
    EXPECT_EQ(MarkRenderer::link_tail("", ""), "(<>)");
    // References are decoded before escapes are removed: "&" is written as
    // a reference where it would start one (numeric ones need no ";").
    EXPECT_EQ(MarkRenderer::link_tail("/a&amp;b", "x\ny&lt;"), "(/a&amp;amp;b \"x&#10;y&amp;lt;\")");
    // "&" is written as "&amp;" only where it begins something that could read back as a
    // reference, such as "&mp;" or "&#1". The bare "&b" is left as it is.
    EXPECT_EQ(MarkRenderer::link_tail("&mp;A&#1x&b", ""), "(&amp;mp;A&amp;#1x&b)");
    // Inside the bracketed form, angle brackets in the destination are escaped.
    EXPECT_EQ(MarkRenderer::link_tail("<a>", ""), "(<\\<a\\>>)");
    // A control character puts the destination in the bracketed form and is written as a reference
    // there, as it is in the title.
    EXPECT_EQ(MarkRenderer::link_tail("a\x1b", "t\x07"), "(<a&#27;> \"t&#7;\")");
    // Without brackets, parentheses and backslashes in the destination are escaped, and a lone "&"
    // is kept.
    EXPECT_EQ(MarkRenderer::link_tail("a(b)c\\d&e", ""), "(a\\(b\\)c\\\\d&e)");
    // autolink_form compares the link text with the destination: an e-mail address matches a
    // "mailto:" destination, and other text matches only an absolute URI.
    EXPECT_TRUE(MarkRenderer::autolink_form("https://a.b/c?d=1", "https://a.b/c?d=1"));
    EXPECT_FALSE(MarkRenderer::autolink_form("/rel", "/rel"));
    // A destination stored percent-encoded still counts as matching the text it decodes to.
    EXPECT_TRUE(MarkRenderer::autolink_form("ps:`", "ps:%60"));  // stored percent-encoded
    EXPECT_FALSE(MarkRenderer::autolink_form("a.b", "a.b"));
    EXPECT_FALSE(MarkRenderer::autolink_form("http://a b", "http://a b"));
    EXPECT_TRUE(MarkRenderer::autolink_form("me@x.org", "mailto:me@x.org"));
    EXPECT_FALSE(MarkRenderer::autolink_form("me", "mailto:me"));
    EXPECT_TRUE(MarkRenderer::autolink_form("mailto:me@x.org", "mailto:me@x.org"));
    // A scheme has 2 to 32 characters.
    EXPECT_FALSE(MarkRenderer::autolink_form("a:b", "a:b"));
    EXPECT_TRUE(MarkRenderer::autolink_form("a" + std::string(31, 'b') + ":x", "a" + std::string(31, 'b') + ":x"));
    EXPECT_FALSE(MarkRenderer::autolink_form("a" + std::string(32, 'b') + ":x", "a" + std::string(32, 'b') + ":x"));
}

// A link is written "<text>" only where that reads back as this autolink,
// whole, with nothing the writer would have to escape inside.
TEST(MarkRenderer, AutolinkFormIsAWholeAutolink) {
    // One autolink candidate and the expected answer from autolink_form.
    struct Case {
        std::string text;
        bool email;  // destination "mailto:" + text, else the text itself
        bool want;
    };
    // 63 characters is the longest domain label the cases accept; 64 is refused.
    const std::string label63(63, 'a'), label64(64, 'a');
    // Refused: backslashes, "&", DEL, angle brackets and invalid UTF-8 in a URI, and a scheme that
    // is too short or starts with a digit. Accepted: a URI with an empty path. E-mail domains must
    // have labels with no leading or trailing hyphen, no empty labels and no final dot.
    const Case cases[] = {
        {"http://x/\\y", false, false},       {"http://x/&y", false, false},
        {"http://x/\x7f", false, false},       {"http://x/>y", false, false},
        {"http://x/<y", false, false},         {"http://x/\xff", false, false},
        {"http://x/\xc3\xa9", false, true},    {"http://x:y:z", false, true},
        {"1http:x", false, false},             {"h:x", false, false},
        {"a+b.c-d:", false, true},             {"me@" + label63 + ".org", true, true},
        {"me@" + label64 + ".org", true, false}, {"me@-x.org", true, false},
        {"me@x-.org", true, false},            {"me@x.org.", true, false},
        {"me@x..org", true, false},            {"me@", true, false},
        {"@x.org", true, false},               {"a&b@x.org", true, false},
        {"a.b!#$%'*+/=?^_`{|}~-@x-1.y", true, true}, {"me@x>y.org", true, false},
        {"m\xc3\xa9@x.org", true, false},      {"me@x.org>", true, false},
    };
    // E-mail cases pass "mailto:" plus the text as the destination; the others pass the text
    // itself.
    for (const auto& c : cases)
        EXPECT_EQ(MarkRenderer::autolink_form(c.text, c.email ? "mailto:" + c.text : c.text), c.want) << c.text;
}

}  // namespace
