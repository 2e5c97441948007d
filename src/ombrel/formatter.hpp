#pragma once
// The formatter program's top level and the steps it is made of: reading
// the input, formatting (parse with the GitHub extensions, write back with
// Sorrel::MarkRenderer), and tidying the written text.
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <parley/cli_error.hpp>
#include <sorrel/node.hpp>
#include <sorrel/parser/inline.hpp>

namespace Ombrel {

inline constexpr std::string_view kProgram = "ombrel";
inline constexpr std::string_view kVersionLine = "Ombrel 0.17.0";
// Largest input read, so that an endless device cannot exhaust memory.
inline constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

using Sink = std::function<void(std::string_view)>;

// Removes blank lines at the start, trailing white space from every line
// except the `verbatim` ones (zero-based, increasing: code and HTML lines
// whose white space is content), and line feeds at both ends.
std::string tidy(std::string text, const std::vector<std::size_t>& verbatim);

// tidy() for text that comes in pieces, handed on in pieces: what goes to
// the sink, one piece after another, is what tidy() gives for the whole
// text. Each piece goes on at once but for the end of its last line (until
// that line is whole, its trailing white space and whether it is verbatim
// are not known), the line feeds at its end (until something follows
// them), and the blank lines that open the text.
class Tidier {
public:
    explicit Tidier(Sink sink) : sink_(std::move(sink)) {}
    // The next piece. Line `k` of the text is verbatim when `k + offset`
    // is in `verbatim` (increasing), which must already hold every such
    // line that the pieces so far complete.
    void feed(std::string_view piece, const std::vector<std::size_t>& verbatim, std::size_t offset = 0);
    // The text has ended.
    void finish(const std::vector<std::size_t>& verbatim, std::size_t offset = 0);

private:
    bool opening_blank_lines(std::string_view text, bool end, std::size_t& start);
    void go_on(std::string_view text, const std::vector<std::size_t>& verbatim, std::size_t offset, bool end);
    void pass(std::string_view text, const std::vector<std::size_t>& verbatim, std::size_t offset, bool end);
    bool verbatim_line(const std::vector<std::size_t>& verbatim, std::size_t offset);
    void send_feeds();

    Sink sink_;
    bool head_ = true;          // still looking for the end of the blank lines that open the text
    std::size_t scanned_ = 0;   // (there: the bytes held that hold no line feed nor visible character)
    std::string held_;          // the text not gone on yet: the end of the line being read
    std::string spare_;         // the held text joined to the next piece
    std::size_t line_ = 0;      // number of the line being read
    std::size_t next_mark_ = 0; // the first entry of the verbatim lines not below it
    bool wrote_ = false;        // something other than line feeds has gone
    std::size_t feeds_ = 0;     // line feeds that go only once something follows them
};

// Markdown in, normalised Markdown out (tidied, without a final line feed).
// Empty input gives the empty string.
std::string format(std::string_view markdown);
// What a formatting made and a program that ends right after writing the
// result leaves to the end of the process rather than freeing piece by
// piece: the parsed document and its link reference definitions.
struct Kept {
    std::unique_ptr<Sorrel::Node> document;
    Sorrel::RefMap references;
};
// The same, the parsed document taking the text itself instead of a copy.
// With `keep`, what was made is handed to the caller instead of being freed
// here.
std::string format(std::string&& markdown, Kept* keep = nullptr);
// The same handed to `sink` in pieces as it is written, so that the result
// is never held whole (deep quotes make it many times the input's size).
void format_to(std::string&& markdown, const Sink& sink, Kept* keep = nullptr);

// The whole input: standard input for "-", else the named file. A missing
// path or a directory raises Cli::Error; other failures name the path and
// the system's error text. Pipes and devices that can be read are read.
std::string read_input(const std::string& path, std::size_t limit = kMaxInputBytes);

// The program: arguments without the program name; returns the exit status.
// With `end_process`, the process ends (std::_Exit with that status) once
// standard output has been flushed and checked, without freeing the
// document tree node by node.
int main(const std::vector<std::string>& args, bool end_process = false);

}  // namespace Ombrel
