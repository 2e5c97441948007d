// Every definition on every hostile shape at two sizes: prints the cases
// whose time grows faster than the text (more than RATIO times on doubling)
// or that take more than LIMIT seconds at the larger size, and any case
// that fails or loses text. CPU time, best of a few runs; the machine may
// be busy, so look again at a case before believing it.
//
//   lorimel_hostile_sweep [--size BYTES] [--ratio R] [--limit S] [--all]
//                         [--lexer FILE]... [--shape UNIT]... [--prefix TEXT]...
//
// A UNIT given with --shape is taken as written, except that \n, \r, \t,
// \0, \\ and \xHH are read as escapes; so is a --prefix, written once
// before each shape's units (an opener whose body is the run: a string or
// comment as long as the text).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"
#include "util/utf8.hpp"

namespace {

// Openers never closed, escapes that keep a string open, runs of one
// character, words never followed by what a rule looks ahead for, and
// bytes that are not text.
const std::vector<std::string>& default_shapes() {
    static const std::vector<std::string> shapes = {
        "a", "1", " ", "\"", "'", "`", "\\", "(", "[", "{", "<", "#", "$", "@", "%", "&", "/", "*", ".", ":",
        "=", "-", "!", "|", "/*", "<!--", "{-", "(*", "#|", "--[[", "\"\\", "'\\", "`\\", "\"\\a", "'\\a",
        "`\\a", "\"\\\"", "'\\'", "a ", "[a", "<a", "a:", "a=", "a(", "**a ", "0x", "1.", "1e", "<<EOF\n",
        "<<EOF ", "<<-EOF\n", "<<<EOF\n", "$(", "${", "#{", "@{", "%{", "\"\"\"", "r\"", "r#\"", "\n", "\r\n",
        "a\r\n", " \n", std::string(1, '\0'), std::string("a\0", 2), "\xff", "\xc3", "a\x80", "\xe2\x82",
        "\t", "-- ", "// ", "; ", "%%",
    };
    return shapes;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == '0') out += '\0';
        else if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string printable(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        char buf[8];
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += ch;
    }
    return out;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Run {
    double seconds = 0;
    std::string problem;  // empty when the tokens gave the text back
};

Run run(const Lorimel::Lexer& lexer, const std::string& text) {
    Run r;
    const double start = cpu_seconds();
    std::size_t bytes = 0;
    try {
        auto t = lexer.tokenizer(text);
        while (auto tok = t->next()) bytes += tok->value.size();
        // Invalid UTF-8 is read as replacement characters: only the size of
        // valid text can be checked this simply.
        if (Util::Utf8::is_valid(text) && bytes != text.size() && bytes != text.size() + 1) r.problem = "lost text";
    } catch (const std::exception& e) {
        r.problem = e.what();
    }
    r.seconds = cpu_seconds() - start;
    return r;
}

Run best_of(const Lorimel::Lexer& lexer, const std::string& text, int tries) {
    Run best = run(lexer, text);
    // A slow case is timed once: the point is to find it.
    for (int i = 1; i < tries && best.seconds < 0.05; ++i) best.seconds = std::min(best.seconds, run(lexer, text).seconds);
    return best;
}

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 20'000;
    double ratio = 2.3, limit = 0.3;
    bool all = false;
    std::vector<std::string> only, shapes, prefixes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--size" && v) size = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--ratio" && v) ratio = std::strtod(argv[++i], nullptr);
        else if (a == "--limit" && v) limit = std::strtod(argv[++i], nullptr);
        else if (a == "--lexer" && v) only.emplace_back(argv[++i]);
        else if (a == "--shape" && v) shapes.push_back(unescape(argv[++i]));
        else if (a == "--prefix" && v) prefixes.push_back(unescape(argv[++i]));
        else if (a == "--all") all = true;
        else {
            std::fprintf(stderr, "usage: %s [--size BYTES] [--ratio R] [--limit S] [--all] [--lexer FILE]... [--shape UNIT]... "
                         "[--prefix TEXT]...\n", argv[0]);
            return 2;
        }
    }
    if (shapes.empty()) shapes = default_shapes();
    if (prefixes.empty()) prefixes.emplace_back();
    std::set<std::string> files(only.begin(), only.end());
    if (files.empty())
        for (const auto& [alias, file] : Lorimel::LEXER_ALIASES()) files.insert(file);
    int flagged = 0;
    for (const std::string& file : files) {
        std::shared_ptr<const Lorimel::Lexer> lexer;
        try {
            lexer = Lorimel::lexer_for_file(file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
            return 2;
        }
        for (const std::string& prefix : prefixes)
            for (const std::string& unit : shapes) {
                const Run small = best_of(*lexer, prefix + repeat(unit, size), 3);
                // Far too slow already: the doubled size would only take longer.
                const Run large = small.seconds > 5 * limit ? Run{small.seconds * 4, small.problem}
                                                            : best_of(*lexer, prefix + repeat(unit, 2 * size), 3);
                const double grows = large.seconds / std::max(small.seconds, 1e-6);
                // Below a few milliseconds the ratio is noise.
                const bool slow = large.seconds > limit || (grows > ratio && large.seconds > 0.01);
                const std::string problem = !small.problem.empty() ? small.problem : large.problem;
                if (all || slow || !problem.empty()) {
                    ++flagged;
                    std::string shape = "\"" + printable(unit) + "\"";
                    if (!prefix.empty()) shape = "\"" + printable(prefix) + "\" " + shape;
                    std::printf("%-16s %-14s %10.3f ms %10.3f ms  x%.2f%s%s\n", file.c_str(), shape.c_str(),
                                small.seconds * 1e3, large.seconds * 1e3, grows, problem.empty() ? "" : "  ",
                                problem.c_str());
                    std::fflush(stdout);
                }
            }
    }
    return flagged && !all ? 1 : 0;
}
