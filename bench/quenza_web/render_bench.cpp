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

// The whole job as the service runs it: render lock, image directory, and
// the render in the worker process.
void BM_RenderJob(benchmark::State& state) {
    QuenzaWeb::RenderService service;
    service.step = QuenzaWeb::pdf_render_step("/nonexistent");
    for (auto _ : state) {
        auto channel =
            std::make_shared<QuenzaWeb::ResultChannel>(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        QuenzaWeb::run_render_job(service, three_pages(), channel);
        auto result = channel->receive();
        if (!result || result->error) state.SkipWithError("the render failed");
    }
}
BENCHMARK(BM_RenderJob)->Unit(benchmark::kMillisecond);

// One request to the worker and its reply, without a render.
void BM_WorkerRoundTrip(benchmark::State& state) {
    QuenzaWeb::Worker worker([](const std::string& request) { return request; });
    const std::string request(state.range(0), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(worker.call(request, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_WorkerRoundTrip)->Arg(16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
