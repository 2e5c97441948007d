// The print renderer on a mid-sized document: the whole render, and the
// post-processing passes alone.
#include <benchmark/benchmark.h>

#include <print/renderer.hpp>

#include <string>
#include <vector>

namespace {

std::string document() {
    std::string md = "# Benchmark document\n\n";
    for (int i = 0; i < 200; ++i) {
        md +=
            "A paragraph about hyphenation and typesetting, with **strong** words, a formula $x_i^2$ "
            "and prices of $5 and $10.\n\n";
        md += "- [x] finished item\n- [ ] open item with `code`\n\n";
        md += "```python\ndef f(x):\n    return x * 2  # double\n```\n\n";
        if (i % 20 == 0) md += "$$\n\\sum_{i=1}^n \\frac{a_i}{b_i}\n$$\n\n";
    }
    return md;
}

void render(benchmark::State& state, bool hyphenate) {
    const std::string md = document();
    Sorrel::Pdf::Renderer r;
    r.options.gfm = true;
    r.hyphenate = hyphenate;
    for (auto _ : state) {
        std::vector<std::string> temp;
        benchmark::DoNotOptimize(r.render(md, "/nonexistent", temp));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}

void BM_Render(benchmark::State& state) { render(state, false); }
BENCHMARK(BM_Render);

void BM_RenderHyphenated(benchmark::State& state) { render(state, true); }
BENCHMARK(BM_RenderHyphenated);

void BM_HyphenatePass(benchmark::State& state) {
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "<p>Typesetting <em>hyphenation</em> &amp; <code>code stays</code> wonderful.</p>\n";
    for (auto _ : state) benchmark::DoNotOptimize(Sorrel::Pdf::Renderer::hyphenate_html(body, "en"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_HyphenatePass);

}  // namespace

BENCHMARK_MAIN();
