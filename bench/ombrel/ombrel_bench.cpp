// Formatting about 1 MB of Markdown: ombrel in process, the ombrel program,
// and `cmark -t commonmark` on the same file in the same run, for
// comparison. The corpus is generated here (fixed seed): headings,
// paragraphs with inline markup and links, nested lists, task lists, block
// quotes, alerts, code blocks, tables and footnotes.
//
// The formatter's own part (writing the tree back and tidying the text) is
// measured apart from the parse, on that corpus and on the repository's
// README repeated to about 1 MB: it should cost clearly less than the
// parse.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <ombrel/formatter.hpp>
#include <ombrel/mark_renderer.hpp>
#include <sorrel/parser/block.hpp>

namespace {

// Uses a fixed seed, so every call yields the same text. Sections are added until the text reaches
// at least 1 MiB. Each section has a heading, three paragraphs of two sentences, and one of seven
// blocks chosen at random.
std::string corpus() {
    std::mt19937 rng(20261213);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> words = {"parser", "tree", "node",  "render", "Markdown", "list",   "quote", "table",
                                            "code",   "link", "the",   "a",      "of",       "and",    "with",  "every",
                                            "format", "line", "block", "inline", "text",     "writer", "reads"};
    auto sentence = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) s += ' ';
            const std::string& w = words[pick(words.size())];
            // Cases 0 to 5 add markup; the other 8 of the 14 outcomes leave the word plain. Case 5
            // joins the word to itself with an underscore.
            switch (pick(14)) {
                case 0:
                    s += "*" + w + "*";
                    break;
                case 1:
                    s += "**" + w + "**";
                    break;
                case 2:
                    s += "`" + w + "()`";
                    break;
                case 3:
                    s += "[" + w + "](https://example.org/" + w + " \"" + w + "\")";
                    break;
                case 4:
                    s += "~~" + w + "~~";
                    break;
                case 5:
                    s += w + "_" + w;
                    break;
                default:
                    s += w;
            }
        }
        return s + ".";
    };
    std::string out;
    int section = 0, note = 0;
    while (out.size() < (1u << 20)) {
        out += "## Section " + std::to_string(++section) + "\n\n";
        for (int p = 0; p < 3; ++p) out += sentence(12) + "\n" + sentence(10) + "\n\n";
        // Seven outcomes: nested bullets, a 12-item numbered list, a quote with a blank quoted
        // line, a code fence, an aligned table, an alert with a task list, or a footnote. Two of
        // these, the code fence and the table, are worked out below.
        switch (pick(7)) {
            case 0:
                for (int i = 0; i < 5; ++i) out += "- " + sentence(6) + "\n  - " + sentence(4) + "\n";
                break;
            case 1:
                for (int i = 1; i <= 12; ++i) out += std::to_string(i) + ". " + sentence(5) + "\n";
                break;
            case 2:
                out += "> " + sentence(10) + "\n> " + sentence(8) + "\n>\n> " + sentence(6) + "\n";
                break;
            case 3:
                // The fence keeps three trailing spaces on one of its lines.
                out += "```cpp\nint main() {\n    return 0;   \n}\n```\n";
                break;
            case 4:
                out += "| name | value | note |\n|:--|--:|:-:|\n";
                // The third cell of each row is a code span holding an escaped pipe.
                for (int i = 0; i < 6; ++i) out += "| " + sentence(2) + " | " + std::to_string(i) + " | `a\\|b` |\n";
                break;
            case 5:
                out += "> [!NOTE]\n> " + sentence(9) + "\n- [x] done\n- [ ] open\n";
                break;
            default:
                // note numbers the footnotes, so every label and its definition stay unique across
                // the corpus.
                ++note;
                out += sentence(5) + "[^n" + std::to_string(note) + "]\n\n[^n" + std::to_string(note) +
                       "]: " + sentence(7) + "\n";
        }
        out += "\n";
    }
    return out;
}

// About 1 MB of course notes heavy with formulas (the case where ombrel
// writes each formula as the source has it): inline formulas with escapes,
// subscripts and stars between words, display formulas over several lines,
// formulas in items and table cells.
std::string formulas() {
    // A different seed from corpus() gives a different sequence of choices.
    std::mt19937 rng(20261214);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> inline_math = {
        "$x_i$",          "$\\{x_1, x_2\\}$",  "$p_k \\log_{2} p_k$", "$\\operatorname{Gini\\_index}(D)$",
        "$a*b*c$",        "$\\mathbf{w}^*$",   "$0 \\leq p_k \\leq 1$", "$\\sum_{k=1}^{n} x_k = 1$",
        "$|\\mathcal{Y}|$", "$f(x_1,...,x_n)$", "$\\lambda$",         "$[0, 1]$"};
    const std::vector<std::string> words = {"the", "entropy", "of", "set", "sample", "gain", "with", "and", "each"};
    auto sentence = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) s += ' ';
            // Two of the five outcomes pick an inline formula, one an emphasised word and two a
            // plain word.
            switch (pick(5)) {
                case 0:
                case 1:
                    s += inline_math[pick(inline_math.size())];
                    break;
                case 2:
                    s += "*" + words[pick(words.size())] + "*";
                    break;
                default:
                    s += words[pick(words.size())];
            }
        }
        return s + ".";
    };
    std::string out;
    int section = 0;
    while (out.size() < (1u << 20)) {
        out += "## " + std::to_string(++section) + " $\\operatorname{Ent}(D)$\n\n";
        out += sentence(12) + "\n" + sentence(9) + "\n\n";
        // Every section has the same display formula: an aligned block with escaped braces and
        // stars.
        out += "$$\\begin{aligned}\n    L(x,\\lambda) &= \\sum_{k=1}^{n} x_{k} \\log _{2} x_{k} \\\\\n"
               "    &= \\left\\{ a_k * b_k \\right\\} \\\\\n\\end{aligned}$$\n\n";
        switch (pick(3)) {
            case 0:
                for (int i = 0; i < 4; ++i) out += "- " + sentence(6) + "\n";
                break;
            case 1:
                // Cells hold formulas, including one with an escaped pipe inside braces.
                out += "| $x$ | $f(x)$ |\n| - | - |\n";
                for (int i = 0; i < 4; ++i) out += "| $x_" + std::to_string(i) + "$ | $\\{a\\|b\\}$ |\n";
                break;
            default:
                out += "> " + sentence(8) + "\n";
        }
        out += "\n";
    }
    return out;
}

void format(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(Ombrel::format(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Written once, on the first call, to the temp directory. Every program run reuses that path, and
// the file is left there afterwards.
const std::string& corpus_file() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "ombrel-bench-corpus.md").string();
        std::ofstream(p, std::ios::binary) << corpus();
        return p;
    }();
    return path;
}

// Runs a program on the corpus file with its output thrown away.
bool run(const std::vector<std::string>& argv) {
    // In the child, stdout and stderr are opened on /dev/null, so only the program's run time is
    // measured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers in args point into argv's strings, which live until the call below returns.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for args[0], so a bare "cmark" is found by name; the child gets
    // this process's environment.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Succeeds only if the program exits normally with status 0. A signal or a nonzero status
    // counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readme() {
    std::ifstream f(std::string(QUENZA_SOURCE_DIR) + "/README.md", std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out;
    while (!one.empty() && out.size() < (1u << 20)) out += one + "\n";
    return out;
}

// parse and write both take their options from here, so the two measure the same settings.
Sorrel::Options formatter_options() {
    Sorrel::Options options;
    options.gfm = true;
    return options;
}

void parse(benchmark::State& state, const std::string& text) {
    const Sorrel::Options options = formatter_options();
    for (auto _ : state) {
        // A new parser on each iteration, so parser set-up is timed along with the parse.
        Sorrel::Parser::Block parser(options);
        benchmark::DoNotOptimize(parser.parse(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Writing back and tidying one parsed tree, again and again.
void write(benchmark::State& state, const std::string& text) {
    const Sorrel::Options options = formatter_options();
    Sorrel::Parser::Block parser(options);
    const auto document = parser.parse(text);
    for (auto _ : state) {
        Sorrel::MarkRenderer writer(formatter_options());
        std::string written = writer.render(*document, text.size() + text.size() / 8);
        benchmark::DoNotOptimize(Ombrel::tidy(std::move(written), writer.verbatim_lines()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK_CAPTURE(parse, generated, corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write, generated, corpus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, readme, readme())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write, readme, readme())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(format, formulas, formulas())->Unit(benchmark::kMillisecond);

// Deeply nested inline shapes, each at n and 2n: the time per byte should
// stay flat. Links nested in link destinations leave thousands of brackets
// whose escapes might go, each a trial write of the whole paragraph.
std::string nested(std::string_view shape, std::int64_t n) {
    std::string out;
    auto repeat = [&](std::string_view piece) {
        for (std::int64_t i = 0; i < n; ++i) out += piece;
    };
    if (shape == "links") {
        repeat("[a](");
        out += "b";
        repeat(")");
    } else if (shape == "emphasis") {
        repeat("*_\r");
        out += "x";
        repeat("\r_*");
    } else {
        repeat("**_~~[");
        out += "x";
        repeat("]~~_**");
    }
    return out + "\n";
}

// range(0) is n. The registrations below use 8000 and 16000, so each shape is timed at one size
// and at double that size.
void deep(benchmark::State& state, std::string_view shape) { format(state, nested(shape, state.range(0))); }
BENCHMARK_CAPTURE(deep, links, "links")->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(deep, emphasis_beside_carriage_returns, "emphasis")
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(deep, mixed_runs_and_brackets, "mixed")->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_OmbrelFormat(benchmark::State& state) {
    // The corpus is built before the loop, so its generation is not timed.
    const std::string text = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(Ombrel::format(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_OmbrelFormat)->Unit(benchmark::kMillisecond);

// Appends the corpus path as the last argument. If any run fails, the benchmark is marked skipped
// with an error and stops.
void program(benchmark::State& state, std::vector<std::string> argv) {
    argv.push_back(corpus_file());
    const auto size = std::filesystem::file_size(corpus_file());
    for (auto _ : state)
        if (!run(argv)) {
            state.SkipWithError((argv[0] + " did not run").c_str());
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
// Real time is used because the work happens in a child process, which this process's CPU time
// does not include.
BENCHMARK_CAPTURE(program, ombrel, std::vector<std::string>{QUENZA_BIN_DIR "/ombrel"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// If cmark is not on PATH, the spawn fails and this case is skipped with an error.
BENCHMARK_CAPTURE(program, cmark_commonmark, std::vector<std::string>{"cmark", "-t", "commonmark"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
