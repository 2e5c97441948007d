// Typesetting the sample formulas (parse and layout), drawing them as PDF
// paths, and a registration that the formula store answers from its cache.
#include <benchmark/benchmark.h>
#include <hpdf.h>

#include <fstream>
#include <string>
#include <vector>

#include "math_typeset/kit.hpp"
#include "pdf_engine/dezediz.h"
#include "pdf_engine/math_graphics.hpp"
#include "pdf_engine/math_resources.hpp"
#include "pdf_engine/math_store.hpp"

namespace {

// Runs once. It points the engine's resource root at data/math_res in the source tree and calls
// dezediz_math_available() before any formula is built. It then decodes each line of SAMPLES.tex,
// blank lines included, into one entry.
const std::vector<std::u32string>& samples() {
    static const std::vector<std::u32string> all = [] {
        PdfEngine::Testing::build_resource_root = QUENZA_SOURCE_DIR "/data/math_res";
        dezediz_math_available();
        std::vector<std::u32string> out;
        std::ifstream in(QUENZA_SOURCE_DIR "/data/math_res/SAMPLES.tex");
        for (std::string line; std::getline(in, line);) out.push_back(PdfEngine::decode_formula(line));
        return out;
    }();
    return all;
}

void BM_Typeset(benchmark::State& state) {
    const auto& all = samples();
    for (auto _ : state) {
        for (const auto& s : all) {
            tex::Formula f;
            f.setLaTeX(s);
            // Parse and layout at text size 11. Items processed counts formulas, so the rate is
            // formulas per second.
            benchmark::DoNotOptimize(tex::TeXRenderBuilder().setTextSize(11).build(f));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_Typeset);

void BM_DrawAsPaths(benchmark::State& state) {
    // The formulas are typeset once, outside the loop, so only the drawing is timed.
    std::vector<std::shared_ptr<tex::TeXRender>> renders;
    for (const auto& s : samples()) {
        tex::Formula f;
        f.setLaTeX(s);
        renders.push_back(tex::TeXRenderBuilder().setTextSize(11).build(f));
    }
    for (auto _ : state) {
        // A new PDF document and page are made and freed on each iteration, so document set-up is
        // in the measured time.
        HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
        HPDF_Page page = HPDF_AddPage(pdf);
        // This matrix keeps x and flips y: (x, y) maps to (x + 50, 800 - y), which puts the origin
        // near the page's top left with y growing downward.
        const float base[6] = {1, 0, 0, -1, 50, 800};
        for (const auto& r : renders) {
            // Each render gets its own Graphics2D and draws at (0, 0), so the formulas are drawn
            // on top of one another.
            PdfEngine::Graphics2D_hpdf g(page, base);
            r->draw(g, 0, 0);
        }
        HPDF_Free(pdf);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(renders.size()));
}
BENCHMARK(BM_DrawAsPaths);

void BM_RegisterCached(benchmark::State& state) {
    // Called only for the resource-root set-up it performs on its first call.
    samples();
    float w, h, d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            dezediz_math_register("\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}", 1, &w, &h, &d, 11, 451));
        // end_render is called after each registration, so every iteration begins the same way.
        PdfEngine::MathStore::instance().end_render();
    }
}
BENCHMARK(BM_RegisterCached);

}  // namespace

BENCHMARK_MAIN();
