// Any input to the tree parser and the typeset layout, in both styles, and
// drawing through the PDF classes (whole and a band of it): a parse error at worst, never a crash, a
// hang or unbounded memory.
#include <hpdf.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "math_text/tex_parse.hpp"
#include "math_typeset/kit.hpp"
#include "math_typeset/typeset.hpp"
#include "pdf_engine/math_graphics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        tex::LaTeX::init(QUENZA_SOURCE_DIR "/data/math_res");
        return true;
    }();
    (void)ready;
    std::string input(reinterpret_cast<const char*>(data), size);
    try {
        tex::Formula f;
        f.setLaTeX(std::u32string(input.begin(), input.end()));
        for (int style : {tex::STYLE_DISPLAY, tex::STYLE_TEXT}) {
            auto render = tex::TeXRenderBuilder().setStyle(style).setTextSize(11).build(f);
            HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
            HPDF_Page page = HPDF_AddPage(pdf);
            const float base[6] = {1, 0, 0, -1, 10, 800};
            PdfEngine::Graphics2D_hpdf g(page, base);
            render->draw(g, 0, 0);
            // A page's share of it, as a formula taller than a page is drawn,
            // and the rows a page may be cut between.
            render->draw(g, 0, 0, 0.25f * static_cast<float>(render->getHeight()), 0.5f * render->getHeight());
            (void)MathTypeset::ink_rows(render->box(), render->getHeight() - render->getDepth());
            HPDF_Free(pdf);
        }
    } catch (const tex::ParseError&) {}
    return 0;
}
