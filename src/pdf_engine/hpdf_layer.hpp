#pragma once
// Our additions to the PDF library, written over its installed object
// interface: characters above U+FFFF through alternate 16-bit codes, glyph
// lookups through cmap format 12 groups, and ActualText marked-content spans.
// The library is used as Debian ships it; nothing here patches it.
#include <hpdf.h>

#include <cstdint>

// Records that `code` (a 16-bit code that the "UTF-8" encoder writes) stands
// for `code_point` (above U+FFFF). 0 on success; HPDF_INVALID_ENCODER for an
// encoder that is not a double-byte one, HPDF_INVALID_PARAMETER for a code
// point inside the BMP. Neither refusal calls the error handler.
HPDF_STATUS HPDF_SetEncoderAlternate(HPDF_Encoder encoder, std::uint32_t code_point, std::uint16_t code);

// The first code recorded for `code_point`, 0 when there is none.
std::uint16_t HPDF_GetEncoderAlternate(HPDF_Encoder encoder, std::uint32_t code_point);

// Glyph of a 32-bit code point through the font's format 12 groups (or its
// BMP map for code points up to U+FFFF); marks the glyph as used for the
// embedded subset. 0 when the font has none.
std::uint16_t HPDF_TTFontDef_GetGlyphidU32(HPDF_FontDef fontdef, std::uint32_t code_point);

// Marks, for the embedded subset, every glyph that a used composite glyph is
// built from (at any depth), so that each glyph drawn is whole in the PDF.
// Call before saving; HPDF_INVALID_FONTDEF_TYPE for a non-TrueType definition.
HPDF_STATUS HPDF_TTFontDef_CompleteSubset(HPDF_FontDef fontdef);

// Opens a marked-content span whose replacement text is `utf8` (null reads as
// empty), so that what is drawn inside (paths of a formula, say) extracts as
// that text. Only outside text objects and paths; nothing is written then.
HPDF_STATUS HPDF_Page_BeginActualText(HPDF_Page page, const char* utf8);

// Closes the span opened by HPDF_Page_BeginActualText.
HPDF_STATUS HPDF_Page_EndActualText(HPDF_Page page);

// Declares that one unit of `page`'s space is `unit` points (the page's
// UserUnit entry, above 0), so that a page drawn shrunk to fit the largest
// size a page may declare keeps its real size in the viewer. Raises the
// document's version to 1.6, where the entry was introduced.
HPDF_STATUS HPDF_Page_SetUserUnit(HPDF_Doc pdf, HPDF_Page page, HPDF_REAL unit);

// Sets `outline`'s title to `utf8` as a UTF-16 text string. The "UTF-8"
// encoder writes a title in 16-bit codes, so it can only give a character
// above U+FFFF as its alternate code (a space to a viewer); written here,
// such a character is a surrogate pair, as viewers read it.
HPDF_STATUS HPDF_Outline_SetTitleUtf8(HPDF_Outline outline, const char* utf8);
