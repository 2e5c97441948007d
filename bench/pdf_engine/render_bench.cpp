// Renders generated A4 documents of about 20 and 200 pages (headings,
// paragraphs in several scripts, lists, tables, code blocks, links) and
// reports pages per second; the rate must not fall as documents grow. Also
// the font checks a process pays before its first page: the scan of the
// system's fonts, and the reading of one font's glyph records at its first
// use.
#include <pdf_engine/dezediz.h>
#include <pdf_engine/font_registry.hpp>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string make_document(int sections) {
    const char* words[] = {"lorem",
                           "ipsum",
                           "dolor",
                           "sit",
                           "amet",
                           "caf\xC3\xA9",
                           "na\xC3\xAFve",
                           "\xE2\x80\x93",
                           "\xE2\x82\xAC",
                           "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",
                           "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
                           "consectetur",
                           "adipiscing"};
    std::string html = "<html><head><title>Bench</title></head><body>";
    unsigned seed = 7;
    auto word = [&]() {
        seed = seed * 1103515245u + 12345u;
        return words[(seed >> 16) % (sizeof words / sizeof *words)];
    };
    for (int s = 0; s < sections; ++s) {
        html += "<h2 id=\"s" + std::to_string(s + 1) + "\">Section " + std::to_string(s + 1) + "</h2>";
        for (int p = 0; p < 3; ++p) {
            html += "<p>";
            for (int w = 0; w < 50; ++w) html += std::string(word()) + (w % 9 == 4 ? " <b>bold</b> " : " ");
            html += "</p>";
        }
        html +=
            "<ul><li>first item</li><li>second <i>item</i>, see <a href=\"#s1\">the first section</a> or "
            "<a href=\"https://example.org/\">the web</a></li></ul>";
        if (s % 3 == 0) html += "<pre>int main() {\n    return 0;\n}</pre>";
        if (s % 5 == 0) {
            html += "<table style=\"border:1px solid #444\">";
            for (int r = 0; r < 4; ++r)
                html += "<tr><td>cell " + std::to_string(r) + "</td><td>" + word() + "</td></tr>";
            html += "</table>";
        }
    }
    return html + "</body></html>";
}

void render_pages(benchmark::State& state, const std::string& html) {
    int pages = 0;
    for (auto _ : state) {
        unsigned char* pdf = nullptr;
        size_t len = 0;
        char* headings = nullptr;
        size_t headings_len = 0;
        char err[512];
        pages = dezediz_render_to_memory(html.c_str(), nullptr, nullptr, "left|centre|right", "%p / %t", nullptr, 210,
                                         297, 72, 72, 72, 72, -1, err, sizeof err, 0, 0, 0, &pdf, &len, &headings,
                                         &headings_len);
        if (pages < 0) {
            state.SkipWithError(err);
            break;
        }
        dezediz_free_buffer(pdf);
        dezediz_free_buffer(headings);
    }
    state.counters["pages"] = pages;
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Render20Pages(benchmark::State& state) {
    static const std::string html = make_document(53);
    render_pages(state, html);
}
BENCHMARK(BM_Render20Pages)->Unit(benchmark::kMillisecond);

void BM_Render200Pages(benchmark::State& state) {
    static const std::string html = make_document(530);
    render_pages(state, html);
}
BENCHMARK(BM_Render200Pages)->Unit(benchmark::kMillisecond);

// The system scan the first render of each print-pdf run makes: every
// .ttf probed and checked, its glyph records left to its first use.
void BM_SystemFontScan(benchmark::State& state) {
    std::size_t fonts = 0;
    for (auto _ : state) {
        PdfEngine::system_fonts().clear();
        PdfEngine::scan_font_directory("/usr/share/fonts");
        PdfEngine::scan_font_directory("/usr/local/share/fonts");
        fonts = PdfEngine::system_fonts().size();
    }
    state.counters["fonts"] = static_cast<double>(fonts);
}
BENCHMARK(BM_SystemFontScan)->Unit(benchmark::kMillisecond);

// Every glyph record of DejaVu Sans checked from its bytes in memory, as at
// the font's first use in a process.
void BM_GlyphRecordsOfOneFont(benchmark::State& state) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(font.data()), font.size());
    for (auto _ : state) {
        const auto damage = PdfEngine::glyph_records_damage(bytes);
        if (damage) {
            state.SkipWithError(damage->c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * font.size()));
}
BENCHMARK(BM_GlyphRecordsOfOneFont)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
