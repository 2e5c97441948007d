// Block structure of every construct, checked through the tree listing
// (kind, source position, data, fence info and text of each node).
#include <sorrel/dump.hpp>
#include <sorrel/parser/block.hpp>
#include <util/utf8.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using namespace Sorrel;

namespace {

// One row of a case table: the input, whether the GFM extensions are on, and the whole expected
// listing. The listing is compared in full, so a change to any node's kind, span, data or text
// anywhere in the tree fails the case, not just a change to the construct the case is about.
struct BlockCase {
    // A std::string rather than a C string, so that a case built with an explicit length, such as
    // std::string("a\0b\n", 4), keeps its NUL byte. A const char* would stop at the NUL.
    std::string markdown;
    // Copied into Options::gfm by blocks(). Alerts, tables, task boxes and footnote definitions
    // show up in the listings only for rows where this is true; GfmOffRecognisesNoExtensions
    // checks the opposite direction.
    bool gfm;
    // The dump with positions: one node per line, two more spaces of indent per level, and a final
    // line feed. Most rows use raw literals. Rows whose listing holds a raw byte or a character
    // past ASCII spell it as an ordinary literal so that the escape is read by the compiler.
    const char* expected;
};

// Builds a new parser on every call, because a Block parser refuses a second parse (see
// ParserParsesOnce). parse_blocks_only leaves each leaf with its raw text field and no inline
// children, so these listings show block structure only. With positions false the
// "@line:col-line:col" spans are left out, for tests that only search the listing for a substring.
std::string blocks(std::string_view md, bool gfm, bool positions = true) {
    Options o;
    o.gfm = gfm;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only(md);
    // The flag is passed on explicitly because the default dump prints no spans;
    // FootnoteLikeLinesDoNotVanish relies on that when it searches for "Paragraph text=" with no
    // position in between.
    return dump(*doc, DumpOptions{positions});
}

// Takes the array by reference so that N is deduced, and each table can be passed by name with no
// size written out. EXPECT_EQ does not stop the test, so every row is checked even after one
// fails.
template <std::size_t N>
void run_cases(const BlockCase (&cases)[N]) {
    // The failure message shows the input through dump_quote, which makes line feeds, CRs, tabs
    // and NUL bytes visible. A raw multi-line input would be hard to read in the test log.
    for (const BlockCase& c : cases)
        EXPECT_EQ(blocks(c.markdown, c.gfm), c.expected) << "input: " << dump_quote(c.markdown);
}

}  // namespace

// Setext: "---" under text makes level 2 and "===" makes level 1, but "***" is a thematic break
// that ends the paragraph. A reference definition above "===" is taken out, so no text is left to
// underline and "===" stays a paragraph. ATX: the hashes need a blank after them ("#5 bolt" is
// text) and may number at most six ("####### x" is text). A closing run is stripped only after a
// blank ("# foo#" keeps "foo#"). "#" and "### ###" make a heading with no text field. Setext text
// keeps its line feed ("Foo\n") and ATX text does not.
const BlockCase kHeadings[] = {
    {"Foo\n---\n", false,
     R"--(Document @1:1-2:3
  Heading @1:1-2:3 level=2 text="Foo\n"
)--"},
    {"Foo\n===\n", false,
     R"--(Document @1:1-2:3
  Heading @1:1-2:3 level=1 text="Foo\n"
)--"},
    {"Foo\n***\n", false,
     R"--(Document @1:1-2:3
  Paragraph @1:1-1:3 text="Foo\n"
  ThematicBreak @2:1-2:3
)--"},
    {"> Foo\n> ---\n", false,
     R"--(Document @1:1-2:5
  BlockQuote @1:1-2:5
    Paragraph @1:3-1:5 text="Foo\n"
    ThematicBreak @2:3-2:5
)--"},
    {"> Foo\n> ===\n", false,
     R"--(Document @1:1-2:5
  BlockQuote @1:1-2:5
    Paragraph @1:3-2:5 text="Foo\n===\n"
)--"},
    {"[foo]: /url\n===\n", false,
     R"--(Document @1:1-2:3
  Paragraph @1:1-2:3 text="===\n"
)--"},
    {"#5 bolt\n", false,
     R"--(Document @1:1-1:7
  Paragraph @1:1-1:7 text="#5 bolt\n"
)--"},
    {"#\n", false,
     R"--(Document @1:1-1:1
  Heading @1:1-1:1 level=1
)--"},
    {"### foo ###\n", false,
     R"--(Document @1:1-1:11
  Heading @1:1-1:11 level=3 text="foo"
)--"},
    {"# foo#\n", false,
     R"--(Document @1:1-1:6
  Heading @1:1-1:6 level=1 text="foo#"
)--"},
    {"### ###\n", false,
     R"--(Document @1:1-1:7
  Heading @1:1-1:7 level=3
)--"},
    {"####### x\n", false,
     R"--(Document @1:1-1:9
  Paragraph @1:1-1:9 text="####### x\n"
)--"},
};
// Runs every heading row through the shared helper; each failure names its input.
TEST(BlockParser, Headings) { run_cases(kHeadings); }

// Alerts need GFM and a quote marker at the very start of the line. "  > [!NOTE]" and the
// lower-case "[!note]" stay plain quotes whose paragraph keeps the marker text. Any run of
// capitals is accepted as the word ("NOTENOTE"). The title is the rest of the marker line, or the
// word itself when nothing follows it. A marker line with nothing after it leaves the alert with
// no children.
const BlockCase kAlerts[] = {
    {"> [!NOTE]\n> Be careful.\n", true,
     R"--(Document @1:1-2:13
  Alert @1:1-2:13 alert="NOTE" title="NOTE"
    Paragraph @2:3-2:13 text="Be careful.\n"
)--"},
    {"> [!WARNING] Read this\n", true,
     R"--(Document @1:1-1:22
  Alert @1:1-1:22 alert="WARNING" title="Read this"
)--"},
    {"> [!note]\n", true,
     R"--(Document @1:1-1:9
  BlockQuote @1:1-1:9
    Paragraph @1:3-1:9 text="[!note]\n"
)--"},
    {"  > [!NOTE]\n", true,
     R"--(Document @1:1-1:11
  BlockQuote @1:3-1:11
    Paragraph @1:5-1:11 text="[!NOTE]\n"
)--"},
    {"> [!NOTE]\n", false,
     R"--(Document @1:1-1:9
  BlockQuote @1:1-1:9
    Paragraph @1:3-1:9 text="[!NOTE]\n"
)--"},
    {"> [!NOTENOTE]\n", true,
     R"--(Document @1:1-1:13
  Alert @1:1-1:13 alert="NOTENOTE" title="NOTENOTE"
)--"},
};
TEST(BlockParser, Alerts) { run_cases(kAlerts); }

// A fence closes only on its own character and at least its own length. So "```" inside "````",
// and "~~~" inside "```", are body lines, and an unclosed fence runs to the end of the input. A
// backtick fence whose info string holds a backtick is not a fence at all, while a tilde fence
// allows one. The opening fence's indent, two here, is taken off each body line up to that width:
// "   a" becomes " a" and "  b" becomes "b". The info string has entities and escapes decoded:
// "&amp; \\* x" becomes "& * x".
const BlockCase kCodeBlocks[] = {
    {"````\na\n```\n````\n", false,
     R"--(Document @1:1-4:4
  CodeBlock @1:1-4:3 fenced text="a\n```\n"
)--"},
    {"```\na\n~~~\n", false,
     R"--(Document @1:1-3:3
  CodeBlock @1:1-3:3 fenced text="a\n~~~\n"
)--"},
    {"``` a`b\n", false,
     R"--(Document @1:1-1:7
  Paragraph @1:1-1:7 text="``` a`b\n"
)--"},
    {"~~~ a`b\nx\n~~~\n", false,
     R"--(Document @1:1-3:3
  CodeBlock @1:1-3:1 fenced info="a`b" text="x\n"
)--"},
    {"  ```\n   a\n  b\n```\n", false,
     R"--(Document @1:1-4:3
  CodeBlock @1:3-4:3 fenced text=" a\nb\n"
)--"},
    {"```\na\n    ```\n", false,
     R"--(Document @1:1-3:7
  CodeBlock @1:1-3:7 fenced text="a\n    ```\n"
)--"},
    {"para\n    more\n", false,
     R"--(Document @1:1-2:8
  Paragraph @1:1-2:8 text="para\nmore\n"
)--"},
    {"para\n\n    code\n", false,
     R"--(Document @1:1-3:8
  Paragraph @1:1-1:4 text="para\n"
  CodeBlock @3:5-3:8 text="code\n"
)--"},
    {"```&amp; \\* x\n```\n", false,
     R"--(Document @1:1-2:3
  CodeBlock @1:1-2:13 fenced info="& * x"
)--"},
    {"    code\n\n\n", false,
     R"--(Document @1:1-3:0
  CodeBlock @1:5-3:0 text="code\n"
)--"},
    {">\t\tfoo\n", false,
     R"--(Document @1:1-1:6
  BlockQuote @1:1-1:6
    CodeBlock @1:3-1:6 text="  foo\n"
)--"},
};
// Indented code cannot interrupt a paragraph: "    more" continues it and loses its indent. After
// a blank line it can start a block. Trailing blank lines are left out of the code text, yet the
// span still runs to "3:0". In ">\t\tfoo" the marker takes ">" and one column of the first tab,
// leaving two columns of that tab and four of the second. Four of those six are the code indent,
// so the text begins with two spaces.
TEST(BlockParser, CodeBlocks) { run_cases(kCodeBlocks); }

// The body of a fenced code block is taken in runs of lines up to the next
// line that might close it: what lies between must still be read as lines
// one at a time would be (line endings, NUL characters, line numbers and the
// end column, which is that of the line before the closing fence).
const BlockCase kFencedCodeBodies[] = {
    {std::string("```\r\na\0b\r\n\n x ``` y\r\n    ```\n ``\nc\rd\n   ```\nafter\n---\n", 54), false,
     "Document @1:1-10:3\n"
     "  CodeBlock @1:1-8:3 fenced text=\"a\xEF\xBF\xBD" "b\\n\\n x ``` y\\n    ```\\n ``\\nc\rd\\n\"\n"
     "  Heading @9:1-10:3 level=2 text=\"after\\n\"\n"},
    {"~~~~ sh\n~~~\n\n`~~~~`\n  ~~~~~  \nz", false,
     R"--(Document @1:1-6:1
  CodeBlock @1:1-5:6 fenced info="sh" text="~~~\n\n`~~~~`\n"
  Paragraph @6:1-6:1 text="z\n"
)--"},
    {"```\nx\n\n  y", false,
     R"--(Document @1:1-4:3
  CodeBlock @1:1-4:3 fenced text="x\n\n  y\n"
)--"},
    {"```\n```\n```\n\n", false,
     R"--(Document @1:1-4:0
  CodeBlock @1:1-2:3 fenced
  CodeBlock @3:1-4:0 fenced text="\n"
)--"},
};
TEST(BlockParser, FencedCodeBodies) { run_cases(kFencedCodeBodies); }

// The fence of the open code block is the parser's to remember: each block
// ends on a fence as long as its own, of its own character, and loses its
// own opening line's indentation, whatever the blocks before it had.
TEST(BlockParser, EachFencedCodeBlockClosesOnItsOwnFence) {
    // The "````" that closes the first block reappears as body text of the "~~~" block after it,
    // so no fence length carries over from one block to the next. In the item the fence sits one
    // column past the content column. Only that one column is stripped: "    d" keeps one space
    // and "  e" loses both of its spaces. The fence inside the quote ends with the quote when a
    // line lacks ">", and that "```" opens a new block at top level that runs to the end.
    EXPECT_EQ(blocks("````\na\n```\n````\n~~~ x\nb\n````\n~~~\n- item\n\n   ```\n   c\n    d\n  e\n   ```\n"
                     "> ```\n> f\n```\ng\n",
                     false),
              R"--(Document @1:1-19:1
  CodeBlock @1:1-4:3 fenced text="a\n```\n"
  CodeBlock @5:1-8:4 fenced info="x" text="b\n````\n"
  List @9:1-15:6 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
    Item @9:1-15:6 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
      Paragraph @9:3-9:6 text="item\n"
      CodeBlock @11:4-15:3 fenced text="c\n d\ne\n"
  BlockQuote @16:1-17:3
    CodeBlock @16:3-17:3 fenced text="f\n"
  CodeBlock @18:1-19:1 fenced text="g\n"
)--");
}

// HTML blocks are taken the same way, up to the line with their end marker
// (which must be a whole closing tag for the first kind) or a blank line.
const BlockCase kHtmlBodies[] = {
    {"<!-- a\n\n  \nb\n-- >\nc -->d\nafter\n", false,
     R"--(Document @1:1-7:5
  HTMLBlock @1:1-6:6 html_block_type=1 text="<!-- a\n\n  \nb\n-- >\nc -->d"
  Paragraph @7:1-7:5 text="after\n"
)--"},
    {"<script>\nx </scriptx>\n\n</div>\ny </SCRIPT> z\nafter\n", false,
     R"--(Document @1:1-6:5
  HTMLBlock @1:1-5:13 html_block_type=0 text="<script>\nx </scriptx>\n\n</div>\ny </SCRIPT> z"
  Paragraph @6:1-6:5 text="after\n"
)--"},
    {"<div>\na\n  b\n\t\nc\n</div>\n\n<table>\n<tr>\r\n<td>x</td>\n \r\nz\n", false,
     R"--(Document @1:1-12:1
  HTMLBlock @1:1-3:3 html_block_type=5 text="<div>\na\n  b"
  Paragraph @5:1-5:1 text="c\n"
  HTMLBlock @6:1-6:6 html_block_type=5 text="</div>"
  HTMLBlock @8:1-10:10 html_block_type=5 text="<table>\n<tr>\n<td>x</td>"
  Paragraph @12:1-12:1 text="z\n"
)--"},
    {"<!--\nabc\n\nno end", false,
     R"--(Document @1:1-4:6
  HTMLBlock @1:1-4:6 html_block_type=1 text="<!--\nabc\n\nno end"
)--"},
};
// A comment block ends on the line holding "-->", even with text after it ("c -->d"), but "-- >"
// does not end it. A script block ends on "</SCRIPT>" in any case, and "</scriptx>" does not end
// it. A div block ends at a line holding only blanks, a tab or " \r" included. Block text has no
// final line feed, and CR LF inside it becomes "\n". A block that never meets its end runs to the
// last line.
TEST(BlockParser, HtmlBodies) { run_cases(kHtmlBodies); }

// The dump numbers the kinds from 0: script 0, comment 1, processing instruction 2, declaration 3,
// CDATA 4, known block tag 5, any other whole tag 6. A kind-6 line cannot interrupt a paragraph
// ("para\n<span>" stays one paragraph), but it opens a block after a blank line. Leading blanks
// stay in the text ("  <div>").
const BlockCase kHtmlBlocks[] = {
    {"<div>\nfoo\n\nbar\n", false,
     R"--(Document @1:1-4:3
  HTMLBlock @1:1-2:3 html_block_type=5 text="<div>\nfoo"
  Paragraph @4:1-4:3 text="bar\n"
)--"},
    {"<!-- a\n\nb -->\nc\n", false,
     R"--(Document @1:1-4:1
  HTMLBlock @1:1-3:5 html_block_type=1 text="<!-- a\n\nb -->"
  Paragraph @4:1-4:1 text="c\n"
)--"},
    {"<!-- x -->\nafter\n", false,
     R"--(Document @1:1-2:5
  HTMLBlock @1:1-1:10 html_block_type=1 text="<!-- x -->"
  Paragraph @2:1-2:5 text="after\n"
)--"},
    {"para\n<span>\n", false,
     R"--(Document @1:1-2:6
  Paragraph @1:1-2:6 text="para\n<span>\n"
)--"},
    {"para\n\n<span>\n", false,
     R"--(Document @1:1-3:6
  Paragraph @1:1-1:4 text="para\n"
  HTMLBlock @3:1-3:6 html_block_type=6 text="<span>"
)--"},
    {"  <div>\n", false,
     R"--(Document @1:1-1:7
  HTMLBlock @1:1-1:7 html_block_type=5 text="  <div>"
)--"},
    {"<script>\nx\n</SCRIPT>\ny\n", false,
     R"--(Document @1:1-4:1
  HTMLBlock @1:1-3:9 html_block_type=0 text="<script>\nx\n</SCRIPT>"
  Paragraph @4:1-4:1 text="y\n"
)--"},
    {"<?php\n?>\n", false,
     R"--(Document @1:1-2:2
  HTMLBlock @1:1-2:2 html_block_type=2 text="<?php\n?>"
)--"},
    {"<!DOCTYPE html>\n", false,
     R"--(Document @1:1-1:15
  HTMLBlock @1:1-1:15 html_block_type=3 text="<!DOCTYPE html>"
)--"},
    {"<![CDATA[\nx\n]]>\n", false,
     R"--(Document @1:1-3:3
  HTMLBlock @1:1-3:3 html_block_type=4 text="<![CDATA[\nx\n]]>"
)--"},
    // A block that ends on the line it closes on takes that line's length,
    // not the length of the line before it.
    {"a long first line\n\n<!-- -->\n> <?x?>\n", false,
     R"--(Document @1:1-4:7
  Paragraph @1:1-1:17 text="a long first line\n"
  HTMLBlock @3:1-3:8 html_block_type=1 text="<!-- -->"
  BlockQuote @4:1-4:7
    HTMLBlock @4:3-4:7 html_block_type=2 text="<?x?>"
)--"},
    // A line that is one tag of any name opens an HTML block; blanks after
    // the tag may be blanks past ASCII, and anything else after it leaves
    // the line to a paragraph.
    {"<x-y a=b>\u00a0\n", false,
     "Document @1:1-1:10\n"
     "  HTMLBlock @1:1-1:10 html_block_type=6 text=\"<x-y a=b>\u00a0\"\n"},
    {"<a href=x> text\n", false,
     R"--(Document @1:1-1:15
  Paragraph @1:1-1:15 text="<a href=x> text\n"
)--"},
    {"</abc   >  \n", false,
     R"--(Document @1:1-1:11
  HTMLBlock @1:1-1:11 html_block_type=6 text="</abc   >  "
)--"},
    {"<a\tb='>' c=\"d\">\n", false,
     R"--(Document @1:1-1:15
  HTMLBlock @1:1-1:15 html_block_type=6 text="<a\tb='>' c=\"d\">"
)--"},
    {"<ab/>x\n", false,
     R"--(Document @1:1-1:6
  Paragraph @1:1-1:6 text="<ab/>x\n"
)--"},
    {"<1a>\n", false,
     R"--(Document @1:1-1:4
  Paragraph @1:1-1:4 text="<1a>\n"
)--"},
};
// Runs the table; the rows with their own comments check end columns and the exact shape of a
// lone-tag line.
TEST(BlockParser, HtmlBlocks) { run_cases(kHtmlBlocks); }


// Each line is put after "para\n", so an HTMLBlock in the listing means that line interrupted the
// paragraph. Kind-6 tags cannot interrupt, so only the names and forms the parser knows as block
// starts pass. "<h7>", "<scriptx>", "<col-x>", "<blockquotes>" and the over-long name fail.
// "<div/>" passes but "<div/ >" and "<p/x>" do not.
TEST(BlockParser, HtmlBlockStartsThatInterruptAParagraph) {
    // Tag names in any case, what may follow them, and lines whose name is
    // cut by a character beyond ASCII (a long s reads as "s", a Unicode
    // space as a blank).
    const std::pair<const char*, bool> cases[] = {
        {"<DIV>", true},         {"</Div >", true},      {"<div/>", true},       {"<div/ >", false},
        {"<p/x>", false},        {"<P/>", true},         {"<h6>", true},         {"<h7>", false},
        {"<pre", true},          {"<PRE>x", true},       {"<Style\tx", true},    {"<scriptx>", false},
        {"</script>", false},    {"<col-x>", false},     {"<colgroup>", true},   {"<blockquotes>", false},
        {"<div\v>", true},       {"<div\f", true},       {"<verylongtagnamehere>", false},
        {"<\xC5\xBF" "cript>", true}, {"<div\xC2\xA0x>", true}, {"<tr\xC2\x85>", true}, {"<sour\xC5\xBF" "e>", false},
    };
    // Each pair holds one line and whether it should open an HTML block.
    for (const auto& [line, opens] : cases) {
        // Spans are left out here because only the presence of the kind name is checked, not where
        // the block lies.
        const std::string tree = blocks(std::string("para\n") + line + "\n", false, false);
        // On failure the message gives the quoted line and the whole listing, so a wrong paragraph
        // split can be seen at once.
        EXPECT_EQ(tree.find("HTMLBlock") != std::string::npos, opens) << dump_quote(line) << "\n" << tree;
    }
}

// CR LF reads as LF, and NUL becomes the replacement character. "b" joins the quote's paragraph
// lazily, but a line of blanks ends the quote, so the quote stops at 1:3 while the document
// reaches 2:3. Two blank lines between paragraphs give nothing extra. Empty input leaves only the
// Document, spanning "1:1-0:0", and "a" with no line feed still gets one. A blank line between an
// item and a tag line ends the list at "2:0", and the tag then opens a kind-6 block.
const BlockCase kLinesAndLaziness[] = {
    {"a\r\nb\n", false,
     R"--(Document @1:1-2:1
  Paragraph @1:1-2:1 text="a\nb\n"
)--"},
    {std::string("a\0b\n", 4), false,
     R"--(Document @1:1-1:3
  Paragraph @1:1-1:3 text="a�b\n"
)--"},
    {"> a\nb\n", false,
     R"--(Document @1:1-2:3
  BlockQuote @1:1-2:3
    Paragraph @1:3-2:3 text="a\nb\n"
)--"},
    {"> a\n   \n", false,
     R"--(Document @1:1-2:3
  BlockQuote @1:1-1:3
    Paragraph @1:3-1:3 text="a\n"
)--"},
    {"a\n\n\nb\n", false,
     R"--(Document @1:1-4:1
  Paragraph @1:1-1:1 text="a\n"
  Paragraph @4:1-4:1 text="b\n"
)--"},
    {"", false,
     R"--(Document @1:1-0:0
)--"},
    {"a", false,
     R"--(Document @1:1-1:1
  Paragraph @1:1-1:1 text="a\n"
)--"},
    // A line that is only a tag continues the paragraph of an item or quote lazily.
    {"* a\n<br >\n", false,
     R"--(Document @1:1-2:3
  List @1:1-2:3 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-2:3 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-2:3 text="a\n<br >\n"
)--"},
    {"> a\n<br>\n", false,
     R"--(Document @1:1-2:3
  BlockQuote @1:1-2:3
    Paragraph @1:3-2:3 text="a\n<br>\n"
)--"},
    {"1. a\n<img src=x>\n", false,
     R"--(Document @1:1-2:4
  List @1:1-2:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
    Item @1:1-2:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
      Paragraph @1:4-2:4 text="a\n<img src=x>\n"
)--"},
    {"* a\n\n<br >\n", false,
     R"--(Document @1:1-3:5
  List @1:1-2:0 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-2:0 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:3 text="a\n"
  HTMLBlock @3:1-3:5 html_block_type=6 text="<br >"
)--"},
};
// Runs the table of line-ending and lazy-continuation rows.
TEST(BlockParser, LinesAndLaziness) { run_cases(kLinesAndLaziness); }

// A new bullet character or delimiter starts a new list ("- a\n* b", "1. a\n2) b"), while a
// skipped number ("1. a\n3. b") stays in the list with item start 3. The list's start is its first
// number ("7." gives 7). Padding is the marker's width plus one ("1." gives 3). Ten digits make no
// marker. Only a list starting at 1 may interrupt a paragraph, and an empty item cannot. In "-
// code" more than four blanks follow the marker, so padding stays 2 and the rest is indented code
// at column 7. "* * *" and "- - -" are breaks, not lists.
const BlockCase kLists[] = {
    {"- a\n- b\n", false,
     R"--(Document @1:1-2:3
  List @1:1-2:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:3 text="a\n"
    Item @2:1-2:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @2:3-2:3 text="b\n"
)--"},
    {"- a\n* b\n", false,
     R"--(Document @1:1-2:3
  List @1:1-1:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:3 text="a\n"
  List @2:1-2:3 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @2:1-2:3 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @2:3-2:3 text="b\n"
)--"},
    {"1. a\n2) b\n", false,
     R"--(Document @1:1-2:4
  List @1:1-1:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
    Item @1:1-1:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
      Paragraph @1:4-1:4 text="a\n"
  List @2:1-2:4 bullet_char="" delimiter=")" marker_offset=0 padding=3 start=2 tight=true type="ordered"
    Item @2:1-2:4 bullet_char="" delimiter=")" marker_offset=0 padding=3 start=2 tight=true type="ordered"
      Paragraph @2:4-2:4 text="b\n"
)--"},
    {"1. a\n3. b\n", false,
     R"--(Document @1:1-2:4
  List @1:1-2:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
    Item @1:1-1:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
      Paragraph @1:4-1:4 text="a\n"
    Item @2:1-2:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=3 tight=true type="ordered"
      Paragraph @2:4-2:4 text="b\n"
)--"},
    {"7. a\n", false,
     R"--(Document @1:1-1:4
  List @1:1-1:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=7 tight=true type="ordered"
    Item @1:1-1:4 bullet_char="" delimiter="." marker_offset=0 padding=3 start=7 tight=true type="ordered"
      Paragraph @1:4-1:4 text="a\n"
)--"},
    {"1234567890. a\n", false,
     R"--(Document @1:1-1:13
  Paragraph @1:1-1:13 text="1234567890. a\n"
)--"},
    {"Para\n2. item\n", false,
     R"--(Document @1:1-2:7
  Paragraph @1:1-2:7 text="Para\n2. item\n"
)--"},
    {"Para\n1. item\n", false,
     R"--(Document @1:1-2:7
  Paragraph @1:1-1:4 text="Para\n"
  List @2:1-2:7 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
    Item @2:1-2:7 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
      Paragraph @2:4-2:7 text="item\n"
)--"},
    {"Para\n*\n", false,
     R"--(Document @1:1-2:1
  Paragraph @1:1-2:1 text="Para\n*\n"
)--"},
    {"Para\n\n*\n", false,
     R"--(Document @1:1-3:1
  Paragraph @1:1-1:4 text="Para\n"
  List @3:1-3:1 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @3:1-3:1 bullet_char="*" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
)--"},
    {"-a\n", false,
     R"--(Document @1:1-1:2
  Paragraph @1:1-1:2 text="-a\n"
)--"},
    {"- a\n  b\n", false,
     R"--(Document @1:1-2:3
  List @1:1-2:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-2:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-2:3 text="a\nb\n"
)--"},
    {"- a\n\n  b\n", false,
     R"--(Document @1:1-3:3
  List @1:1-3:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
    Item @1:1-3:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
      Paragraph @1:3-1:3 text="a\n"
      Paragraph @3:3-3:3 text="b\n"
)--"},
    {"-\n\n  foo\n", false,
     R"--(Document @1:1-3:5
  List @1:1-2:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:1 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
  Paragraph @3:3-3:5 text="foo\n"
)--"},
    {"-     code\n", false,
     R"--(Document @1:1-1:10
  List @1:1-1:10 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:10 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      CodeBlock @1:7-1:10 text="code\n"
)--"},
    {"- a\n  - b\n", false,
     R"--(Document @1:1-2:5
  List @1:1-2:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-2:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:3 text="a\n"
      List @2:3-2:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
        Item @2:3-2:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
          Paragraph @2:5-2:5 text="b\n"
)--"},
    {"- a\n\n- b\n", false,
     R"--(Document @1:1-3:3
  List @1:1-3:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
    Item @1:1-2:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
      Paragraph @1:3-1:3 text="a\n"
    Item @3:1-3:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @3:3-3:3 text="b\n"
)--"},
    {"- a\n\n", false,
     R"--(Document @1:1-2:0
  List @1:1-2:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-2:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:3 text="a\n"
)--"},
    {"* * *\n", false,
     R"--(Document @1:1-1:5
  ThematicBreak @1:1-1:5
)--"},
    {"- - -\n", false,
     R"--(Document @1:1-1:5
  ThematicBreak @1:1-1:5
)--"},
};
// A blank line between items makes the list loose. Yet the second item of "- a\n\n- b" lists
// tight=true, because only the first item shares the list's map; see
// ListsShareDataWithFirstItemAndLearnTightness.
TEST(BlockParser, Lists) { run_cases(kLists); }

// The parser keeps the chain of open blocks and their blank-line flags
// between lines; these lines replace a block in the middle of that chain
// (a heading underline, a table's delimiter row), close a fence from
// inside a list, or leave a blank line deep inside a nested list.
const BlockCase kOpenChains[] = {
    {"> - a\n>   b\n>   ---\n>   - c\n", false,
     R"--(Document @1:1-4:7
  BlockQuote @1:1-4:7
    List @1:3-4:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Item @1:3-4:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
        Heading @1:5-3:7 level=2 text="a\nb\n"
        List @4:5-4:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
          Item @4:5-4:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
            Paragraph @4:7-4:7 text="c\n"
)--"},
    {"- | a |\n  | - |\n  | 1 |\n\n  tail\n- x\n", true,
     R"--(Document @1:1-6:3
  List @1:1-6:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
    Item @1:1-5:6 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
      Table @1:1-3:7 has_body=true text="| a |\n| - |\n| 1 |\n"
        TableRow @1:1-0:0 has_body=true heading=true
          TableCell @1:1-0:0 align="" heading=true text="a"
        TableRow @1:1-0:0 has_body=true heading=false
          TableCell @1:1-0:0 align="" heading=false text="1"
      Paragraph @5:3-5:6 text="tail\n"
    Item @6:1-6:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @6:3-6:3 text="x\n"
)--"},
    {"- a\n  - b\n\n  c\n", false,
     R"--(Document @1:1-4:3
  List @1:1-4:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
    Item @1:1-4:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
      Paragraph @1:3-1:3 text="a\n"
      List @2:3-3:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
        Item @2:3-3:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
          Paragraph @2:5-2:5 text="b\n"
      Paragraph @4:3-4:3 text="c\n"
)--"},
    {"- a\n\n  ```\n  x\n\n  ```\n- b\n", false,
     R"--(Document @1:1-7:3
  List @1:1-7:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
    Item @1:1-6:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
      Paragraph @1:3-1:3 text="a\n"
      CodeBlock @3:3-6:0 fenced text="x\n\n"
    Item @7:1-7:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @7:3-7:3 text="b\n"
)--"},
    {"- a\n  - b\n    - c\n\n    - d\n  - e\n- f\n", false,
     R"--(Document @1:1-7:3
  List @1:1-7:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-6:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:3 text="a\n"
      List @2:3-6:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
        Item @2:3-5:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
          Paragraph @2:5-2:5 text="b\n"
          List @3:5-5:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
            Item @3:5-4:0 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=false type="bullet"
              Paragraph @3:7-3:7 text="c\n"
            Item @5:5-5:7 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
              Paragraph @5:7-5:7 text="d\n"
        Item @6:3-6:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
          Paragraph @6:5-6:5 text="e\n"
    Item @7:1-7:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @7:3-7:3 text="f\n"
)--"},
};
TEST(BlockParser, OpenChains) { run_cases(kOpenChains); }

// A box is "[ ]" or a lower-case "[x]" followed by a blank, on a bullet item only; "[X]" and
// ordered items keep it as text. A box item has type "checkbox" and a "checked" field, and its
// paragraph starts after the box, at column 7. A plain item after a box item starts a new list.
// Ticked and empty boxes stay in one list, which reads "checked" from its first item.
const BlockCase kTaskItems[] = {
    {"- [ ] milk\n", true,
     R"--(Document @1:1-1:10
  List @1:1-1:10 bullet_char="-" checked=false delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
    Item @1:1-1:10 bullet_char="-" checked=false delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
      Paragraph @1:7-1:10 text="milk\n"
)--"},
    {"- [x] done\n", true,
     R"--(Document @1:1-1:10
  List @1:1-1:10 bullet_char="-" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
    Item @1:1-1:10 bullet_char="-" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
      Paragraph @1:7-1:10 text="done\n"
)--"},
    {"- [X] done\n", true,
     R"--(Document @1:1-1:10
  List @1:1-1:10 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:10 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:10 text="[X] done\n"
)--"},
    // A box right before text is no box: the text keeps every character.
    {"- [x]done\n", true,
     R"--(Document @1:1-1:9
  List @1:1-1:9 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:9 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:9 text="[x]done\n"
)--"},
    {"1. [ ] x\n", true,
     R"--(Document @1:1-1:8
  List @1:1-1:8 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
    Item @1:1-1:8 bullet_char="" delimiter="." marker_offset=0 padding=3 start=1 tight=true type="ordered"
      Paragraph @1:4-1:8 text="[ ] x\n"
)--"},
    {"- [ ] a\n- b\n", true,
     R"--(Document @1:1-2:3
  List @1:1-1:7 bullet_char="-" checked=false delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
    Item @1:1-1:7 bullet_char="-" checked=false delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
      Paragraph @1:7-1:7 text="a\n"
  List @2:1-2:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @2:1-2:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @2:3-2:3 text="b\n"
)--"},
    {"- [x] a\n- [ ] b\n", true,
     R"--(Document @1:1-2:7
  List @1:1-2:7 bullet_char="-" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
    Item @1:1-1:7 bullet_char="-" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
      Paragraph @1:7-1:7 text="a\n"
    Item @2:1-2:7 bullet_char="-" checked=false delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="checkbox"
      Paragraph @2:7-2:7 text="b\n"
)--"},
    {"- [ ] milk\n", false,
     R"--(Document @1:1-1:10
  List @1:1-1:10 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-1:10 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:10 text="[ ] milk\n"
)--"},
};
// Runs the task-item table; the last row checks that with GFM off the box is plain text.
TEST(BlockParser, TaskItems) { run_cases(kTaskItems); }

// The delimiter row needs as many cells as the header, or both lines stay a paragraph ("| a | b |
// c |" over two cells). Body rows are cut or filled to the header's width: "3" is dropped, and a
// missing cell has no text field. Colons set alignment: ":-" left, "-:" right, ":-:" center, a
// bare dash none. "\\|" puts a pipe in a cell and keeps the backslash in the table text. has_body
// is false while only the header exists. Any line that starts no other block becomes a row ("x"),
// and a blank line ends the table.
const BlockCase kTables[] = {
    {"| a | b |\n| --- | --- |\n| 1 | 2 |\n", true,
     R"--(Document @1:1-3:9
  Table @1:1-3:9 has_body=true text="| a | b |\n| --- | --- |\n| 1 | 2 |\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="1"
      TableCell @1:1-0:0 align="" heading=false text="2"
)--"},
    {"Text\n| a | b |\n| --- | --- |\n", true,
     R"--(Document @1:1-3:13
  Paragraph @1:1-1:4 text="Text\n"
  Table @2:1-3:13 has_body=false text="| a | b |\n| --- | --- |\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
)--"},
    {"a|\n", true,
     R"--(Document @1:1-1:2
  Paragraph @1:1-1:2 text="a|\n"
)--"},
    {"| a | b |\n|:-|-:|\n| x |\n", true,
     R"--(Document @1:1-3:5
  Table @1:1-3:5 has_body=true text="| a | b |\n|:-|-:|\n| x |\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="left" heading=true text="a"
      TableCell @1:1-0:0 align="right" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="left" heading=false text="x"
      TableCell @1:1-0:0 align="right" heading=false
)--"},
    {"| a | b |\n|---|---|\n| 1 | 2 | 3 |\n", true,
     R"--(Document @1:1-3:13
  Table @1:1-3:13 has_body=true text="| a | b |\n|---|---|\n| 1 | 2 | 3 |\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="1"
      TableCell @1:1-0:0 align="" heading=false text="2"
)--"},
    {"| a | b | c |\n|---|---|\n", true,
     R"--(Document @1:1-2:9
  Paragraph @1:1-2:9 text="| a | b | c |\n|---|---|\n"
)--"},
    {"| a |\n|:-:|\n", true,
     R"--(Document @1:1-2:5
  Table @1:1-2:5 has_body=false text="| a |\n|:-:|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="center" heading=true text="a"
)--"},
    {"| a\\|b | c |\n|---|---|\n", true,
     R"--(Document @1:1-2:9
  Table @1:1-2:9 has_body=false text="| a\\|b | c |\n|---|---|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a|b"
      TableCell @1:1-0:0 align="" heading=true text="c"
)--"},
    {"| a | b |\n|---|---|\n| x | y \\|\n", true,
     R"--(Document @1:1-3:10
  Table @1:1-3:10 has_body=true text="| a | b |\n|---|---|\n| x | y \\|\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="x"
      TableCell @1:1-0:0 align="" heading=false text="y |"
)--"},
    {"| a | b |\n|---|---|\n- x\n", true,
     R"--(Document @1:1-3:3
  Table @1:1-2:9 has_body=false text="| a | b |\n|---|---|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
  List @3:1-3:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @3:1-3:3 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @3:3-3:3 text="x\n"
)--"},
    {"| a | b |\n|---|---|\nx\n", true,
     R"--(Document @1:1-3:1
  Table @1:1-3:1 has_body=true text="| a | b |\n|---|---|\nx\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="x"
      TableCell @1:1-0:0 align="" heading=false
)--"},
    {"| a | b |\n|---|---|\n\nx\n", true,
     R"--(Document @1:1-4:1
  Table @1:1-2:9 has_body=false text="| a | b |\n|---|---|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
  Paragraph @4:1-4:1 text="x\n"
)--"},
    // An HTML block that may interrupt a paragraph ends a table, also in a
    // list item; a lone tag stays a row.
    {"| a |\n| - |\n<div>\n<b>\n", true,
     R"--(Document @1:1-4:3
  Table @1:1-2:5 has_body=false text="| a |\n| - |\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
  HTMLBlock @3:1-4:3 html_block_type=5 text="<div>\n<b>"
)--"},
    {"| a |\n| - |\n<b>\n", true,
     R"--(Document @1:1-3:3
  Table @1:1-3:3 has_body=true text="| a |\n| - |\n<b>\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="<b>"
)--"},
    {"- | a |\n  | - |\n  <!-- c -->\n", true,
     R"--(Document @1:1-3:12
  List @1:1-3:12 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-3:12 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Table @1:1-2:7 has_body=false text="| a |\n| - |\n"
        TableRow @1:1-0:0 has_body=false heading=true
          TableCell @1:1-0:0 align="" heading=true text="a"
      HTMLBlock @3:3-3:12 html_block_type=1 text="<!-- c -->"
)--"},
    // A quote or list marker ends a table inside a list item too.
    {"- | a |\n  | - |\n  > q\n  - x\n", true,
     R"--(Document @1:1-4:5
  List @1:1-4:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-4:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Table @1:1-2:7 has_body=false text="| a |\n| - |\n"
        TableRow @1:1-0:0 has_body=false heading=true
          TableCell @1:1-0:0 align="" heading=true text="a"
      BlockQuote @3:3-3:5
        Paragraph @3:5-3:5 text="q\n"
      List @4:3-4:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
        Item @4:3-4:5 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
          Paragraph @4:5-4:5 text="x\n"
)--"},
    {"| a | b |\n|---|---|\n\\|\n", true,
     R"--(Document @1:1-3:2
  Table @1:1-3:2 has_body=true text="| a | b |\n|---|---|\n\\|\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="|"
      TableCell @1:1-0:0 align="" heading=false
)--"},
    {"| a | b |\n", false,
     R"--(Document @1:1-1:9
  Paragraph @1:1-1:9 text="| a | b |\n"
)--"},
    {"| a | b | c | d |\n|:-:|:-|-:|-|\n", true,
     R"--(Document @1:1-2:13
  Table @1:1-2:13 has_body=false text="| a | b | c | d |\n|:-:|:-|-:|-|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="center" heading=true text="a"
      TableCell @1:1-0:0 align="left" heading=true text="b"
      TableCell @1:1-0:0 align="right" heading=true text="c"
      TableCell @1:1-0:0 align="" heading=true text="d"
)--"},
    // Indented tables, also inside list items.
    {"- text\n    | a | b |\n    | - | - |\n", true,
     R"--(Document @1:1-3:13
  List @1:1-3:13 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
    Item @1:1-3:13 bullet_char="-" delimiter=0 marker_offset=0 padding=2 start=1 tight=true type="bullet"
      Paragraph @1:3-1:6 text="text\n"
      Table @2:1-3:13 has_body=false text="| a | b |\n| - | - |\n"
        TableRow @1:1-0:0 has_body=false heading=true
          TableCell @1:1-0:0 align="" heading=true text="a"
          TableCell @1:1-0:0 align="" heading=true text="b"
)--"},
    {"  | a | b |\n  | - | - |\n   x | y\n", true,
     R"--(Document @1:1-3:8
  Table @1:1-3:8 has_body=true text="| a | b |\n| - | - |\n   x | y\n"
    TableRow @1:1-0:0 has_body=true heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
    TableRow @1:1-0:0 has_body=true heading=false
      TableCell @1:1-0:0 align="" heading=false text="x"
      TableCell @1:1-0:0 align="" heading=false text="y"
)--"},
};
// Runs the table rows, including the indented tables and the block starts that end a table.
TEST(BlockParser, Tables) { run_cases(kTables); }

// Pipes alone make no table: without a delimiter row, "a | b" lines stay paragraph text, can be
// underlined into a heading, and end before "***" or "# h" like any paragraph. A definition above
// a header row is taken out, and the table then starts at 2:1. After a table's delimiter row,
// "---" and "# h" start their own blocks rather than rows.
const BlockCase kPipesOutsideTables[] = {
    {"Text\na | b\n", true,
     R"--(Document @1:1-2:5
  Paragraph @1:1-2:5 text="Text\na | b\n"
)--"},
    {"a | b\n---\n", true,
     R"--(Document @1:1-2:3
  Heading @1:1-2:3 level=2 text="a | b\n"
)--"},
    {"a | b\n***\n", true,
     R"--(Document @1:1-2:3
  Paragraph @1:1-1:5 text="a | b\n"
  ThematicBreak @2:1-2:3
)--"},
    {"a | b\n# h\n", true,
     R"--(Document @1:1-2:3
  Paragraph @1:1-1:5 text="a | b\n"
  Heading @2:1-2:3 level=1 text="h"
)--"},
    {"[r]: /u\na | b\nc\n", true,
     R"--(Document @1:1-3:1
  Paragraph @1:1-3:1 text="a | b\nc\n"
)--"},
    {"a | b\nc | d\n", true,
     R"--(Document @1:1-2:5
  Paragraph @1:1-2:5 text="a | b\nc | d\n"
)--"},
    {"[r]: /u\n| a | b |\n|---|---|\n", true,
     R"--(Document @1:1-3:9
  Table @2:1-3:9 has_body=false text="| a | b |\n|---|---|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
)--"},
    {"| a | b |\n|---|---|\n---\n", true,
     R"--(Document @1:1-3:3
  Table @1:1-2:9 has_body=false text="| a | b |\n|---|---|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
  ThematicBreak @3:1-3:3
)--"},
    {"| a | b |\n|---|---|\n# h\n", true,
     R"--(Document @1:1-3:3
  Table @1:1-2:9 has_body=false text="| a | b |\n|---|---|\n"
    TableRow @1:1-0:0 has_body=false heading=true
      TableCell @1:1-0:0 align="" heading=true text="a"
      TableCell @1:1-0:0 align="" heading=true text="b"
  Heading @3:1-3:3 level=1 text="h"
)--"},
};
// Runs the pipe rows; the table that follows a definition is checked again, through the map, by
// ReferenceDefinitionsSurviveBesideTables.
TEST(BlockParser, PipesOutsideTables) { run_cases(kPipesOutsideTables); }

// A definition is read only at column 1 outside any container: one to three leading blanks or a
// quote leave a paragraph, and four leave code. Later lines join it when indented by four columns
// or a tab ("\tb"); "more" at column 1 ends it. Spans inside the body count within the body's own
// text: "Note." spans 1:1-1:5 though it sits at column 7 of the source. With GFM off, the line
// leaves no block at all.
const BlockCase kFootnotes[] = {
    {"[^1]: Note.\n    more\n", true,
     R"--(Document @1:1-2:8
  FootnoteDefinition @1:1-2:8 title="1"
    Paragraph @1:1-2:4 text="Note.\nmore\n"
)--"},
    {"[^1]: Note.\nmore\n", true,
     R"--(Document @1:1-2:4
  FootnoteDefinition @1:1-1:11 title="1"
    Paragraph @1:1-1:5 text="Note.\n"
  Paragraph @2:1-2:4 text="more\n"
)--"},
    {"[^1]: Note.\n\n    Second paragraph.\n", true,
     R"--(Document @1:1-3:21
  FootnoteDefinition @1:1-3:21 title="1"
    Paragraph @1:1-1:5 text="Note.\n"
    Paragraph @3:1-3:17 text="Second paragraph.\n"
)--"},
    {" [^1]: Note.\n", true,
     R"--(Document @1:1-1:12
  Paragraph @1:2-1:12 text="[^1]: Note.\n"
)--"},
    {"> [^1]: Note.\n", true,
     R"--(Document @1:1-1:13
  BlockQuote @1:1-1:13
    Paragraph @1:3-1:13 text="[^1]: Note.\n"
)--"},
    {"[^1]: a | b\n", true,
     R"--(Document @1:1-1:11
  FootnoteDefinition @1:1-1:11 title="1"
    Paragraph @1:1-1:5 text="a | b\n"
)--"},
    {"[^1]:\n", true,
     R"--(Document @1:1-1:5
  FootnoteDefinition @1:1-1:5 title="1"
)--"},
    {"    [^1]: Note.\n", true,
     R"--(Document @1:1-1:15
  CodeBlock @1:5-1:15 text="[^1]: Note.\n"
)--"},
    {"   [^1]: Note.\n", true,
     R"--(Document @1:1-1:14
  Paragraph @1:4-1:14 text="[^1]: Note.\n"
)--"},
    {"[^1]: Note.\n", false,
     R"--(Document @1:1-1:11
)--"},
    {"[^1]: a\n\n\tb\n", true,
     R"--(Document @1:1-3:2
  FootnoteDefinition @1:1-3:2 title="1"
    Paragraph @1:1-1:1 text="a\n"
    Paragraph @3:1-3:1 text="b\n"
)--"},
};
// Runs the footnote table; FootnoteLikeLinesDoNotVanish covers the non-column-1 rows again with
// the inline pass.
TEST(BlockParser, Footnotes) { run_cases(kFootnotes); }

// Definitions leave no node, whether or not text follows. A second definition of the same label
// leaves none either, and "[a] not def" lacks the colon and stays text.
const BlockCase kReferenceDefinitions[] = {
    {"[a]: /u\n[b]: /v\n", false,
     R"--(Document @1:1-2:7
)--"},
    {"[a]: /u\ntext\n", false,
     R"--(Document @1:1-2:4
  Paragraph @1:1-2:4 text="text\n"
)--"},
    {"[a] not def\n", false,
     R"--(Document @1:1-1:11
  Paragraph @1:1-1:11 text="[a] not def\n"
)--"},
    {"[a]: /u\n[a]: /v\n", false,
     R"--(Document @1:1-2:7
)--"},
};
// Runs the definition rows; which definition wins for a repeated label is not checked here.
TEST(BlockParser, ReferenceDefinitions) { run_cases(kReferenceDefinitions); }

// The line count is the same with or without the final line feed.
TEST(BlockParser, LastLineEndsBlocksWithOrWithoutFinalLineFeed) {
    // The final line feed ends the last line; it does not start one.
    EXPECT_EQ(blocks("a\nb\n", false), "Document @1:1-2:1\n  Paragraph @1:1-2:1 text=\"a\\nb\\n\"\n");
    // No final line feed: the listing is identical to the one above, text "\n" included.
    EXPECT_EQ(blocks("a\nb", false), "Document @1:1-2:1\n  Paragraph @1:1-2:1 text=\"a\\nb\\n\"\n");
    // A blank last line puts the document's end at "2:0", while the quote and its paragraph end at
    // 1:3.
    EXPECT_EQ(blocks("> q\n\n", false),
              "Document @1:1-2:0\n  BlockQuote @1:1-1:3\n    Paragraph @1:3-1:3 text=\"q\\n\"\n");
}

// Definitions are taken from the lines above a pipe line ("r" above "a | b") and from those above
// a table header ("s"). Both reach the parser's map, and the destination is kept as written.
TEST(BlockParser, ReferenceDefinitionsSurviveBesideTables) {
    Options o;
    o.gfm = true;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only("[r]: /u\na | b\n\n[s]: /v\n| a | b |\n|---|---|\n");
    // count is 1 even though "a | b" stays in a paragraph: the definition above it is still taken.
    EXPECT_EQ(parser.refmap().count("r"), 1u);
    EXPECT_EQ(parser.refmap().count("s"), 1u);
    // at() throws if "s" is missing, so this line also checks that the key exists.
    EXPECT_EQ(parser.refmap().at("s").destination, "/v");
}

TEST(BlockParser, FootnoteLikeLinesDoNotVanish) {
    // Not at the start of a line, "[^1]: x" is text, not a definition of
    // any kind.
    for (const char* md : {"> [^1]: Note.\n", "   [^1]: Note.\n", "- [^1]: Note.\n"}) {
        // The same options serve both parsers; each one parses once.
        Options o;
        o.gfm = true;
        {
            // The inner scope lets this blocks-only parser and its tree go before the full parse
            // below.
            Parser::Block parser(o);
            auto doc = parser.parse_blocks_only(md);
            // The default dump has no spans, so the pattern is the paragraph's kind and text
            // alone.
            EXPECT_NE(dump(*doc).find("Paragraph text=\"[^1]: Note.\\n\""), std::string::npos) << md;
            // The line was not taken as a reference definition either: the map stays empty.
            EXPECT_TRUE(parser.refmap().empty());
        }
        // A second parser, because this one must run the inline pass too.
        Parser::Block parser(o);
        auto doc = parser.parse(md);
        // After inline parsing, ": Note." is a text node of its own, so the bracketed part was
        // read apart from it and no character was dropped.
        EXPECT_NE(dump(*doc).find("Text text=\": Note.\""), std::string::npos) << md;
    }
}

// The body holds its own indented definition of "x". It binds the body's "[x]" to "/inner" and
// leaves the main text's "[x]" unbound.
TEST(BlockParser, FootnoteBodiesAreDocumentsOfTheirOwn) {
    Options o;
    o.gfm = true;
    Parser::Block parser(o);
    auto doc = parser.parse("[^n]: body [x]\n\n    [x]: /inner\n\n[x] [^n]\n");
    // The parser's map gets nothing from inside a footnote body.
    EXPECT_EQ(parser.refmap().count("x"), 0u);  // the body's definition stays in the body
    std::string out = dump(*doc);
    // The first Link in the dump must be the body's; a second search from one past it must find
    // none.
    std::size_t link = out.find("Link destination=\"/inner\"");
    ASSERT_NE(link, std::string::npos) << out;
    EXPECT_EQ(out.find("Link", link + 1), std::string::npos) << out;  // the main text's [x] is no link
    // The link's position lies after the definition's line, so it is inside the footnote.
    // "number=1 ref_count=1" comes from the single "[^n]" in the main text.
    EXPECT_GT(link, out.find("FootnoteDefinition number=1 ref_count=1 title=\"n\""));
}

// A footnote stays only where a reference to it is read: in the text, or
// in the body of a footnote that stays. References inside a definition that
// nothing else reaches (itself included) keep nothing.
TEST(BlockParser, FootnotesReachedOnlyFromDroppedDefinitionsGo) {
    // Each pair is an input and a line the dump must hold; an empty string means the dump must
    // hold no "Footnote" at all.
    Options o;
    o.gfm = true;
    const std::pair<const char*, const char*> cases[] = {
        // A definition nested in an unreferenced one, referenced only there.
        {"[^y]: [^1]:\n    [^1]\n", ""},
        // Referenced only from its own body, by way of a nested definition.
        {"[^1]: [^1]\n    [^1]:\n", ""},
        // A chain from the text keeps every definition on it.
        {"t [^a]\n\n[^a]: see [^b]\n\n[^b]: end\n", "FootnoteDefinition number=2 ref_count=1 title=\"b\""},
    };
    for (const auto& [md, kept] : cases) {
        Parser::Block parser(o);
        const std::string out = dump(*parser.parse(md));
        // *kept tests the first character, so the empty expectation picks the check that nothing
        // of any footnote is left.
        if (*kept)
            EXPECT_NE(out.find(kept), std::string::npos) << md << out;
        else
            EXPECT_EQ(out.find("Footnote"), std::string::npos) << md << out;
    }
}

// Footnotes are numbered by the text's references first, then by those in
// definition bodies: a definition nested in a body (which the body's own
// pass binds) changes nothing of that. Each document reads as the same one
// with its definitions written apart.
TEST(BlockParser, FootnoteNumbersDoNotDependOnNestedDefinitions) {
    // Each pair is a document with nested definitions and the same document with its definitions
    // written apart; the two dumps must match.
    Options o;
    o.gfm = true;
    const std::pair<const char*, const char*> cases[] = {
        // A reference in a body ahead of the text that names the footnote.
        {"[^1]: [^Foo]\n    [^Foo]:\n[^1]\n", "[^1]\n\n[^1]: [^Foo]\n\n[^Foo]:\n"},
        // A nested definition's own body is read under its own label.
        {"t [^1] [^x]\n\n[^1]: [^a]\n\n    [^a]: [^b]\n\n[^x]: [^c]\n\n[^b]: b\n\n[^c]: c\n",
         "t [^1] [^x]\n\n[^1]: [^a]\n\n[^a]: [^b]\n\n[^x]: [^c]\n\n[^b]: b\n\n[^c]: c\n"},
        // A label repeated in a nested definition and its body.
        {"[^1]\n[^n]: [^1]: [^1][^n]\n    [^1]\n", "[^1]\n\n[^n]: [^1]\n\n[^1]: [^1][^n]\n"},
    };
    // A new parser for each input, since each Block parses once.
    for (const auto& [nested, apart] : cases) {
        Parser::Block a(o), b(o);
        // The default dump carries no spans, which differ between the two forms; numbers, ref
        // counts and structure must agree.
        EXPECT_EQ(dump(*a.parse(nested)), dump(*b.parse(apart))) << nested;
    }
    // Checks the first row's numbers directly: the text's "[^1]" is footnote 1, and "Foo", first
    // met in 1's body, is number 2.
    Parser::Block parser(o);
    const std::string out = dump(*parser.parse(cases[0].first));
    EXPECT_NE(out.find("Footnote number=1 ref_index=1 title=\"1\""), std::string::npos) << out;
    EXPECT_NE(out.find("FootnoteDefinition number=2 ref_count=1 title=\"Foo\""), std::string::npos) << out;
}

// One input holding all four extensions, read with GFM off. "checkbox" is the list type a task
// item would have, so its absence also covers the box.
TEST(BlockParser, GfmOffRecognisesNoExtensions) {
    std::string md = "> [!NOTE]\n\n- [ ] a\n\n| a | b |\n|---|---|\n\n[^1]: x\n";
    // Spans are dropped because only kind names and type values are searched for.
    std::string out = blocks(md, false, false);
    for (const char* kind : {"Alert", "Table", "FootnoteDefinition", "checkbox"})
        EXPECT_EQ(out.find(kind), std::string::npos) << kind;
}

// A list and its first item share one data map, so the "tight" value written to the list at its
// close also shows on the first item.
TEST(BlockParser, ListsShareDataWithFirstItemAndLearnTightness) {
    Options o;
    Parser::Block parser(o);
    // The blank line between the items makes the list loose.
    auto doc = parser.parse_blocks_only("- a\n\n- b\n");
    Node* list = doc->first_child();
    Node* first = list->first_child();
    EXPECT_EQ(list->get_bool("tight"), false);
    // Reads false through the shared map, though this item's own content has no blank line.
    EXPECT_EQ(first->get_bool("tight"), false);  // one map for both
    // The second item has a map of its own that still says tight.
    EXPECT_EQ(first->next()->get_bool("tight"), true);
}

// Five lists: bullets with one wider marker, task boxes, numbers with a repeat, and a last tight
// list. They check which items share a map, across items and across lists.
TEST(BlockParser, LaterItemsWithEqualMarkersShareOneMapApartFromTheirList) {
    Options o;
    o.gfm = true;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only(
        "- a\n\n- b\n- c\n-  d\n- e\n\n* [ ] f\n* [ ] g\n* [x] h\n* [x] i\n\n1. x\n2. y\n2. z\n\n- p\n- q\n");
    // Collects a list's items in order, so items can be compared by index.
    auto items_of = [](Node* list) {
        std::vector<Node*> items;
        for (Node* i = list->first_child(); i; i = i->next()) items.push_back(i);
        return items;
    };
    // data_if_any gives the node's map pointer; equal pointers mean one shared map.
    auto map = [](Node* n) { return n->data_if_any(); };
    Node* list = doc->first_child();
    auto items = items_of(list);
    ASSERT_EQ(items.size(), 5u);
    // The first item shares its list's map, as in the test above.
    EXPECT_EQ(map(items[0]), map(list));
    EXPECT_NE(map(items[1]), map(list));  // closing the list writes "tight" to its map
    // "- b" and "- c" have equal markers and share.
    EXPECT_EQ(map(items[2]), map(items[1]));
    EXPECT_NE(map(items[3]), map(items[2]));  // wider padding
    EXPECT_NE(map(items[4]), map(items[3]));
    // "- e" returns to "- b"'s map even after "-  d" came between them.
    EXPECT_EQ(map(items[4]), map(items[1]));  // equal again
    // Padding 2 shows that the shared map holds e's own marker data, not the 3 of "-  d".
    EXPECT_EQ(items[4]->get_int("padding"), 2);
    // Only the list is loose, which its first item reads; items 1 to 4 read true from the maps
    // they share among themselves.
    EXPECT_EQ(list->get_bool("tight"), false);
    for (std::size_t i = 1; i < items.size(); ++i) EXPECT_EQ(items[i]->get_bool("tight"), true) << i;

    // The task list comes right after the bullet list, the blank line and the new "*" character
    // having started it.
    Node* tasks = list->next();
    auto boxes = items_of(tasks);
    ASSERT_EQ(boxes.size(), 4u);
    // The second box has a map apart from its list's, as item 1 above has.
    EXPECT_NE(map(boxes[1]), map(tasks));
    EXPECT_NE(map(boxes[2]), map(boxes[1]));  // ticked
    EXPECT_EQ(map(boxes[3]), map(boxes[2]));
    // "[ ] g" reads unchecked and "[x] i" checked, each from its own shared map.
    EXPECT_EQ(boxes[1]->get_bool("checked"), false);
    EXPECT_EQ(boxes[3]->get_bool("checked"), true);

    // Ordered items differ by their number unless it repeats.
    auto numbered = items_of(tasks->next());
    // "1. x", "2. y", "2. z": y's start differs from x's, and z repeats 2.
    ASSERT_EQ(numbered.size(), 3u);
    EXPECT_NE(map(numbered[1]), map(numbered[0]));
    EXPECT_EQ(map(numbered[2]), map(numbered[1]));
    // z reads start 2 through the map it shares with y.
    EXPECT_EQ(numbered[2]->get_int("start"), 2);

    // Later items of another list share the same map too; the tight list
    // keeps a map of its own.
    Node* last = tasks->next()->next();
    auto again = items_of(last);
    ASSERT_EQ(again.size(), 2u);
    // The later "- q" shares the map of "- b" from the first list: sharing spans lists.
    EXPECT_EQ(map(again[1]), map(items[1]));
    // This list is tight, so it keeps its own map apart from the loose first list.
    EXPECT_NE(map(last), map(list));
    EXPECT_EQ(last->get_bool("tight"), true);
}

// Blocks whose maps are equal by construction share one map, but writing to
// one of them changes that one alone.
TEST(BlockParser, SharedMapsOfHeadingsAndItemsAreCopiedOnWrite) {
    // "# a", "# b" and the underlined "d" are level-1 headings and share a map; "## c" has its
    // own.
    Options o;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only("# a\n# b\n## c\nd\n=\n\n- x\n- y\n- z\n");
    Node* a = doc->first_child();
    Node* b = a->next();
    Node* c = b->next();
    Node* d = c->next();
    EXPECT_EQ(a->data_if_any(), b->data_if_any());
    EXPECT_EQ(a->data_if_any(), d->data_if_any());  // an underlined heading of level 1
    EXPECT_NE(a->data_if_any(), c->data_if_any());
    EXPECT_EQ(c->get_int("level"), 2);
    // Writing to a takes a copy first, so the new level and id land in a's map only.
    a->set("level", std::int32_t{4});
    a->set("id", std::string("first"));
    EXPECT_EQ(a->get_int("level"), 4);
    EXPECT_EQ(a->get_string("id"), "first");
    // b and d keep level 1, have no id, and still share one map with each other.
    EXPECT_EQ(b->get_int("level"), 1);
    EXPECT_FALSE(b->get_string("id"));
    EXPECT_EQ(d->get_int("level"), 1);
    EXPECT_EQ(b->data_if_any(), d->data_if_any());

    Node* list = d->next();
    Node* x = list->first_child();
    Node* y = x->next();
    Node* z = y->next();
    EXPECT_EQ(y->data_if_any(), z->data_if_any());
    // y shares with z until this write, which copies y's map.
    y->set("checked", true);
    EXPECT_EQ(y->get_bool("checked"), true);
    EXPECT_FALSE(z->get_bool("checked"));
    // The copy keeps the marker data y had before the write.
    EXPECT_EQ(y->get_string("bullet_char"), "-");
    // The first item and its list still share a map that both write.
    x->set("tight", false);
    // Reads the value x wrote, through the map the list shares with its first item.
    EXPECT_EQ(list->get_bool("tight"), false);
}

// Numbered items differ in every item: far more markers than the parser
// keeps maps for. Each item still reads its own marker data, and items of
// one marker met again after them still share a map.
TEST(BlockParser, ItemDataStaysRightPastTheMarkersKeptForSharing) {
    // One hundred numbered items, "1. n" to "100. n", then a blank line and three bullets, one
    // with a wider marker.
    std::string md;
    for (int i = 1; i <= 100; ++i) md += std::to_string(i) + ". n\n";
    md += "\n- a\n-   b\n- c\n";
    Options o;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only(md);
    Node* numbered = doc->first_child();
    int expected = 1;
    for (Node* item = numbered->first_child(); item; item = item->next(), ++expected) {
        EXPECT_EQ(item->get_int("start"), expected);
        // Padding is the number's digits plus two: "9." gives 3, "10." gives 4, "100." gives 5.
        EXPECT_EQ(item->get_int("padding"), expected < 10 ? 3 : expected < 100 ? 4 : 5);
        EXPECT_EQ(item->get_string("delimiter"), ".");
    }
    EXPECT_EQ(expected, 101);
    // The list's start is its first item's, 1, though the maps of later items hold other numbers.
    EXPECT_EQ(numbered->get_int("start"), 1);
    Node* bullets = numbered->next();
    ASSERT_NE(bullets, nullptr);
    Node* a = bullets->first_child();
    Node* b = a->next();
    Node* c = b->next();
    EXPECT_EQ(a->get_int("padding"), 2);
    // "-   b" has three blanks after the marker, so its padding is 4.
    EXPECT_EQ(b->get_int("padding"), 4);
    EXPECT_EQ(c->get_int("padding"), 2);
    EXPECT_EQ(c->get_string("bullet_char"), "-");
    // c shares no map with b, whose padding differs; its own marker data still read right above.
    EXPECT_NE(b->data_if_any(), c->data_if_any());
    // No blank line among the bullets, so their list is tight.
    EXPECT_EQ(bullets->get_bool("tight"), true);
}

TEST(BlockParser, EndColumnsCountCharactersAsTheDecoderReadsThem) {
    // A block's end column is its last line's length in characters; bytes
    // that form no character (stray continuation bytes, overlong forms,
    // surrogates, cut-off sequences) count one each, as the decoder has it.
    const unsigned char seconds[] = {'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const unsigned char thirds[] = {'a', 0x80, 0xBF};
    const unsigned char fourths[] = {'a', 0x80};
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
        for (unsigned char b1 : seconds)
            for (unsigned char b2 : thirds)
                for (unsigned char b3 : fourths) {
                    // The "x" in front keeps the line from being empty or starting a block marker,
                    // so it always makes a paragraph.
                    std::string line = "x";
                    for (unsigned char b : {static_cast<unsigned char>(lead), b1, b2, b3}) line += static_cast<char>(b);
                    Options o;
                    Parser::Block parser(o);
                    auto doc = parser.parse_blocks_only(line + "\n");
                    // ASSERT stops this iteration before first_child() is dereferenced if no block
                    // was made.
                    ASSERT_NE(doc->first_child(), nullptr);
                    EXPECT_EQ(doc->first_child()->source_pos.end_column,
                              static_cast<std::int32_t>(Util::Utf8::length(line)))
                        << dump_quote(line);
                }
}

// 20 pad widths x 13 leads x 6 x 3 = 4680 lines. The ASCII run and the 0 to 6 repeats of the
// three-byte character (pad % 7) shift the odd bytes through every offset within the groups
// counted together. The tail of text and three-byte characters follows them in every line.
TEST(BlockParser, EndColumnsOfLongLinesOfMixedText) {
    // Long lines are counted many bytes at a time while they hold ASCII and
    // common three-byte characters: any other byte, at any place among
    // them, is counted as the decoder reads it all the same.
    const unsigned char leads[] = {0x80, 0xBF, 0xC3, 0xE0, 0xE1, 0xE4, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xFF};
    const unsigned char seconds[] = {'a', 0x80, 0x9F, 0xA0, 0xBF, 0xE4};
    const unsigned char thirds[] = {'a', 0x80, 0xBF};
    for (std::size_t pad = 0; pad < 20; ++pad)
        for (unsigned char lead : leads)
            for (unsigned char b1 : seconds)
                for (unsigned char b2 : thirds) {
                    std::string line = "x" + std::string(pad, 'a');
                    // pad % 7 repeats vary the offset independently of the ASCII run's length.
                    for (std::size_t i = 0; i < pad % 7; ++i) line += "\xE4\xB8\xAD";  // 中
                    for (unsigned char b : {lead, b1, b2}) line += static_cast<char>(b);
                    line += "\xE6\x96\x87\xE6\x96\x87 text \xE6\x96\x87\xE6\x96\x87\xE6\x96\x87 and more text";
                    Options o;
                    Parser::Block parser(o);
                    auto doc = parser.parse_blocks_only(line + "\n");
                    ASSERT_NE(doc->first_child(), nullptr);
                    // The expected count again comes from the decoder, for every mix of offsets
                    // and bytes.
                    EXPECT_EQ(doc->first_child()->source_pos.end_column,
                              static_cast<std::int32_t>(Util::Utf8::length(line)))
                        << dump_quote(line);
                }
}

TEST(BlockParser, BlockTextOutlivesTheSourceAndKeepsEveryLineEnding) {
    // Block text may view the document's own copy of the source; lines that
    // cannot be viewed (CR LF, NUL, a partly used tab, no final line feed,
    // a quote marker in front) are copied. The caller's text is overwritten
    // after parsing: nothing of the tree may still read it.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\nc\n", "Paragraph text=\"a\\nb\\nc\\n\""},
        {"a\nb", "Paragraph text=\"a\\nb\\n\""},
        {"> a\n> b\nc\n", "Paragraph text=\"a\\nb\\nc\\n\""},
        {std::string("a\nb\0c\nd\n", 8), "Paragraph text=\"a\\nb\xEF\xBF\xBD" "c\\nd\\n\""},
        {"    a\n\tb\n  \tc\n", "CodeBlock text=\"a\\nb\\nc\\n\""},
        {"- \t\tx\n  y\n", "CodeBlock text=\"  x\\n\""},
        {"```\nx\n\ny\n```\n", "CodeBlock fenced text=\"x\\n\\ny\\n\""},
    };
    // Each case pairs an input with a substring its span-free dump must contain.
    for (const auto& [markdown, expected] : cases) {
        // A local copy, so the overwrite below destroys only the text handed to the parser.
        std::string source = markdown;
        Options o;
        Parser::Block parser(o);
        auto doc = parser.parse_blocks_only(source);
        // The overwrite comes after parsing and before the dump: any text node still viewing this
        // buffer would now read 'Z'.
        std::fill(source.begin(), source.end(), 'Z');
        // Spans are left out, so the patterns are kinds and text only.
        std::string tree = dump(*doc, DumpOptions{false});
        EXPECT_NE(tree.find(expected), std::string::npos) << dump_quote(markdown) << "\n" << tree;
        // No 'Z' may appear, and none of the inputs holds one.
        EXPECT_EQ(tree.find('Z'), std::string::npos) << dump_quote(markdown) << "\n" << tree;
    }
}

TEST(BlockParser, BlocksAcrossThePiecesOfTheKeptSource) {
    // The document keeps the source in pieces of some hundred kilobytes cut
    // after a line feed; a paragraph and a code block that run across such
    // cuts keep every line.
    std::string para;
    // 40000 lines of "line N\n" hold 428,890 bytes: 6 fixed bytes each plus 188,890 digits. The
    // code part is the same size. With the blank line between them the source is 857,781 bytes,
    // which is cut several times.
    for (int i = 0; i < 40000; ++i) para += "line " + std::to_string(i) + "\n";
    std::string code;
    for (int i = 0; i < 40000; ++i) code += "    c" + std::to_string(i) + "\n";
    // The blank line ends the paragraph so that the indented lines make code.
    std::string source = para + "\n" + code;
    Options o;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only(source);
    // Overwritten before any text is read, as in the test above.
    std::fill(source.begin(), source.end(), 'Z');
    ASSERT_NE(doc->first_child(), nullptr);
    ASSERT_NE(doc->first_child()->next(), nullptr);
    // The paragraph text equals every source line, line feeds included.
    EXPECT_EQ(doc->first_child()->text, para);
    std::string code_text;
    // The expected code text is the same lines without their four-blank indent.
    for (int i = 0; i < 40000; ++i) code_text += "c" + std::to_string(i) + "\n";
    EXPECT_EQ(doc->first_child()->next()->text, code_text);
}

TEST(BlockParser, FencedCodeAcrossThePiecesOfTheKeptSource) {
    std::string body;
    // Every line with i % 7 == 0 gets " `x`": backticks after text inside the body must not close
    // the fence.
    for (int i = 0; i < 60000; ++i) body += "c" + std::to_string(i) + (i % 7 ? "\n" : " `x`\n");
    std::string source = "```\n" + body + "```\nend\n";
    Options o;
    Parser::Block parser(o);
    auto doc = parser.parse_blocks_only(source);
    std::fill(source.begin(), source.end(), 'Z');
    ASSERT_NE(doc->first_child(), nullptr);
    EXPECT_EQ(doc->first_child()->text, body);
    // The block ends on the closing fence's line.
    EXPECT_EQ(doc->first_child()->source_pos.end_line, 60002);
    ASSERT_NE(doc->first_child()->next(), nullptr);
    // The paragraph after it starts on the next line, so no line was lost or counted twice across
    // the cuts.
    EXPECT_EQ(doc->first_child()->next()->source_pos.start_line, 60003);
}

TEST(BlockParser, DocumentTakesOrBorrowsTheCallersText) {
    // A string handed over is kept by the document itself, short ones (held
    // inside the string object) included: the tree reads the same as from a
    // copy, and still does after the parser and the moved-from string go.
    // Borrowed text (which the caller keeps) reads the same too.
    std::string long_text;
    // Each repeat adds four lines (a paragraph, indented code, a blank, a task item), 12000 lines
    // in all.
    for (int i = 0; i < 3000; ++i) long_text.append("*w").append(std::to_string(i)).append("* `c`\n    code\n\n- [x] item\n");
    // Empty text, one character with no line feed, a short heading, CR LF with a quote, a NUL, and
    // the long text.
    const std::string cases[] = {"", "a", "# h\n", "a\r\nb\n\n> q\n", std::string("x\0y\n", 4), long_text};
    for (const std::string& markdown : cases) {
        Options o;
        o.gfm = true;
        Parser::Block copier(o);
        // The reference dump comes from a string_view parse, with spans on.
        std::string expected = dump(*copier.parse(std::string_view(markdown)), DumpOptions{true});
        std::unique_ptr<Node> doc;
        {
            std::string given = markdown;
            Parser::Block taker(o);
            doc = taker.parse(std::move(given));
        }
        EXPECT_EQ(dump(*doc, DumpOptions{true}), expected) << dump_quote(markdown.substr(0, 40));
        // parse_borrowed is given markdown, which outlives the returned tree, since that tree is
        // destroyed at the end of the full expression.
        Parser::Block borrower(o);
        EXPECT_EQ(dump(*borrower.parse_borrowed(markdown), DumpOptions{true}), expected)
            << dump_quote(markdown.substr(0, 40));
    }
}

// std::move only casts, so text loses its contents only if the callee moves from it. The throw
// must come before any such move.
TEST(BlockParser, RefusedSecondParseLeavesTheStringToTheCaller) {
    Options o;
    Parser::Block parser(o);
    parser.parse("a\n");
    std::string text = "kept by the caller\n";
    EXPECT_THROW(parser.parse(std::move(text)), std::runtime_error);
    // The caller's text is exactly as it was.
    EXPECT_EQ(text, "kept by the caller\n");
}

// A try block rather than EXPECT_THROW, so that the exact message can be compared; FAIL() fires if
// the second call returns.
TEST(BlockParser, ParserParsesOnce) {
    Options o;
    Parser::Block parser(o);
    parser.parse("a\n");
    try {
        // A second parse on the same parser, even of other text, must throw.
        parser.parse("b\n");
        FAIL() << "second parse accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Sorrel::Parser::Block#tip cannot be nil");
    }
}

// With the time option set, a parse prints its timing lines to stdout, even for empty input.
TEST(BlockParser, TimingLines) {
    Options o;
    o.time = true;
    Parser::Block parser(o);
    // gtest's capture takes what the parse writes to stdout so it can be checked.
    testing::internal::CaptureStdout();
    parser.parse("");
    std::string out = testing::internal::GetCapturedStdout();
    // rfind(..., 0) == 0 checks that the output starts with the block line.
    EXPECT_TRUE(out.rfind("block parsing: ", 0) == 0) << out;
    // The block line ends in "ms" and a line feed, and the inline line follows it.
    EXPECT_NE(out.find("ms\ninline parsing: "), std::string::npos) << out;
}

// Asking for the rule of a type that has none must throw std::out_of_range with this message;
// FAIL() fires if it returns.
TEST(BlockParser, MissingRule) {
    try {
        Rule::rule_for(Node::Type::Text);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Missing hash key: Sorrel::Node::Type::Text");
    }
}
