// print-html: Markdown on standard input, the print HTML document (or its
// body, the page geometry, one formula's HTML) on standard output. A
// developer tool over the print renderer.
#include <lorimel/theme.hpp>
#include <print/math.hpp>
#include <print/styles.hpp>
#include <print/tool.hpp>

#include <util/temp_dir.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = std::size_t(64) << 20;

int run(const std::vector<std::string>& args) {
    using namespace Sorrel::Pdf;
    Tool::Options o = Tool::parse(Tool::Program::PrintHtml, args);
    if (o.help) {
        std::cout << Tool::usage(Tool::Program::PrintHtml);
        return 0;
    }
    std::string out;
    if (o.theme_names) {
        for (const auto& name : Lorimel::theme_names()) out += name + "\n";
    } else if (o.geometry) {
        out = Tool::geometry_text(o.renderer);
    } else if (o.math) {
        auto size = parse_page_size(o.renderer.page_size);
        PageMargins margins = o.renderer.page_margins();
        float width = Renderer::content_width(size.first, margins.left, margins.right);
        out = (o.display ? display_math_html(*o.math, width) : inline_math_html(*o.math, width)) + "\n";
    } else {
        std::string source = Tool::read_input("-", kMaxInput);
        // Prepared images land in a private directory that goes with the
        // program; the document shows where they were.
        Util::TempDir images("print-html-");
        if (!images.ok()) throw std::runtime_error("cannot create a temporary directory");
        std::vector<std::string> temp_files;
        out = o.renderer.render(source, images.path(), temp_files).html;
        if (o.fragment)
            out = Tool::body_of(out);
        else
            out += "\n";
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        throw std::runtime_error("cannot write standard output");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Sorrel::Pdf::Tool::main_of(Sorrel::Pdf::Tool::Program::PrintHtml, argc, argv, run);
}
