// A 1 MB Markdown document rendered for an 80-column colour terminal and
// written to a file: tavrin as a program, the same document through
// `lowdown -tterm` in the same run for reference, and tavrin's render
// driver alone (no process start, no file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sorrel/options.hpp"
#include "tavrin/render.hpp"
#include "tavrin/style.hpp"

namespace {

namespace fs = std::filesystem;

// Headings, wrapped paragraphs with inline markup, lists, quotes, code and
// rules, repeated to about 1 MB.
std::string make_document() {
    // Each section exercises headings, inline markup, a link, nested lists, a quote, fenced code
    // and a rule.
    const std::string section =
        "## Section heading\n\n"
        "Terminal renderers wrap *paragraphs* to the width of the window, keep **strong** text "
        "and `code spans` styled, and show [links](https://example.org/some/long/path/page.html) "
        "with their address when the terminal cannot follow them.\n"
        "A second source line continues the paragraph with more words to fill the line.\n\n"
        "- first item of a list with enough words to wrap once at eighty columns or so\n"
        "- second item\n"
        "  1. nested ordered\n"
        "  2. and another\n\n"
        "> A block quote with a sentence or two that is long enough to need a second line.\n\n"
        "```python\ndef greet(name):\n    return f\"Hello, {name}!\"\n```\n\n"
        "---\n\n";
    // Sections are appended until the size reaches 1 MiB (1,048,576 bytes), so the document ends
    // slightly above that.
    std::string doc = "# Benchmark document\n\n";
    while (doc.size() < (1u << 20)) doc += section;
    return doc;
}

// A temporary folder with the document written once as input; every command overwrites the same
// output file.
struct Fixture {
    fs::path dir;
    fs::path input;
    fs::path output;
    std::string text;
    Fixture() {
        char templ[] = "/tmp/tavrin-bench-XXXXXX";
        dir = ::mkdtemp(templ);
        input = dir / "doc.md";
        output = dir / "out.txt";
        text = make_document();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any command reads it.
        std::ofstream(input, std::ios::binary) << text;
    }
    ~Fixture() { fs::remove_all(dir); }
};

// Made on first use and removed when the program exits.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Each command runs through the shell; a nonzero status skips the benchmark and stops iterating.
// Throughput is iterations times the document size.
void run_command(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
}

void BM_TavrinProgramToFile(benchmark::State& state) {
    const Fixture& f = fixture();
    // QUENZA_BIN_DIR is a string literal joined at compile time. Paths are single-quoted for the
    // shell, and the redirection means timing includes writing the file.
    run_command(state, "'" QUENZA_BIN_DIR "/tavrin' --color --no-pager --code-theme monokai --width 80 '" +
                           f.input.string() + "' > '" + f.output.string() + "'");
}
// The work runs in child processes, so real time is used rather than this process's CPU time.
BENCHMARK(BM_TavrinProgramToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LowdownTermToFile(benchmark::State& state) {
    // command -v succeeds only if lowdown is found on the PATH.
    if (std::system("command -v lowdown >/dev/null 2>&1") != 0) {
        state.SkipWithError("lowdown is not installed");
        for (auto _ : state) {}
        return;
    }
    const Fixture& f = fixture();
    run_command(state, "lowdown -tterm --term-width=80 '" + f.input.string() + "' > '" + f.output.string() + "'");
}
BENCHMARK(BM_LowdownTermToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderMarkdownInProcess(benchmark::State& state) {
    const Fixture& f = fixture();
    // Colour is forced on and the settings mirror the program's flags (width 80, monokai, GFM), so
    // this times the same rendering without process start or file output.
    Terminal::set_color_enabled(true);
    Tavrin::RenderSettings settings;
    settings.width = 80;
    settings.code_theme = "monokai";
    Sorrel::Options options;
    options.gfm = true;
    for (auto _ : state) benchmark::DoNotOptimize(Tavrin::render_markdown(f.text, options, settings));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_RenderMarkdownInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
