/*
 * Times Hyphen dictionaries fetched by language: an English paragraph hyphenated as a whole, one
 * long Spanish word on its own, and a full copy of the embedded dictionaries made on each
 * iteration.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "hyphen/document.hpp"

namespace {

const std::string kText =
    "Hyphenation dictionaries find the places where a word may be broken, so that "
    "paragraphs wrapped to a narrow terminal keep an even right margin. Patterns "
    "are looked up by whole key for every substring of the framed word. ";

void BM_HyphenateEnglishText(benchmark::State& state) {
    const auto& d = Hyphen::Dictionary::for_language("en");
    for (auto _ : state) benchmark::DoNotOptimize(Hyphen::hyphenate_text(kText, d));
    // Throughput counts the English paragraph once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kText.size()));
}
BENCHMARK(BM_HyphenateEnglishText);

void BM_HyphenateSpanishWord(benchmark::State& state) {
    const auto& d = Hyphen::Dictionary::for_language("es");
    // A single 20-letter word, so the time is that of one word with many substrings.
    for (auto _ : state) benchmark::DoNotOptimize(d.hyphenate("internacionalización"));
}
BENCHMARK(BM_HyphenateSpanishWord);

void BM_LoadEmbeddedOnce(benchmark::State& state) {
    for (auto _ : state) {
        auto d = Hyphen::Dictionary::load_embedded();  // copy: measures the maps' size
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_LoadEmbeddedOnce);

}  // namespace

BENCHMARK_MAIN();
