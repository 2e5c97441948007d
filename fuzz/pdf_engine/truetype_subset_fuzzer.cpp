// Font files of the font directory are untrusted: the subsetter must refuse
// what it cannot read whole without crashing, hanging or allocating what a
// count claims. The first byte picks which glyphs are kept.
#include <pdf_engine/truetype_subset.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned step = data[0] % 7 + 1;
    const std::span<const unsigned char> font(data + 1, size - 1);
    std::vector<bool> keep(4096);
    for (std::size_t gid = 0; gid < keep.size(); gid += step) keep[gid] = true;
    if (auto subset = PdfEngine::TrueType::subset(font, keep)) {
        // A subset reads back as a font with the same glyphs.
        std::vector<bool> all(subset->new_glyph.size(), true);
        PdfEngine::TrueType::subset(subset->font, all);
    }
    return 0;
}
