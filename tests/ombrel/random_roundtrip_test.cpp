// Round trip over random documents of deep emphasis stacks: runs of "*",
// "_" and "~" piled beside each other and beside formulas, inline HTML,
// code spans, links, reference links, character references, escapes,
// white space beyond ASCII, carriage returns and malformed UTF-8, in
// paragraphs, headings, items, quotes and table cells, with later lines
// that open as blocks would.
// These are the shapes where the writer has to choose delimiters and
// escapes with care; the round-trip fuzzer finds their faults slowly.
//
// The documents come from a fixed seed, so a run is repeatable. For a
// longer search set OMBREL_RANDOM_DOCS (how many) and OMBREL_RANDOM_SEED;
// a failing document is reported with its bytes escaped, ready to reduce.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <ombrel/round_trip.hpp>

namespace {

std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return std::strtoull(value, nullptr, 10);
}

// The document's bytes as a C string literal, to paste into a test.
std::string c_literal(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (b < 0x20 || b >= 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            out += "\"\"";  // the next character is no hex digit of this one
        } else {
            out += c;
        }
    }
    return out + "\"";
}

class DeepStacks {
public:
    explicit DeepStacks(std::uint64_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        // A definition for the reference links among the atoms, at times
        // right above the first paragraph.
        if (pick(3) == 0) out += pick(2) ? "[x]: /u \"t\"\n\n" : "[x]: /u\n";
        const std::size_t blocks = 1 + pick(3);
        for (std::size_t b = 0; b < blocks; ++b) {
            if (b) out += "\n";
            const std::string text = inline_text();
            switch (pick(8)) {
                case 0:
                    out += "# " + one_line(text) + "\n";
                    break;
                case 1:
                    out += "* " + indented(text, "  ") + "\n";
                    break;
                case 2:
                    out += "> " + indented(text, "> ") + "\n";
                    break;
                case 3:
                    out += "| " + cell(text) + " | " + cell(inline_text()) + " |\n| - | - |\n";
                    break;
                default:
                    out += text + "\n";
            }
        }
        return out;
    }

private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    std::string run() {
        static const char kDelimiters[] = {'*', '*', '_', '_', '~'};
        const char c = kDelimiters[pick(sizeof kDelimiters)];
        return std::string(1 + pick(c == '~' ? 2 : 4), c);
    }

    std::string atom() {
        static const std::vector<std::string> kAtoms = {
            // letters, digits and punctuation beside the runs
            "a", "x", "b2", "A", ".", ":", "]", "[", "(", ")", "#", "&", "!", "-", "|", "\"", "'", "=", "+", "^",
            // escapes and references that stand for delimiters or spaces
            "\\*", "\\_", "\\~", "\\", "&#42;", "&#95;", "&copy;", "&nbsp;", "&#32;", "&amp;", "&#10;",
            // formulas, whole and broken
            "$x$", "$a_b$", "$*$", "$_$", "$\\{x\\}$", "$$x$$", "$", "$ x$", "$x $", "$$",
            // inline HTML, whole and broken
            "<b>", "</b>", "<i>x</i>", "<!-- c -->", "<a href=\"*\">", "<br/>", "<x", "<!--",
            // code spans and links, reference links among them
            "`c`", "`*`", "``", "`", "[l](u)", "![i](s)", "[r]", "<http://x.y>", "[^1]", "[x]", "[x][]", "`[x]`",
            // a carriage return inside a line (white space beside a run)
            "\r",
            // beyond ASCII: letters, white space, a dash
            "\xC3\xA9", "\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\x94", "\xE6\x97\xA5",
            // malformed UTF-8: stray continuation bytes, cut sequences, bytes that start none
            "\xFF", "\x80", "\xAA", "\xC3", "\xE3\x80", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80",
        };
        return kAtoms[pick(kAtoms.size())];
    }

    std::string inline_text() {
        std::string out;
        const std::size_t pieces = 4 + pick(20);
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t kind = pick(10);
            if (kind < 5)
                out += run();
            else if (kind < 8)
                out += atom();
            else if (kind == 8)
                out += ' ';
            else if (pick(4) != 0)
                out += " ";
            else
                out += (pick(2) ? "  \n" : "\n") + line_start();
        }
        return out;
    }

    // What may open a later line: mostly nothing, at times what would open
    // a block elsewhere or is told only at a line's start.
    std::string line_start() {
        static const std::vector<std::string> kStarts = {"0. ", "<div>", "-|", " [^a]: ", "# ", "> ", "    <!-- x -->"};
        return pick(3) == 0 ? kStarts[pick(kStarts.size())] : std::string();
    }

    static std::string one_line(std::string text) {
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    }
    static std::string indented(const std::string& text, std::string_view prefix) {
        std::string out;
        for (const char c : text) {
            out += c;
            if (c == '\n') out += prefix;
        }
        return out;
    }
    static std::string cell(std::string text) {
        text = one_line(std::move(text));
        std::string out;
        for (const char c : text) {
            if (c == '|') out += '\\';
            out += c;
        }
        return out;
    }

    std::mt19937_64 rng_;
};

TEST(OmbrelRoundTrip, RandomDeepEmphasisStacks) {
    const std::uint64_t count = setting("OMBREL_RANDOM_DOCS", 3000);
    const std::uint64_t seed = setting("OMBREL_RANDOM_SEED", 20261214);
    DeepStacks documents(seed);
    std::uint64_t failures = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string markdown = documents.document();
        const std::string problem = Ombrel::round_trip_problem(markdown);
        if (problem.empty()) continue;
        if (++failures <= 20) ADD_FAILURE() << "document " << i << ": " << c_literal(markdown) << "\n" << problem;
    }
    EXPECT_EQ(failures, 0u) << "of " << count << " documents (seed " << seed << ")";
}

}  // namespace
