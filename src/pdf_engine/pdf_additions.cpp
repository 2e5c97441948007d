/*
 * Gives a font a ToUnicode stream holding one fixed CMap, so that text extracted from it reads
 * each two-byte code as that same UTF-16 value. install_identity_to_unicode reuses the font's
 * ToUnicode stream, emptied first, or makes and attaches a new one, then writes the CMap into it.
 */
#include <pdf_engine/pdf_additions.hpp>

#include <string>

namespace PdfEngine {
namespace {

// One bfrange maps every code from 0000 to FFFF onto itself; there are no per-character lines.
const char* const kIdentityCMap =
    "%!PS-Adobe-3.0 Resource-CMap\r\n"
    "%%DocumentNeededResources: ProcSet (CIDInit)\r\n"
    "%%IncludeResource: ProcSet (CIDInit)\r\n"
    "%%BeginResource: CMap (UTF-8)\r\n"
    "%%Title: (UTF-8 Adobe Identity-H 0)\r\n"
    "%%Version: 1.0\r\n"
    "%%EndComments\r\n"
    "/CIDInit /ProcSet findresource begin\r\n\r\n"
    "12 dict begin\r\n\r\n"
    "begincmap\r\n\r\n"
    "/CIDSystemInfo 3 dict dup begin\r\n"
    "  /Registry (Adobe) def\r\n"
    "  /Ordering (Identity-H) def\r\n"
    "  /Supplement 0 def\r\n"
    "end def\r\n\r\n"
    "/CMapName /UTF-8 def\r\n"
    "/CMapVersion 1.0 def\r\n"
    "/CMapType 2 def\r\n\r\n"
    "1 begincodespacerange\r\n"
    "<0000> <FFFF>\r\n"
    "endcodespacerange\r\n\r\n"
    "1 beginbfrange\r\n"
    "<0000> <FFFF> <0000>\r\n"
    "endbfrange\r\n"
    "endcmap\r\n"
    "CMapName currentdict /CMap defineresource pop\r\n"
    "end\r\n"
    "end\r\n\r\n"
    "%%EndResource\r\n"
    "%%EOF\r\n";

} // namespace

bool install_identity_to_unicode(HPDF_Doc pdf, HPDF_Font font) {
    if (!pdf || !font) return false;
    auto* dict = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(font, "ToUnicode", HPDF_OCLASS_DICT));
    if (!dict) {
        dict = HPDF_DictStream_New(pdf->mmgr, pdf->xref);
        if (!dict) return false;
        // On failure the new stream stays unattached and the result is false.
        if (HPDF_Dict_Add(font, "ToUnicode", dict) != HPDF_OK) return false;
    } else {
        if (!dict->stream) return false;
        // Emptying first makes the write replace the earlier CMap instead of appending to it.
        HPDF_MemStream_FreeData(dict->stream);
    }
    // The stream is flate-compressed only when the document compresses text.
    if (pdf->compression_mode & HPDF_COMP_TEXT) dict->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    return HPDF_Stream_WriteStr(dict->stream, kIdentityCMap) == HPDF_OK;
}

} // namespace PdfEngine
