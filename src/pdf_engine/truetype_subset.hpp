#pragma once
// Compact TrueType subsets for embedding. The PDF library writes a font
// with every glyph slot of the original (the ones not drawn left empty) and
// all its glyph-indexed tables (metrics, offsets, glyph names) in full, so a
// document that draws a hundred glyphs of a 6,000-glyph font still embeds
// and compresses the size of the whole font's tables. This renumbers the kept
// glyphs 0..n-1 in their original order and writes only their entries.
//
// Font bytes are untrusted: every offset and length is checked, and a font
// this cannot read whole is reported as such (the caller keeps it as it is).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace PdfEngine::TrueType {

struct Subset {
    std::vector<unsigned char> font;
    // Old glyph index -> new one; 0 for a glyph left out (glyph 0 is kept).
    std::vector<uint16_t> new_glyph;
};

// The font with only the glyphs `keep` marks (indexed by old glyph, missing
// entries false), glyph 0 and the components of kept composite glyphs. The
// character map becomes an empty one (the PDF maps codes to glyphs itself)
// and the glyph names go (a version 3 "post" table). Nullopt when the font
// is not one this can read.
std::optional<Subset> subset(std::span<const unsigned char> font, const std::vector<bool>& keep);

}  // namespace PdfEngine::TrueType
