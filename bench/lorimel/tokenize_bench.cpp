// Tokenizer throughput: about 1 MB of source per major language (the test
// snippet repeated), tokenized to the end. Reported as bytes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/formatter.hpp"
#include "lorimel/lexer.hpp"

namespace {

// Reads the snippet from tests/lorimel/snippets under the source tree. It appends the snippet plus
// a newline until the text reaches at least 1 MiB (1u << 20 bytes), so it overshoots by less than
// one copy. If the file cannot be read, one is just "\n" and the result is 1 MiB of blank lines.
std::string megabyte_of(const std::string& snippet) {
    std::ifstream in(std::string(QUENZA_SOURCE_DIR) + "/tests/lorimel/snippets/" + snippet, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string one = s.str() + "\n";
    std::string out;
    while (out.size() < (1u << 20)) out += one;
    return out;
}

// Tokenizes the whole text on each pass. tokens is reset every pass, so the "tokens" counter
// reports the count of one pass, not a running total.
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

// The same text cut into blocks of a few lines, each tokenized on its own,
// as a renderer highlights a document's code blocks: a tokenizer's set-up
// and each pattern's first attempts count for more.
void blocks(benchmark::State& state, const char* lang, const char* snippet) {
    const std::string text = megabyte_of(snippet);
    std::vector<std::string_view> pieces;
    constexpr int kLines = 8;
    // Cuts the text into pieces of up to 8 lines, each ending just after its newline; the last
    // piece takes whatever remains. For example, 20 lines give pieces of 8, 8 and 4 lines. The
    // views point into text, which outlives the loop.
    for (std::size_t from = 0; from < text.size();) {
        std::size_t to = from;
        for (int n = 0; n < kLines && to < text.size(); ++n) {
            const std::size_t nl = text.find('\n', to);
            to = nl == std::string::npos ? text.size() : nl + 1;
        }
        pieces.push_back(std::string_view(text).substr(from, to - from));
        from = to;
    }
    auto lexer = Lorimel::lexer(lang);
    // batch is reused across pieces and iterations. clear() keeps a vector's capacity, and
    // emptying it after each call makes every token count once.
    std::vector<Lorimel::TokenView> batch;
    for (auto _ : state) {
        std::size_t tokens = 0;
        for (const std::string_view piece : pieces) {
            auto t = lexer->tokenizer(piece);
            while (t->next_views(batch)) {
                tokens += batch.size();
                batch.clear();
            }
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void highlight(benchmark::State& state) {
    // Covers the whole path to terminal output with one theme, not just tokenizing.
    std::string text = megabyte_of("python.py");
    auto theme = Lorimel::theme("monokai");
    for (auto _ : state) benchmark::DoNotOptimize(Lorimel::highlight_terminal(text, "python", theme));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The Crystal lexer on hostile input of growing size: nested
// interpolations, heredocs begun on one line, word arrays and literals left
// open (which fall back to the ruby definition). Time per byte should stay
// flat as the size grows.
std::string hostile_crystal(const std::string& kind, std::size_t size) {
    // Repeats a shape until the text reaches the requested size. For "nesting", openers of 3 bytes
    // fill about half, then one 2-byte closer is added per opener. With size 16384, that is 2731
    // openers (8193 bytes) and 2731 closers (5462 bytes), 13655 bytes in all. The other kinds stop
    // once they reach at least size.
    std::string out;
    if (kind == "nesting") {
        while (out.size() * 2 < size) out += "\"#{";
        std::size_t open = out.size() / 3;
        for (std::size_t i = 0; i < open; ++i) out += "}\"";
    } else if (kind == "heredocs") {
        while (out.size() < size / 2) out += "<<-A, ";
        // One newline ends the line of heredoc openers; the "x\nA\n" bodies that follow each end
        // one heredoc.
        out += "\n";
        while (out.size() < size) out += "x\nA\n";
    } else if (kind == "arrays") {
        while (out.size() < size) out += "%w(a b) %i[c] ";
    } else {
        out = "x = \"";  // never closed
        while (out.size() < size) out += "a #{b} (c) \n";
    }
    return out;
}

// Each iteration makes a new tokenizer and asks only for its first token, so it times set-up plus
// the first next(). Exceptions are swallowed so that a kind that throws still reports a time.
// Bytes processed still counts the whole text.
void crystal_hostile(benchmark::State& state, const char* kind) {
    std::string text = hostile_crystal(kind, static_cast<std::size_t>(state.range(0)));
    auto lexer = Lorimel::lexer("crystal");
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(lexer->tokenizer(text)->next());
        } catch (const std::exception&) {}
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Definitions on hostile code blocks of growing size: one unit repeated
// (a word never followed by "=" or ":", openers never closed, blank lines
// before a line-start rule). Time per byte should stay flat as the size
// grows.
void lexer_hostile(benchmark::State& state, const char* lang, const char* unit) {
    std::string text;
    const auto size = static_cast<std::size_t>(state.range(0));
    while (text.size() < size) text += unit;
    auto lexer = Lorimel::lexer(lang);
    for (auto _ : state) {
        auto t = lexer->tokenizer(text);
        std::size_t tokens = 0;
        while (t->next()) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(tokenize, crystal, "crystal", "crystal.cr")->Unit(benchmark::kMillisecond);
// Multiplier 4 from 1 << 14 to 1 << 22 gives sizes 16 KiB, 64 KiB, 256 KiB, 1 MiB and 4 MiB.
BENCHMARK_CAPTURE(crystal_hostile, nesting, "nesting")->RangeMultiplier(4)->Range(1 << 14, 1 << 22);
BENCHMARK_CAPTURE(crystal_hostile, heredocs, "heredocs")->RangeMultiplier(4)->Range(1 << 14, 1 << 22);
BENCHMARK_CAPTURE(crystal_hostile, arrays, "arrays")->RangeMultiplier(4)->Range(1 << 14, 1 << 22);
BENCHMARK_CAPTURE(crystal_hostile, unclosed, "unclosed")->RangeMultiplier(4)->Range(1 << 14, 1 << 22);
// Multiplier 4 from 1 << 12 to 1 << 18 gives 4 KiB, 16 KiB, 64 KiB and 256 KiB.
BENCHMARK_CAPTURE(lexer_hostile, make_word, "make", "a")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, make_words, "make", "a ")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, gitconfig_brackets, "gitconfig", "[")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, regex_brackets, "regex", "[")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, armasm_blank_lines, "armasm", "\n")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, csharp_generics, "csharp", "<a")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, html_ampersands, "html", "&")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, js_escaped_quotes, "javascript", "'\\")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, sql_escaped_quotes, "sql", "'\\")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, ruby_percent_literals, "ruby", "%{")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
BENCHMARK_CAPTURE(lexer_hostile, bash_heredoc_openers, "bash", "<<EOF ")->RangeMultiplier(4)->Range(1 << 12, 1 << 18);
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
// The block-wise run is registered only for html and go.
BENCHMARK_CAPTURE(blocks, html, "html", "html.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blocks, go, "go", "go.go")->Unit(benchmark::kMillisecond);
BENCHMARK(highlight)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
