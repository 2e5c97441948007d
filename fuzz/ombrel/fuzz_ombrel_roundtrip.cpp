// libFuzzer target whose property is the formatter's round trip: for any
// document, the parse of ombrel's output renders the same HTML and gives the
// same tree as the input, and formatting that output again changes nothing.
#include <ombrel/round_trip.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small documents find the same faults faster; size is not the point here.
    if (size > 4096) return 0;
    const std::string_view markdown(reinterpret_cast<const char*>(data), size);
    const std::string problem = Ombrel::round_trip_problem(markdown);
    if (!problem.empty()) {
        std::fputs("round trip broken: ", stderr);
        std::fwrite(problem.data(), 1, problem.size(), stderr);
        std::fputs("\n", stderr);
        std::abort();
    }
    return 0;
}
