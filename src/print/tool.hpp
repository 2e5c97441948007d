#pragma once
// The command line shared by the developer tools print-html (Markdown to the
// print HTML document) and print-pdf (Markdown to PDF through the whole print
// path).
#include <print/renderer.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sorrel::Pdf::Tool {

// A command line that cannot be used; the tool prints the message and its
// usage text.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Program { PrintHtml, PrintPdf };

struct Options {
    Renderer renderer;  // style, page, theme, hyphenation, custom CSS
    bool help = false;
    bool fragment = false;               // print-html: body only
    bool geometry = false;               // print-html: page size and margins only
    bool theme_names = false;            // print-html: list code themes
    std::optional<std::string> math;     // print-html: one formula's HTML
    bool display = false;                // ... as display math
    bool remote_images = false;          // print-pdf: download remote images
    bool allow_local_images = false;     // print-pdf: read local image files
    bool pageless = false;               // print-pdf: one tall page
    std::string header;                  // print-pdf: running header
    std::string footer;                  // print-pdf: running footer
    std::vector<std::string> arguments;  // positional arguments
};

const char* usage(Program program);

// Parses the arguments after the program name; reads the custom CSS file.
// Throws UsageError for an unknown option, a missing value or the wrong
// number of arguments, std::runtime_error for an unreadable CSS file.
Options parse(Program program, const std::vector<std::string>& args);

// "page: 210 x 297 mm" and "margins: top 20, right 20, bottom 20, left 20,
// gutter none" (mm), two lines; throws Error for a bad size or margin list.
std::string geometry_text(const Renderer& renderer);

// The body of a print document (between <body> and </body>).
std::string body_of(const std::string& document);

// A whole file, or standard input for "-", at most `limit` bytes.
std::string read_input(const std::string& path, std::size_t limit);

// Markdown source to a PDF file: the print renderer, then the PDF engine.
// Throws Error with the engine's message when it refuses the document; the
// output file exists only when the PDF was written completely.
void write_pdf(const Options& options, const std::string& source, const std::string& out_path);

// A tool's main(): runs `run` on the arguments after the program name and
// turns what it throws into a message on standard error (with the usage text
// for a UsageError) and exit status 1.
int main_of(Program program, int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& run);

}  // namespace Sorrel::Pdf::Tool
