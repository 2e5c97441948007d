// quenza-print-html: the print HTML document that quenza-web would hand to
// the PDF engine for a Markdown file with the default knobs, on standard
// output. For comparing the engine with other HTML-to-PDF programs on the
// very same input (bench/quenza_web).
//
//   quenza-print-html FILE.md [STYLE]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "print/renderer.hpp"
#include "quenza_web/render_job.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: quenza-print-html FILE.md [STYLE]\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::stringstream source;
        source << in.rdbuf();
        Sorrel::Pdf::Renderer renderer;
        renderer.options.gfm = true;
        if (argc == 3) renderer.style = argv[2];
        std::string dir = QuenzaWeb::make_image_dir();
        std::vector<std::string> temp_files;
        auto result = renderer.render(source.str(), dir, temp_files);
        std::filesystem::remove_all(dir);
        std::cout << result.html;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza-print-html: %s\n", e.what());
        return 1;
    }
}
