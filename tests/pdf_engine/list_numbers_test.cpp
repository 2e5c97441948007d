// Numbered list items: the numbers the markers show, and the work of giving
// them (one look at each child of a list, however long the list).
#include "pdf_facts.hpp"
#include "test_support.hpp"

#include <pdf_engine/list_items.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PdfTest;

namespace {

// The text of page 1 as laid out, one space between words.
std::string words(const std::string& pdf) {
    // Runs of spaces, newlines and form feeds become one space, and leading and trailing runs
    // vanish, so "\n1. a\n\n2. b\f" reads "1. a 2. b".
    std::string out;
    bool gap = false;
    for (char c : page_text(pdf, 1)) {
        if (c == ' ' || c == '\n' || c == '\f') {
            // A gap is remembered only once some text is out, which drops leading whitespace. A
            // trailing gap is never written, because the space goes in only before the next
            // character.
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        out += c;
        gap = false;
    }
    return out;
}

// Each case is HTML and the words its page shows. A start that is not a number counts from 0.
// Children other than li take no number, but an li with its own marker type still uses one up, so
// the roman item shows III. Reversed lists start from their own li count, leaving nested items
// aside, and run on past zero. With lower-alpha, 25 shows as y and 27 as aa.
TEST(ListNumbers, MarkersCountTheItemsOfTheirList) {
    struct Case {
        const char* what;
        std::string html;
        std::string shown;
    } cases[] = {
        {"plain", "<ol><li>a</li><li>b</li><li>c</li></ol>", "1. a 2. b 3. c"},
        {"a start", "<ol start=\"7\"><li>a</li><li>b</li></ol>", "7. a 8. b"},
        {"a negative start", "<ol start=\"-1\"><li>a</li><li>b</li><li>c</li></ol>", "-1. a 0. b 1. c"},
        {"a start that is not a number", "<ol start=\"x\"><li>a</li><li>b</li></ol>", "0. a 1. b"},
        {"other children are not counted",
         "<ol><li>a</li><p>para</p><li>b</li><div>div</div><li>c</li></ol>", "1. a para 2. b div 3. c"},
        {"items with another marker still count",
         "<ol><li style=\"list-style-type: disc\">a</li><li>b</li><li style=\"list-style-type: upper-roman\">c</li>"
         "</ol>",
         "a 2. b III. c"},
        {"nested lists count on their own",
         "<ol start=\"4\"><li>a<ol><li>x</li><li>y</li></ol></li><li>b<ol start=\"9\"><li>z</li></ol></li></ol>",
         "4. a 1. x 2. y 5. b 9. z"},
        {"letters and numerals", "<ol style=\"list-style-type: lower-alpha\" start=\"25\"><li>a</li><li>b</li>"
                                 "<li>c</li></ol><ol style=\"list-style-type: lower-roman\"><li>d</li><li>e</li></ol>",
         "y. a z. b aa. c i. d ii. e"},
        {"reversed counts down to 1", "<ol reversed><li>a</li><li>b</li><li>c</li></ol>", "3. a 2. b 1. c"},
        {"reversed from its start", "<ol reversed start=\"10\"><li>a</li><li>b</li></ol>", "10. a 9. b"},
        {"reversed past zero", "<ol start=\"1\" reversed><li>a</li><li>b</li><li>c</li></ol>", "1. a 0. b -1. c"},
        {"reversed counts only its items",
         "<ol reversed><li>a</li><p>para</p><li>b<ol><li>x</li><li>y</li></ol></li></ol>", "2. a para 1. b 1. x 2. y"},
        {"reversed numerals", "<ol reversed style=\"list-style-type: upper-roman\"><li>a</li><li>b</li><li>c</li>"
                              "<li>d</li></ol>",
         "IV. a III. b II. c I. d"},
        {"footnote list", "<p>text<sup><a href=\"#n1\">1</a></sup></p><section class=\"footnotes\"><ol>"
                          "<li id=\"n1\"><p>note <a href=\"#r1\">back</a></p></li><li><p>second</p></li></ol></section>",
         "text1 1. note back 2. second"},
    };
    for (const Case& c : cases) {
        // Each case is wrapped in a whole document and must fit on one page, because words() reads
        // page 1 only.
        Rendered r = render("<html><body>" + c.html + "</body></html>");
        ASSERT_EQ(r.pages, 1) << c.what << ": " << r.error;
        EXPECT_EQ(words(r.pdf), c.shown) << c.what;
    }
}

// A marker's number stands on the baseline of its item's first line, also
// where the line is taller than the text (as in a footnote list, whose
// smaller text keeps the line height of the page's).
TEST(ListNumbers, MarkersStandOnTheirItemsBaseline) {
    struct Case {
        const char* what;
        std::string html;
        const char* marker;
    } cases[] = {
        {"plain", "<ol><li>item</li></ol>", "1."},
        {"tall lines", "<ol style=\"line-height: 2.4\"><li>item</li></ol>", "1."},
        {"small text, paragraphs", "<section style=\"font-size: 10px; line-height: 24px\"><ol><li><p>item text</p></li></ol></section>",
         "1."},
        {"roman", "<ol style=\"list-style-type: upper-roman; line-height: 30px\"><li>item</li></ol>", "I."},
    };
    for (const Case& c : cases) {
        Rendered r = render("<html><body>" + c.html + "</body></html>");
        ASSERT_EQ(r.pages, 1) << c.what << ": " << r.error;
        const WordBox* marker = nullptr;
        const WordBox* item = nullptr;
        const std::vector<WordBox> boxes = page_words(r.pdf, 1);
        // The pointers refer into boxes, which lives to the end of this iteration. If a word
        // occurs twice, the last box found wins.
        for (const WordBox& w : boxes) {
            if (w.word == c.marker) marker = &w;
            if (w.word == "item") item = &w;
        }
        ASSERT_TRUE(marker && item) << c.what;
        // Equal tops and bottoms of the two word boxes, within 0.01 pt, put the marker at the same
        // height as the item's first line, even where the line height exceeds the text.
        EXPECT_NEAR(marker->y_max, item->y_max, 0.01) << c.what;
        EXPECT_NEAR(marker->y_min, item->y_min, 0.01) << c.what;
    }
}

TEST(ListNumbers, LongListIsNumberedInOnePass) {
    // Numbering an item by counting the items before it looks at n²/2
    // children for a list of n; the numbering here looks at each once.
    constexpr int items = 4000;
    // 4000 items run over more than one page, which the ASSERT_GT below requires, so the last
    // numbers are looked for on the last page.
    std::string html = "<html><body><ol>";
    for (int i = 0; i < items; ++i) html += "<li>entry</li>";
    html += "</ol></body></html>";
    // The visit counter is cumulative for the process, so only the difference across this render
    // is measured. That difference must lie between one and two visits per item.
    const std::size_t before = PdfEngine::list_numbering_visits();
    Rendered r = render(html);
    const std::size_t visits = PdfEngine::list_numbering_visits() - before;
    ASSERT_GT(r.pages, 1) << r.error;
    EXPECT_GE(visits, std::size_t{items});
    EXPECT_LE(visits, std::size_t{2 * items});
    // rfind with position 0 matches only at the start, so this checks that the first three items
    // open the text.
    EXPECT_EQ(words(r.pdf).rfind("1. entry 2. entry 3. entry", 0), 0u);
    const std::string last = page_text(r.pdf, r.pages);
    EXPECT_NE(last.find("3999. entry"), std::string::npos) << last;
    EXPECT_NE(last.find("4000. entry"), std::string::npos) << last;
}

}  // namespace
