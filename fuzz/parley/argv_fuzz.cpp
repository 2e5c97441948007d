// Command lines are user input: any argument vector against the programs'
// usage texts either parses or ends in a usage error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "parley/config.hpp"
#include "parley/errors.hpp"
#include "ombrel/usage.hpp"
#include "tavrin/usage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments are separated by NUL bytes; the first byte picks the program.
    if (size == 0) return 0;
    std::string_view usage = (data[0] & 1) ? Tavrin::USAGE : Ombrel::USAGE;
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) args.push_back(current);
    if (args.size() > 64) return 0;
    const Parley::Warnings warnings = [](std::string_view) {};
    try {
        Parley::ConfigOptions o = Parley::parley_config(usage, args, "", "FUZZ", {}, warnings);
        for (auto& [key, value] : o.args) (void)o.lookup(key);
    } catch (const Parley::ParleyExit& e) {
        if (!e.is_final()) __builtin_trap();
    }
    return 0;
}
