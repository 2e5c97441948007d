// One three-page document through the service's render step: in the
// service's own process, and isolated in a child process as the service
// runs it; and the cost of the isolation alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quenza_web/isolated.hpp"
#include "quenza_web/pdf_render.hpp"
#include "quenza_web/render_job.hpp"

namespace {

const QuenzaWeb::RenderParams& three_pages() {
    static const QuenzaWeb::RenderParams params = [] {
        std::ifstream in(std::string(QUENZA_SOURCE_DIR) + "/bench/quenza_web/three_pages.md");
        std::stringstream ss;
        ss << in.rdbuf();
        QuenzaWeb::RenderParams p;
        p.markdown = ss.str();
        return p;
    }();
    return params;
}

QuenzaWeb::RenderedPdf render_once(const std::string& dir) {
    return QuenzaWeb::render_to_pdf(three_pages(), "/nonexistent", dir);
}

void BM_RenderInProcess(benchmark::State& state) {
    std::string dir = QuenzaWeb::make_image_dir();
    render_once(dir);  // fonts and tables, as the service's warm-up does
    for (auto _ : state) benchmark::DoNotOptimize(render_once(dir));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RenderInProcess)->Unit(benchmark::kMillisecond);

void BM_RenderIsolated(benchmark::State& state) {
    std::string dir = QuenzaWeb::make_image_dir();
    render_once(dir);
    for (auto _ : state) {
        auto out = QuenzaWeb::run_isolated([&] { return render_once(dir).pdf; },
                                           std::chrono::steady_clock::now() + std::chrono::seconds(30));
        benchmark::DoNotOptimize(out);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RenderIsolated)->Unit(benchmark::kMillisecond);

void BM_IsolationOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto out = QuenzaWeb::run_isolated([] { return std::string("ok"); },
                                           std::chrono::steady_clock::now() + std::chrono::seconds(30));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_IsolationOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
