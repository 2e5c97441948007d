// Tokenizer throughput: about 1 MB of source per major language (the test
// snippet repeated), tokenized to the end. Reported as bytes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lorimel/formatter.hpp"
#include "lorimel/lexer.hpp"

namespace {

std::string megabyte_of(const std::string& snippet) {
    std::ifstream in(std::string(QUENZA_SOURCE_DIR) + "/tests/lorimel/snippets/" + snippet, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string one = s.str() + "\n";
    std::string out;
    while (out.size() < (1u << 20)) out += one;
    return out;
}

void tokenize(benchmark::State& state, const char* lang, const char* snippet) {
    std::string text = megabyte_of(snippet);
    auto lexer = Lorimel::lexer(lang);
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto t = lexer->tokenizer(text);
        tokens = 0;
        while (t->next()) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}

void highlight(benchmark::State& state) {
    std::string text = megabyte_of("python.py");
    auto theme = Lorimel::theme("monokai");
    for (auto _ : state) benchmark::DoNotOptimize(Lorimel::highlight_terminal(text, "python", theme));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(tokenize, python, "python", "python.py")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, javascript, "javascript", "javascript.js")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, typescript, "typescript", "typescript.ts")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, cpp, "cpp", "cpp.cpp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, c, "c", "c.c")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, go, "go", "go.go")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, rust, "rust", "rust.rs")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, java, "java", "java.java")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, bash, "bash", "bash.sh")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, json, "json", "json.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, yaml, "yaml", "yaml.yaml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, html, "html", "html.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tokenize, markdown, "markdown", "markdown.md")->Unit(benchmark::kMillisecond);
BENCHMARK(highlight)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
