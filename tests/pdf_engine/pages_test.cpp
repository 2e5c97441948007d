// Pagination, links, outline, headers and footers end to end: generated
// HTML through dezediz-cli, the PDF read back with poppler and qpdf.
#include "pdf_facts.hpp"
#include "test_support.hpp"

#include <pdf_engine/header_footer.hpp>
#include <pdf_engine/links.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace PdfTest;

namespace {

struct CliRender {
    int status = -1;
    std::string output;  // standard output and error
    std::string pdf;
};

CliRender cli(const std::string& html, const std::string& options = "") {
    TempDir dir;
    write_file(dir.file("in.html"), html);
    CliRender r;
    CommandResult c = run(std::string(QUENZA_BIN_DIR) + "/dezediz-cli render '" + dir.file("in.html") + "' '" +
                          dir.file("out.pdf") + "' " + options);
    r.status = c.status;
    r.output = c.output;
    std::ifstream in(dir.file("out.pdf"), std::ios::binary);
    r.pdf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

std::string filler(int paragraphs, const std::string& word = "filler") {
    std::string html;
    for (int i = 0; i < paragraphs; ++i)
        html += "<p>" + word + " " + std::to_string(i) +
                " lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
                "et dolore magna aliqua.</p>";
    return html;
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The lines of text of a page, without blank ones.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto b = line.find_first_not_of(" \f");
        if (b == std::string::npos) continue;
        out.push_back(line.substr(b));
    }
    return out;
}

// The drawing operators of a page (from 1).
std::string page_stream(const std::string& pdf, int page) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf);
    std::string json = run("qpdf --json=2 --json-key=pages '" + dir.file("x.pdf") + "'").output;
    auto at = json.find("\"pageposfrom1\": " + std::to_string(page));
    auto contents = json.rfind("\"contents\"", at);
    auto q1 = json.find('"', json.find('[', contents)) + 1;
    std::string ref = json.substr(q1, json.find('"', q1) - q1);
    std::string id = ref.substr(0, ref.find(' '));
    return run("qpdf --show-object=" + id + " --filtered-stream-data '" + dir.file("x.pdf") + "'").output;
}

}  // namespace

TEST(Pages, PreLinesAndTableRowsAreNeverCut) {
    // Pushed down by varying amounts of text so that the page end falls
    // inside the block in some of the documents.
    for (int lead = 28; lead <= 34; ++lead) {
        std::string pre = "<pre>";
        for (int i = 0; i < 12; ++i) pre += "code line " + std::to_string(i) + "\n";
        pre += "</pre>";
        std::string table = "<table style=\"border-collapse: collapse\">";
        for (int i = 0; i < 60; ++i)
            table += "<tr><td style=\"border: 1px solid\">row " + std::to_string(i) + "</td><td>cell</td></tr>";
        table += "</table>";
        CliRender r = cli(filler(lead) + pre + filler(lead) + table);
        ASSERT_EQ(r.status, 0) << r.output;
        PdfFacts facts = pdf_facts(r.pdf);
        int pre_pages = 0;
        std::vector<int> seen_code(12, 0), seen_rows(60, 0);
        for (int p = 1; p <= facts.pages; ++p) {
            std::string text = page_text(r.pdf, p);
            bool has_code = false;
            for (int i = 0; i < 12; ++i)
                if (count(text, "code line " + std::to_string(i) + "\n") ||
                    count(text, "code line " + std::to_string(i) + " ")) {
                    ++seen_code[static_cast<std::size_t>(i)];
                    has_code = true;
                }
            pre_pages += has_code;
            for (int i = 0; i < 60; ++i)
                seen_rows[static_cast<std::size_t>(i)] += count(text, "row " + std::to_string(i) + " ");
        }
        // A short <pre> stays on one page; every line and row is drawn once.
        EXPECT_EQ(pre_pages, 1) << lead;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(seen_code[static_cast<std::size_t>(i)], 1) << lead << " code line " << i;
        for (int i = 0; i < 60; ++i) EXPECT_EQ(seen_rows[static_cast<std::size_t>(i)], 1) << lead << " row " << i;
    }
}

TEST(Pages, HeadingIsNeverTheLastTextOnAPage) {
    std::string html;
    for (int s = 0; s < 40; ++s) {
        html += "<h2>Heading number " + std::to_string(s) + "</h2>";
        html += filler(1 + s % 4, "text");
    }
    CliRender r = cli(html, "--footer 'p%p'");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_GT(facts.pages, 3);
    for (int p = 1; p <= facts.pages; ++p) {
        std::vector<std::string> l = lines(page_text(r.pdf, p));
        ASSERT_GE(l.size(), 2u) << p;
        // The last line is the footer; the one before is the last text.
        EXPECT_EQ(l.back(), "p" + std::to_string(p));
        EXPECT_EQ(l[l.size() - 2].find("Heading number"), std::string::npos) << "page " << p;
    }
}

TEST(Pages, ForcedBreaksAndBlankRectoPages) {
    std::string html =
        "<h1>One</h1><p>first</p>"
        "<h1 style=\"page-break-before: right\">Two</h1><p>second</p>"
        "<h1 style=\"break-before: page\">Three</h1><p>third</p>"
        "<div style=\"break-after: recto\">fourth</div>";
    CliRender r = cli(html, "--header 'Head-%p' --footer '%p/%t'");
    ASSERT_EQ(r.status, 0) << r.output;
    // One | blank | Two | Three; the recto break after the last element
    // needs no blank page (page 5 would be odd) and the body's bottom
    // margin below it makes no page of its own.
    EXPECT_EQ(r.output, "pages=4\n");
    std::vector<std::string> expected = {"One", "", "Two", "Three"};
    for (int p = 1; p <= 4; ++p) {
        std::vector<std::string> l = lines(page_text(r.pdf, p));
        if (expected[static_cast<std::size_t>(p - 1)].empty()) {
            EXPECT_TRUE(l.empty()) << "blank page " << p << " carries no header or footer";
            continue;
        }
        ASSERT_GE(l.size(), 3u) << p;
        EXPECT_EQ(l.front(), "Head-" + std::to_string(p));
        EXPECT_EQ(l[1], expected[static_cast<std::size_t>(p - 1)]);
        EXPECT_EQ(l.back(), std::to_string(p) + "/4");
    }
    CliRender kdp =
        cli("<p>one</p><p style=\"page-break-before: always\">two</p><p style=\"page-break-before: always\">three</p>",
            "--kdp");
    EXPECT_EQ(kdp.output, "pages=4\n");
    EXPECT_TRUE(pdf_facts(kdp.pdf).outline.empty());
    // A break above the first thing on page 1 (below a wrapper's padding)
    // makes no empty page; one after a table of text does break.
    EXPECT_EQ(
        cli("<div style=\"padding-top: 30px\"><h1 style=\"page-break-before: right\">Top</h1><p>x</p></div>").output,
        "pages=1\n");
    EXPECT_EQ(cli("<table><tr><td>cell</td></tr></table><p style=\"page-break-before: always\">after</p>").output,
              "pages=2\n");
    CliRender pageless = cli(filler(80) + "<p style=\"page-break-before: always\">x</p>", "--pageless --kdp");
    EXPECT_EQ(pageless.output, "pages=1\n");
    // A break after a box falls below its bottom edge: a heading with a top
    // margin stays on its page, and the break after the last paragraph
    // makes no empty page.
    CliRender after = cli("<h2 style=\"page-break-after: always; margin-top: 40px\">Head</h2><p>x</p>"
                          "<p style=\"page-break-after: always; margin-top: 30px\">last</p>");
    ASSERT_EQ(after.output, "pages=2\n");
    EXPECT_EQ(lines(page_text(after.pdf, 1)), std::vector<std::string>{"Head"});
    EXPECT_EQ(lines(page_text(after.pdf, 2)), (std::vector<std::string>{"x", "last"}));
}

TEST(Pages, DocumentsThatPrintNothingGiveOneEmptyPage) {
    // What a browser prints for them: an empty page, with the running header
    // and footer of a page of the document.
    const char* const empty[] = {
        "",
        "<html><body style=\"margin:0\"></body></html>",
        "<!-- a comment only -->",
        "<div id=\"foo\" class=\"bar\"></div>",
        "<style>p { color: red }</style>",
        "<a href=\"/bar\">",
    };
    for (const char* html : empty) {
        CliRender r = cli(html, "--header 'Head' --footer '%p/%t' --color '#102030'");
        ASSERT_EQ(r.status, 0) << html << ": " << r.output;
        EXPECT_EQ(r.output, "pages=1\n") << html;
        EXPECT_EQ(lines(check_pdf_and_extract(r.pdf, "empty.pdf")), (std::vector<std::string>{"Head", "1/1"})) << html;
    }
    EXPECT_EQ(cli("", "--kdp").output, "pages=2\n") << "an even page count for the print service";
    CliRender pageless = cli("<p style=\"display:none\">hidden</p>", "--pageless");
    EXPECT_EQ(pageless.output, "pages=1\n");
    EXPECT_EQ(pdf_facts(pageless.pdf).pages, 1);
}

TEST(Pages, FooterCentredWithPageCount) {
    // Four forced breaks: five pages.
    std::string html = filler(3);
    for (int i = 0; i < 4; ++i) html += "<p style=\"page-break-before: always\">next</p>" + filler(3);
    CliRender r = cli(html, "--footer 'Page %p of %t' --header 'left|middle|right'");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(r.output, "pages=5\n");
    std::vector<WordBox> words = page_words(r.pdf, 3);
    const double page_width = 595.27;
    std::string footer;
    double x_min = 1e9, x_max = 0;
    for (const WordBox& w : words)
        if (w.y_min > 780) {
            footer += (footer.empty() ? "" : " ") + w.word;
            x_min = std::min(x_min, w.x_min);
            x_max = std::max(x_max, w.x_max);
        }
    EXPECT_EQ(footer, "Page 3 of 5");
    EXPECT_NEAR((x_min + x_max) / 2, page_width / 2, 1.0);
    // The header's parts: left at the margin, right ending at the margin.
    for (const WordBox& w : words) {
        if (w.word == "left") {
            EXPECT_NEAR(w.x_min, 72, 0.5);
        } else if (w.word == "middle") {
            EXPECT_NEAR((w.x_min + w.x_max) / 2, page_width / 2, 1.0);
        } else if (w.word == "right") {
            EXPECT_NEAR(w.x_max, page_width - 72, 0.5);
        }
    }
    // Header and footer text is set at 0.85 of the document's first font
    // size (at least 7), fractions kept: not at the whole size the layout
    // engine asks its fonts in.
    struct Case {
        const char* body_size;
        const char* set;
    } cases[] = {{"11px", " 9.35 Tf"}, {"6px", " 7 Tf"}, {"20px", " 17 Tf"}};
    for (const Case& c : cases) {
        CliRender sized =
            cli(std::string("<html style=\"font-size: ") + c.body_size + "\"><p>x</p></html>", "--header 'H|%p'");
        ASSERT_EQ(sized.status, 0) << sized.output;
        const std::string ops = page_stream(sized.pdf, 1);
        std::istringstream in(ops);
        std::vector<std::string> sizes;
        for (std::string line; std::getline(in, line);)
            if (line.size() > 3 && line.compare(line.size() - 3, 3, " Tf") == 0)
                sizes.push_back(line.substr(line.rfind(' ', line.size() - 4)));
        // The body's "x" first, then the header's (set once for its parts).
        ASSERT_GE(sizes.size(), 2u) << c.body_size << "\n" << ops;
        for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], c.set) << c.body_size << "\n" << ops;
    }
}

TEST(Pages, OutlineNestedByLevel) {
    std::string html =
        "<h1>Part A</h1><p>a</p><h2>Section A.1</h2><p>b</p>"
        "<h3 style=\"page-break-before: always\">Detail</h3><h4>Fine</h4><p>x</p>"
        "<h2>Section A.2 with soft\xC2\xADhy\xC2\xADphens and zero\xE2\x80\x8Bwidth</h2>"
        "<h1>Part B</h1><h3>Deep first</h3><h2>Then two</h2><h4></h4>";
    CliRender r = cli(html, "--headings");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    // title@page, "+" when opened (levels 1 and 2), kids in brackets.
    std::function<std::string(const std::vector<OutlineFact>&)> show = [&](const std::vector<OutlineFact>& list) {
        std::string out;
        for (const OutlineFact& f : list) {
            out += f.title + "@" + std::to_string(f.page);
            if (!f.kids.empty()) out += (f.open ? "+[" : "[") + show(f.kids) + "]";
            out += ";";
        }
        return out;
    };
    EXPECT_EQ(show(facts.outline),
              "Part A@1+[Section A.1@1+[Detail@2[Fine@2;];];"
              "Section A.2 with softhyphens and zerowidth@2;];"
              "Part B@2+[Deep first@2;Then two@2;];");
    EXPECT_EQ(r.output,
              "pages=2\n1\t1\t1\tPart A\n2\t2\t1\tSection A.1\n3\t3\t2\tDetail\n4\t4\t2\tFine\n"
              "5\t2\t2\tSection A.2 with softhyphens and zerowidth\n6\t1\t2\tPart B\n7\t3\t2\tDeep first\n"
              "8\t2\t2\tThen two\n");
    CliRender kdp = cli(html, "--headings --kdp");
    EXPECT_TRUE(pdf_facts(kdp.pdf).outline.empty());
    EXPECT_EQ(kdp.output, r.output) << "the heading list is complete without an outline";
}

// Characters above U+FFFF (emoji, skin tones, rare CJK) are bookmarked as
// they are, beside Latin and BMP text in the same titles.
TEST(Pages, OutlineKeepsCharactersAboveTheBasicPlane) {
    const std::vector<std::string> titles = {
        "Rocket \xF0\x9F\x9A\x80 launch",                       // U+1F680
        "Wave \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD hello",          // U+1F44B U+1F3FD
        "\xF0\xA0\x80\x8B rare \xF0\xAA\x9A\xB2 CJK",           // U+2000B U+2A6B2
        "Caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD",                  // BMP only
    };
    std::string html;
    for (const std::string& t : titles) html += "<h2>" + t + "</h2><p>x</p>";
    CliRender r = cli(html, "--headings");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_EQ(facts.outline.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(facts.outline[i].title, titles[i]);
}

TEST(Pages, LinksInsideAndOutsideTheDocument) {
    std::string html =
        "<p>Go to <a href=\"#target\">the target</a>, <a href=\"https://example.org/x\">the web</a>, "
        "<a href=\"ftp://example.org/f\">ftp</a>, <a href=\"mailto:a@example.org\">mail</a>, "
        "<a href=\"javascript:alert(1)\">script</a>, <a href=\"file:///etc/passwd\">file</a>, "
        "<a href=\"#missing\">nowhere</a>.</p>" +
        filler(60) + "<h2 id=\"target\">Target</h2><p>end</p>";
    CliRender r = cli(html);
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_GE(facts.pages, 3);
    std::vector<std::string> uris;
    int internal = 0;
    for (const LinkFact& l : facts.links[0]) {
        if (!l.uri.empty()) uris.push_back(l.uri);
        if (l.dest_page) {
            ++internal;
            EXPECT_EQ(l.dest_page, facts.pages) << "the target's page";
        }
    }
    EXPECT_EQ(uris, (std::vector<std::string>{"https://example.org/x", "ftp://example.org/f", "mailto:a@example.org"}));
    EXPECT_EQ(internal, 1);
    EXPECT_EQ(facts.links[0].size(), 4u) << "script, file and missing targets give no annotation";
    // The id is also a named destination ("file.pdf#target").
    {
        TempDir dir;
        write_file(dir.file("x.pdf"), r.pdf);
        std::string dests = run("pdfinfo -dests '" + dir.file("x.pdf") + "'").output;
        EXPECT_NE(dests.find(std::to_string(facts.pages) + " [ FitH"), std::string::npos) << dests;
        EXPECT_NE(dests.find("\"target\""), std::string::npos) << dests;
    }
    // The annotation covers the link's words.
    for (const WordBox& w : page_words(r.pdf, 1))
        if (w.word == "web") {
            const LinkFact& web = facts.links[0][1];
            const double page_height = 841.89;
            EXPECT_NEAR(web.rect[2], w.x_max, 1.0);
            EXPECT_LE(web.rect[1], page_height - w.y_max + 1);
            EXPECT_GE(web.rect[3], page_height - w.y_min - 1);
        }
}

TEST(Pages, ThousandsOfNamedDestinations) {
    std::string html;
    for (int i = 0; i < 4500; ++i) html += "<p id=\"n" + std::to_string(10000 + i) + "\">" + std::to_string(i) + "</p>";
    CliRender r = cli(html);
    ASSERT_EQ(r.status, 0) << r.output;
    TempDir dir;
    write_file(dir.file("x.pdf"), r.pdf);
    std::string dests = run("pdfinfo -dests '" + dir.file("x.pdf") + "'").output;
    EXPECT_EQ(count(dests, "\"n1"), 4500);
    EXPECT_NE(dests.find("\"n14499\""), std::string::npos);
    CommandResult check = run("qpdf --check '" + dir.file("x.pdf") + "'");
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(Pages, LinkCutByAPageEndGetsTwoAnnotations) {
    // A block link taller than a page is cut where the page ends.
    CliRender r =
        cli(filler(5) + "<a href=\"https://example.org/\" style=\"display: block; height: 1000px\">tall link</a>" +
            filler(5));
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    std::vector<LinkFact> parts;
    for (const auto& page : facts.links)
        for (const LinkFact& l : page) parts.push_back(l);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NEAR(parts[0].rect[1], 72, 1.0) << "the first part ends at the bottom margin";
    EXPECT_NEAR(parts[1].rect[3], 841.89 - 72, 1.0) << "the second starts at the top margin";
    EXPECT_NEAR((parts[0].rect[3] - parts[0].rect[1]) + (parts[1].rect[3] - parts[1].rect[1]), 1000, 1.0);
}

TEST(Pages, LinksInShrunkTablesShrinkWithThem) {
    std::string cells;
    for (int i = 0; i < 14; ++i) cells += "<td>widecell" + std::to_string(i) + "</td>";
    CliRender r =
        cli("<table><tr>" + cells + "</tr><tr><td><a href=\"https://example.org/\">linkword</a></td></tr></table>");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_EQ(facts.links[0].size(), 1u);
    const LinkFact& l = facts.links[0][0];
    bool found = false;
    for (const WordBox& w : page_words(r.pdf, 1)) {
        if (w.word != "linkword") continue;
        found = true;
        EXPECT_NEAR(l.rect[0], w.x_min, 1.5);
        EXPECT_NEAR(l.rect[2], w.x_max, 1.5);
        EXPECT_NEAR(l.rect[3], 841.89 - w.y_min, 2.0);
    }
    EXPECT_TRUE(found);
    // The table is drawn within the page's content width.
    for (const WordBox& w : page_words(r.pdf, 1)) EXPECT_LE(w.x_max, 595.27 - 72 + 1) << w.word;
}

// A clipped box inside a shrunk table (code in a cell) shrinks with the
// table only: shrunk once more, its lines would no longer sit where the
// page cuts were placed, and a line could hide under a repeated header.
TEST(Pages, ClippedBoxesInShrunkTablesShrinkOnce) {
    const std::string code = "<pre style=\"overflow: hidden; margin: 0\">alpha\nbeta\ngamma</pre>";
    CliRender r = cli("<table style=\"overflow: hidden\"><tr><td style=\"width: 700px\">" + code + "</td><td>" +
                      code + "</td></tr></table>");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<WordBox> gammas;
    for (const WordBox& w : page_words(r.pdf, 1))
        if (w.word == "gamma") gammas.push_back(w);
    ASSERT_EQ(gammas.size(), 2u);
    EXPECT_NEAR(gammas[0].y_min, gammas[1].y_min, 0.5) << "both cells' last lines side by side";
    EXPECT_NEAR(gammas[0].x_max - gammas[0].x_min, gammas[1].x_max - gammas[1].x_min, 0.5) << "at one size";
    EXPECT_LE(gammas[1].x_max, 595.27 - 72 + 1) << "within the page's content width";
}

TEST(Pages, FixedBoxesOnEveryPageInZOrder) {
    CliRender r =
        cli("<div style=\"position: fixed; top: 0; left: 0; z-index: 5\">upper</div>"
            "<div style=\"position: fixed; top: 0; left: 0\">lower</div>" +
            filler(70) + "<div><div style=\"position: fixed; bottom: 0; right: 0\">corner</div></div>");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_GE(facts.pages, 2);
    for (int p = 1; p <= facts.pages; ++p) {
        TempDir dir;
        write_file(dir.file("x.pdf"), r.pdf);
        std::string n = std::to_string(p);
        std::string raw = run("pdftotext -raw -f " + n + " -l " + n + " '" + dir.file("x.pdf") + "' -").output;
        EXPECT_EQ(count(raw, "lower"), 1) << p;
        EXPECT_EQ(count(raw, "upper"), 1) << p;
        EXPECT_EQ(count(raw, "corner"), 1) << "declared at the end, nested, page " << p;
        EXPECT_LT(raw.find("lower"), raw.find("upper")) << "z-index auto is drawn before 5, page " << p;
    }
}

TEST(Pages, PageContentDoesNotDependOnDocumentLength) {
    // Page 2 of a short and of a long document holds the same content, and
    // its content stream is as large: pages draw only what lies on them.
    auto page2_stream = [](const std::string& pdf) { return page_stream(pdf, 2); };
    CliRender shorter = cli(filler(90));
    CliRender longer = cli(filler(600));
    ASSERT_EQ(shorter.status, 0);
    ASSERT_EQ(longer.status, 0);
    EXPECT_EQ(page_text(shorter.pdf, 2), page_text(longer.pdf, 2));
    EXPECT_EQ(page2_stream(shorter.pdf).size(), page2_stream(longer.pdf).size());
}

TEST(Pages, MirroredHeaders) {
    CliRender r = cli(filler(60), "--header 'A|B' --mirror");
    ASSERT_EQ(r.status, 0) << r.output;
    for (int p = 1; p <= 2; ++p) {
        for (const WordBox& w : page_words(r.pdf, p)) {
            if (w.word != "A") continue;
            if (p == 1)
                EXPECT_NEAR(w.x_min, 72, 0.5);
            else
                EXPECT_NEAR(w.x_max, 595.27 - 72, 0.5);
        }
    }
}

TEST(Pages, HeaderPartsShareTheLine) {
    using PdfEngine::fit_text, PdfEngine::header_part_rooms, PdfEngine::HeaderPart, PdfEngine::split_header_template;
    const std::vector<HeaderPart> three = split_header_template("a|b|c", false);
    struct Case {
        const char* name;
        std::vector<HeaderPart> parts;
        std::vector<float> widths, rooms;
    } cases[] = {
        {"one part takes the line", split_header_template("a", false), {500}, {300}},
        {"two parts: a short one leaves the rest", split_header_template("a|b", false), {500, 50}, {220, 135}},
        {"two long parts share it", split_header_template("a|b", false), {500, 500}, {135, 135}},
        {"three that fit keep all", three, {80, 60, 80}, {300, 300, 300}},
        {"a long side leaves the centre a third", three, {500, 60, 10}, {90, 60, 90}},
        {"a long centre keeps what short sides leave", three, {10, 500, 10}, {10, 220, 10}},
        {"long sides and centre get a third each", three, {500, 500, 500}, {80, 80, 80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(header_part_rooms(c.parts, c.widths, 300, 30), c.rooms) << c.name;

    auto chars = [](const std::string& s) { return static_cast<float>(s.size()); };
    EXPECT_EQ(fit_text("abcdef", 6, chars, "~"), "abcdef");
    EXPECT_EQ(fit_text("abcdef", 4, chars, "~"), "abc~");
    EXPECT_EQ(fit_text("\u00e9\u00e9\u00e9", 5, chars, "~"), "\u00e9\u00e9~") << "whole characters only";
    EXPECT_EQ(fit_text("abcdef", 0.5, chars, "~"), "");
}

// A header too long for its share of the line is cut with an ellipsis
// instead of running over the other parts and off the page; text of other
// scripts is drawn with fallback fonts, as in the body.
// With margins too narrow for the usual place of the running lines, the
// header and the footer still show whole, inside the page.
TEST(Pages, HeadersAndFootersStayOnNarrowMargins) {
    for (const char* margins : {"0,20,0,20", "8,20,8,20"}) {
        CliRender r = cli(filler(3), std::string("--size 105x148 --margins ") + margins + " --header 'Hdg|%p' --footer 'Ftg'");
        ASSERT_EQ(r.status, 0) << r.output;
        const double height = 148 * 72 / 25.4;
        int seen = 0;
        for (const WordBox& w : page_words(r.pdf, 1)) {
            if (w.word != "Hdg" && w.word != "Ftg") continue;
            ++seen;
            EXPECT_GE(w.y_min, 0) << margins << " " << w.word;
            EXPECT_LE(w.y_max, height) << margins << " " << w.word;
        }
        EXPECT_EQ(seen, 2) << margins;
    }
}

TEST(Pages, LongAndForeignHeadersStayInTheirPlace) {
    std::string title;
    for (int i = 0; i < 8; ++i) title += "Running title words ";
    CliRender r = cli(filler(3), "--size 105x148 --header '" + title + "|%p|right' --footer '第 %p 页'");
    ASSERT_EQ(r.status, 0) << r.output;
    const double width = 105 * 72 / 25.4;
    double left_end = 0, number_start = width, number_end = 0, right_start = width;
    for (const WordBox& w : page_words(r.pdf, 1)) {
        if (w.y_min > 72) continue;  // the header line only
        EXPECT_LE(w.x_max, width - 72 + 0.5) << w.word;
        if (w.word == "1") number_start = w.x_min, number_end = w.x_max;
        else if (w.word == "right") right_start = w.x_min;
        else left_end = std::max(left_end, w.x_max);
    }
    EXPECT_LT(left_end, number_start);
    EXPECT_LT(number_end, right_start);
    EXPECT_NE(page_text(r.pdf, 1).find("\u2026"), std::string::npos) << "the cut is marked";
    const std::string text = page_text(r.pdf, 1);
    EXPECT_NE(text.find("第"), std::string::npos) << text;
    EXPECT_NE(text.find("页"), std::string::npos) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
}

namespace {

// Dark pixels of each pixel row y0..y1 of a page rendered at 72 dpi.
std::vector<int> dark_rows(const std::string& pdf, int page, int y0, int y1) {
    const GreyPage g = grey_page(pdf, page, 72);
    std::vector<int> out;
    for (int y = y0; y <= y1 && y < g.height; ++y) out.push_back(g.dark_in_row(y));
    return out;
}

std::string bordered_table_then_section(int paragraphs) {
    std::string rows;
    for (int i = 0; i < 8; ++i)
        rows += "<tr><td style=\"border: 1px solid #000\">row " + std::to_string(i) +
                "</td><td style=\"border: 1px solid #000\">v</td></tr>";
    std::string html;
    for (int i = 0; i < paragraphs; ++i) {
        html += "<p>";
        for (int w = 0; w < 60; ++w) html += "filler text ";
        html += "</p>";
    }
    // A block that is never cut (a figure) follows the heading: the two go
    // to the next page together whenever the block does not fit.
    html += "<table style=\"border-collapse: collapse\">" + rows +
            "</table><h3>Next section</h3><figure style=\"margin: 0\"><pre>";
    for (int l = 0; l < 8; ++l) html += "more words here\n";
    return html + "</pre></figure>";
}

}  // namespace

TEST(Pages, TableBordersAtACut) {
    // The table ends where page 1 does: its bottom edge leaves no stray line
    // at the top of page 2, where the next section starts.
    CliRender ends = cli(bordered_table_then_section(6));
    ASSERT_EQ(ends.status, 0) << ends.output;
    ASSERT_EQ(lines(page_text(ends.pdf, 2)).front(), "Next section");
    for (int dark : dark_rows(ends.pdf, 2, 66, 78)) EXPECT_EQ(dark, 0);
    // A table cut between rows shows the next row's top border at the top
    // of page 2.
    CliRender cut = cli(bordered_table_then_section(8));
    ASSERT_EQ(cut.status, 0) << cut.output;
    ASSERT_EQ(lines(page_text(cut.pdf, 2)).front().substr(0, 4), "row ");
    std::vector<int> top = dark_rows(cut.pdf, 2, 70, 75);
    EXPECT_GT(*std::max_element(top.begin(), top.end()), 30);
    // A table moved whole to the next page leaves nothing of itself (its
    // top border, drawn above the first row) at the foot of the page before.
    // As many lines as fill page 1, then the table.
    std::string lines_only;
    for (int i = 0; i < 200; ++i) lines_only += "<p style=\"margin: 0\">line " + std::to_string(i) + "</p>";
    CliRender full = cli(lines_only);
    ASSERT_EQ(full.status, 0) << full.output;
    const std::size_t fit = lines(page_text(full.pdf, 1)).size();
    ASSERT_GT(fit, 10u);
    std::string html;
    for (std::size_t i = 0; i < fit; ++i) html += "<p style=\"margin: 0\">line " + std::to_string(i) + "</p>";
    html += "<table style=\"border-collapse: collapse; border: 2px solid #000\">";
    for (int i = 0; i < 3; ++i) html += "<tr><td style=\"border: 1px solid #000\">row " + std::to_string(i) + "</td></tr>";
    CliRender moved = cli(html + "</table>");
    ASSERT_EQ(moved.status, 0) << moved.output;
    ASSERT_EQ(lines(page_text(moved.pdf, 1)).back(), "line " + std::to_string(fit - 1));
    ASSERT_EQ(lines(page_text(moved.pdf, 2)).front(), "row 0");
    const std::vector<WordBox> last = page_words(moved.pdf, 1);
    const int below = static_cast<int>(std::ceil(last.back().y_max)) + 1;
    for (int dark : dark_rows(moved.pdf, 1, below, 841)) EXPECT_EQ(dark, 0);
}

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(QUENZA_SOURCE_DIR) + "/tests/pdf_engine/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const WordBox* find_word(const std::vector<WordBox>& words, const std::string& word) {
    for (const WordBox& w : words)
        if (w.word == word) return &w;
    return nullptr;
}

// Whether a link rectangle (PDF coordinates) covers a word's box (from the
// top of a page of the given height), within half a point.
bool covers(const LinkFact& l, const WordBox& w, double page_height) {
    const double mid_x = (w.x_min + w.x_max) / 2, mid_y = page_height - (w.y_min + w.y_max) / 2;
    return l.rect[0] - 0.5 <= w.x_min && w.x_max <= l.rect[2] + 0.5 && l.rect[1] <= mid_y && mid_y <= l.rect[3] &&
           l.rect[0] <= mid_x && mid_x <= l.rect[2];
}

}  // namespace

// Header cells whose text is shifted by relative positioning (subscripts,
// superscripts) come again with the rest of the header rows.
TEST(Pages, RepeatedHeaderRowsKeepPositionedText) {
    std::string rows;
    for (int i = 0; i < 80; ++i) rows += "<tr><td>row " + std::to_string(i) + "</td><td>v</td><td>w</td></tr>";
    CliRender r = cli("<table><thead><tr><th>Plain</th><th><sub>Low head</sub></th><th>x<sup>High</sup></th></tr>"
                      "</thead><tbody>" +
                      rows + "</tbody></table>");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_GE(pdf_facts(r.pdf).pages, 2);
    for (int p : {1, 2}) {
        std::vector<std::string> l = lines(page_text(r.pdf, p));
        ASSERT_FALSE(l.empty()) << p;
        const std::string head = l.front() + (l.size() > 1 ? " " + l[1] : "");
        for (const char* word : {"Plain", "Low", "head", "High"})
            EXPECT_NE(head.find(word), std::string::npos) << "page " << p << ": " << head;
    }
}

TEST(Pages, HeadingSlugs) {
    struct Case {
        const char* title;
        const char* slug;
    } cases[] = {
        {"Usage", "usage"},
        {"Don't fire-and-forget goroutines", "dont-fire-and-forget-goroutines"},
        {"Use `time` to handle time", "use-time-to-handle-time"},
        {"C++ & Rust: 2024 (draft)", "c--rust-2024-draft"},
        {"snake_case names", "snake_case-names"},
        {"Depuración del sistema", "depuración-del-sistema"},
        {"なぜこれを使用するのか？", "なぜこれを使用するのか"},
        {"\xF0\x9F\x9A\x80 Rocket launch", "-rocket-launch"},
    };
    for (const Case& c : cases) EXPECT_EQ(PdfEngine::heading_slug(c.title), c.slug) << c.title;
}

// Links to "#name" reach headings by the anchor names web pages give them:
// the slug, numbered after the first of equal titles, written with %XX
// escapes or in other letter case; an element id of the same name wins.
TEST(Pages, InDocumentLinksReachHeadingsBySlug) {
    CliRender r = cli(
        "<p><a href=\"#getting-started\">a</a> <a href=\"#notes-1\">b</a> <a href=\"#%E4%BD%BF%E7%94%A8\">c</a> "
        "<a href=\"#FAQ\">d</a> <a href=\"#target\">e</a> <a href=\"#nowhere\">f</a></p>" +
        filler(60) + "<h2>Getting started</h2><h2>Notes</h2>" + filler(60) + "<h2>Notes</h2>" + filler(60) +
        "<h2>使用</h2><h2>FAQ</h2><p id=\"target\">the target</p>" + filler(60) + "<h2>Target</h2>");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    std::vector<std::vector<std::string>> page_lines;
    for (int p = 1; p <= facts.pages; ++p) page_lines.push_back(lines(page_text(r.pdf, p)));
    // The pages with a line that reads `text`, in order.
    auto pages_of = [&](const std::string& text) {
        std::vector<int> found;
        for (std::size_t p = 0; p < page_lines.size(); ++p)
            for (const std::string& line : page_lines[p])
                if (line == text) found.push_back(static_cast<int>(p) + 1);
        return found;
    };
    ASSERT_EQ(pages_of("Notes").size(), 2u);
    ASSERT_EQ(pages_of("Target").size(), 1u);
    std::vector<int> targets;
    for (const LinkFact& l : facts.links[0]) targets.push_back(l.dest_page);
    EXPECT_EQ(targets, (std::vector<int>{pages_of("Getting started")[0], pages_of("Notes")[1], pages_of("使用")[0],
                                         pages_of("FAQ")[0], pages_of("the target")[0]}));
    EXPECT_NE(pages_of("the target")[0], pages_of("Target")[0]);
}

TEST(Pages, ContinuedTableRepeatsItsHeaderAndParagraphsSplitBetweenLines) {
    // A 100 x 110 mm page with 20 pt margins: the table runs over two page
    // ends, the paragraph after it over a third.
    CliRender r = cli(read_fixture("continued_table.html"), "--size 100x110 --margins 20,20,20,20");
    ASSERT_EQ(r.status, 0) << r.output;
    PdfFacts facts = pdf_facts(r.pdf);
    ASSERT_EQ(facts.pages, 4);
    const double page_height = 110 * 72 / 25.4, content_top = 20, content_bottom = page_height - 20;

    std::vector<int> item_seen(41, 0);
    std::string paragraph;
    int notes_page = 0;
    for (int p = 1; p <= facts.pages; ++p) {
        std::vector<std::string> l = lines(page_text(r.pdf, p));
        std::vector<WordBox> words = page_words(r.pdf, p);
        ASSERT_FALSE(l.empty()) << p;
        int items = 0;
        for (int i = 1; i <= 40; ++i) {
            char item[16];
            std::snprintf(item, sizeof item, "Item %02d ", i);
            int n = count(page_text(r.pdf, p), item);
            item_seen[static_cast<std::size_t>(i)] += n;
            items += n;
        }
        const bool continues_table = p > 1 && items > 0;
        if (continues_table) {
            // The header row comes first, at the top of the content area,
            // and the rows follow below it.
            EXPECT_EQ(l.front().substr(0, 4), "Name") << p;
            const WordBox* name = find_word(words, "Name");
            ASSERT_TRUE(name) << p;
            EXPECT_GT(name->y_min, content_top) << p;
            EXPECT_LT(name->y_min, content_top + 6) << p;
            for (const WordBox& w : words) {
                if (w.word == "Item") {
                    EXPECT_GT(w.y_min, name->y_max) << p;
                }
            }
        } else if (p > 1) {
            EXPECT_EQ(find_word(words, "Name"), nullptr) << p;
        }
        // Every word lies inside the content area: no line is cut.
        for (const WordBox& w : words) {
            EXPECT_GE(w.y_min, content_top - 0.5) << p << " " << w.word;
            EXPECT_LE(w.y_max, content_bottom + 0.5) << p << " " << w.word;
            if (w.word.rfind("word", 0) == 0) paragraph += w.word + " ";
        }
        if (find_word(words, "Notes")) notes_page = p;

        // Links stay on their words: each row's address, and the header's
        // link to the notes on every page that shows the header.
        const std::vector<LinkFact>& links = facts.links[static_cast<std::size_t>(p - 1)];
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i].word != "page") continue;
            const WordBox& number = words[i + 1];
            const std::string uri = "https://example.org/item/" + number.word;
            int matching = 0;
            for (const LinkFact& link : links)
                if (link.uri == uri && covers(link, number, page_height)) ++matching;
            EXPECT_EQ(matching, 1) << p << " " << uri;
        }
        if (const WordBox* notes = find_word(words, "notes")) {
            int matching = 0;
            for (const LinkFact& link : links)
                if (link.uri.empty() && link.dest_page > 0 && covers(link, *notes, page_height)) ++matching;
            EXPECT_EQ(matching, 1) << p;
        }
    }
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(item_seen[static_cast<std::size_t>(i)], 1) << "item " << i;

    // The internal link and the outline find the notes where they are
    // drawn, below a page of table rows.
    ASSERT_EQ(notes_page, 3);
    const auto notes_words = page_words(r.pdf, notes_page);  // find_word points into it
    const WordBox* notes = find_word(notes_words, "Notes");
    ASSERT_TRUE(notes);
    const LinkFact& up = facts.links[0].back();
    EXPECT_EQ(up.dest_page, notes_page);
    EXPECT_NEAR(up.dest_top, page_height - notes->y_min, 3.0);
    ASSERT_EQ(facts.outline.size(), 1u);
    ASSERT_EQ(facts.outline[0].kids.size(), 1u);
    EXPECT_EQ(facts.outline[0].kids[0].page, notes_page);

    // The paragraph starts below the heading on the page of the notes and
    // goes on on the next one: every word once, in order.
    std::string expected;
    for (int i = 1; i <= 150; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "word%03d ", i);
        expected += word;
    }
    EXPECT_EQ(paragraph, expected);
    EXPECT_NE(page_text(r.pdf, notes_page).find("word001"), std::string::npos);
    EXPECT_NE(page_text(r.pdf, notes_page + 1).find("word150"), std::string::npos);
}

TEST(Pages, ListMarkersStayWithTheirItemsText) {
    // Items whose first line holds a glyph of a taller fallback font (the
    // back-reference arrow of a footnote): that glyph's box starts a little
    // below the line, and a cut there used to leave the item's number at the
    // bottom of one page, cut off, and its text at the top of the next.
    const std::string style =
        "<style>body { font-family: 'DejaVu Sans'; font-size: 11px; line-height: 1.5 } p { margin: 0 0 9px 0 }"
        " li { margin: 0 0 3px 0 } .notes { font-size: 10px }</style>";
    for (int lead = 270; lead <= 300; lead += 3) {
        std::string html = style + "<div style='height:" + std::to_string(lead) + "px'></div>";
        for (int i = 0; i < 15; ++i) html += "<p>Filler " + std::to_string(i) + "</p>";
        html += "<section class='notes'><ol><li><p>First note. <a href='#a'>\u21a9</a></p></li>"
                "<li><p>Second note with a list: <a href='#b'>\u21a9</a></p><ul><li>one</li><li>two</li></ul></li>"
                "</ol></section>";
        CliRender r = cli(html);
        ASSERT_EQ(r.status, 0) << r.output;
        PdfFacts facts = pdf_facts(r.pdf);
        const double page_height = 297 * 72 / 25.4;
        for (int p = 1; p <= facts.pages; ++p) {
            std::vector<WordBox> words = page_words(r.pdf, p);
            const WordBox* marker = find_word(words, "2.");
            const WordBox* text = find_word(words, "Second");
            EXPECT_EQ(marker != nullptr, text != nullptr) << "lead " << lead << " page " << p;
            if (marker && text) {
                EXPECT_NEAR(marker->y_max, text->y_max, 2.0) << "lead " << lead;
            }
            for (const WordBox& w : words) EXPECT_LE(w.y_max, page_height) << "lead " << lead << " " << w.word;
        }
    }
}

TEST(Pages, CodeBlocksAreCutBetweenLinesKeepingThreeAtEachEnd) {
    // A 16-line block that fits a page, pushed down so that the page end
    // falls before it, inside it and after it. Moved whole to the next page,
    // it used to leave up to most of a page empty.
    const std::string style =
        "<style>pre { font-size: 10px; line-height: 12px; margin: 0; padding: 6px; border: 1px solid #000;"
        " background: #ddd }</style>";
    const double page_height = 110 * 72 / 25.4, content_top = 20, content_bottom = page_height - 20;
    for (int lead = 0; lead <= 250; lead += 10) {
        std::string html = style + "<div style='height:" + std::to_string(lead) + "px'></div><pre>";
        for (int i = 0; i < 16; ++i) html += "code" + std::to_string(100 + i) + " = step(" + std::to_string(i) + ");\n";
        html += "</pre><p>After</p>";
        CliRender r = cli(html, "--size 100x110 --margins 20,20,20,20");
        ASSERT_EQ(r.status, 0) << r.output;
        const int pages = pdf_facts(r.pdf).pages;
        std::vector<int> page_of(16, 0);
        std::vector<int> lines_on(static_cast<std::size_t>(pages) + 1, 0);
        for (int p = 1; p <= pages; ++p) {
            for (const WordBox& w : page_words(r.pdf, p)) {
                // No line is sliced by a page end.
                EXPECT_GE(w.y_min, content_top - 0.5) << "lead " << lead << " " << w.word;
                EXPECT_LE(w.y_max, content_bottom + 0.5) << "lead " << lead << " " << w.word;
                if (w.word.rfind("code", 0) != 0) continue;
                const int i = std::stoi(w.word.substr(4)) - 100;
                EXPECT_EQ(page_of[static_cast<std::size_t>(i)], 0) << "lead " << lead << ": line " << i << " twice";
                page_of[static_cast<std::size_t>(i)] = p;
                ++lines_on[static_cast<std::size_t>(p)];
            }
        }
        // Every line once, in order, on at most two pages, and a piece of the
        // block holds three lines at least.
        for (int i = 0; i < 16; ++i) ASSERT_NE(page_of[static_cast<std::size_t>(i)], 0) << "lead " << lead << " " << i;
        EXPECT_TRUE(std::is_sorted(page_of.begin(), page_of.end())) << "lead " << lead;
        EXPECT_LE(page_of.back() - page_of.front(), 1) << "lead " << lead;
        for (int n : lines_on) EXPECT_TRUE(n == 0 || n >= 3) << "lead " << lead << ": " << n << " lines on a page";
        // The block starts on the first page whenever three of its lines fit
        // there (border, padding and three lines: 43 pt below the lead).
        const bool three_fit = content_top + lead + 43 <= content_bottom;
        EXPECT_EQ(page_of.front(), three_fit ? 1 : 2) << "lead " << lead;
    }
}

TEST(Pages, ShortCodeBlocksAreNotCut) {
    // Five lines cannot give two pieces of three: the block moves whole.
    for (int lead = 180; lead <= 240; lead += 6) {
        std::string html = "<style>pre { font-size: 10px; line-height: 12px; margin: 0 }</style><div style='height:" +
                           std::to_string(lead) + "px'></div><pre>";
        for (int i = 0; i < 5; ++i) html += "line" + std::to_string(i) + "\n";
        CliRender r = cli(html + "</pre>", "--size 100x110 --margins 20,20,20,20");
        ASSERT_EQ(r.status, 0) << r.output;
        int pages_with_code = 0;
        for (int p = 1; p <= pdf_facts(r.pdf).pages; ++p) {
            const std::string text = page_text(r.pdf, p);
            if (text.find("line") == std::string::npos) continue;
            ++pages_with_code;
            for (int i = 0; i < 5; ++i)
                EXPECT_NE(text.find("line" + std::to_string(i)), std::string::npos) << "lead " << lead << " " << i;
        }
        EXPECT_EQ(pages_with_code, 1) << "lead " << lead;
    }
}
