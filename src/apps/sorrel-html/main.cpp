// sorrel-html: Markdown on standard input, the HTML fragment on standard
// output. A developer tool (the conformance test and the benchmark run it).
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The whole stream, read straight into the string the parser will take.
std::string read_all(std::FILE* in) {
    std::string text;
    struct stat st;
    std::size_t size = 0;
    if (::fstat(::fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        size = static_cast<std::size_t>(st.st_size);
    // One byte more than a regular file's size, so that a file that has
    // grown meanwhile still ends in the loop below.
    text.resize(size + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, 1 << 16));
        std::size_t n = std::fread(text.data() + used, 1, text.size() - used, in);
        used += n;
        if (n == 0 || used < text.size()) {
            if (std::ferror(in)) throw std::runtime_error("cannot read standard input");
            if (std::feof(in)) break;
        }
    }
    text.resize(used);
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
        std::size_t size = input.size();
        Sorrel::Parser::Block parser(options);
        auto doc = parser.parse(std::move(input));
        Sorrel::HTMLRenderer renderer(options);
        renderer.reserve(size + size / 4);
        std::string html = renderer.render(*doc);
        std::fwrite(html.data(), 1, html.size(), stdout);
        // Nothing is left to do: the process ends here and the system takes
        // back the tree and the output whole, instead of their being freed
        // node by node (a tenth of the run on a large document).
        std::_Exit(std::fflush(stdout) == 0 ? 0 : 1);
    } catch (const std::exception& e) {
        std::cerr << "sorrel-html: " << e.what() << '\n';
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
