// print-pdf: Markdown in, PDF out through the whole print path (the print
// renderer, image preparation, the PDF engine). Exits with 0 only when the
// PDF was written.
#include <print/tool.hpp>
#include <util/heap.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = std::size_t(64) << 20;

int run(const std::vector<std::string>& args) {
    using namespace Sorrel::Pdf;
    Tool::Options o = Tool::parse(Tool::Program::PrintPdf, args);
    if (o.help) {
        std::cout << Tool::usage(Tool::Program::PrintPdf);
        return 0;
    }
    const std::string& in = o.arguments[0];
    const std::string& out = o.arguments[1];
    std::string source = Tool::read_input(in, kMaxInput);
    // Local images are looked up next to the document.
    std::filesystem::path dir =
        in == "-" ? std::filesystem::current_path() : std::filesystem::absolute(in).parent_path();
    o.renderer.base_dir = dir.string();
    Tool::write_pdf(o, source, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A document's layout fills tens of MiB of small objects: faulted in
    // 4 KiB at a time, the first touch of that memory took a third of a
    // large render; in huge pages (where the kernel gives them on request)
    // it is a fault for every 2 MiB.
    Util::keep_freed_heap();
    Util::reserve_heap_in_huge_pages(std::size_t(64) << 20);
    return Sorrel::Pdf::Tool::main_of(Sorrel::Pdf::Tool::Program::PrintPdf, argc, argv, run);
}
