// Laying out and rendering a large Markdown-like table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quadra/table.hpp"

namespace {

// i * 7919 % 1000 spreads the names over 0 to 999: i = 1 gives 919 and i = 2 gives 838. The fourth
// column mixes escape sequences and wide characters with plain text.
std::vector<std::vector<std::string>> make_rows(int n) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        rows.push_back({std::to_string(i), "name " + std::to_string(i * 7919 % 1000),
                        "a longer description that wraps over several lines in a narrow column " + std::to_string(i),
                        "\x1b[1mbold\x1b[22m 日本語 text", "3.14"});
    return rows;
}

// Builds, packs to `target` and renders, as the terminal renderer does.
void render_table(benchmark::State& state) {
    // The rows are built once, outside the timed loop; the table and its columns are rebuilt in
    // each iteration.
    auto rows = make_rows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Quadra::TableOptions o;
        o.border = Quadra::Border(Quadra::Border::PreSet::Modern);
        o.styling = false;
        Quadra::Table t(rows, o);
        const char* headers[] = {"id", "name", "description", "styled", "value"};
        for (std::int32_t i = 0; i < 5; ++i)
            t.add_header_column(headers[i], [i](const std::vector<std::string>& r, std::int32_t) {
                return Quadra::extract_text(r, i);
            });
        // The table is packed twice, first with no argument and then to the target width from the
        // second argument; both renders are timed.
        t.pack();
        std::string text = t.to_s();
        t.pack(static_cast<std::int32_t>(state.range(1)));
        text = t.to_s();
        benchmark::DoNotOptimize(text);
    }
}
// Each run uses 2,000 rows, with a target width of 80 or 200.
BENCHMARK(render_table)->Args({2000, 80})->Args({2000, 200})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
