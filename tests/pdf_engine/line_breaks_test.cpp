// Where running text breaks between lines: the pieces handed to the layout
// engine, and whole documents whose long words must stay on the page.
#include "pdf_facts.hpp"
#include "test_support.hpp"

#include <pdf_engine/line_breaks.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace PdfEngine;
using namespace PdfTest;

namespace {

// Pieces joined by "|", a space piece written as "_"; the join mark as "+".
std::string pieces(const std::string& text) {
    std::string out;
    auto add = [&](std::string piece) {
        for (std::size_t i; (i = piece.find(kJoinMark)) != std::string::npos;) piece.replace(i, kJoinMark.size(), "+");
        for (std::size_t i; (i = piece.find(kSoftHyphen)) != std::string::npos;)
            piece.replace(i, kSoftHyphen.size(), "~");
        if (!out.empty()) out += '|';
        out += piece;
    };
    split_for_lines(text, add, [&](const std::string&) { add("_"); });
    return out;
}

// A page whose text column is 90 points wide between 20-point margins.
RenderOptions narrow_page() {
    RenderOptions page;
    page.left = page.right = 20;
    page.width_mm = (90 + 40) * 25.4 / 72;
    return page;
}

}  // namespace

TEST(LineBreaks, Pieces) {
    struct Case {
        const char* name;
        std::string text, expected;
    } cases[] = {
        {"words and spaces", "two  words\n", "two|_|_|words|_"},
        {"a short word with punctuation stays whole", "(e.g., foo/bar)", "(e.g.,|_|foo/bar)"},
        {"soft hyphens break after themselves", "extra\u00ADordi\u00ADnarily", "extra~|ordi~|narily"},
        {"ideographs break between each other", "中文字", "中+|文+|字"},
        {"closing punctuation stays with what precedes it", "模型、训练。", "模+|型、+|训+|练。"},
        {"opening punctuation stays with what follows it", "见「文档」", "见+|「文+|档」"},
        {"Latin words inside Chinese text break at the ideographs", "基于LLaMA训练", "基+|于+|LLaMA+|训+|练"},
        {"a run of Latin words joined by ideographic commas", "LLaMA、LLaVA、Qwen", "LLaMA、+|LLaVA、+|Qwen"},
        {"small kana and the prolonged sound mark begin no line", "ショート", "ショー+|ト"},
        // A line began with the no-break space after "索" (an indent in
        // the middle of a paragraph).
        {"no-break spaces hold ideographs to their neighbours", "搜索 nums 中⁠的",
         "搜+|索 nums 中⁠的"},
        {"a long address breaks after its separators",
         "https://example.org/some/long/path?q=1",
         "https://+|example.+|org/+|some/+|long/+|path?+|q=+|1"},
        {"a long stretch without separators breaks every ten characters",
         "abcdefghijklmnopqrstuvwxyz0123",
         "abcdefghij+|klmnopqrst+|uvwxyz0123"},
        {"a run of one separator breaks in chunks too", std::string(40, '='),
         std::string(10, '=') + "+|" + std::string(10, '=') + "+|" + std::string(10, '=') + "+|" +
             std::string(10, '=')},
        {"invalid bytes stay in their word", "a\xFF" "b c", "a\xFF" "b|_|c"},
    };
    for (const Case& c : cases) EXPECT_EQ(pieces(c.text), c.expected) << c.name;
    EXPECT_TRUE(continues_word("abc\u00AD"));
    EXPECT_TRUE(continues_word(std::string("abc") + std::string(kJoinMark)));
    EXPECT_FALSE(continues_word("abc"));
}

// Text that cannot break at spaces still stays inside the content box, and
// every character of it is drawn: a long address, a run of Chinese text
// joined by ideographic commas, and a hyphenated word on a narrow column.
TEST(LineBreaks, LongWordsStayOnThePage) {
    const std::string address = "https://example.org/a/very/long/path/that/goes/on/and/on/index.html?query=value";
    const std::string chinese = "多种模型：LLaMA、LLaVA、Mistral、Mixtral-MoE、Qwen、Qwen2-VL、DeepSeek、Yi、Gemma、ChatGLM、Phi";
    RenderOptions narrow;
    narrow.width_mm = 100;
    narrow.left = narrow.right = 20;
    const double right_edge = 100 * 72 / 25.4 - 20;
    Rendered r = render("<p>See " + address + " now.</p><p>" + chinese + "</p>", narrow);
    ASSERT_EQ(r.pages, 1) << r.error;
    std::string text;
    for (const WordBox& w : page_words(r.pdf, 1)) {
        EXPECT_LE(w.x_max, right_edge + 0.5) << w.word;
        text += w.word;
    }
    auto strip = [](std::string s) {
        std::erase(s, ' ');
        return s;
    };
    EXPECT_NE(text.find(strip(address)), std::string::npos) << text;
    EXPECT_NE(text.find("Mixtral-MoE、Qwen、Qwen2-VL"), std::string::npos) << text;
}

// A word wider than its whole line is cut where the line ends, as CSS
// overflow-wrap: break-word cuts it, instead of running past the column's
// edge, where the page clips it. Seven monospaced letters of 20 px (84.3 pt)
// fill the 90 pt column.
TEST(LineBreaks, WordsWiderThanTheirLineAreCutToFit) {
    const RenderOptions page = narrow_page();
    const double right_edge = 110;
    const std::string mark = "e\u0301";
    struct Case {
        const char* what;
        std::string html;
        std::vector<std::string> words;
        bool inside = true;  // every word ends inside the column
    } cases[] = {
        {"a word moves to a line of its own, then is cut", "<p>Go abcdefghijklmnopq now.</p>",
         {"Go", "abcdefg", "hijklmn", "opq", "now."}},
        {"the sides of an inline element narrow its lines",
         "<p><span style=\"padding: 0 6px; border: solid 1px\">abcdefghijklmnopq</span></p>",
         {"abcdef", "ghijkl", "mnopq"}},
        {"inside a quote", "<blockquote style=\"margin: 0 0 0 24px\">abcdefghij</blockquote>",
         {"abcde", "fghij"}},
        {"a soft hyphen stays at the end of its piece", "<p>abcdefghij\u00ADklmnop</p>",
         {"abcdefg", "hij-", "klmnop"}},
        // Text is not shaped: the mark takes a cell of its own.
        {"a mark stays with its letter", "<p>abcdef" + mark + "gh</p>", {"abcdef", mark + "gh"}},
        {"words that fit stay whole", "<p>abcdefg abc abcdefg</p>", {"abcdefg", "abc", "abcdefg"}},
        // Drawn whole past the column, as far as the page's edge.
        {"text that does not wrap stays whole", "<pre style=\"white-space: pre\">abcdefghijklmnopq</pre>",
         {"abcdefghij"}, false},
        {"a table cell keeps its word and the table shrinks", "<table><tr><td>abcdefghijklmnopq</td></tr></table>",
         {"abcdefghijklmnopq"}},
        // Its column is as wide as the word without the sides of the code.
        {"a word in code as wide as its column",
         "<table><tr><td><code style=\"padding: 0 3px\">abcdefg</code></td><td>abcdefg</td></tr></table>",
         {"abcdefg", "abcdefg"}},
    };
    for (const Case& c : cases) {
        Rendered r = render(
            "<body style=\"margin:0; font-family:'DejaVu Sans Mono'; font-size:20px\">" + c.html + "</body>", page);
        ASSERT_EQ(r.pages, 1) << c.what << ": " << r.error;
        std::vector<std::string> words;
        for (const WordBox& w : page_words(r.pdf, 1)) {
            words.push_back(w.word);
            if (c.inside) {
                EXPECT_LE(w.x_max, right_edge + 0.5) << c.what << ": " << w.word;
            }
        }
        EXPECT_EQ(words, c.words) << c.what;
    }
}

// Capitalized text upper-cases the first letter of each word only: the
// pieces a word is cut into, at soft hyphens, inside long words or where
// the line ends, keep their first letters as written. The narrow page of
// the test above.
TEST(LineBreaks, CapitalizedWordsCutIntoPiecesKeepOneCapital) {
    const RenderOptions page = narrow_page();
    const std::string capitalize = "<p style=\"text-transform: capitalize\">";
    struct Case {
        const char* what;
        std::string html;
        std::vector<std::string> words;
    } cases[] = {
        {"a word cut where the line ends", capitalize + "go abcdefghijklmnopq now.</p>",
         {"Go", "Abcdefg", "hijklmn", "opq", "Now."}},
        {"a word cut at a soft hyphen and where the line ends", capitalize + "abcdefghij\u00ADklmnop</p>",
         {"Abcdefg", "hij-", "klmnop"}},
        {"pieces on one line read as one word", capitalize + "ab\u00ADcd ef</p>", {"Abcd", "Ef"}},
        {"a long word cut after its slashes", capitalize + "ab/cdefghijkl/mnopqrstuvwxyz/ab</p>",
         {"Ab/", "cdefghi", "jkl/", "mnopqrs", "tuvwxyz", "/ab"}},
        {"inside an inline element", capitalize + "<em>abcdefghijklmn</em></p>", {"Abcdefg", "hijklmn"}},
        {"upper case stays upper case", "<p style=\"text-transform: uppercase\">abcdefghij\u00ADklmnop</p>",
         {"ABCDEFG", "HIJ-", "KLMNOP"}},
    };
    for (const Case& c : cases) {
        Rendered r = render(
            "<body style=\"margin:0; font-family:'DejaVu Sans Mono'; font-size:20px\">" + c.html + "</body>", page);
        ASSERT_EQ(r.pages, 1) << c.what << ": " << r.error;
        std::vector<std::string> words;
        for (const WordBox& w : page_words(r.pdf, 1)) words.push_back(w.word);
        EXPECT_EQ(words, c.words) << c.what;
    }
}

TEST(LineBreaks, SoftHyphensShowOnlyAtLineEnds) {
    const std::string word = "extra\u00ADordi\u00ADnar\u00ADily";
    std::string body;
    for (int i = 0; i < 12; ++i) body += word + " ";
    RenderOptions narrow;
    narrow.width_mm = 60;
    narrow.left = narrow.right = 20;
    const double right_edge = 60 * 72 / 25.4 - 20;
    Rendered r = render("<body style=\"margin:0\"><p>" + body + "</p></body>", narrow);
    ASSERT_EQ(r.pages, 1) << r.error;
    int whole = 0, broken = 0;
    for (const WordBox& w : page_words(r.pdf, 1)) {
        // Pieces of a word that stay on one line read as one word: the
        // drawing closes the gaps of the rounded piece widths.
        if (w.word == "extraordinarily") ++whole;
        if (w.word.ends_with("-")) {
            ++broken;
            // The hyphen may hang into the margin, but by less than its width.
            EXPECT_LE(w.x_max, right_edge + 5) << w.word;
        }
        const std::size_t hyphen = w.word.find('-');
        if (hyphen != std::string::npos) {
            EXPECT_EQ(hyphen, w.word.size() - 1) << w.word;
        }
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(broken, 0);
}

// A line filled up to the content edge by the piece before a soft hyphen:
// the hyphen hangs into the margin and is drawn there, not clipped. Seven
// monospaced letters of 20 px (84.3 pt) fill a 90 pt column with no room
// for the next seven, so every line but the last ends in a hyphen drawn
// from 87 pt on.
TEST(LineBreaks, HangingHyphensAreDrawn) {
    std::string body;
    for (int i = 0; i < 6; ++i) body += "nnnnnnn\u00ADmmmmmmm ";
    const RenderOptions page = narrow_page();
    const double right_edge = 110;
    Rendered r = render("<body style=\"margin:0\"><p style=\"font-family:'DejaVu Sans Mono';font-size:20px\">" + body +
                            "</p></body>",
                        page);
    ASSERT_EQ(r.pages, 1) << r.error;
    const GreyPage page_image = grey_page(r.pdf, 1, 288);
    int hanging = 0;
    for (const WordBox& w : page_words(r.pdf, 1)) {
        if (w.word != "nnnnnnn-") continue;
        ++hanging;
        EXPECT_GT(w.x_max, right_edge + 2) << w.word;
        EXPECT_TRUE(page_image.inked(right_edge + 0.5, w.x_max, w.y_min, w.y_max)) << "hyphen ending at " << w.x_max;
    }
    EXPECT_EQ(hanging, 6);
}

// No line breaks where the text has no space, even where one element ends
// and the next text begins: closing punctuation stays with the emphasised
// word or link before it, opening punctuation with the word after it. The
// narrow page of the tests above: seven monospaced cells to a line.
TEST(LineBreaks, NoBreakWhereTextHasNoSpace) {
    const RenderOptions page = narrow_page();
    const std::string link = "<a href=\"https://example.com/\">";
    struct Case {
        const char* what;
        std::string html;
        std::vector<std::string> words;
    } cases[] = {
        {"closing punctuation after emphasis", "<p>ab cd<em>ef</em>). gh</p>", {"ab", "cdef).", "gh"}},
        {"opening punctuation before a link", "<p>abcd (" + link + "efg</a>) h</p>", {"abcd", "(efg) h"}},
        {"the run moves from inside the element it starts in", "<p>a <em>b cd</em>). ef</p>", {"a b", "cd). ef"}},
        {"every such break of a paragraph", "<p>ab cd<em>ef</em>). gh ij<em>kl</em>.</p>",
         {"ab", "cdef).", "gh", "ijkl."}},
        {"a soft hyphen before the run is a place to break", "<p>abcde\u00ADfg<em>hi</em>.</p>",
         {"abcde-", "fghi."}},
        {"a run wider than a line keeps its break", "<p>ab <em>cdefgh</em>ijkl</p>", {"ab", "cdefgh", "ijkl"}},
        {"spaces still break", "<p>abc <em>def</em> (gh)</p>", {"abc def", "(gh)"}},
        // A table cell alone in its table, and one in a column given less
        // than its text's width beside another: the break moves in either.
        {"in a table cell",
         "<table style=\"border-spacing: 0\"><tr><td style=\"padding: 0\">ab cd<em>ef</em>). gh</td></tr></table>",
         {"ab", "cdef).", "gh"}},
        {"in a narrowed column",
         "<table style=\"border-spacing: 0\"><tr>"
         "<td style=\"padding: 0 6px 0 0; font-size: 10px; vertical-align: top\">x</td>"
         "<td style=\"padding: 0\">ab cd<em>ef</em>). gh</td></tr></table>",
         {"x ab", "cdef).", "gh"}},
    };
    for (const Case& c : cases) {
        Rendered r = render(
            "<body style=\"margin:0; font-family:'DejaVu Sans Mono'; font-size:20px\">" + c.html + "</body>", page);
        ASSERT_EQ(r.pages, 1) << c.what << ": " << r.error;
        // One line's words as one string, the lines in order.
        std::vector<std::string> lines;
        double last_y = -1;
        for (const WordBox& w : page_words(r.pdf, 1)) {
            if (lines.empty() || w.y_min > last_y + 1)
                lines.push_back(w.word);
            else
                lines.back() += " " + w.word;
            last_y = w.y_min;
        }
        EXPECT_EQ(lines, c.words) << c.what;
    }
}

// The link of a run moved to the next line is found there.
TEST(LineBreaks, LinkMovedWithItsRunKeepsItsArea) {
    const RenderOptions page = narrow_page();
    Rendered r = render(
        "<body style=\"margin:0; font-family:'DejaVu Sans Mono'; font-size:20px\">"
        "<p>abcd (<a href=\"https://example.com/\">efg</a>) h</p></body>",
        page);
    ASSERT_EQ(r.pages, 1) << r.error;
    const PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_EQ(facts.links.size(), 1u);
    ASSERT_EQ(facts.links[0].size(), 1u);
    const LinkFact& l = facts.links[0][0];
    const std::vector<WordBox> words = page_words(r.pdf, 1);
    ASSERT_EQ(words.size(), 3u);
    ASSERT_EQ(words[1].word, "(efg)");
    // pdftotext measures from the top, the annotation from the bottom.
    const double page_height = 297 * 72 / 25.4;
    EXPECT_NEAR(page_height - l.rect[3], words[1].y_min, 4);
    EXPECT_GT(l.rect[0], words[1].x_min);
    EXPECT_LT(l.rect[2], words[1].x_max);
}
