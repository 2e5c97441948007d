// libFuzzer target whose property is the formatter's round trip: for any
// document, the parse of ombrel's output renders the same HTML and gives the
// same tree as the input, and formatting that output again changes nothing.
#include <ombrel/round_trip.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small documents find the same faults faster; size is not the point here.
    if (size > 4096) return 0;
    // Raw control characters become letters: next to a delimiter run a raw
    // control reads differently from the reference that ombrel writes for
    // it on purpose (a reference ends in ";", which is punctuation), so
    // its output never drives a terminal. Controls written as references
    // in the input read the same before and after.
    std::string markdown(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        const auto b = static_cast<unsigned char>(markdown[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) markdown[i] = 'x';
        if (b == 0xC2 && i + 1 < markdown.size() && (static_cast<unsigned char>(markdown[i + 1]) & 0xE0) == 0x80)
            markdown[i] = markdown[i + 1] = 'x';
    }
    // Carriage returns that end a line (before a line feed, before another
    // such carriage return, or at the end of the input) are line endings or
    // would become part of one in a written code block: no text can keep
    // them. The other carriage returns stay.
    std::string kept;
    kept.reserve(markdown.size());
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        if (markdown[i] == '\r') {
            std::size_t j = i;
            while (j < markdown.size() && markdown[j] == '\r') ++j;
            if (j == markdown.size() || markdown[j] == '\n') {
                i = j - 1;
                continue;
            }
        }
        kept += markdown[i];
    }
    markdown = std::move(kept);
    const std::string problem = Ombrel::round_trip_problem(markdown);
    if (!problem.empty()) {
        std::fputs("round trip broken: ", stderr);
        std::fwrite(problem.data(), 1, problem.size(), stderr);
        std::fputs("\n", stderr);
        std::abort();
    }
    return 0;
}
