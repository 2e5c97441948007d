// What the layout engine's selector matching really takes on the shapes of
// selector_shapes.hpp, beside the tries the budget counts for them and what
// counting them takes: the figures behind the budget of selector matching
// (document_budget.hpp), in docs/benchmarks.md.
//
// "engine/..." times the engine applying the shape's style sheet to a parsed
// document (only the matching and what it stores, no layout); its counters:
// the tries counted, their part of the budget, and whether the shape keeps
// its selectors. "count/..." times the count itself, document tables
// included. A shape left out takes many seconds: run with
// --benchmark_filter to pick.
#include "selector_shapes.hpp"

#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/selector_cost.hpp>
#include <pdf_engine/sheet_text.hpp>

#include <benchmark/benchmark.h>

namespace {

const double kBudget = PdfEngine::DocumentBudget{}.max_selector_tries;

void engine(benchmark::State& state, const SelectorShapes::Shape& shape) {
    SelectorShapes::NullContainer container;
    litehtml::context context;
    litehtml::css sheet;
    sheet.parse_stylesheet(shape.css.c_str(), nullptr, nullptr, nullptr);
    litehtml::document::ptr doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc = litehtml::document::createFromUTF8(shape.html.c_str(), &container, &context);
        state.ResumeTiming();
        doc->root()->apply_stylesheet(sheet);
    }
    const PdfEngine::DocumentShape document(shape.html);
    double tries = 0;
    const PdfEngine::SheetText written(shape.css);
    for (const PdfEngine::SelectorList& list : written.selector_lists())
        for (const std::string_view selector : list.selectors)
            tries += static_cast<double>(list.readings) * document.selector_tries(selector);
    state.counters["tries"] = tries;
    state.counters["of_budget"] = tries / kBudget;
    PdfEngine::SelectorBudget budget(document, kBudget);
    budget.bound(shape.css);
    state.counters["kept"] = budget.dropped() == 0;
}

void count(benchmark::State& state, const SelectorShapes::Shape& shape) {
    for (auto _ : state) {
        const PdfEngine::DocumentShape document(shape.html);
        PdfEngine::SelectorBudget budget(document, kBudget);
        benchmark::DoNotOptimize(budget.bound(shape.css));
    }
}

const bool registered = [] {
    for (const SelectorShapes::Shape& shape : SelectorShapes::shapes()) {
        benchmark::RegisterBenchmark(("engine/" + shape.name).c_str(), engine, shape)
            ->Iterations(shape.kept ? 5 : 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("count/" + shape.name).c_str(), count, shape)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
