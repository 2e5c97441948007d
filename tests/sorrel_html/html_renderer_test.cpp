#include <gtest/gtest.h>

#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>
#include <util/uri.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using Sorrel::Node;
using T = Node::Type;

namespace {

// A tree written as nested initialisers.
struct Tree {
    T type;
    std::string text;
    std::vector<std::pair<std::string, Node::DataValue>> data;
    std::vector<Tree> kids;
};

Tree txt(std::string s) { return {T::Text, std::move(s), {}, {}}; }
Tree el(T type, std::vector<Tree> kids = {}) { return {type, {}, {}, std::move(kids)}; }
Tree el(T type, std::vector<std::pair<std::string, Node::DataValue>> data, std::vector<Tree> kids = {}) {
    return {type, {}, std::move(data), std::move(kids)};
}
Tree para(std::string s) { return el(T::Paragraph, {txt(std::move(s))}); }

std::unique_ptr<Node> build(const Tree& t) {
    auto n = std::make_unique<Node>(t.type, t.text);
    for (const auto& [k, v] : t.data) n->set(k, v);
    for (const Tree& k : t.kids) n->append_child(build(k));
    return n;
}

std::string render(const std::vector<Tree>& blocks, const Sorrel::Options& options = {}) {
    auto doc = build(el(T::Document, blocks));
    return Sorrel::HTMLRenderer(options).render(*doc);
}

Sorrel::Options with(void (*set)(Sorrel::Options&)) {
    Sorrel::Options o;
    set(o);
    return o;
}

const Sorrel::Options GFM = with([](Sorrel::Options& o) { o.gfm = true; });
const Sorrel::Options SAFE = with([](Sorrel::Options& o) { o.safe = true; });

Tree list(std::string type, bool tight, std::int32_t start, std::vector<Tree> items) {
    return el(T::List, {{"type", std::move(type)}, {"tight", tight}, {"start", start}}, std::move(items));
}
Tree item(std::vector<Tree> kids, std::string type = "bullet") {
    return el(T::Item, {{"type", std::move(type)}}, std::move(kids));
}
Tree link(std::string dest, std::string title, std::vector<Tree> kids) {
    return el(T::Link, {{"destination", std::move(dest)}, {"title", std::move(title)}}, std::move(kids));
}
Tree image(std::string dest, std::string title, std::vector<Tree> kids) {
    return el(T::Image, {{"destination", std::move(dest)}, {"title", std::move(title)}}, std::move(kids));
}

// Code blocks keep their language in a field, not in the data map.
std::string render_code(const std::string& info, const std::string& code, const Sorrel::Options& options = {},
                        Sorrel::CodeFormatter* formatter = nullptr) {
    Node doc(T::Document);
    auto block = std::make_unique<Node>(T::CodeBlock, code);
    block->fence_language = info;
    block->source_pos = {2, 1, 4, 3};
    doc.append_child(std::move(block));
    Sorrel::HTMLRenderer r(options);
    r.set_code_formatter(formatter);
    return r.render(doc);
}

struct Case {
    const char* name;
    std::vector<Tree> blocks;
    Sorrel::Options options;
    std::string want;
};

}  // namespace

TEST(HTMLRenderer, NodeKinds) {
    const Case cases[] = {
        {"empty document", {}, {}, ""},
        {"heading", {el(T::Heading, {{"level", 1}}, {txt("Title")})}, {}, "<h1>Title</h1>\n"},
        {"heading level 6", {el(T::Heading, {{"level", 6}}, {txt("x")})}, {}, "<h6>x</h6>\n"},
        {"escaping", {para("<a & \"b\" 'c'>")}, {}, "<p>&lt;a &amp; &quot;b&quot; 'c'&gt;</p>\n"},
        {"tight list",
         {list("bullet", true, 1, {item({para("a")}), item({para("b")})})},
         {},
         "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"loose list",
         {list("bullet", false, 1, {item({para("a")}), item({para("b")})})},
         {},
         "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
        {"ordered from 3",
         {list("ordered", true, 3, {item({para("a")}, "ordered")})},
         {},
         "<ol start=\"3\">\n<li>a</li>\n</ol>\n"},
        {"ordered from 1", {list("ordered", true, 1, {item({para("a")}, "ordered")})}, {}, "<ol>\n<li>a</li>\n</ol>\n"},
        {"empty item", {list("bullet", true, 1, {item({})})}, {}, "<ul>\n<li></li>\n</ul>\n"},
        {"nested list in tight item",
         {list("bullet", true, 1, {item({para("a"), list("bullet", true, 1, {item({para("b")})})})})},
         {},
         "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
        {"task items",
         {list("checkbox", true, 1,
               {el(T::Item, {{"type", "checkbox"}, {"checked", false}}, {para("todo")}),
                el(T::Item, {{"type", "checkbox"}, {"checked", true}}, {para("done")}),
                el(T::Item, {{"type", "checkbox"}}, {para("no key")})})},
         {},
         "<ul>\n<li><input disabled=\"\" type=\"checkbox\"> todo</li>\n"
         "<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> done</li>\n"
         "<li><input disabled=\"\" type=\"checkbox\"> no key</li>\n</ul>\n"},
        {"block quote", {el(T::BlockQuote, {para("q")})}, {}, "<blockquote>\n<p>q</p>\n</blockquote>\n"},
        {"alert",
         {el(T::Alert, {{"alert", "WARNING"}, {"title", "Careful <now>"}}, {para("x")})},
         {},
         "<div class=\"alert alert-warning\"><p class=\"alert-title\">Careful &lt;now&gt;</p>\n<p>x</p>\n</div>\n"},
        {"thematic break", {para("a"), el(T::ThematicBreak)}, {}, "<p>a</p>\n<hr />\n"},
        {"html block", {Tree{T::HTMLBlock, "<div>\n*x*\n</div>", {}, {}}}, {}, "<div>\n*x*\n</div>\n"},
        {"html block, safe", {Tree{T::HTMLBlock, "<div>x</div>", {}, {}}}, SAFE, "<!-- raw HTML omitted -->\n"},
        {"inline html",
         {el(T::Paragraph, {txt("a"), Tree{T::HTMLInline, "<b x=\"&\">", {}, {}}, txt("b")})},
         {},
         "<p>a<b x=\"&\">b</p>\n"},
        {"inline html, safe",
         {el(T::Paragraph, {Tree{T::HTMLInline, "<b>", {}, {}}})},
         SAFE,
         "<p><!-- raw HTML omitted --></p>\n"},
        {"custom kinds write their literal on both calls",
         {para("a"), Tree{T::CustomBlock, "<b>", {}, {el(T::Paragraph, {Tree{T::CustomInLine, "&", {}, {txt("i")}}})}}},
         {},
         "<p>a</p>\n&lt;b&gt;\n<p>&amp;i&amp;</p>\n&lt;b&gt;"},
        {"code span",
         {el(T::Paragraph, {Tree{T::Code, "a<b>&", {}, {}}})},
         {},
         "<p><code>a&lt;b&gt;&amp;</code></p>\n"},
        {"breaks",
         {el(T::Paragraph, {txt("a"), el(T::SoftBreak), txt("b"), el(T::LineBreak), txt("c")})},
         {},
         "<p>a\nb<br />\nc</p>\n"},
        {"emphasis and strikethrough",
         {el(T::Paragraph, {el(T::Emphasis, {txt("e")}), el(T::Strikethrough, {txt("s")})})},
         {},
         "<p><em>e</em><del>s</del></p>\n"},
        {"nested strong, gfm",
         {el(T::Paragraph, {el(T::Strong, {el(T::Strong, {txt("x")}), txt("y")})})},
         GFM,
         "<p><strong>xy</strong></p>\n"},
        {"nested strong",
         {el(T::Paragraph, {el(T::Strong, {el(T::Strong, {txt("x")})})})},
         {},
         "<p><strong><strong>x</strong></strong></p>\n"},
        {"strong in emphasis in strong, gfm",
         {el(T::Paragraph, {el(T::Strong, {el(T::Emphasis, {el(T::Strong, {txt("x")})}), el(T::Strong, {txt("y")})})})},
         GFM,
         "<p><strong><em><strong>x</strong></em>y</strong></p>\n"},
        {"link",
         {el(T::Paragraph, {link("/a?b=\"c\"&d", "T \"q\"", {txt("l")})})},
         {},
         "<p><a href=\"/a?b=&quot;c&quot;&amp;d\" title=\"T &quot;q&quot;\">l</a></p>\n"},
        {"link without title", {el(T::Paragraph, {link("x", "", {txt("l")})})}, {}, "<p><a href=\"x\">l</a></p>\n"},
        {"unsafe link, safe",
         {el(T::Paragraph, {link("JavaScript:alert(1)", "", {txt("l")})})},
         SAFE,
         "<p><a>l</a></p>\n"},
        {"unsafe link, not safe",
         {el(T::Paragraph, {link("javascript:x", "", {txt("l")})})},
         {},
         "<p><a href=\"javascript:x\">l</a></p>\n"},
        {"data image link, safe",
         {el(T::Paragraph, {link("data:image/png;base64,AA", "", {txt("l")})})},
         SAFE,
         "<p><a href=\"data:image/png;base64,AA\">l</a></p>\n"},
        {"scheme words later in the address, safe",
         {el(T::Paragraph, {link("https://x.org/?next=data:1&f=file:2", "", {txt("l")})})},
         SAFE,
         "<p><a href=\"https://x.org/?next=data:1&amp;f=file:2\">l</a></p>\n"},
        {"image with rich alt text",
         {el(T::Paragraph, {image("x.png", "T",
                                  {txt("a "), el(T::Emphasis, {txt("b")}), txt(" "), Tree{T::Code, "<c>", {}, {}},
                                   link("u", "", {txt(" d")})})})},
         {},
         "<p><img src=\"x.png\" alt=\"a b &lt;c&gt; d\" title=\"T\" /></p>\n"},
        {"image in image",
         {el(T::Paragraph, {image("a.png", "", {txt("x"), image("b.png", "B", {txt("y")})})})},
         {},
         "<p><img src=\"a.png\" alt=\"xy\" /></p>\n"},
        {"unsafe image, safe",
         {el(T::Paragraph, {image("vbscript:x", "", {txt("alt")})})},
         SAFE,
         "<p><img src=\"\" alt=\"alt\" /></p>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.blocks, c.options), c.want) << c.name;
}

namespace {
Tree cell(bool heading, std::string align, std::string text) {
    return el(T::TableCell, {{"heading", heading}, {"align", std::move(align)}}, {txt(std::move(text))});
}
Tree row(bool heading, bool has_body, std::vector<Tree> cells) {
    return el(T::TableRow, {{"heading", heading}, {"has_body", has_body}}, std::move(cells));
}
}  // namespace

TEST(HTMLRenderer, Tables) {
    const Case cases[] = {
        {"header and body",
         {el(T::Table, {{"has_body", true}},
             {row(true, true, {cell(true, "left", "h1"), cell(true, "center", "h2")}),
              row(false, true, {cell(false, "", "a"), cell(false, "right", "b")})})},
         GFM,
         "<table>\n<thead>\n<tr>\n<th align=\"left\">h1</th>\n<th align=\"center\">h2</th>\n</tr>\n</thead>\n"
         "<tbody>\n<tr>\n<td>a</td>\n<td align=\"right\">b</td>\n</tr>\n</tbody>\n</table>\n"},
        {"header only",
         {el(T::Table, {{"has_body", false}}, {row(true, false, {cell(true, "", "h")})})},
         GFM,
         "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n</table>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.blocks, c.options), c.want) << c.name;
}

// Parsed cells of one kind of row and alignment share their attributes, and
// the renderer reuses the opening tag while they do: every change of kind,
// the next table and the next document (whose maps may lie where the last
// one's did) must still show in the tags.
TEST(HTMLRenderer, ParsedTableCellsKeepTheirOwnTags) {
    Sorrel::Options o;
    o.gfm = true;
    Sorrel::HTMLRenderer renderer(o);
    auto html = [&](std::string markdown) {
        Sorrel::Parser::Block parser(o);
        auto doc = parser.parse(std::move(markdown));
        return renderer.render(*doc);
    };
    EXPECT_EQ(html("| a | b | c |\n|:-|-|:-|\n| 1 | 2 | 3 |\n\n| x | y |\n|-:|:-:|\n"),
              "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th>b</th>\n<th align=\"left\">c</th>\n</tr>\n"
              "</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td>2</td>\n<td align=\"left\">3</td>\n</tr>\n"
              "</tbody>\n</table>\n<table>\n<thead>\n<tr>\n<th align=\"right\">x</th>\n<th align=\"center\">y</th>\n"
              "</tr>\n</thead>\n</table>\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(html("| a |\n|:-:|\n| 1 |\n"),
                  "<table>\n<thead>\n<tr>\n<th align=\"center\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
                  "<td align=\"center\">1</td>\n</tr>\n</tbody>\n</table>\n");
        EXPECT_EQ(html("| a |\n|--:|\n| 1 |\n"),
                  "<table>\n<thead>\n<tr>\n<th align=\"right\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
                  "<td align=\"right\">1</td>\n</tr>\n</tbody>\n</table>\n");
    }
}

TEST(HTMLRenderer, Footnotes) {
    auto ref = [](std::string label, int number, int index) {
        return el(T::Footnote, {{"title", std::move(label)}, {"number", number}, {"ref_index", index}});
    };
    auto def = [](std::string label, int number, int count, std::vector<Tree> kids) {
        return el(T::FootnoteDefinition, {{"title", std::move(label)}, {"number", number}, {"ref_count", count}},
                  std::move(kids));
    };
    Tree code{T::CodeBlock, "x\n", {}, {}};
    std::string got =
        render({el(T::Paragraph, {txt("a"), ref("my note", 1, 1), txt("b"), ref("my note", 1, 2), ref("c", 2, 1)}),
                def("my note", 1, 2, {para("one"), para("two")}), def("c", 2, 1, {code})},
               GFM);
    EXPECT_EQ(
        got,
        "<p>a<sup class=\"footnote-ref\"><a href=\"#fn-my%20note\" id=\"fnref-my%20note\" data-footnote-ref>1</a></sup>"
        "b<sup class=\"footnote-ref\"><a href=\"#fn-my%20note\" id=\"fnref-my%20note-2\" data-footnote-ref>1</a></sup>"
        "<sup class=\"footnote-ref\"><a href=\"#fn-c\" id=\"fnref-c\" data-footnote-ref>2</a></sup></p>\n"
        "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-my%20note\">\n"
        "<p>one</p>\n"
        "<p>two <a href=\"#fnref-my%20note\" class=\"footnote-backref\" data-footnote-backref "
        "data-footnote-backref-idx=\"1\" aria-label=\"Back to reference 1\">\u21a9</a> "
        "<a href=\"#fnref-my%20note-2\" class=\"footnote-backref\" data-footnote-backref "
        "data-footnote-backref-idx=\"1-2\" aria-label=\"Back to reference 1-2\">\u21a9"
        "<sup class=\"footnote-ref\">2</sup></a></p>\n</li>\n"
        "<li id=\"fn-c\">\n<pre><code>x\n</code></pre>\n"
        "<a href=\"#fnref-c\" class=\"footnote-backref\" data-footnote-backref "
        "data-footnote-backref-idx=\"2\" aria-label=\"Back to reference 2\">\u21a9</a>\n</li>\n"
        "</ol>\n</section>\n");

    // A definition with nothing before it still opens the section.
    EXPECT_EQ(
        render({def("n", 1, 0, {para("x")})}, GFM),
        "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-n\">\n<p>x </p>\n</li>\n</ol>\n</section>\n");
}

TEST(HTMLRenderer, CodeBlocks) {
    Sorrel::Options pretty;
    pretty.prettyprint = true;
    Sorrel::Options pos;
    pos.source_pos = true;
    struct CodeCase {
        std::string info, code;
        Sorrel::Options options;
        std::string want;
    } cases[] = {
        {"", "a < 'b'\n", {}, "<pre><code>a &lt; 'b'\n</code></pre>\n"},
        {"  ", "x\n", pretty, "<pre class=\"prettyprint\"><code>x\n</code></pre>\n"},
        {"ruby extra words", "x\n", pretty, "<pre><code class=\"language-ruby\">x\n</code></pre>\n"},
        {"c\"++", "x", {}, "<pre><code class=\"language-c&quot;++\">x</code></pre>\n"},
        {"", "x\n", pos, "<pre><code data-source-pos=\"2:1-4:3\">x\n</code></pre>\n"},
        {"go", "x\n", pos, "<pre><code class=\"language-go\" data-source-pos=\"2:1-4:3\">x\n</code></pre>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_code(c.info, c.code, c.options), c.want) << c.info;

    // A formatter takes over blocks with a language; it sees the code without
    // its final line end and the first word of the info string.
    struct Echo : Sorrel::CodeFormatter {
        std::string format(std::string_view language, std::string_view code) override {
            return "[" + std::string(language) + "|" + std::string(code) + "]";
        }
    } echo;
    EXPECT_EQ(render_code("py x", "a\nb\r\n", {}, &echo), "[py|a\nb]\n");
    EXPECT_EQ(render_code("", "a\n", {}, &echo), "<pre><code>a\n</code></pre>\n");
    struct Failing : Sorrel::CodeFormatter {
        std::string format(std::string_view language, std::string_view) override {
            throw std::runtime_error("Unknown lexer: " + std::string(language));
        }
    } failing;
    EXPECT_THROW(render_code("nope", "x\n", {}, &failing), std::runtime_error);
}

TEST(HTMLRenderer, SourcePositionsAndHeadingAnchors) {
    Sorrel::Options o;
    o.source_pos = true;
    o.toc = true;
    Node doc(T::Document);
    auto h = Node::make(T::Heading);
    h->set("level", 2);
    h->source_pos = {3, 1, 5, 12};
    h->append_child(Node::make_text("Hello wörld/1.0"));
    doc.append_child(std::move(h));
    auto empty = Node::make(T::Heading);
    empty->set("level", 1);
    doc.append_child(std::move(empty));
    EXPECT_EQ(Sorrel::HTMLRenderer(o).render(doc),
              "<h2 data-source-pos=\"3:1-5:12\"><a id=\"anchor-Hello%20w%C3%B6rld/1.0\" class=\"anchor\" "
              "href=\"#anchor-Hello%20w%C3%B6rld/1.0\"></a>Hello wörld/1.0</h2>\n"
              "<h1 data-source-pos=\"1:1-0:0\"><a id=\"anchor-\" class=\"anchor\" href=\"#anchor-\"></a></h1>\n");
}

TEST(HTMLRenderer, BadNodeDataStopsTheRendering) {
    struct ErrCase {
        const char* name;
        std::vector<Tree> blocks;
        Sorrel::Options options;
        std::string message;
    } cases[] = {
        {"heading without level", {el(T::Heading, {txt("x")})}, {}, "Missing hash key: \"level\""},
        {"level not an integer",
         {el(T::Heading, {{"level", "1"}}, {txt("x")})},
         {},
         "node data \"level\" must be an Int32"},
        {"level out of range", {el(T::Heading, {{"level", 7}}, {txt("x")})}, {}, "heading level out of range: 7"},
        {"list without tight",
         {el(T::List, {{"type", "bullet"}, {"start", 1}}, {item({para("a")})})},
         {},
         "Missing hash key: \"tight\""},
        {"link destination not a string",
         {el(T::Paragraph, {el(T::Link, {{"destination", 1}, {"title", ""}})})},
         {},
         "node data \"destination\" must be a String"},
    };
    for (const auto& c : cases) {
        try {
            render(c.blocks, c.options);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Sorrel::RenderError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(HTMLRenderer, ResolvesDestinationsAgainstTheBaseUrl) {
    struct UriCase {
        std::string reference, want;
    } cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"},
        {"..", "http://a/b/"},
        {"mailto:x@y", "mailto:x@y"},
        {"HTTPS://other/./x", "HTTPS://other/./x"},
    };
    Sorrel::Options o;
    o.base_url = "http://a/b/c/d;p?q";
    Sorrel::HTMLRenderer r(o);
    for (const auto& c : cases) EXPECT_EQ(r.resolve_uri(c.reference), c.want) << c.reference;
    EXPECT_EQ(Sorrel::HTMLRenderer(Sorrel::Options{}).resolve_uri("../g"), "../g");
    EXPECT_EQ(Util::resolve_uri_reference("http://h", "x"), "http://h/x");

    // Through a link, escaped.
    EXPECT_EQ(render({el(T::Paragraph, {link("x?a&b", "", {txt("l")})})}, o),
              "<p><a href=\"http://a/b/c/x?a&amp;b\">l</a></p>\n");
}

TEST(HTMLRenderer, EscapesEveryCharacterWhereverItStands) {
    // Escaping reads text sixteen bytes at a time, the last block of a text
    // overlapping the one before it: each special character is tried at
    // every offset of texts of every length up to beyond two blocks, alone
    // and beside another, and next to non-ASCII bytes.
    const std::pair<char, std::string> specials[] = {{'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'>', "&gt;"}};
    for (const auto& [c, entity] : specials) {
        for (std::size_t size = 1; size <= 40; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string text(size, 'a');
                text[at] = c;
                std::string want = std::string(at, 'a') + entity + std::string(size - 1 - at, 'a');
                EXPECT_EQ(Sorrel::HTMLRenderer::escape_html(text), want) << c << " at " << at << " of " << size;
                if (at + 1 < size) {
                    text[at + 1] = '<';
                    want = std::string(at, 'a') + entity + "&lt;" + std::string(size - 2 - at, 'a');
                    EXPECT_EQ(Sorrel::HTMLRenderer::escape_html(text), want) << c << "< at " << at << " of " << size;
                }
            }
        }
    }
    std::string mixed = "\xC3\xA9<\xE2\x80\x94'&&" + std::string(20, 'x') + "\">";
    EXPECT_EQ(Sorrel::HTMLRenderer::escape_html(mixed),
              "\xC3\xA9&lt;\xE2\x80\x94'&amp;&amp;" + std::string(20, 'x') + "&quot;&gt;");
    EXPECT_EQ(Sorrel::HTMLRenderer::escape_html(""), "");
    EXPECT_EQ(Sorrel::HTMLRenderer::escape_html(std::string(33, 'z')), std::string(33, 'z'));
}

TEST(HTMLRenderer, EncodesFootnoteLabels) {
    EXPECT_EQ(Sorrel::HTMLRenderer::encode_label("a-Z_0.~/()*!$',;:&=+@"), "a-Z_0.~/()*!$',;:&=+@");
    EXPECT_EQ(Sorrel::HTMLRenderer::encode_label("a b#%<\"é"), "a%20b%23%25%3C%22%C3%A9");
}

// --- through the parser ------------------------------------------------------
// Block structure only: the expected pieces must appear in this order.

TEST(HTMLRenderer, BlocksFromMarkdown) {
    struct E2E {
        const char* markdown;
        bool gfm;
        std::vector<std::string> pieces;
    } cases[] = {
        {"# A\n\nSetext\n---\n", false, {"<h1>", "</h1>\n<h2>", "</h2>\n"}},
        {"```rust  x\nfn <a>\n```\n", false, {"<pre><code class=\"language-rust\">fn &lt;a&gt;\n</code></pre>\n"}},
        {"    indented\n", false, {"<pre><code>indented\n</code></pre>\n"}},
        {"***\n", false, {"<hr />\n"}},
        {"<div>\n*raw*\n</div>\n", false, {"<div>\n*raw*\n</div>\n"}},
        {"> ```\n> q\n> ```\n", false, {"<blockquote>\n<pre><code>q\n</code></pre>\n</blockquote>\n"}},
        {"3. a\n4. b\n", false, {"<ol start=\"3\">\n<li>", "</li>\n<li>", "</li>\n</ol>\n"}},
        {"- a\n\n- b\n", false, {"<ul>\n<li>\n<p>", "</p>\n</li>\n<li>\n<p>", "</p>\n</li>\n</ul>\n"}},
        {"- [ ] a\n- [x] b\n",
         true,
         {"<li><input disabled=\"\" type=\"checkbox\"> ", "<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> "}},
        {"| a | b |\n|:--|--:|\n| c | d |\n",
         true,
         {"<table>\n<thead>\n<tr>\n<th align=\"left\">", "</th>\n<th align=\"right\">",
          "</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">", "</td>\n</tr>\n</tbody>\n</table>\n"}},
        {"| a |\n|---|\n", true, {"<table>\n<thead>\n<tr>\n<th>", "</th>\n</tr>\n</thead>\n</table>\n"}},
        {"> [!NOTE]\n> text\n",
         true,
         {"<div class=\"alert alert-note\"><p class=\"alert-title\">NOTE</p>\n<p>", "</p>\n</div>\n"}},
    };
    for (const auto& c : cases) {
        Sorrel::Options o;
        o.gfm = c.gfm;
        Sorrel::Parser::Block parser(o);
        auto doc = parser.parse(c.markdown);
        std::string html = Sorrel::HTMLRenderer(o).render(*doc);
        std::size_t at = 0;
        for (const auto& piece : c.pieces) {
            std::size_t found = html.find(piece, at);
            ASSERT_NE(found, std::string::npos) << c.markdown << "\nmissing: " << piece << "\nin: " << html;
            at = found + piece.size();
        }
    }
}

namespace {
// The document rendered whole, and rendered a top-level block at a time as
// the parser hands each over (`seen` looks at each block first).
struct WholeAndBlockAtATime {
    std::string whole, block_at_a_time;
};
WholeAndBlockAtATime render_both_ways(const std::string& md, const Sorrel::Options& options,
                                      const std::function<void(Node&)>& seen) {
    WholeAndBlockAtATime out;
    Sorrel::Parser::Block whole_parser(options);
    out.whole = Sorrel::HTMLRenderer(options).render(*whole_parser.parse(md));
    const Sorrel::Renderer::Sink sink = [&](std::string_view piece) { out.block_at_a_time += piece; };
    Sorrel::Parser::Block parser(options);
    Sorrel::HTMLRenderer renderer(options);
    parser.parse_borrowed_each(md, [&](Node& block) {
        seen(block);
        renderer.render_block_to(block, sink);
    });
    renderer.finish_blocks(sink);
    return out;
}
}  // namespace

// A document handed over a top-level block at a time, each block rendered and
// dropped before the next is parsed, writes what the whole tree writes:
// links to definitions further down, footnotes (gathered from the whole
// document, or left as text when nothing defines them), loose and tight
// lists, and output long enough to go out in several pieces.
TEST(HTMLRenderer, BlockAtATimeWritesWhatTheWholeDocumentWrites) {
    std::string long_doc;
    for (int i = 0; i < 3000; ++i)
        long_doc += "Para " + std::to_string(i) + " with [a link][r" + std::to_string(i % 7) + "] & *more*.\n\n- x\n- y\n\n";
    for (int i = 0; i < 7; ++i) long_doc += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + " \"t\"\n";
    const std::string docs[] = {
        "",
        "\n\n",
        "***\n",
        "[used][later] before its definition, [missing] never defined\n\n> [later]: /dest\n",
        "[Foo]\n\n- [bar]\n\n  [bar]: /b\n\n[foo]: /f\n[foo]: /ignored\n",
        // A block waits for a label defined further down, and the blocks
        // after it wait for it: one read again, one not.
        "# [a] and [b]\n\n> [c]\n\nplain\n\n***\n\n[a]: /a\n\n- [c]: /c\n\ntail [a]\n",
        // Places that only look like definitions of a label (code, a
        // blank line inside the brackets) come before the one that is.
        "[z] and [y]\n\n`[z]: /no`\n\n    [z]: /no\n\n```\n[y]: /no\n```\n\n[y\n\n]: /no\n\n[z]: /z\n\n[y]: /y\n",
        // Labels over more than one line: indented, in a block quote, in a
        // list item, not in ASCII, with carriage returns; and labels of
        // blanks only.
        "[a b] [c d] [e f] [\xc3\xa9 \xc3\xbc] [g h] [] [ ]\n\n[a\n   b]: /ab\n\n> [c\n> d]: /cd\n\n- [e\n  f]: /ef\n\n"
        "[\xc3\xa9\n\xc3\xbc]: /eu\n\n[]: /none\n",
        "[g h]\r\n\r\n[g\r\n  h]: /crlf\r\n",
        // Defined once, then shown again and again further down: each later
        // place is looked at in turn.
        "[a] [b]\n\n[b]: /b\n\n    [a]: /no\n\n    [b]: /no\n\n[a]: /a\n\n    [a]: /no\n",
        // Two labels: the one defined first must not send the block out
        // before the other is known.
        "- [a] [b]\n\n[a]: /a\n\n***\n\n[b]: /b\n",
        // Waiting blocks behind a waiting one; a definition inside a block
        // still open when they are read.
        "[a]\n\n[b]\n\n[a]: /a\n> [b]: /b\n> x\n\n[b] again\n",
        // Defined before, and again inside the block read again: the first counts.
        "[x]: /first\n\n[y] [x]\n[x]: /second\n\n[y]: /y\n",
        // A label that runs over two lines; a NUL in a label.
        "[multi\nline] and [n\x01]\n\n[multi\nline]: /m\n",
        std::string("[n\0l]\n\n[n\0l]: /nul\n", 18),
        "[x]: /only-a-definition\n",
        "a[^1] and b[^nowhere]\n\n[^1]: the *note*\n\n- c[^1]\n",
        "a[^x] never defined\n\n> b[^y]\n",
        "- a\n- b\n\n  c\n- d\n\n1. e\n2. f\n",
        "| h | [l] |\n|---|---|\n| c | d |\n\n[l]: /table\n",
        "<div>\nraw\n</div>\n\nSetext\n===\n\n    code\n\n```\nfenced\n```\n> quote\nlazy\n",
        long_doc,
    };
    Sorrel::Options plain;
    Sorrel::Options every = GFM;
    every.smart = every.autolink = every.emoji = every.source_pos = true;
    Sorrel::Options positions;
    positions.source_pos = true;
    for (const Sorrel::Options& options : {plain, positions, GFM, every}) {
        for (const std::string& md : docs) {
            int blocks = 0;
            const auto [want, got] = render_both_ways(md, options, [&](Node& block) {
                ++blocks;
                ASSERT_NE(block.parent(), nullptr);
            });
            EXPECT_EQ(got, want) << "gfm " << options.gfm << ":\n" << md.substr(0, 200);
            EXPECT_EQ(blocks == 0, want.empty()) << md.substr(0, 200);
        }
    }
}

// A block that waits for a label waits for the next place that may define
// it, then the next, until one does: not for the last such place in the
// document, which would keep every block in between, here a whole
// document, as a tree.
TEST(HTMLRenderer, BlockAtATimeKeepsFewBlocksBehindOneThatWaits) {
    std::string md = "[late] defined further down\n\n";
    for (int i = 0; i < 300; ++i) {
        md += "Para " + std::to_string(i) + "\n\n    [late]: /shown-as-code\n\n";
        if (i == 5) md += "[late]: /late\n\n";
    }
    int most_behind = 0;
    const auto [want, got] = render_both_ways(md, Sorrel::Options{}, [&](Node& block) {
        int behind = 0;
        for (const Node* n = block.next(); n; n = n->next()) ++behind;
        most_behind = std::max(most_behind, behind);
    });
    EXPECT_EQ(got, want);
    EXPECT_LT(most_behind, 20);
}

// Once a label has been looked up in vain, later labels that nothing read
// so far defines are looked up only when some place further down may
// define them: those still find their definitions, whatever their case and
// blanks; the others stay text.
TEST(HTMLRenderer, LabelsAfterAMissStillFindDefinitionsFurtherDown) {
    const std::string md =
        "[x] is no link\n\n[Later Label], [ LATER LABEL ] and [later\nlabel], not [nope] nor [ ]\n\n"
        "> [Stra\xc3\x9f" "e] [e\xcc\x81]\n\n[later label]: /ll\n[stra\xc3\x9f" "e]: /s\n[e\xcc\x81]: /e\n";
    for (const Sorrel::Options& options : {Sorrel::Options{}, GFM}) {
        const auto [want, got] = render_both_ways(md, options, [](Node&) {});
        EXPECT_EQ(got, want);
        std::size_t links = 0;
        for (std::size_t at = got.find("<a href=\"/ll\">"); at != std::string::npos;
             at = got.find("<a href=\"/ll\">", at + 1))
            ++links;
        EXPECT_EQ(links, 3u) << got;
        EXPECT_NE(got.find("<a href=\"/s\">"), std::string::npos) << got;
        EXPECT_NE(got.find("<a href=\"/e\">"), std::string::npos) << got;
        EXPECT_NE(got.find("[x] is no link"), std::string::npos) << got;
        EXPECT_NE(got.find("not [nope] nor [ ]"), std::string::npos) << got;
    }
}

// Text joined for HTML (Parser::Inline::join_text) writes what the text split
// into one node per piece writes, with every switch, and makes fewer nodes:
// soft line ends, brackets and "!" that start nothing, backslashes before
// letters, backtick runs without a closer; but never across a delimiter
// run that may still pair, nor into a footnote's "[^label]".
TEST(HTMLRenderer, JoinedTextWritesWhatSplitTextWrites) {
    const std::string docs[] = {
        "one\ntwo\nthree\n",
        "trailing \nspace  \nhard\n  lead\n\\\nend\n",
        "a [b] c [d] e\n",
        "x [a [b] c] y ![z] w! !x\n",
        "[outer [inner](/in) tail] rest\n",
        "[a *b] c* d\n",
        "*a [b* c] d\n",
        "[*a*] [b] **[c]** ~~[d]~~\n",
        "[foo] [foo][] [foo][bar] [x][foo]\n\n[foo]: /f\n",
        "a\\b \\[c\\] \\q ``x` y\n`z``\n",
        "a[^1] [^2]: b [^x] [^1]\n\n[^1]: note [^1] and [^2]\n",
        "[^1]:\nx\n\n[^1]: y [^1]:\n",
        "text[^1] and [^b]\n\n[^1]: note [x [^b]: y] here\n\n[^b]: bee\n\n[z [^b]: w]\n",
        "![a\n[b] *c*\nd](/i \"t\") [e\nf](/l)\n",
        "\"q\" 'r' -- ... [s] \"t\n[u]\"\n",
        "www.x.com [www.y.com] http://a.b/[c] x@y.z [m@n.o]\n",
        ":smile: [:smile:] a:b\n",
        "<b>[x]</b> [<i>] &amp; [&copy;] &#91;x]\n",
        "| a [b] | c\nd |\n|---|---|\n| [e] f | g ! |\n",
        "Setext [a]\nsecond\n===\n",
        "- [ ] task [x]\n- [x] done\n  more\n",
        "a--\n--b ..\n. c\t\nd\n",
        "~x\nfoo@bar.com ~y\nwww.a.com z\nhttp://b.c/d\n",
    };
    Sorrel::Options every = GFM;
    every.smart = every.autolink = every.emoji = true;
    Sorrel::Options smart;
    smart.smart = true;
    for (const Sorrel::Options& options : {Sorrel::Options{}, GFM, smart, every, SAFE}) {
        for (const std::string& md : docs) {
            // (Texts holding "[^" count too: with GFM the footnote pass
            // reads them.)
            auto render_with = [&](bool join, std::size_t& nodes, std::size_t& footnote_texts) {
                Sorrel::Parser::Block parser(options);
                parser.inline_parser().join_text(join);
                auto doc = parser.parse(md);
                nodes = footnote_texts = 0;
                for (auto w = doc->walker(); auto e = w.next();) {
                    if (!e->entering) continue;
                    ++nodes;
                    if (e->node->type == T::Text && e->node->text.find("[^") != std::string::npos) ++footnote_texts;
                }
                return Sorrel::HTMLRenderer(options).render(*doc);
            };
            std::size_t split_nodes = 0, joined_nodes = 0, split_footnotes = 0, joined_footnotes = 0;
            const std::string split = render_with(false, split_nodes, split_footnotes);
            EXPECT_EQ(render_with(true, joined_nodes, joined_footnotes), split) << md;
            EXPECT_LE(joined_nodes, split_nodes) << md;
            if (options.gfm) {
                EXPECT_EQ(joined_footnotes, split_footnotes) << md;
            }
        }
    }
    // A paragraph of plain pieces becomes one text node.
    const Sorrel::Options plain;
    Sorrel::Parser::Block parser{plain};
    parser.inline_parser().join_text(true);
    auto doc = parser.parse("a [b] c\nd! e\\f `g\n");
    Node* text = doc->first_child()->first_child();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, T::Text);
    EXPECT_EQ(std::string_view(text->text), "a [b] c\nd! e\\f `g");
    EXPECT_EQ(text->next(), nullptr);
}

// Each item writes the box its own map asks for, whether it shares that map
// with the items before it or not: items of one shared map, one of another
// kind between them, and a list nested in one of them.
TEST(HTMLRenderer, ItemsWriteTheBoxOfTheirOwnMap) {
    Node::DataRef boxed = Node::DataRef::make();
    boxed->append("checked", true);
    boxed->append("type", std::string("checkbox"));
    Node::DataRef plain = Node::DataRef::make();
    plain->append("type", std::string("bullet"));
    const auto add_item = [](Node& list, const Node::DataRef& map, const std::string& text) {
        auto it = std::make_unique<Node>(T::Item);
        it->share_data(map);
        it->append_child(build(txt(text)));
        Node* made = it.get();
        list.append_child(std::move(it));
        return made;
    };
    auto doc = build(el(T::Document, {list("bullet", true, 1, {})}));
    Node& outer = *doc->first_child();
    Node* a = add_item(outer, boxed, "a");
    auto inner = build(list("bullet", true, 1, {}));
    add_item(*inner, plain, "n");
    add_item(*inner, boxed, "m");
    a->append_child(std::move(inner));
    add_item(outer, boxed, "b");
    add_item(outer, plain, "c");
    add_item(outer, boxed, "d");
    add_item(outer, boxed, "e");
    const std::string box = "<input checked=\"\" disabled=\"\" type=\"checkbox\"> ";
    EXPECT_EQ(Sorrel::HTMLRenderer(GFM).render(*doc),
              "<ul>\n<li>" + box + "a\n<ul>\n<li>n</li>\n<li>" + box + "m</li>\n</ul>\n</li>\n<li>" + box +
                  "b</li>\n<li>c</li>\n<li>" + box + "d</li>\n<li>" + box + "e</li>\n</ul>\n");
}

// A paragraph goes by the tightness of the list it stands in: after a list
// nested in its item has ended, in a list of the other kind around a nested
// one, and inside a quote in a list item (no list of its own).
TEST(HTMLRenderer, ParagraphsFollowTheirOwnListsTightness) {
    const struct {
        const char* markdown;
        const char* html;
    } cases[] = {
        {"- a\n\n  b\n\n  - c\n  - d\n\n  e\n- f\n",
         "<ul>\n<li>\n<p>a</p>\n<p>b</p>\n<ul>\n<li>c</li>\n<li>d</li>\n</ul>\n<p>e</p>\n</li>\n<li>\n<p>f</p>\n</li>\n"
         "</ul>\n"},
        {"- a\n  - b\n\n    c\n  - d\n\n    > q\n- e\n",
         "<ul>\n<li>a\n<ul>\n<li>\n<p>b</p>\n<p>c</p>\n</li>\n<li>\n<p>d</p>\n<blockquote>\n<p>q</p>\n</blockquote>\n"
         "</li>\n</ul>\n</li>\n<li>e</li>\n</ul>\n"},
        {"1. a\n   - b\n   - c\n2. d\n\n   e\n",
         "<ol>\n<li>\n<p>a</p>\n<ul>\n<li>b</li>\n<li>c</li>\n</ul>\n</li>\n<li>\n<p>d</p>\n<p>e</p>\n</li>\n</ol>\n"},
    };
    const Sorrel::Options plain;
    for (const auto& c : cases) {
        Sorrel::Parser::Block parser{plain};
        auto doc = parser.parse(c.markdown);
        EXPECT_EQ(Sorrel::HTMLRenderer(Sorrel::Options{}).render(*doc), c.html) << c.markdown;
    }
}
