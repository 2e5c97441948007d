#pragma once
// The engine's side of its PDF library additions (hpdf_layer.hpp): the
// "UTF-8" encoder and the TrueType fonts obtained through it are completed
// so that characters above U+FFFF print and extract.
#include <hpdf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PdfEngine {

// Alternate codes come from the Private Use Area, from its top down: the
// values above it (presentation and fullwidth forms, specials) are
// characters of their own that a document may use and extract.
inline constexpr uint16_t kFirstAlternateCode = 0xF8FF;
inline constexpr uint16_t kLastAlternateCode = 0xE000;

// Gives every distinct character above U+FFFF of the HTML (written as UTF-8
// or as a numeric character reference) an alternate code on the document's
// "UTF-8" encoder, skipping codes the HTML uses itself. When the codes run
// out, one warning names how many were handed out; the rest print as spaces.
// Returns the number of alternates registered.
std::size_t register_alternate_codes(HPDF_Doc pdf, const char* html);

// Makes the document's "UTF-8" encoder write alternate codes. False when the
// document has no such encoder.
bool prepare_utf8_encoder(HPDF_Doc pdf);

// Completes a Type0 TrueType font just obtained with a double-byte encoder:
// cmap format 12 groups, widths and CID-to-glyph entries for the alternate
// codes, the Identity ordering of the descendant font and a ToUnicode CMap
// (bfrange form, with a bfchar line per alternate). False when the font was
// not changed. Without `with_descendant` the widths and the CID-to-glyph
// map are left for trim_unicode_font to write.
bool complete_unicode_font(HPDF_Doc pdf, HPDF_Font font, bool with_descendant = true);

// Completes the embedded subsets of every TrueType font of the document
// (HPDF_TTFontDef_CompleteSubset); called just before the document is saved.
void complete_font_subsets(HPDF_Doc pdf);

// The glyph of every BMP code through the font's BMP cmap, as the PDF
// library's own lookup gives it, in one pass (all zero for a font without one).
std::vector<uint16_t> bmp_glyph_map(HPDF_FontDef fontdef);

// The "UTF-8" Type0 font of a loaded TrueType font, completed as
// complete_unicode_font does when it is made, except for the widths and the
// CID-to-glyph map: trim_unicode_fonts must write those before the document
// is saved. Null when the library cannot make it or it cannot be completed
// (the library's error is reset).
HPDF_Font get_unicode_font(HPDF_Doc pdf, const char* font_name);

// Writes the widths and the CID-to-glyph map of a completed font for the
// codes whose glyphs the embedded subset holds (every code when the font is
// not embedded); the document's text must be drawn by then. False when the
// font was not changed.
bool trim_unicode_font(HPDF_Doc pdf, HPDF_Font font);

// trim_unicode_font for every font of the document, just before saving.
void trim_unicode_fonts(HPDF_Doc pdf);

// Compresses the contents of a page whose drawing is finished, as saving
// would, so that they are held compressed until then; the saved document is
// the same. Nothing may be drawn on the page afterwards. A page left with an
// open text or path object or graphics state, or contents that are not
// compressed, is left as it is. HPDF_OK, or the library's error when the
// compressed contents could not be stored (the page's drawing is lost).
HPDF_STATUS compress_page_contents(HPDF_Page page);

// Reads the format 12 groups of a TrueType font definition once.
HPDF_STATUS load_cmap_groups(HPDF_FontDef fontdef);

// The text of the ToUnicode CMap written for fonts of `encoder`.
std::string to_unicode_cmap_text(HPDF_Encoder encoder);

// "<D83DDE00>" for U+1F600: a code point above U+FFFF as a UTF-16 pair.
std::string surrogate_pair_hex(uint32_t code_point);

}  // namespace PdfEngine
