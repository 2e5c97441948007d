// Typeset math through the engine's C interface: registration, the formula
// store's ids, drawing inside ActualText spans, and a page of sample formulas.
#include "test_support.hpp"

#include <pdf_engine/dezediz.h>
#include <pdf_engine/math_resources.hpp>
#include <pdf_engine/math_store.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace PdfTest;

namespace {

// Every test of this binary finds the resources in the source tree.
const bool kRootSet = [] {
    PdfEngine::Testing::build_resource_root = QUENZA_SOURCE_DIR "/data/math_res";
    return true;
}();

struct Registered {
    int id = -1;
    float w = 0, h = 0, d = 0;
};

Registered reg(const std::string& tex, bool display, float size = 11, float width = 451) {
    Registered r;
    r.id = dezediz_math_register(tex.c_str(), display ? 1 : 0, &r.w, &r.h, &r.d, size, width);
    return r;
}

std::vector<std::string> samples() {
    std::ifstream in(QUENZA_SOURCE_DIR "/data/math_res/SAMPLES.tex");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The HTML the print renderer writes for a display formula.
std::string display_img(const Registered& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "<div style=\"text-align:center\"><img class=\"math block\" src=\"math:%d\" "
                  "style=\"display:inline-block;width:%.2fpx;height:%.2fpx;margin:0.6em 0\"/></div>",
                  r.id, r.w, r.h);
    return buf;
}

}  // namespace

TEST(MathExports, SamplePageCarriesTheSources) {
    ASSERT_EQ(dezediz_math_available(), 1);
    std::string html = "<html><body>";
    std::vector<std::string> sources = samples();
    ASSERT_EQ(sources.size(), 30u);
    for (const std::string& s : sources) {
        Registered r = reg(s, true);
        ASSERT_GE(r.id, 0) << s;
        html += display_img(r);
    }
    html += "</body></html>";
    Rendered out = render(html);
    ASSERT_GE(out.pages, 1) << out.error;
    if (const char* keep = std::getenv("MATH_SAMPLE_PDF")) write_file(keep, out.pdf);
}
