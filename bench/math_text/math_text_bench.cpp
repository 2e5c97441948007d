/*
 * Times three paths through the math-text code: laying out one regression-loss formula with
 * MathLayout::draw, turning a short LaTeX expression into text, and convert_math over a Markdown
 * document of 200 repeated blocks.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "math_text/layout.hpp"
#include "math_text/inline_math.hpp"
#include "math_text/prepass.hpp"

namespace {

void BM_DrawFormula(benchmark::State& state) {
    const std::string tex =
        "L(\\mathbf{w}, b) = \\frac{1}{n}\\sum_{i=1}^n \\frac{1}{2}"
        "\\left(\\mathbf{w}^\\top \\mathbf{x}^{(i)} + b - y^{(i)}\\right)^2";
    for (auto _ : state) benchmark::DoNotOptimize(MathLayout::draw(tex));
}
BENCHMARK(BM_DrawFormula);

void BM_LatexToText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MathRender::latex_to_text("\\alpha^{2} + \\beta_{1} \\leq \\frac{x}{y}"));
}
BENCHMARK(BM_LatexToText);

void BM_ConvertMarkdown(benchmark::State& state) {
    std::string md;
    // Each block mixes an inline formula, dollar signs inside a code span, a lone dollar amount
    // and a display formula.
    for (int i = 0; i < 200; ++i) md += "A paragraph with $x^2$ and `code $y$` costing $5.\n\n$$\\frac{a}{b}$$\n\n";
    for (auto _ : state) benchmark::DoNotOptimize(MathRender::convert_math(md));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_ConvertMarkdown);

}  // namespace

BENCHMARK_MAIN();
