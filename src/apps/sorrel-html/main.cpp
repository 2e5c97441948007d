// sorrel-html: Markdown on standard input, the HTML fragment on standard
// output. A developer tool (the conformance test and the benchmark run it).
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The whole stream, read in large blocks.
std::string read_all(std::FILE* in) {
    std::string text;
    struct stat st;
    if (::fstat(::fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        text.reserve(static_cast<std::size_t>(st.st_size));
    char block[1 << 16];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) text.append(block, n);
    if (std::ferror(in)) throw std::runtime_error("cannot read standard input");
    return text;
}

constexpr const char* kUsage =
    "usage: sorrel-html [--gfm] [--smart] [--autolink] [--emoji] [--tagfilter] [--safe] < file.md\n";
}  // namespace

int main(int argc, char** argv) {
    Sorrel::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (options.set_flag(a)) continue;
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "sorrel-html: unknown option: " << a << '\n' << kUsage;
            return 1;
        }
    }
    try {
        std::string input = read_all(stdin);
        Sorrel::Parser::Block parser(options);
        auto doc = parser.parse(input);
        Sorrel::HTMLRenderer renderer(options);
        renderer.reserve(input.size() + input.size() / 4);
        std::string html = renderer.render(*doc);
        std::fwrite(html.data(), 1, html.size(), stdout);
    } catch (const std::exception& e) {
        std::cerr << "sorrel-html: " << e.what() << '\n';
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
