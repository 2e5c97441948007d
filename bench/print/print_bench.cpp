// The print renderer on a mid-sized document: the whole render, and the
// post-processing passes alone; long lists and a formula many pages tall
// through the whole print path.
#include <benchmark/benchmark.h>

#include <print/renderer.hpp>
#include <print/tool.hpp>
#include <util/temp_dir.hpp>

#include <string>
#include <vector>

namespace {

namespace Tool = Sorrel::Pdf::Tool;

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

// Hostile shape: one long list at n and 2n items, through the whole print
// path (print HTML, then the PDF). Numbered lists and the footnote list
// (numbered too) should cost about what a bulleted list of the same length
// does, and doubling n should about double the time.
enum class ListShape { Bulleted = 0, Numbered = 1, Footnotes = 2 };

std::string long_list(ListShape shape, int items) {
    std::string md;
    for (int i = 1; i <= items; ++i) {
        const std::string n = std::to_string(i);
        if (shape == ListShape::Bulleted) md += "- item " + n + "\n";
        if (shape == ListShape::Numbered) md += n + ". item " + n + "\n";
        if (shape == ListShape::Footnotes) md += "Note[^" + n + "] " + n + ".\n";
    }
    if (shape == ListShape::Footnotes)
        for (int i = 1; i <= items; ++i) md += "\n[^" + std::to_string(i) + "]: note " + std::to_string(i) + "\n";
    return md;
}

void BM_PrintLongList(benchmark::State& state) {
    const std::string md = long_list(static_cast<ListShape>(state.range(0)), static_cast<int>(state.range(1)));
    const Tool::Options options = Tool::parse(Tool::Program::PrintPdf, {"-", "-"});
    Util::TempDir dir("print-bench-");
    if (!dir.ok()) {
        state.SkipWithError("cannot create a temporary directory");
        return;
    }
    const std::string out = dir.path() + "/list.pdf";
    for (auto _ : state) Tool::write_pdf(options, md, out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_PrintLongList)
    ->ArgNames({"shape", "items"})
    ->ArgsProduct({{0, 1, 2}, {4000, 8000}})
    ->Unit(benchmark::kMillisecond);

// Hostile shape: one display formula of n and 2n aligned rows, many pages
// tall, through the whole print path. Each page draws only the rows that
// show on it, so doubling n should about double the time.
void BM_PrintTallFormula(benchmark::State& state) {
    std::string md = "$$\\begin{aligned}";
    for (int i = 0; i < state.range(0); ++i) md += (i ? "\\\\" : "") + std::string("a &= b");
    md += "\\end{aligned}$$\n";
    const Tool::Options options = Tool::parse(Tool::Program::PrintPdf, {"-", "-"});
    Util::TempDir dir("print-bench-");
    if (!dir.ok()) {
        state.SkipWithError("cannot create a temporary directory");
        return;
    }
    const std::string out = dir.path() + "/formula.pdf";
    for (auto _ : state) Tool::write_pdf(options, md, out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_PrintTallFormula)->ArgName("rows")->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
