// Inline content: the nodes each construct becomes, checked through the tree
// listing. Mode: 0 plain, 1 gfm, 2 smart.
#include <sorrel/dump.hpp>
#include <sorrel/parser/block.hpp>
#include <sorrel/renderer.hpp>
#include <util/strings.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace Sorrel;

namespace {

// `expected` is the complete dump listing, ending with a line feed after the last node.
struct InlineCase {
    std::string markdown;
    int mode;
    const char* expected;
};

// Parses with the given options and returns the indented listing. Every comparison in this file
// goes through this text form.
std::string tree(std::string_view md, const Options& o) {
    Parser::Block parser(o);
    auto doc = parser.parse(md);
    return dump(*doc);
}

template <std::size_t N>
void run_cases(const InlineCase (&cases)[N]) {
    for (const InlineCase& c : cases) {
        Options o;
        // Each mode sets at most one option, so gfm and smart are never combined in these tables.
        o.gfm = c.mode == 1;
        o.smart = c.mode == 2;
        // dump_quote shows the input with control characters escaped, so a failing case with line
        // feeds or NULs stays readable.
        EXPECT_EQ(tree(c.markdown, o), c.expected) << "input: " << dump_quote(c.markdown);
    }
}

}  // namespace

// Two trailing spaces or a backslash before the line end give LineBreak, one space gives
// SoftBreak, and trailing spaces at paragraph end vanish. Code spans drop one space at each end
// only when both ends have one and the content is not all spaces, and they turn a line end into a
// space. A backslash before a non-punctuation character stays literal. The NUL case needs the
// length-9 string constructor, since the literal holds NUL bytes; each NUL is replaced and the
// emphasis between them still parses.
const InlineCase kBreaksEscapesCode[] = {
    {"foo  \nbar", 0,
     R"--(Document
  Paragraph
    Text text="foo"
    LineBreak
    Text text="bar"
)--"},
    {"foo \nbar", 0,
     R"--(Document
  Paragraph
    Text text="foo"
    SoftBreak
    Text text="bar"
)--"},
    {"foo\\\nbar", 0,
     R"--(Document
  Paragraph
    Text text="foo"
    LineBreak
    Text text="bar"
)--"},
    {"foo  ", 0,
     R"--(Document
  Paragraph
    Text text="foo"
)--"},
    {"` a `", 0,
     R"--(Document
  Paragraph
    Code text="a"
)--"},
    {"`  a  `", 0,
     R"--(Document
  Paragraph
    Code text=" a "
)--"},
    {"` `", 0,
     R"--(Document
  Paragraph
    Code text=" "
)--"},
    {"`foo", 0,
     R"--(Document
  Paragraph
    Text text="`"
    Text text="foo"
)--"},
    {"`a\nb`", 0,
     R"--(Document
  Paragraph
    Code text="a b"
)--"},
    {"``a`b``", 0,
     R"--(Document
  Paragraph
    Code text="a`b"
)--"},
    {"\\*", 0,
     R"--(Document
  Paragraph
    Text text="*"
)--"},
    {"\\a", 0,
     R"--(Document
  Paragraph
    Text text="\\"
    Text text="a"
)--"},
    {"x\\", 0,
     R"--(Document
  Paragraph
    Text text="x"
    Text text="\\"
)--"},
    {std::string("a\0b *c*\0d", 9), 0,
     R"--(Document
  Paragraph
    Text text="a�b "
    Emphasis
      Text text="c"
    Text text="�d"
)--"},
};
// Each table is checked case by case, with the input quoted in the failure message.
TEST(InlineParser, BreaksEscapesCode) { run_cases(kBreaksEscapesCode); }

// A space between "]" and "(" forbids a link. A pointy destination percent-encodes its space,
// while existing escapes such as %2F are kept. [x][y] with y undefined stays text. Links never
// nest: the inner one wins and the outer brackets fall back to text, though an image's description
// may hold a link. A blank line ends the paragraph, so a bracket cannot span it.
const InlineCase kLinks[] = {
    {"[a](b)", 0,
     R"--(Document
  Paragraph
    Link destination="b" title=""
      Text text="a"
)--"},
    {"[a]()", 0,
     R"--(Document
  Paragraph
    Link destination="" title=""
      Text text="a"
)--"},
    {"[a] (b)", 0,
     R"--(Document
  Paragraph
    Text text="["
    Text text="a"
    Text text="]"
    Text text=" (b)"
)--"},
    {"[a](<b c> 'T')", 0,
     R"--(Document
  Paragraph
    Link destination="b%20c" title="T"
      Text text="a"
)--"},
    {"[a](b\n\"t\")", 0,
     R"--(Document
  Paragraph
    Link destination="b" title="t"
      Text text="a"
)--"},
    {"[x]: /u\n\n[link][x] [x][] [x] [y][x] [x][y]", 0,
     R"--(Document
  Paragraph
    Link destination="/u" title=""
      Text text="link"
    Text text=" "
    Link destination="/u" title=""
      Text text="x"
    Text text=" "
    Link destination="/u" title=""
      Text text="x"
    Text text=" "
    Link destination="/u" title=""
      Text text="y"
    Text text=" "
    Text text="["
    Text text="x"
    Text text="]"
    Text text="["
    Text text="y"
    Text text="]"
)--"},
    {"[outer [inner](a)](b)", 0,
     R"--(Document
  Paragraph
    Text text="["
    Text text="outer "
    Link destination="a" title=""
      Text text="inner"
    Text text="]"
    Text text="(b)"
)--"},
    {"![a [b](c)](d)", 0,
     R"--(Document
  Paragraph
    Image destination="d" title=""
      Text text="a "
      Link destination="c" title=""
        Text text="b"
)--"},
    {"[", 0,
     R"--(Document
  Paragraph
    Text text="["
)--"},
    {"]", 0,
     R"--(Document
  Paragraph
    Text text="]"
)--"},
    {"[a\n\n]", 0,
     R"--(Document
  Paragraph
    Text text="["
    Text text="a"
  Paragraph
    Text text="]"
)--"},
    {"[a](/u%2Fv?q=%26)", 0,
     R"--(Document
  Paragraph
    Link destination="/u%2Fv?q=%26" title=""
      Text text="a"
)--"},
    // Backslashes that escape each other before a quote leave it to close
    // the title, also when a later quote follows on the line; after an odd
    // run the quote is escaped, and only closes when no other quote does.
    {"[a](u \"x\\\\\") and \"q\"", 0,
     R"--(Document
  Paragraph
    Link destination="u" title="x\\"
      Text text="a"
    Text text=" and \"q\""
)--"},
    {"[a](u 'x\\\\\\') b') c", 0,
     R"--(Document
  Paragraph
    Link destination="u" title="x\\') b"
      Text text="a"
    Text text=" c"
)--"},
    {"[a](u \"\\\")", 0,
     R"--(Document
  Paragraph
    Link destination="u" title="\\"
      Text text="a"
)--"},
};
TEST(InlineParser, Links) { run_cases(kLinks); }

// A scheme autolink keeps its text as destination, and an email gets "mailto:". "< b>" is not a
// tag because a space follows "<". Comments, processing instructions, declarations and CDATA are
// each kept whole as HTMLInline.
const InlineCase kAutolinksAndHtml[] = {
    {"<ab:c> <a@b.co> <b>x</b> < b> <!-- c --> <?p?> <!X y> <![CDATA[z]]>", 0,
     R"--(Document
  Paragraph
    Link destination="ab:c" title=""
      Text text="ab:c"
    Text text=" "
    Link destination="mailto:a@b.co" title=""
      Text text="a@b.co"
    Text text=" "
    HTMLInline text="<b>"
    Text text="x"
    HTMLInline text="</b>"
    Text text=" < b> "
    HTMLInline text="<!-- c -->"
    Text text=" "
    HTMLInline text="<?p?>"
    Text text=" "
    HTMLInline text="<!X y>"
    Text text=" "
    HTMLInline text="<![CDATA[z]]>"
)--"},
};
TEST(InlineParser, AutolinksAndHtml) { run_cases(kAutolinksAndHtml); }

// Named, decimal and hex references decode into their own text nodes. An unknown name, an empty
// reference, a lone "&" and an over-long number stay literal. A ";" after a lone "&" and emphasis
// is not joined into a reference.
const InlineCase kReferences[] = {
    {"&amp; &#65; &#x41; &foo; &; AT&T &#1234567890;", 0,
     R"--(Document
  Paragraph
    Text text="&"
    Text text=" "
    Text text="A"
    Text text=" "
    Text text="A"
    Text text=" &foo; &; AT&T &#1234567890;"
)--"},
    {"a & *b*; c", 0,
     R"--(Document
  Paragraph
    Text text="a & "
    Emphasis
      Text text="b"
    Text text="; c"
)--"},
    {"Tom & Jerry: [site](https://x.org); more", 0,
     R"--(Document
  Paragraph
    Text text="Tom & Jerry: "
    Link destination="https://x.org" title=""
      Text text="site"
    Text text="; more"
)--"},
};
TEST(InlineParser, References) { run_cases(kReferences); }

// Letters that may start a bare link ("h", "w", "f", "m", "x") end a run
// only when the autolink option could make something of them; either way
// plain text stays one node.
const InlineCase kTextRuns[] = {
    {"hello world", 0,
     R"--(Document
  Paragraph
    Text text="hello world"
)--"},
    {"www wwwx hfmx", 1,
     R"--(Document
  Paragraph
    Text text="www wwwx hfmx"
)--"},
    {"a*wx", 0,
     R"--(Document
  Paragraph
    Text text="a"
    Text text="*"
    Text text="wx"
)--"},
};
// The "www" and "hfmx" case runs with gfm set, so it exercises the run-ending letters while still
// expecting one node.
TEST(InlineParser, TextRuns) { run_cases(kTextRuns); }

// An underscore between letters neither opens nor closes ("foo_bar_"), while an asterisk does
// ("foo*bar*"). A spaced "*" and a closer after a space stay text. Unequal runs pair what they can
// and leave the rest as text ("*foo**", "**foo*"). In "*a [b* c](d)", emphasis cannot reach into
// link text, so the inner "*" is literal.
const InlineCase kEmphasis[] = {
    {"*foo*", 0,
     R"--(Document
  Paragraph
    Emphasis
      Text text="foo"
)--"},
    {"**foo**", 0,
     R"--(Document
  Paragraph
    Strong
      Text text="foo"
)--"},
    {"***foo***", 0,
     R"--(Document
  Paragraph
    Emphasis
      Strong
        Text text="foo"
)--"},
    {"*foo**", 0,
     R"--(Document
  Paragraph
    Emphasis
      Text text="foo"
    Text text="*"
)--"},
    {"foo*bar*", 0,
     R"--(Document
  Paragraph
    Text text="foo"
    Emphasis
      Text text="bar"
)--"},
    {"foo_bar_", 0,
     R"--(Document
  Paragraph
    Text text="foo"
    Text text="_"
    Text text="bar"
    Text text="_"
)--"},
    {"_foo_bar_", 0,
     R"--(Document
  Paragraph
    Emphasis
      Text text="foo"
      Text text="_"
      Text text="bar"
)--"},
    {"a * b", 0,
     R"--(Document
  Paragraph
    Text text="a "
    Text text="*"
    Text text=" b"
)--"},
    {"*foo bar *", 0,
     R"--(Document
  Paragraph
    Text text="*"
    Text text="foo bar "
    Text text="*"
)--"},
    {"*foo**bar**baz*", 0,
     R"--(Document
  Paragraph
    Emphasis
      Text text="foo"
      Strong
        Text text="bar"
      Text text="baz"
)--"},
    {"**foo*", 0,
     R"--(Document
  Paragraph
    Text text="*"
    Emphasis
      Text text="foo"
)--"},
    {"*foo*\u00A0bar", 0,
     R"--(Document
  Paragraph
    Emphasis
      Text text="foo"
    Text text=" bar"
)--"},
    {"*a [b* c](d)", 0,
     R"--(Document
  Paragraph
    Text text="*"
    Text text="a "
    Link destination="d" title=""
      Text text="b"
      Text text="*"
      Text text=" c"
)--"},
};
TEST(InlineParser, Emphasis) { run_cases(kEmphasis); }

// With gfm, one or two tildes pair with an equal run. A run of three never pairs, and runs of
// different lengths ("~~del~") stay text. Without gfm the whole input is one plain text node.
const InlineCase kStrikethrough[] = {
    {"~~del~~", 1,
     R"--(Document
  Paragraph
    Strikethrough
      Text text="del"
)--"},
    {"~del~", 1,
     R"--(Document
  Paragraph
    Strikethrough
      Text text="del"
)--"},
    {"a ~~~del~~~", 1,
     R"--(Document
  Paragraph
    Text text="a "
    Text text="~~~"
    Text text="del"
    Text text="~~~"
)--"},
    {"~~del~", 1,
     R"--(Document
  Paragraph
    Text text="~~"
    Text text="del"
    Text text="~"
)--"},
    {"~~del~~", 0,
     R"--(Document
  Paragraph
    Text text="~~del~~"
)--"},
};
TEST(InlineParser, Strikethrough) { run_cases(kStrikethrough); }

// An apostrophe and a lone quote curl by position even unpaired. Dash runs: 2 give an en dash and
// 3 an em dash. Longer runs split as the cases show: 8 hyphens give four en dashes, 5 give one em
// and one en, and 7 give one em and two en. A single hyphen is untouched.
const InlineCase kSmart[] = {
    {"it's", 2,
     R"--(Document
  Paragraph
    Text text="it"
    Text text="’"
    Text text="s"
)--"},
    {"\"word\"", 2,
     R"--(Document
  Paragraph
    Text text="“"
    Text text="word"
    Text text="”"
)--"},
    {"\"open", 2,
     R"--(Document
  Paragraph
    Text text="“"
    Text text="open"
)--"},
    {"close\"", 2,
     R"--(Document
  Paragraph
    Text text="close"
    Text text="”"
)--"},
    {"'", 2,
     R"--(Document
  Paragraph
    Text text="’"
)--"},
    {"...", 2,
     R"--(Document
  Paragraph
    Text text="…"
)--"},
    {"a -- b --- c", 2,
     R"--(Document
  Paragraph
    Text text="a – b — c"
)--"},
    {"a-b", 2,
     R"--(Document
  Paragraph
    Text text="a-b"
)--"},
    {"x --------", 2,
     R"--(Document
  Paragraph
    Text text="x ––––"
)--"},
    {"x -----", 2,
     R"--(Document
  Paragraph
    Text text="x —–"
)--"},
    {"x -------", 2,
     R"--(Document
  Paragraph
    Text text="x —––"
)--"},
};
TEST(InlineParser, Smart) { run_cases(kSmart); }

// A reference without a definition stays one text node, and without gfm the brackets split.
// Numbers follow the order of first references, not of definitions, while ref_index counts
// references to the same label. Labels are case-sensitive and may hold spaces. A reference
// followed by ":" stays text. Unused definitions are dropped, a later duplicate replaces the
// earlier one, and definitions are listed after the other blocks in number order. A footnote
// inside link text stops the link from forming.
const InlineCase kFootnoteReferences[] = {
    {"[^1]", 1,
     R"--(Document
  Paragraph
    Text text="[^1]"
)--"},
    {"[^]", 1,
     R"--(Document
  Paragraph
    Text text="[^]"
)--"},
    {"[^1]", 0,
     R"--(Document
  Paragraph
    Text text="["
    Text text="^1"
    Text text="]"
)--"},
    {"![^x]", 1,
     R"--(Document
  Paragraph
    Text text="!"
    Text text="[^x]"
)--"},
    {"see [^1]: there\n\n[^1]: x", 1,
     R"--(Document
  Paragraph
    Text text="see "
    Text text="["
    Text text="^1"
    Text text="]"
    Text text=": there"
)--"},
    {"[^a] [^a]\n\n[^a]: A", 1,
     R"--(Document
  Paragraph
    Footnote number=1 ref_index=1 title="a"
    Text text=" "
    Footnote number=1 ref_index=2 title="a"
  FootnoteDefinition number=1 ref_count=2 title="a"
    Paragraph
      Text text="A"
)--"},
    {"See [^b] and [^a].\n\n[^a]: A\n\n[^b]: B", 1,
     R"--(Document
  Paragraph
    Text text="See "
    Footnote number=1 ref_index=1 title="b"
    Text text=" and "
    Footnote number=2 ref_index=1 title="a"
    Text text="."
  FootnoteDefinition number=1 ref_count=1 title="b"
    Paragraph
      Text text="B"
  FootnoteDefinition number=2 ref_count=1 title="a"
    Paragraph
      Text text="A"
)--"},
    {"[^d]: top\n\nText [^d].", 1,
     R"--(Document
  Paragraph
    Text text="Text "
    Footnote number=1 ref_index=1 title="d"
    Text text="."
  FootnoteDefinition number=1 ref_count=1 title="d"
    Paragraph
      Text text="top"
)--"},
    {"[^Note]\n\n[^note]: x", 1,
     R"--(Document
  Paragraph
    Text text="[^Note]"
)--"},
    {"[^my note]\n\n[^my note]: x", 1,
     R"--(Document
  Paragraph
    Footnote number=1 ref_index=1 title="my note"
  FootnoteDefinition number=1 ref_count=1 title="my note"
    Paragraph
      Text text="x"
)--"},
    {"x [^a]\n\n[^a]: A [^b] [^zz]\n[^b]: B [^b]", 1,
     R"--(Document
  Paragraph
    Text text="x "
    Footnote number=1 ref_index=1 title="a"
  FootnoteDefinition number=1 ref_count=1 title="a"
    Paragraph
      Text text="A "
      Footnote number=2 ref_index=1 title="b"
      Text text=" "
      Text text="[^zz]"
  FootnoteDefinition number=2 ref_count=2 title="b"
    Paragraph
      Text text="B "
      Footnote number=2 ref_index=2 title="b"
)--"},
    {"[^u]: unused\n\ntext", 1,
     R"--(Document
  Paragraph
    Text text="text"
)--"},
    {"[^a]\n\n[^a]: one\n[^a]: two", 1,
     R"--(Document
  Paragraph
    Footnote number=1 ref_index=1 title="a"
  FootnoteDefinition number=1 ref_count=1 title="a"
    Paragraph
      Text text="two"
)--"},
    {"[link [^1]](/u)\n\n[^1]: x", 1,
     R"--(Document
  Paragraph
    Text text="["
    Text text="link "
    Footnote number=1 ref_index=1 title="1"
    Text text="]"
    Text text="(/u)"
  FootnoteDefinition number=1 ref_count=1 title="1"
    Paragraph
      Text text="x"
)--"},
    // References in a list, a quote and a table cell; the later of two
    // definitions wins and counts them all.
    {"- item [^q]\n\n> quote [^q]\n\n| a |\n|---|\n| [^c] |\n\n[^q]: first\n\n[^c]: cell [^q]\n\n[^u]: unused\n\n[^q]: again", 1,
     R"--(Document
  List bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph
        Text text="item "
        Footnote number=1 ref_index=1 title="q"
  BlockQuote
    Paragraph
      Text text="quote "
      Footnote number=1 ref_index=2 title="q"
  Table has_body=true text="| a |\n|---|\n| [^c] |\n"
    TableRow has_body=true heading=true
      TableCell align="" heading=true
        Text text="a"
    TableRow has_body=true heading=false
      TableCell align="" heading=false
        Footnote number=2 ref_index=1 title="c"
  FootnoteDefinition number=1 ref_count=3 title="q"
    Paragraph
      Text text="again"
  FootnoteDefinition number=2 ref_count=1 title="c"
    Paragraph
      Text text="cell "
      Footnote number=1 ref_index=3 title="q"
)--"},
    // A definition inside another's body binds like any other and is
    // numbered by its first reference, here inside an image.
    {"![pic [^i]](/p.png) [^o]\n\n[^o]: outer\n\n    [^i]: inner [^o]\n\n    body [^i]", 1,
     R"--(Document
  Paragraph
    Image destination="/p.png" title=""
      Text text="pic "
      Footnote number=1 ref_index=1 title="i"
    Text text=" "
    Footnote number=2 ref_index=1 title="o"
  FootnoteDefinition number=1 ref_count=2 title="i"
    Paragraph
      Text text="inner "
      Footnote number=2 ref_index=2 title="o"
  FootnoteDefinition number=2 ref_count=2 title="o"
    Paragraph
      Text text="outer"
    Paragraph
      Text text="body "
      Footnote number=1 ref_index=2 title="i"
)--"},
    // A later definition replaces one nested in an earlier body.
    {"[^x]\n\n[^x]: first [^y]\n\n    [^y]: nested\n\n[^y]: later", 1,
     R"--(Document
  Paragraph
    Footnote number=1 ref_index=1 title="x"
  FootnoteDefinition number=1 ref_count=1 title="x"
    Paragraph
      Text text="first "
      Footnote number=2 ref_index=1 title="y"
  FootnoteDefinition number=2 ref_count=1 title="y"
    Paragraph
      Text text="later"
)--"},
    // Links in bodies, nested ones too, name the document's definitions,
    // wherever those stand.
    {"[^o]\n\n[^o]: outer [r] [^i]\n\n    [^i]: inner [s][]\n\n[r]: /u\n[s]: /v \"t\"", 1,
     R"--(Document
  Paragraph
    Footnote number=1 ref_index=1 title="o"
  FootnoteDefinition number=1 ref_count=1 title="o"
    Paragraph
      Text text="outer "
      Link destination="/u" title=""
        Text text="r"
      Text text=" "
      Footnote number=2 ref_index=1 title="i"
  FootnoteDefinition number=2 ref_count=1 title="i"
    Paragraph
      Text text="inner "
      Link destination="/v" title="t"
        Text text="s"
)--"},
};
// One parse per case; all cases use gfm except the plain-mode bracket case.
TEST(InlineParser, FootnoteReferences) { run_cases(kFootnoteReferences); }

// With tagfilter, "<" of script and style tags becomes "&lt;" both inline and in an HTML block,
// while "<b>" passes unchanged.
TEST(InlineParser, TagFilterOnRawHtml) {
    Options o;
    o.tagfilter = true;
    EXPECT_EQ(tree("a <script>x</script> <b>\n\n<style>\nx\n</style>\n", o),
              "Document\n  Paragraph\n    Text text=\"a \"\n    HTMLInline text=\"&lt;script>\"\n    Text text=\"x\"\n"
              "    HTMLInline text=\"&lt;/script>\"\n    Text text=\" \"\n    HTMLInline text=\"<b>\"\n"
              "  HTMLBlock html_block_type=0 text=\"&lt;style>\\nx\\n&lt;/style>\"\n");
}

namespace {
// Writes one letter per call so the walk order can be read back.
class TraceRenderer : public Renderer {
public:
    using Renderer::Renderer;
    // Appends a lowercase letter on entering and its uppercase form (c - 32) on leaving, so "eyE"
    // reads as emphasis entered, a text, emphasis left.
    void put(char c, bool entering) { output_io += entering ? c : static_cast<char>(c - 32); }
    void block_quote(Node&, bool e) override { put('q', e); }
    void alert(Node&, bool e) override { put('a', e); }
    void thematic_break(Node&, bool e) override { put('t', e); }
    void code(Node&, bool e) override { put('c', e); }
    void code_block(Node&, bool e) override { put('b', e); }
    void emphasis(Node&, bool e) override { put('e', e); }
    void footnote(Node&, bool e) override { put('f', e); }
    void footnote_definition(Node&, bool e) override { put('d', e); }
    void heading(Node&, bool e) override { put('h', e); }
    void html_block(Node&, bool e) override { put('m', e); }
    void html_inline(Node&, bool e) override { put('i', e); }
    void image(Node&, bool e) override { put('g', e); }
    void item(Node&, bool e) override { put('j', e); }
    void line_break(Node&, bool e) override { put('r', e); }
    void link(Node&, bool e) override { put('l', e); }
    void list(Node&, bool e) override { put('u', e); }
    void paragraph(Node&, bool e) override { put('p', e); }
    void soft_break(Node&, bool e) override { put('s', e); }
    void strikethrough(Node&, bool e) override { put('k', e); }
    void strong(Node&, bool e) override { put('o', e); }
    void table(Node&, bool e) override { put('v', e); }
    void table_cell(Node&, bool e) override { put('w', e); }
    void table_row(Node&, bool e) override { put('x', e); }
    // The document node also reaches this operation, told apart by its type, which gives 'z'/'Z'
    // around the whole trace; text nodes give 'y'.
    void text(Node& n, bool e) override { put(n.type == Node::Type::Document ? 'z' : 'y', e); }
};

// Ignores the tree and writes a fixed string once, on entering the document, so tests control
// exactly what render() post-processes.
class RawRenderer : public TraceRenderer {
public:
    RawRenderer(const Options& o, std::string s) : TraceRenderer(o), s_(std::move(s)) {}
    void text(Node& n, bool e) override {
        if (n.type == Node::Type::Document && e) output_io += s_;
    }

private:
    std::string s_;
};
}  // namespace

// Leaf nodes (text, code, footnote reference) report only entering. The trace shows the quote,
// then the list with link, strikethrough and footnote, then the table with only its heading row,
// and last the footnote definition, before the document closes.
TEST(Renderer, CallsOneOperationPerEventInWalkOrder) {
    Options o;
    o.gfm = true;
    Parser::Block parser(o);
    auto doc = parser.parse("> *a* `c`\n\n- [a](y) ~~z~~[^1]\n\n| h |\n|---|\n\n[^1]: n\n");
    TraceRenderer r(o);
    EXPECT_EQ(r.render(*doc),
              "zqpeyEycPQujplyLyky"
              "KfPJUvxwyWXVdpyPDZ");
}

// render() drops exactly one leading line feed: "\n\nabc" keeps one, an empty output stays empty,
// and inner line feeds are kept.
TEST(Renderer, RemovesOneLeadingLineFeedOnly) {
    Options o;
    auto doc = Node::make(Node::Type::Document);
    EXPECT_EQ(RawRenderer(o, "").render(*doc), "");
    EXPECT_EQ(RawRenderer(o, "\n\nabc").render(*doc), "\nabc");
    EXPECT_EQ(RawRenderer(o, "abc\ndef").render(*doc), "abc\ndef");
}

// With the time option, render() prints a "rendering: ... ms" line to stdout, but the returned
// string holds only the rendered output.
TEST(Renderer, TimingLine) {
    Options o;
    o.time = true;
    auto doc = Node::make(Node::Type::Document);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RawRenderer(o, "x").render(*doc), "x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("rendering: ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 3), "ms\n");
}

// `at` runs from 1 to 39, so the construct starts at every offset within the first two
// sixteen-byte blocks and beyond. The twenty trailing letters keep text after it. The
// strikethrough loop also starts at 0.
TEST(InlineParser, ConstructsAreFoundAtEveryOffsetOfALongRun) {
    // Plain text is skipped sixteen bytes at a time: each construct must
    // still be seen wherever it falls in such a block, with and without the
    // GitHub extensions.
    struct Construct {
        const char* markdown;
        const char* node;  // a line the tree must hold
    };
    const Construct constructs[] = {
        {"*e*", "Emphasis"},      {"_e_ ", "Emphasis"},        {"**s**", "Strong"},
        {"`c`", "Code text=\"c\""}, {"[l](/u)", "Link destination=\"/u\""}, {"![i](/u)", "Image"},
        {"\\*", "Text text=\"*\""}, {"&amp;", "Text text=\"&\""}, {"<b>", "HTMLInline"},
        {"\nx", "SoftBreak"},     {"<a@b.cd>", "Link destination=\"mailto:a@b.cd\""},
    };
    for (bool gfm : {false, true}) {
        Options o;
        o.gfm = gfm;
        for (const Construct& c : constructs) {
            for (std::size_t at = 1; at < 40; ++at) {
                // A space before the construct, so that delimiter runs can open.
                const std::string md = std::string(at, 'a') + " " + c.markdown + " " + std::string(20, 'z');
                const std::string out = tree(md, o);
                EXPECT_NE(out.find(c.node), std::string::npos) << dump_quote(md) << "\n" << out;
            }
        }
        if (gfm) {
            for (std::size_t at = 0; at < 40; ++at) {
                const std::string md = std::string(at, 'a') + " ~~d~~ " + std::string(20, 'z');
                EXPECT_NE(tree(md, o).find("Strikethrough"), std::string::npos) << at;
            }
        }
    }
}

// For span k, the fence has k%3+2 backticks and the inner run k%3+1, always one shorter, so the
// inner run cannot close it. For k=0 the span is "``x0`y``", giving Code "x0`y". Span counts from
// 3 to 40 give paragraphs with few and with many runs. No later run has seven backticks, so the
// leading run stays text.
TEST(InlineParser, CodeSpansPairTheSameWithFewOrManyRunsInAParagraph) {
    // A paragraph with few backtick runs looks its closers up in a list, one
    // with many in a table by length: both must pair the same runs. Each
    // span here holds a shorter run that must not close it, and the run of
    // seven backticks before them closes nothing.
    for (int spans : {3, 10, 11, 40}) {
        std::string md = "```````";
        std::string expected;
        for (int k = 0; k < spans; ++k) {
            const std::string fence(static_cast<std::size_t>(k % 3 + 2), '`');
            const std::string inner = "x" + std::to_string(k) + std::string(static_cast<std::size_t>(k % 3 + 1), '`') +
                                      "y";
            md += " " + fence + inner + fence;
            expected += "    Code text=\"" + inner + "\"\n";
        }
        const std::string out = tree(md, Options{});
        std::string codes;
        // Collects every Code line of the listing, each up to and including its line feed, in
        // order.
        for (std::size_t at = out.find("    Code"); at != std::string::npos; at = out.find("    Code", at + 1))
            codes += out.substr(at, out.find('\n', at) + 1 - at);
        EXPECT_EQ(codes, expected) << spans;
        EXPECT_NE(out.find("Text text=\"```````\""), std::string::npos) << out;
    }
}

// n from 0 to 39 moves the end of the destination across sixteen-byte boundaries. The cases cover
// a plain end, a title after a space, balanced parentheses kept, an escaped ")" unescaped, and a
// title on the next line.
TEST(InlineParser, LinkDestinationsEndWhereverTheyFallInABlock) {
    // Bare destinations are scanned sixteen bytes at a time: the end (a
    // space, a closing parenthesis), nested parentheses and escapes must be
    // seen at every offset.
    for (std::size_t n = 0; n < 40; ++n) {
        const std::string path(n, 'p');
        struct Case {
            std::string markdown;
            std::string destination;
        };
        const Case cases[] = {
            {"[l](/" + path + ")", "/" + path},
            {"[l](/" + path + " \"t\")", "/" + path},
            {"[l](/" + path + "(q)r)", "/" + path + "(q)r"},
            {"[l](/" + path + "\\)s)", "/" + path + ")s"},
            {"[l](/" + path + "\n\"t\")", "/" + path},
        };
        for (const Case& c : cases) {
            const std::string out = tree(c.markdown, Options{});
            EXPECT_NE(out.find("Link destination=\"" + c.destination + "\""), std::string::npos)
                << dump_quote(c.markdown) << "\n" << out;
        }
    }
}

TEST(InlineParser, NothingOneBlockLearnsCarriesIntoTheNext) {
    // What a text's scans remember (titles and comments that never close, a
    // missing ">", backtick runs listed by length, bare-link scans, open
    // delimiters and brackets) is dropped before the next block: each block
    // parses as it would alone, whichever came before it.
    std::string many_runs;
    // Runs of 1 to 40 backticks, each followed by "r ". No two are equal, so none pairs, and the
    // paragraph has many runs to list by length.
    for (std::size_t i = 1; i <= 40; ++i) many_runs += std::string(i, '`') + "r ";
    const std::string firsts[] = {
        "[a](b \"never closed",  "[a](b 'never closed", "[a](b (never closed", many_runs,
        "a <!-- no end",         "a <? no end",          "a < b",                "*a _b [c ![d ~~e",
        "x@y.z www.example.com/p( http://h.example.com/q", "   \xE3\x80\x80spaced\xC2\xA0 ",
    };
    const std::string seconds[] = {
        "[a](b \"t\") [c](d 'u') [e](f (v))",
        "`` x `` ``` y ``` ` z `",
        "t <!-- c --> <?p?> <b> *e* _f_ ~~g~~ [h]",
        "x@y.z www.example.com/p http://h.example.com/q",
        "\xE3\x80\x80spaced\xC2\xA0",
    };
    Options o;
    o.gfm = true;
    o.autolink = true;
    for (const std::string& first : firsts)
        for (const std::string& second : seconds) {
            const std::string alone = tree(second, o);
            // The combined listing must equal the first block's listing followed by the second's
            // without its "Document" line; alone.find('\n') + 1 skips that line.
            EXPECT_EQ(tree(first + "\n\n" + second, o), tree(first, o) + alone.substr(alone.find('\n') + 1))
                << dump_quote(first) << " then " << dump_quote(second);
            // The cells of a table are blocks of their own too.
            const std::string table = "| " + first + " | " + second + " |\n|---|---|\n";
            // Only checks that a cell is produced with both texts side by side in one row.
            EXPECT_NE(tree(table, o).find("TableCell"), std::string::npos);
        }
}

TEST(InlineParser, DelimiterRunsPairTheSameInLongTextsAsInShortOnes) {
    // A long text keeps no stack entry for the runs after the last one that
    // could close: the same runs must pair as in a short text, which keeps
    // an entry for every run. Each short text here follows a long plain one
    // that ends in a space (so its first run is flanked as at a text's
    // start); the trees must differ only by that plain text.
    const char* const tokens[] = {"*",  "**", "***", "_",  "__", "~",  "~~", "'",   "\"",       "a",
                                  "b",  " ",  " ",   "\\", "[",  "]",  "(",  ")",   "](/u)",    "`",
                                  "!",  "<",  ">",   "&amp;", "x@y.org", "www.z.org", "\\*", "\xC2\xA0", "\xE2\x80\x94"};
    const std::string plain = std::string(5000, 'p') + " ";
    std::uint32_t seed = 12345;
    // Fixed-seed linear congruential generator, so every run tests the same texts and a failure
    // reproduces. Only the bits above the lowest eight are used.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Mode 0 sets no options, mode 1 sets gfm and autolink, and mode 2 adds smart.
    for (int mode = 0; mode < 3; ++mode) {
        Options o;
        o.gfm = mode >= 1;
        o.autolink = mode >= 1;
        o.smart = mode == 2;
        for (int k = 0; k < 1500; ++k) {
            std::string text = "x ";
            // Between 1 and 30 tokens after the leading "x ".
            const std::size_t n = 1 + next() % 30;
            for (std::size_t i = 0; i < n; ++i) text += tokens[next() % std::size(tokens)];
            std::string expected = tree(text, o);
            // Every text starts with "x ", so the first Text line holds that "x". The value 11 is
            // the length of `Text text="`, and inserting `plain` there predicts the long text's
            // listing, with `plain` merged into that first node.
            const std::size_t first = expected.find("Text text=\"");
            ASSERT_NE(first, std::string::npos) << dump_quote(text) << "\n" << expected;
            expected.insert(first + 11, plain);
            EXPECT_EQ(tree(plain + text, o), expected) << dump_quote(text);
        }
    }
}

namespace {

// Where `folded` is not `split` with some of its text nodes side by side
// joined (none in a link's or an image's text): "" when it is.
std::string not_joined_from(const Node& folded, const Node& split, bool may_join = true) {
    // Text nodes skip the text check here; their text is compared piecewise by the parent's loop.
    if (folded.type != split.type || (folded.type != Node::Type::Text && folded.text != split.text))
        return std::string(Node::type_name(folded.type)) + " for " + std::string(Node::type_name(split.type));
    may_join = may_join && folded.type != Node::Type::Link && folded.type != Node::Type::Image;
    // (Spaces before a line end go from the text node before it: in pieces,
    // that may leave an empty one, which writes nothing.)
    auto skip_empty = [&](const Node* n) {
        while (may_join && n && n->type == Node::Type::Text && n->text.empty()) n = n->next();
        return n;
    };
    const Node* s = skip_empty(split.first_child());
    for (const Node* f = skip_empty(folded.first_child()); f;
         f = skip_empty(f->next()), s = s ? skip_empty(s->next()) : nullptr) {
        // The folded tree has a child where the split one has run out.
        if (!s) return "a node more under " + std::string(Node::type_name(folded.type));
        if (f->type == Node::Type::Text && s->type == Node::Type::Text) {
            std::string pieces = s->text.str();
            while (may_join && pieces.size() < f->text.size() && s->next() && s->next()->type == Node::Type::Text) {
                s = s->next();
                pieces += s->text.view();
            }
            if (pieces != f->text.view()) return "text " + dump_quote(f->text.view()) + " for " + dump_quote(pieces);
            continue;
        }
        if (std::string where = not_joined_from(*f, *s, may_join); !where.empty()) return where;
    }
    // Leftover split children mean folding lost a node.
    return s ? "a node less under " + std::string(Node::type_name(folded.type)) : "";
}

std::size_t count_nodes(Node& root) {
    std::size_t n = 0;
    // Counts entering events only, so each node, leaf or container, counts once.
    for (auto w = root.walker(); auto e = w.next();) n += e->entering;
    return n;
}

}  // namespace

TEST(InlineParser, RunsThatNeverPairFoldIntoThePlainTextWhereAsked) {
    // Where the caller asks, a run that never pairs (after the last run
    // that could close, in a long text) stays in the plain text around it.
    // The tree is then the tree of pieces with its texts side by side
    // joined, and nothing else: never inside a link's or an image's text
    // (a "]" further on may close a bracket over the runs), never where
    // the caller says no.
    const std::string pad = [] {
        // 1500 repeats of "*a " give 4500 bytes of openers that never close.
        std::string s;
        for (int i = 0; i < 1500; ++i) s += "*a ";
        return s;
    }();
    std::vector<std::string> docs = {
        pad,
        "x *y* __z__ " + pad,
        "> " + pad + "\n\n# " + pad + "\n\n- " + pad + "\n",
        "| a |\n|---|\n| " + pad + " |\n",
        "[" + pad + "](/u) " + pad,
        "![" + pad + "](/i) [b] " + pad,
        "[never closed " + pad + " [nor this " + pad,
        pad + "  \n" + pad + " \n" + pad + "\\\n" + pad,
        "_a __b ~c ~~d (*e \"f 'g " + pad + " _h ~i",
        "\"q\" it's -- *a* " + pad + " 'x y",
        "a* b_ c~~ d** (e* *f g* " + pad,
        "a ***b*** c " + pad + "`d *` &amp; *\xC2\xA0 www.x.org *e",
    };
    {
        std::string runs;
        for (int i = 0; i < 600; ++i) runs += "*a **b ***c ";
        docs.push_back(runs);
    }
    // Random texts of tokens, long and short.
    const char* const tokens[] = {"*", "**", "_", "~~", "a", " ", " ", "[", "]", "](/u)", "\\", "`", "\n", "\"", "'"};
    std::uint32_t seed = 99;
    auto random_text = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += tokens[(seed >> 8) % std::size(tokens)];
        }
        return text;
    };
    for (int k = 0; k < 60; ++k) docs.push_back(random_text(2500) + " " + pad);
    for (int k = 0; k < 300; ++k) docs.push_back(random_text(1 + k % 40));
    // Short texts whose runs a closer leaves unmatched, many of them.
    const std::string short_pad = pad.substr(0, 600);
    docs.push_back(short_pad + "b*");
    docs.push_back("_a __b " + short_pad + "c_ *d* e** ~~f " + short_pad + "g~~ [h " + short_pad + "](/u) i*");
    docs.push_back("> " + short_pad + "b*\n\n# " + short_pad + "b*\n\n| " + short_pad + "b* |\n|---|\n");
    for (int k = 0; k < 100; ++k) docs.push_back(random_text(100) + short_pad + random_text(20));
    Options every;
    every.gfm = every.smart = every.autolink = true;
    for (const Options& o : {Options{}, every}) {
        for (const std::string& md : docs) {
            // Uses a fresh parser for each tree, so one parse's folding test cannot affect
            // another. An empty test `{}` gives the split baseline.
            auto parse = [&](Parser::Inline::BlockTest where) {
                Parser::Block parser(o);
                parser.inline_parser().fold_unmatched_runs(std::move(where));
                return parser.parse(md);
            };
            auto split = parse({});
            auto folded = parse([](const Node&) { return true; });
            // Folds only inside table cells. For documents without "|" there are no cells, so the
            // tree must equal the split one exactly.
            auto not_here = parse([](const Node& block) { return block.type == Node::Type::TableCell; });
            const std::size_t split_nodes = count_nodes(*split);
            const std::size_t folded_nodes = count_nodes(*folded);
            const std::string split_tree = dump(*split);
            if (md.find('|') == std::string::npos) {
                EXPECT_EQ(dump(*not_here), split_tree) << dump_quote(md);
            }
            EXPECT_EQ(not_joined_from(*folded, *split), "") << dump_quote(md);
            // Folding only joins texts, so it never adds nodes.
            EXPECT_LE(folded_nodes, split_nodes);
        }
    }
    // Openers a closer leaves unmatched join the text beside them.
    {
        const Options plain;
        Parser::Block parser{plain};
        parser.inline_parser().fold_unmatched_runs([](const Node&) { return true; });
        // The 600 bytes are 200 "*a " units. "b*" closes the last "*", giving Emphasis "a b", and
        // the 199 unmatched units before it (597 bytes) must be one text node.
        auto doc = parser.parse(pad.substr(0, 600) + "b*\n");
        const Node* text = doc->first_child()->first_child();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string_view(text->text), std::string_view(pad).substr(0, 597));
        ASSERT_NE(text->next(), nullptr);
        EXPECT_EQ(text->next()->type, Node::Type::Emphasis);
        EXPECT_EQ(text->next()->next(), nullptr);
    }
    // A paragraph of openers alone is one text, long or short, and so is
    // one of closers alone.
    for (const std::string& openers : {pad, std::string("*a _b ~~c *"), std::string("a* b_ c~~ d**")}) {
        Parser::Block parser{every};
        parser.inline_parser().fold_unmatched_runs([](const Node&) { return true; });
        auto doc = parser.parse(openers + "\n");
        const Node* text = doc->first_child()->first_child();
        ASSERT_NE(text, nullptr);
        // Paragraph text loses the trailing space of pad, hence Util::strip on the expected side.
        EXPECT_EQ(std::string_view(text->text), Util::strip(openers));
        EXPECT_EQ(text->next(), nullptr);
    }
}
