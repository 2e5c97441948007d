// sorrel-dump: prints the tree that the Markdown parser makes of standard
// input, one line per node. A developer tool.
#include <sorrel/dump.hpp>
#include <sorrel/parser/block.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {
constexpr const char* kUsage =
    "usage: sorrel-dump [--gfm] [--smart] [--autolink] [--emoji] [--pos] [--blocks] < file.md\n";
}

int main(int argc, char** argv) {
    Sorrel::Options options;
    Sorrel::DumpOptions dump_options;
    bool blocks_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Parser flags such as --gfm are offered to the options first; only arguments that
        // set_flag turns down are matched against the dump's own flags.
        if (options.set_flag(a)) continue;
        if (a == "--pos")
            dump_options.positions = true;
        else if (a == "--blocks")
            blocks_only = true;
        else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            // An unknown option exits with 1, and nothing is read from standard input.
            std::cerr << "sorrel-dump: unknown option: " << a << '\n' << kUsage;
            return 1;
        }
    }
    try {
        // All of standard input is read before the parse starts, since the parser takes the whole
        // text at once.
        std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        Sorrel::Parser::Block parser(options);
        // With --blocks only the block structure is built; otherwise the full parse also fills in
        // the inlines.
        auto doc = blocks_only ? parser.parse_blocks_only(input) : parser.parse(input);
        std::string out = Sorrel::dump(*doc, dump_options);
        std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::exception& e) {
        std::cerr << "sorrel-dump: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
