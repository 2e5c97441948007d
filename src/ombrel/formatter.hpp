#pragma once
// The formatter program's top level and the steps it is made of: reading
// the input, formatting (parse with the GitHub extensions, write back with
// Sorrel::MarkRenderer), and tidying the written text.
#include <cstddef>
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

// Removes blank lines at the start, trailing white space from every line
// except the `verbatim` ones (zero-based, increasing: code and HTML lines
// whose white space is content), and line feeds at both ends.
std::string tidy(std::string text, const std::vector<std::size_t>& verbatim);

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
