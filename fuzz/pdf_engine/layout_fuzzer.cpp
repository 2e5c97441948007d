// Any HTML laid out on a narrow page, in a large font: words wider than
// their lines are cut into pieces (text transforms, marks, joiners and
// inline sides included) and the document laid out again. The render must
// end with a PDF or the engine's own refusal, never a crash.
#include <pdf_engine/engine.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    const unsigned width = data[0], font = data[1];
    PdfEngine::RenderOptions options;
    options.page.width_mm = 20.0f + static_cast<float>(width % 64);
    options.page.height_mm = 60.0f;
    options.page.top = options.page.bottom = 10;
    options.page.left = options.page.right = static_cast<float>(font & 7) * 4;
    options.css = "body { font-size: " + std::to_string(8 + (font >> 3) % 32) + "pt }";
    if (font & 0x80) options.css += " p, li, td { text-transform: uppercase; padding: 0 6px }";
    const std::string html(reinterpret_cast<const char*>(data) + 2, size - 2);
    try {
        PdfEngine::Engine engine(options);
        const PdfEngine::RenderResult result = engine.render(html.c_str());
        (void)result;
    } catch (const PdfEngine::RenderError&) {
    }
    return 0;
}
