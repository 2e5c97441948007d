// sorrel-html: Markdown on standard input, the HTML fragment on standard
// output. A developer tool (the conformance test and the benchmark run it).
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>
#include <util/file.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

// A regular file read from its start is mapped rather than read: the parser
// then views the page cache's bytes, where reading would first clear and
// then fill as much fresh memory as the file is long (on a large document
// nearly a tenth of the run went to that). Empty when the input is not such a file.
Util::MappedFile map_input(std::FILE* in) {
    int fd = ::fileno(in);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || ::lseek(fd, 0, SEEK_CUR) != 0)
        return {};
    Util::MappedFile mapped = Util::MappedFile::map(fd, static_cast<std::size_t>(st.st_size));
    if (!mapped.empty())
        Util::exit_when_mapped_input_cut_short("sorrel-html: the input file was cut short while it was read\n");
    return mapped;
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
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "sorrel-html: unknown option: %.*s\n%s", static_cast<int>(a.size()), a.data(), kUsage);
            return 1;
        }
    }
    try {
        Sorrel::Parser::Block parser(options);
        // Only HTML is written from the tree: text need not be split where
        // other renderers want it split.
        parser.inline_parser().join_text(!options.toc);
        // The mapping (or the text read) outlives the parse, which views it.
        const Util::MappedFile mapped = map_input(stdin);
        std::string input;
        if (mapped.empty()) {
            bool over = false;
            if (Util::read_all(::fileno(stdin), input, SIZE_MAX, over) != 0)
                throw std::runtime_error("cannot read standard input");
        }
        // Each top-level block is rendered as soon as its inlines are parsed
        // and then dropped, its nodes reused for the next: the whole tree of
        // a large document would be several times the text in fresh memory.
        // The HTML goes out a piece at a time as it is rendered, too.
        Sorrel::HTMLRenderer renderer(options);
        const auto write = [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); };
        parser.parse_borrowed_each(mapped.empty() ? std::string_view(input) : mapped.view(),
                                   [&](Sorrel::Node& block) { renderer.render_block_to(block, write); });
        renderer.finish_blocks(write);
        // Nothing is left to do: the process ends here and the system takes
        // back what is left whole.
        std::_Exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorrel-html: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
