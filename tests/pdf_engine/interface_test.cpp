// The C interface: argument handling, outputs and every message.
#include "test_support.hpp"

#include <pdf_engine/dezediz.h>
#include <pdf_engine/engine.hpp>
#include <pdf_engine/errors.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace PdfTest;

namespace {

// A one-page document with a heading, used wherever a render should succeed.
const char* const kDoc = "<html><body><h1>Title</h1><p>Hello</p></body></html>";
// Zero margin and no content; it still renders as one page.
const char* const kEmpty = "<html><body style=\"margin:0\"></body></html>";

// Sizes are in millimetres and margins in points, defaulting to A4 with 72 pt margins; every
// optional output is null, and the PDF buffer is always handed to dezediz_free_buffer, which also
// accepts null.
int render_into(const char* html, char* err, int err_len, float w = 210, float h = 297, float margins = 72,
                int pageless = 0) {
    unsigned char* pdf = nullptr;
    size_t len = 0;
    int pages =
        dezediz_render_to_memory(html, nullptr, nullptr, nullptr, nullptr, nullptr, w, h, margins, margins, margins,
                                 margins, -1, err, err_len, pageless, 0, 0, &pdf, &len, nullptr, nullptr);
    // A failed render must leave the output pointer as it was, null.
    if (pages < 0) {
        EXPECT_EQ(pdf, nullptr) << "no PDF output on failure";
    }
    dezediz_free_buffer(pdf);
    return pages;
}

}  // namespace

TEST(Interface, Messages) {
    std::string narrow_long;
    // 3000 words, so at a page width of 2 mm the text would need more scaling down than pageless
    // mode permits.
    for (int i = 0; i < 3000; ++i) narrow_long += "a ";
    // 1,500,000 px on 50 mm pages with no margin needs more than the 10000-page cap.
    std::string many_pages = "<div style=\"height:1500000px\">x</div>";
    struct Case {
        const char* what;
        std::string html;
        float w, h, margins;
        int pageless;
        std::string message;
    } cases[] = {
        {"content height too small", kDoc, 210, 30, 30, 0, "page content height 25.0 pt is below the minimum of 36 pt"},
        {"page count cap", many_pages, 100, 50, 0, 0, "document needs more than 10000 pages"},
        {"pageless scale below the minimum width", "<p>" + narrow_long + "</p>", 2, 297, 0, 1,
         "document too long for pageless mode (would scale below the minimum page width)"},
        {"no page size", kDoc, 0, 297, 72, 0, "invalid page size 0.0 x 297.0 mm"},
        {"page taller than the PDF library allows", kDoc, 210, 6000, 72, 0,
         "failed to set page size: libharu error 0x1054 [while drawing page 1]"},
    };
    for (const Case& c : cases) {
        // The buffer starts as "stale", so a matching message shows it was overwritten.
        char err[512] = "stale";
        EXPECT_EQ(render_into(c.html.c_str(), err, sizeof err, c.w, c.h, c.margins, c.pageless), -1) << c.what;
        EXPECT_EQ(std::string(err), c.message) << c.what;
    }
    char err[512] = "stale";
    // A null document fails at parsing, with its own message.
    EXPECT_EQ(render_into(nullptr, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), "html parse failed: no document");
}

TEST(Interface, ErrorBufferContract) {
    char err[16];
    std::memset(err, 'x', sizeof err);
    // A width of 0 forces a failure; with err_len 0 not even the first byte is written.
    EXPECT_EQ(render_into(kDoc, err, 0, 0), -1);
    EXPECT_EQ(err[0], 'x') << "a buffer of length 0 is not even cleared";
    // A null buffer with a nonzero length is ignored, and the failure is still reported.
    EXPECT_EQ(render_into(kDoc, nullptr, 512, 0), -1);
    EXPECT_EQ(render_into(kDoc, err, sizeof err, 0), -1);
    // A 16-byte buffer holds 15 characters and the terminating zero: "invalid page si".
    EXPECT_EQ(std::string(err), "invalid page si") << "cut to the length, with its terminating zero";
    char ok[512] = "stale";
    EXPECT_EQ(render_into(kDoc, ok, sizeof ok), 1);
    EXPECT_STREQ(ok, "") << "cleared on entry";
    std::strcpy(ok, "stale");
    EXPECT_EQ(render_into(kEmpty, ok, sizeof ok), 1) << "a document that prints nothing is one empty page";
    EXPECT_STREQ(ok, "");
}

TEST(Interface, HeadingOutputsAndFreeBuffer) {
    // A sentinel address that is never dereferenced; any write to headings would change it.
    char* headings = reinterpret_cast<char*>(0x1);
    // A sentinel length that would show any write.
    size_t len = 77;
    unsigned char* pdf = nullptr;
    size_t pdf_len = 0;
    // Only one of the two heading outputs: neither is written.
    EXPECT_EQ(dezediz_render_to_memory(kDoc, nullptr, nullptr, nullptr, nullptr, nullptr, 210, 297, 72, 72, 72, 72, -1,
                                       nullptr, 0, 0, 0, 0, &pdf, &pdf_len, &headings, nullptr),
              1);
    EXPECT_EQ(headings, reinterpret_cast<char*>(0x1));
    ASSERT_NE(pdf, nullptr);
    // The buffer starts with the PDF header, so it holds the document and not a message.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pdf), 5), "%PDF-");
    dezediz_free_buffer(pdf);
    // Both given: reset on entry, and left NULL and 0 without headings.
    pdf = nullptr;
    const char* no_heading = "<p>text</p>";
    EXPECT_EQ(dezediz_render_to_memory(no_heading, nullptr, nullptr, nullptr, nullptr, nullptr, 210, 297, 72, 72, 72,
                                       72, -1, nullptr, 0, 0, 0, 0, &pdf, &pdf_len, &headings, &len),
              1);
    EXPECT_EQ(headings, nullptr);
    EXPECT_EQ(len, 0u);
    dezediz_free_buffer(pdf);
    // Freeing a null heading buffer and a null pointer must both be harmless.
    dezediz_free_buffer(headings);
    dezediz_free_buffer(nullptr);
}

TEST(Interface, RenderToFile) {
    TempDir dir;
    char err[512];
    std::string path = dir.file("out.pdf");
    EXPECT_EQ(dezediz_render(kDoc, nullptr, path.c_str(), nullptr, nullptr, nullptr, nullptr, 210, 297, 72, 72, 72, 72,
                             -1, err, sizeof err, 0, 0, 0, nullptr, nullptr),
              1);
    // A real document, not just an empty or partly written file.
    EXPECT_TRUE(std::filesystem::file_size(path) > 100);

    // The parent directories do not exist, so opening for writing fails.
    std::string missing = dir.file("no/such/dir/out.pdf");
    EXPECT_EQ(dezediz_render(kDoc, nullptr, missing.c_str(), nullptr, nullptr, nullptr, nullptr, 210, 297, 72, 72, 72,
                             72, -1, err, sizeof err, 0, 0, 0, nullptr, nullptr),
              -1);
    EXPECT_EQ(std::string(err), "failed to open " + missing + " for writing");

    // On Linux, writes to /dev/full fail for lack of space, which yields a short write.
    EXPECT_EQ(dezediz_render(kDoc, nullptr, "/dev/full", nullptr, nullptr, nullptr, nullptr, 210, 297, 72, 72, 72, 72,
                             -1, err, sizeof err, 0, 0, 0, nullptr, nullptr),
              -1);
    EXPECT_EQ(std::string(err), "short write to /dev/full");

    // A render failure is returned unchanged and no file is made.
    std::string never = dir.file("never.pdf");
    // A page width of 0 fails before any file is opened, so no file appears.
    EXPECT_EQ(dezediz_render(kDoc, nullptr, never.c_str(), nullptr, nullptr, nullptr, nullptr, 0, 297, 72, 72, 72,
                             72, -1, err, sizeof err, 0, 0, 0, nullptr, nullptr),
              -1);
    EXPECT_FALSE(std::filesystem::exists(never));
}

namespace {

// Per-case state read by fault_hook, set before each render.
std::string g_fault_step;
PdfEngine::Testing::Fault g_fault;

// Called with each step's name; it injects the chosen fault at the matching step only.
PdfEngine::Testing::Fault fault_hook(const char* step) {
    return g_fault_step == step ? g_fault : PdfEngine::Testing::Fault::None;
}

}  // namespace

TEST(Interface, MessagesOfFailingSteps) {
    using PdfEngine::Testing::Fault;
    // The page break forces a second page, so the "add page" step is reached.
    std::string two_pages = "<p>one</p><p style=\"page-break-before: always\">two</p>";
    struct Case {
        const char* step;
        Fault fault;
        std::string message;  // a trailing "*" matches any rest
    } cases[] = {
        {"create document", Fault::Fail, "failed to create libharu document"},
        {"first page", Fault::Fail, "failed to create page"},
        {"parse", Fault::Fail, "html parse failed"},
        {"parse", Fault::StdException, "html parse failed: injected fault"},
        {"layout", Fault::StdException, "html layout failed: injected fault"},
        {"layout", Fault::OtherException, "html layout failed"},
        {"add page", Fault::Fail, "failed to create page 2: no libharu error recorded"},
        {"draw", Fault::StdException, "page draw failed: injected fault"},
        {"draw", Fault::OtherException, "page draw failed"},
        {"save", Fault::Fail, "failed to save the document: no libharu error recorded"},
        {"allocate", Fault::Fail, "out of memory holding the rendered PDF (*"},
        {"read back", Fault::Fail, "failed to read back the rendered document: no libharu error recorded"},
        {"save", Fault::OutOfMemory, "out of memory while rendering"},
        {"save", Fault::OtherException, "render failed"},
    };
    // Installed for the whole loop and cleared afterwards, so later tests render normally.
    PdfEngine::Testing::fault_at = fault_hook;
    for (const Case& c : cases) {
        g_fault_step = c.step;
        g_fault = c.fault;
        char err[512] = "stale";
        EXPECT_EQ(render_into(two_pages.c_str(), err, sizeof err), -1) << c.step;
        std::string got = err;
        // A trailing "*" compares only the prefix, since the rest of the message varies.
        if (!c.message.empty() && c.message.back() == '*')
            EXPECT_EQ(got.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1)) << c.step;
        else
            EXPECT_EQ(got, c.message) << c.step;
    }
    PdfEngine::Testing::fault_at = nullptr;
    char err[512];
    // With the hook cleared the same document renders, and its two pages confirm the faults came
    // only from the hook.
    EXPECT_EQ(render_into(two_pages.c_str(), err, sizeof err), 2) << err;
}

TEST(Interface, HeadingList) {
    // Exercises collapsed whitespace, an empty h3 that is skipped, an h7 that is not a heading,
    // and text inside em counted in the heading text.
    std::string html =
        "<h1>First  title</h1><h3>  </h3><p>x</p><h2>\n Second\ttitle </h2>"
        "<div style=\"height: 1500px\"></div><h4>Later <em>one</em></h4><h7>not a heading</h7>";
    RenderOptions paged;
    Rendered r = render(html, paged);
    // The second heading goes to page 2 with the start of the tall box.
    ASSERT_EQ(r.pages, 4) << r.error;
    // Each line holds a running count, the level, the page and the text, e.g. "3\t4\t4\tLater one"
    // is the third heading, an h4, on page 4.
    EXPECT_EQ(r.headings, "1\t1\t1\tFirst title\n2\t2\t2\tSecond title\n3\t4\t4\tLater one\n");
    RenderOptions pageless;
    pageless.pageless = true;
    Rendered one = render(html, pageless);
    // Pageless output is a single page, so every heading reports page 1.
    EXPECT_EQ(one.headings, "1\t1\t1\tFirst title\n2\t2\t1\tSecond title\n3\t4\t1\tLater one\n");
    Rendered none = render("<p>no headings</p><h2> </h2>");
    EXPECT_EQ(none.pages, 1);
    EXPECT_EQ(none.headings, "");
}

TEST(Interface, HeadingListStaysWithTheCallerWhenSavingFails) {
    using PdfEngine::Testing::Fault;
    // A captureless lambda that fails only the "save" step.
    PdfEngine::Testing::fault_at = [](const char* step) {
        return std::strcmp(step, "save") == 0 ? Fault::Fail : Fault::None;
    };
    char err[512];
    unsigned char* pdf = nullptr;
    size_t pdf_len = 0;
    char* headings = nullptr;
    size_t len = 0;
    EXPECT_EQ(dezediz_render_to_memory("<h1>Kept</h1>", nullptr, nullptr, nullptr, nullptr, nullptr, 210, 297, 72, 72,
                                       72, 72, -1, err, sizeof err, 0, 0, 0, &pdf, &pdf_len, &headings, &len),
              -1);
    PdfEngine::Testing::fault_at = nullptr;
    EXPECT_EQ(pdf, nullptr);
    // The heading list was complete before saving failed, so it is still handed to the caller, who
    // must free it.
    ASSERT_NE(headings, nullptr);
    EXPECT_EQ(std::string(headings, len), "1\t1\t1\tKept\n");
    dezediz_free_buffer(headings);
}

TEST(Engine, RendersThroughTheCppInterface) {
    PdfEngine::RenderOptions options;
    // 148 by 210 mm with 36 pt margins.
    options.page = {148, 210, 36, 36, 36, 36, -1};
    options.footer = "%p/%t";
    options.want_headings = true;
    PdfEngine::Engine engine(options);
    PdfEngine::RenderResult result = engine.render("<h1>One</h1><h2 style=\"page-break-before: always\">Two</h2>");
    EXPECT_EQ(result.pages, 2);
    ASSERT_TRUE(result.pdf);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.pdf.get()), 5), "%PDF-");
    ASSERT_TRUE(engine.heading_list());
    EXPECT_EQ(*engine.heading_list(), "1\t1\t1\tOne\n2\t2\t2\tTwo\n");

    PdfEngine::RenderOptions tiny = options;
    // 10 mm is 28.35 pt, minus two 1 pt margins leaves 26.35, shown as 26.3 and below the 36 pt
    // minimum.
    tiny.page = {100, 10, 1, 1, 1, 1, -1};
    PdfEngine::Engine refused(tiny);
    try {
        refused.render("<p>x</p>");
        ADD_FAILURE() << "a page without room for a line renders";
    } catch (const PdfEngine::RenderError& e) {
        EXPECT_EQ(std::string(e.what()), "page content height 26.3 pt is below the minimum of 36 pt");
    }
    // A refused render leaves no heading list.
    EXPECT_FALSE(refused.heading_list());
}
