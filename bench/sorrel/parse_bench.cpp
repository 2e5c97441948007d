// Parsing speed: ordinary documents, and hostile ones that must stay linear.
#include <sorrel/parser/block.hpp>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reserves the exact final size, s.size() * n, so appending never reallocates.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The path comes from the QUENZA_SOURCE_DIR build definition. An unreadable file yields an empty
// string.
std::string sample() {
    std::ifstream f(std::string(QUENZA_SOURCE_DIR) + "/data/samples/sample.md", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A new parser is made per iteration, so no state carries over between runs. GFM is always on, and
// extensions switches autolinks and emoji together. Bytes processed is iterations times input
// size, so throughput at both arguments can be compared.
void parse_text(benchmark::State& state, const std::string& text, bool extensions = false) {
    Sorrel::Options o;
    o.gfm = true;
    o.autolink = extensions;
    o.emoji = extensions;
    for (auto _ : state) {
        Sorrel::Parser::Block parser(o);
        auto doc = parser.parse(text);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Sample(benchmark::State& state) {
    // Built once: 200 copies of the sample, each followed by a newline.
    static const std::string text = repeat(sample() + "\n", 200);
    parse_text(state, text);
}
BENCHMARK(BM_Sample)->Unit(benchmark::kMillisecond);

// Hostile inputs, sized by the argument: the time per byte must not grow.
void BM_NestedQuotes(benchmark::State& state) {
    // For example, 10000 gives 10000 '>' markers followed by " a\n", one paragraph nested that
    // deep.
    parse_text(state, repeat(">", static_cast<std::size_t>(state.range(0))) + " a\n");
}
BENCHMARK(BM_NestedQuotes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NestedBullets(benchmark::State& state) {
    // A first line "a|b", then one line of repeated "- " markers that ends in "|".
    parse_text(state, "a|b\n" + repeat("- ", static_cast<std::size_t>(state.range(0))) + "|\n");
}
BENCHMARK(BM_NestedBullets)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NestedOrdered(benchmark::State& state) {
    parse_text(state, repeat("1. ", static_cast<std::size_t>(state.range(0))) + "x\n");
}
BENCHMARK(BM_NestedOrdered)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LongLine(benchmark::State& state) {
    // One line with no newline until its end: 250000 repeats are 1,000,000 bytes.
    parse_text(state, repeat("a | ", static_cast<std::size_t>(state.range(0))) + "\n");
}
BENCHMARK(BM_LongLine)->Arg(250000)->Arg(2500000)->Unit(benchmark::kMillisecond);

void BM_FailingTitles(benchmark::State& state) {
    // Each 11-byte repeat is a link reference definition followed by a line that opens "(" and
    // never closes it.
    parse_text(state, repeat("[a]: /u\n(x\n", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_FailingTitles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UnclosedLinks(benchmark::State& state) {
    // There is no newline at all; each 4-byte "[a](" opens a link destination that is never
    // closed.
    parse_text(state, repeat("[a](", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_UnclosedLinks)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UnclosedTags(benchmark::State& state) {
    // Each 6-byte repeat opens a tag with an attribute quote that is never closed.
    parse_text(state, repeat("<a x=\"", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_UnclosedTags)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Bare links and shortcodes switched on.
void BM_SampleExtensions(benchmark::State& state) {
    // The appended line gives every copy an email address, a www link and two shortcodes.
    static const std::string text = repeat(sample() + "\nMail a.b@ab.cd or see www.ab.cd/x). :smile: :+1:\n", 200);
    parse_text(state, text, true);
}
BENCHMARK(BM_SampleExtensions)->Unit(benchmark::kMillisecond);

// An "@" makes every character a possible address start.
void BM_AddressStarts(benchmark::State& state) {
    // range(0) copies of "ab." and then a single "@" at the very end.
    parse_text(state, repeat("ab.", static_cast<std::size_t>(state.range(0))) + "@", true);
}
BENCHMARK(BM_AddressStarts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// URLs nested in one long path, each a candidate where a text run may stop.
void BM_NestedUrls(benchmark::State& state) {
    parse_text(state, repeat("(http://a_b/", static_cast<std::size_t>(state.range(0))) + " ", true);
}
BENCHMARK(BM_NestedUrls)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
