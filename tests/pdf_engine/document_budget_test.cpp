// Budgets against small documents with huge costs, and table span clamping.
#include "test_support.hpp"

#include <pdf_engine/document_budget.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace PdfEngine;
using namespace PdfTest;

namespace {

// Concatenates n copies of s; n of zero or less gives an empty string. The budget cases below
// build their costs from it: for example, 51 copies of "<p>x</p>" make 51 tags and 51 text runs.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Passing 1 to setenv overwrites any value already set. The destructor unsets the variable
    // rather than restoring an earlier value. Only the pointer is kept, so the name must outlive
    // the object; the string literals used here do.
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }
    // Copying is deleted so that one variable is unset only once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

}  // namespace

// Neither the commented-out <b> nor the "a<b" inside the script counts as a tag. Class "a" counts
// twice because both the div and the p carry it.
TEST(DocumentBudget, TallyOfTagsWordsClassesAndStyles) {
    const ElementTally t = tally_html(
        "<!-- <b>not counted</b> --><div class=\"a b\" id=x><p class='a'>two words</p>"
        "<style>p { color: red } .a{}</style><script>if (a<b) {}</script><br/></div>");
    EXPECT_EQ(t.tags, 5u);           // div, p, style, script, br
    EXPECT_EQ(t.elements, 5u + 3u);  // the tags, "two", " ", "words"
    EXPECT_EQ(t.by_class.at("a"), 2u);
    EXPECT_EQ(t.by_class.at("b"), 1u);
    EXPECT_EQ(t.by_id.at("x"), 1u);
    EXPECT_EQ(t.by_tag.at("p"), 1u);
    EXPECT_NE(t.style_text.find("p { color: red } .a{}"), std::string::npos);
}

// The tally has four tags. "* {}" gives 4, so a selector with no name matches each tag once, and
// the two nameless selectors give 8. A rule inside @media still counts, while @font-face and @page
// count nothing. The '{' inside a quoted string opens no block, so p and em give 2 + 1.
TEST(DocumentBudget, StyleMatchEstimate) {
    const ElementTally t = tally_html("<p class=a id=i>x</p><p class=a>y</p><span>z</span><em>w</em>");
    struct Case {
        const char* css;
        std::size_t matches;
    } cases[] = {
        {"p {}", 2},
        {"* {}", 4},
        {"div p.a > span, em {}", 2},  // span (1) and em (1)
        {".a {} #i {} .none {}", 3},
        {"[href] {} :first-child {}", 8},    // no name to narrow them: every element
        {"/* p {} */ p:not(.a, .b) {}", 2},  // split as the engine splits: "p:not(.a" (2) and ".b)" (0)
        {"@media print { p {} } @font-face { src: url(x) } @page { margin: 0 }", 2},
        {"@import 'x.css'; p { content: '{' } em {}", 3},
    };
    // Streaming the CSS into the failure message names the case that failed.
    for (const Case& c : cases) EXPECT_EQ(estimate_style_matches(c.css, t), c.matches) << c.css;
}

// An empty message means the document is admitted. Case two adds both texts: 8 bytes of HTML plus
// 995 of CSS make 1003. Case four stays under the byte limit but matches 30 universal selectors
// against 17 tags (style plus 16 p) for 510. The last case is 49 selectors on 10 tags, or 490,
// which is admitted.
TEST(DocumentBudget, RefusedDocumentsNameTheirLimit) {
    DocumentBudget budget;
    budget.max_bytes = 1000;
    budget.max_elements = 100;
    budget.max_style_matches = 500;
    struct Case {
        std::string html, css, message;
    } cases[] = {
        {std::string(1001, 'x'), "", "document too large: 1001 bytes of HTML and CSS (the limit is 1000)"},
        {"<p>x</p>", std::string(995, ' '), "document too large: 1003 bytes of HTML and CSS (the limit is 1000)"},
        {repeat("<p>x</p>", 51), "", "document too large: about 102 elements (the limit is 100)"},
        {"<style>" + repeat("*{}", 30) + "</style>" + repeat("<p>x</p>", 16), "",
         "document too costly to style: about 510 selector matches (the limit is 500)"},
        {repeat("<p>x</p>", 10), repeat("p{}", 49), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(check_document_budget(c.html, c.css, "", budget), c.message) << c.message;
}

TEST(DocumentBudget, LimitsComeFromTheEnvironment) {
    EXPECT_EQ(DocumentBudget::from_environment().max_elements, DocumentBudget{}.max_elements);
    {
        // "<p>one two three</p>" is one tag plus five text runs (three words, two spaces), so 6
        // exceeds 5, and render reports pages as -1 along with the refusal.
        ScopedEnv env("DEZEDIZ_MAX_ELEMENTS", "5");
        EXPECT_EQ(DocumentBudget::from_environment().max_elements, 5u);
        Rendered r = render("<p>one two three</p>");
        EXPECT_EQ(r.pages, -1);
        EXPECT_EQ(r.error, "document too large: about 6 elements (the limit is 5)");
    }
    // Each of these values falls back to the default limit: empty, zero, negative, trailing junk,
    // and a number too large to hold.
    for (const char* bad : {"", "0", "-3", "12x", "99999999999999999999999"}) {
        ScopedEnv env("DEZEDIZ_MAX_ELEMENTS", bad);
        EXPECT_EQ(DocumentBudget::from_environment().max_elements, DocumentBudget{}.max_elements) << bad;
    }
}

// Colspan is capped at 1000 and rowspan at 65534. Leading spaces and a plus sign are skipped and
// trailing junk is ignored, so " +2000x" clamps to 1000. A non-numeric value, rowspan 0, and any
// other attribute come back unchanged.
TEST(TableSpans, ClampedLikeBrowsers) {
    struct Case {
        const char* attribute;
        const char* value;
        std::string clamped;
    } cases[] = {
        {"colspan", "3", "3"},
        {"colspan", "1000", "1000"},
        {"colspan", "1001", "1000"},
        {"colspan", "10000000", "1000"},
        {"colspan", "99999999999999999999", "1000"},
        {"colspan", " +2000x", "1000"},
        {"colspan", "abc", "abc"},
        {"rowspan", "65534", "65534"},
        {"rowspan", "65535", "65534"},
        {"rowspan", "0", "0"},
        {"width", "99999", "99999"},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_span(c.attribute, c.value), c.clamped) << c.attribute << "=" << c.value;

    // A 70-byte table that asked for ten million columns and rows renders.
    Rendered r = render("<table><tr><td COLSPAN=10000000 rowspan=10000000>wide</td><td>b</td></tr></table>");
    ASSERT_EQ(r.pages, 1) << r.error;
    EXPECT_NE(check_pdf_and_extract(r.pdf, "spans").find("wide"), std::string::npos);
}

TEST(DocumentBudget, ImportedStyleSheetsShareTheBudget) {
    {
        DocumentBudget budget;
        budget.max_style_matches = 100;
        // A refused sheet adds nothing, so the running total stays at 90. The single "*{}" then
        // matches the 10 p tags and reaches exactly 100, which shows the limit is inclusive.
        DocumentCheck check(repeat("<p>x</p>", 10), "p{}", "", budget);  // 10 matches so far
        ASSERT_EQ(check.refusal(), "");
        EXPECT_TRUE(check.admit_imported_style_sheet(repeat("p{}", 8)));   // 90
        EXPECT_FALSE(check.admit_imported_style_sheet(repeat("*{}", 2)));  // would be 110
        EXPECT_TRUE(check.admit_imported_style_sheet("*{}"));              // 100
        EXPECT_THROW(check.bound_imported("p{}"), std::logic_error) << "before the document's own style texts";
    }

    // Through the engine, whose own check lasts while the document is
    // parsed: the imported sheet is left out, the document renders.
    TempDir dir;
    write_file(dir.file("heavy.css"), repeat("* { display: none }", 50));
    // With the link and p tags, 50 universal selectors would come to 100 matches, which is over
    // 40.
    ScopedEnv env("DEZEDIZ_MAX_STYLE_MATCHES", "40");
    RenderOptions options;
    options.base = dir.path().string();
    // The left-out sheet is reported only on stderr, so stderr is captured to check the warning.
    testing::internal::CaptureStderr();
    Rendered r = render("<link rel=\"stylesheet\" href=\"heavy.css\"><p>still shown</p>", options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quenza: style sheet 'heavy.css' left out: it would make the document too costly to style\n");
    ASSERT_EQ(r.pages, 1) << r.error;
    EXPECT_NE(check_pdf_and_extract(r.pdf, "imported").find("still shown"), std::string::npos);
}

TEST(DocumentBudget, AlternativeTextsShareTheElementBudget) {
    {
        DocumentBudget budget;
        budget.max_elements = 100;
        // Ten paragraphs give 10 tags and 10 text runs. A refused request leaves the total
        // unchanged, which is why 10 more still reach exactly 100.
        DocumentCheck check(repeat("<p>x</p>", 10), "", "", budget);  // 20 elements
        ASSERT_EQ(check.refusal(), "");
        EXPECT_TRUE(check.admit_elements(70));   // 90
        EXPECT_FALSE(check.admit_elements(11));  // would be 101
        EXPECT_TRUE(check.admit_elements(10));   // 100
    }

    // An image that gives no picture shows its alternative text, word by
    // word, only while the words keep within the budget.
    const std::string html =
        "<p>kept</p><p><img src=\"https://example.org/x.png\" alt=\"" + repeat("word ", 200) + "\"></p>";
    // 200 words with their spaces make about 400 text runs. They fit under 1000; under 100 the
    // test expects no "word" in the PDF at all, while the paragraph before the image still
    // renders.
    for (const char* limit : {"1000", "100"}) {
        ScopedEnv env("DEZEDIZ_MAX_ELEMENTS", limit);
        Rendered r = render(html);
        ASSERT_EQ(r.pages, 1) << r.error;
        const std::string text = check_pdf_and_extract(r.pdf, "alt");
        EXPECT_NE(text.find("kept"), std::string::npos);
        EXPECT_EQ(text.find("word") != std::string::npos, std::string(limit) == "1000") << limit;
    }
}
