// The service and print-pdf over the one render call of the print library:
// the same PDF for the same settings, and the images a document names drawn
// into it within the work a document may ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../print/http_test_server.hpp"
#include "../print/image_support.hpp"
#include "e2e_server.hpp"

namespace {

using namespace E2E;

std::string png_of(int width, int height) {
    const ImageTest::Bytes bytes = ImageTest::encoded(ImageTest::ramp(width, height), ".png");
    return std::string(bytes.begin(), bytes.end());
}

// The image objects of a PDF (alpha channels, listed as "smask", left out).
int image_count(const fs::path& pdf) {
    auto [out, rc] = shell("pdfimages -list " + quote(pdf.string()) + " | awk '$3 == \"image\"' | wc -l");
    return rc == 0 ? std::stoi(out) : -1;
}

bool have_program(const std::string& name) { return shell("command -v " + quote(name) + " >/dev/null").second == 0; }

// print-pdf and the service, given the same settings, write the same bytes.
TEST(PrintAndService, SameSettingsMakeTheSamePdf) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path doc = s.dir() / "doc.md";
    {
        std::ofstream out(doc);
        out << "# Binding\n\nSome *text*, `code` and $x^2$.\n\n";
        for (int i = 0; i < 60; ++i) out << "A paragraph of words that fills the pages, number " << i << ".\n\n";
        out << "| a | b |\n|---|---|\n| 1 | 2 |\n";
    }
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;  // form field, value
        std::string flags;                                        // the same for print-pdf
    } cases[] = {
        {{}, ""},
        {{{"margin", "20,15,20,25,10"}}, "--margin 20,15,20,25,10"},
        // A gutter below zero is no binding margin, however close to zero.
        {{{"margin", "20,15,20,25,-1e-300"}}, "--margin 20,15,20,25,-1e-300"},
        {{{"margin", "12,30"}, {"page_size", "letter"}, {"style", "book"}},
         "--margin 12,30 --page-size letter --style book"},
        {{{"style", "dark"}, {"header", "Left | Middle"}, {"footer", "Page"}},
         "--style dark --header 'Left | Middle' --footer Page"},
        {{{"pageless", "1"}, {"margin", "10,10,10,10,5"}, {"hyphenate", "1"}},
         "--pageless --margin 10,10,10,10,5 --hyphenate"},
    };
    std::vector<std::string> pdfs;
    for (const Case& c : cases) {
        std::string args = "--data-urlencode " + quote("markdown@" + doc.string());
        for (const auto& [name, value] : c.fields) args += " --data-urlencode " + quote(name + "=" + value);
        Reply web = s.curl(args);
        ASSERT_EQ(web.status, 200) << c.flags << ": " << web.body;
        const fs::path local = s.dir() / "local.pdf";
        auto [out, rc] = shell(std::string(QUENZA_BIN_DIR) + "/print-pdf " + c.flags + " " + quote(doc.string()) + " " +
                               quote(local.string()) + " 2>&1");
        ASSERT_EQ(rc, 0) << c.flags << ": " << out;
        EXPECT_TRUE(web.body == slurp(local)) << "print-pdf " << c.flags << " and the service differ";
        pdfs.push_back(web.body);
    }
    EXPECT_NE(pdfs[1], pdfs[0]) << "the binding margin moves the text";
    EXPECT_EQ(
        pdfs[2],
        s.curl("--data-urlencode " + quote("markdown@" + doc.string()) + " --data-urlencode margin=20,15,20,25").body)
        << "a gutter of -1e-300 mm is none";
}

// An embedded PNG, an inline SVG and a downloaded image all reach the PDF
// that the service sends. The download goes through a proxy on loopback,
// the one local origin a service that refuses private addresses may use.
TEST(ServiceImages, PreparedImagesReachThePdf) {
    if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
    const std::string remote_png = png_of(12, 8);
    ImageTest::TestServer proxy{[&](const std::string& head) {
        if (head.rfind("GET http://93.184.216.34/chart.png ", 0) == 0)
            return ImageTest::TestServer::reply("200 OK", remote_png, "Content-Type: image/png\r\n");
        return ImageTest::TestServer::reply("404 Not Found", "");
    }};
    Server s(Env{{"QUENZA_WEB_FETCH_IMAGES", "1"}, {"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path doc = s.dir() / "images.md";
    std::ofstream(doc) << "# Three pictures\n\n![embedded](data:image/png;base64,"
                       << Util::base64_encode(png_of(20, 10)) << ")\n\n"
                       << "<svg width=\"40\" height=\"20\"><rect width=\"40\" height=\"20\" fill=\"blue\"/></svg>\n\n"
                       << "![downloaded](http://93.184.216.34/chart.png)\n";
    Reply r = s.curl("--data-urlencode " + quote("markdown@" + doc.string()));
    ASSERT_EQ(r.status, 200) << r.body << s.err_log();
    const fs::path pdf = s.dir() / "images.pdf";
    std::ofstream(pdf, std::ios::binary) << r.body;
    EXPECT_EQ(image_count(pdf), 3) << s.err_log();
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(s.err_log().find("could not load image"), std::string::npos) << s.err_log();
}

// A document of hundreds of distinct tiny SVGs asks for a converter run
// each: the document gets its share of runs and the rest are skipped, so it
// cannot hold the worker for the render time limit. The converter on PATH
// counts its runs, hands over to the real one and counts the runs that
// finished: on a busy machine the document's converter time can run out in
// the middle of a run, which is then stopped and draws nothing.
TEST(ServiceImages, ManySmallSvgsAreBounded) {
    if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
    const std::string real = shell("command -v rsvg-convert").first;
    Util::TempDir dir("svg-runs-");
    ASSERT_TRUE(dir.ok());
    const fs::path bin = fs::path(dir.path()) / "bin", runs = fs::path(dir.path()) / "runs";
    const fs::path finished = fs::path(dir.path()) / "finished";
    fs::create_directory(bin);
    std::ofstream(bin / "rsvg-convert") << "#!/bin/sh\necho run >> " << quote(runs.string()) << "\n"
                                        << real.substr(0, real.find('\n')) << " \"$@\" && echo run >> "
                                        << quote(finished.string()) << "\n";
    fs::permissions(bin / "rsvg-convert", fs::perms::owner_all);
    Server s(Env{{"PATH", bin.string() + ":" + std::getenv("PATH")}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path doc = s.dir() / "svgs.md";
    {
        std::ofstream out(doc);
        for (int i = 0; i < 900; ++i)
            out << "<svg width=\"30\" height=\"30\"><rect width=\"" << i % 30 + 1 << "\" height=\"" << i / 30 + 1
                << "\"/></svg>\n";
    }
    ASSERT_LT(fs::file_size(doc), 512u * 1024) << "within the service's size limit";
    Reply r = s.curl("--data-urlencode " + quote("markdown@" + doc.string()));
    ASSERT_EQ(r.status, 200) << r.body << s.err_log();
    const std::string counted = slurp(runs);
    const auto run_count = std::count(counted.begin(), counted.end(), '\n');
    EXPECT_GT(run_count, 0);
    EXPECT_LE(run_count, 16) << "converter runs of one document";
    const fs::path pdf = s.dir() / "svgs.pdf";
    std::ofstream(pdf, std::ios::binary) << r.body;
    const std::string done = slurp(finished);
    const auto finished_count = std::count(done.begin(), done.end(), '\n');
    EXPECT_LE(finished_count, run_count);
    EXPECT_EQ(image_count(pdf), finished_count);
    EXPECT_NE(s.err_log().find("could not load image '<svg"), std::string::npos);
}

}  // namespace
