// Hostile Markdown, and hostile HTML bodies, through the print renderer's
// passes. The first byte picks the mode and the settings; the rest is the
// input, and in Markdown mode what follows its first zero byte is custom
// CSS, as the web form takes it. Nothing may crash, hang or grow without
// bound, and with valid settings nothing may throw. Custom CSS made harmless
// can neither close its style element nor import anything.
#include <print/renderer.hpp>
#include <print/styles.hpp>

#include <util/temp_dir.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Util::TempDir images("fuzz-print-");
    static const char* const styles[] = {"default", "book", "dark", "sepia"};
    const unsigned bits = data[0];
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (bits & 128) {
        // The post-processing passes over arbitrary HTML.
        std::string out = Sorrel::Pdf::Renderer::render_math(input, 400.0f);
        out = Sorrel::Pdf::Renderer::hyphenate_html(out, bits & 1 ? "es" : "en");
        Sorrel::Pdf::Renderer::document_title(out);
        return 0;
    }
    Sorrel::Pdf::Renderer renderer;
    // Images as large as the service allows (tens of megapixels from a few
    // bytes of GIF) take seconds to convert under the sanitizers, in time
    // linear in their pixels: the fuzzer looks at smaller ones.
    renderer.image_policy.max_pixels_per_image = 1 << 20;
    renderer.image_policy.max_total_pixels = 4 << 20;
    if (const std::size_t nul = input.find('\0'); nul != std::string::npos) {
        const std::string css = input.substr(nul + 1);
        input.resize(nul);
        const std::string kept = Sorrel::Pdf::neutralise_custom_css(css);
        if (kept.find("</") != std::string::npos) std::abort();
        std::string lower = kept;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        // "@import" may stay only as the head of another at-keyword
        // ("@importance", "@import\ x"), which imports nothing.
        for (std::size_t at = lower.find("@import"); at != std::string::npos; at = lower.find("@import", at + 1)) {
            const std::size_t next = at + 7;
            if (next == lower.size()) std::abort();
            const unsigned char c = static_cast<unsigned char>(lower[next]);
            const bool continues = c >= 0x80 || c == '\\' || c == '-' || c == '_' || (c >= '0' && c <= '9') ||
                                   (c >= 'a' && c <= 'z');
            if (!continues) std::abort();
        }
        renderer.extra_css.push_back(css);
    }
    renderer.options.gfm = true;
    renderer.style = styles[bits & 3];
    renderer.hyphenate = bits & 4;
    renderer.language = bits & 8 ? "es" : "en";
    renderer.html_input = bits & 16;
    if (bits & 32) renderer.theme = "nord";
    if (bits & 64) renderer.margins = "10,20,10,20,5";
    std::vector<std::string> temp_files;
    renderer.render(input, images.path(), temp_files);
    return 0;
}
