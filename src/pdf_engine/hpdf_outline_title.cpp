#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/utf16_text.hpp>

#include <hpdf_objects.h>
#include <hpdf_outline.h>

#include <string>

HPDF_STATUS HPDF_Outline_SetTitleUtf8(HPDF_Outline outline, const char* utf8) {
    if (!HPDF_Outline_Validate(outline)) return HPDF_INVALID_OUTLINE;
    std::string bytes = PdfEngine::detail::utf16be_text(reinterpret_cast<const unsigned char*>(utf8 ? utf8 : ""));
    // A binary string is written in hexadecimal: the bytes reach the file as
    // they are, zero bytes and all, which a title given as text could not.
    HPDF_Binary title =
        HPDF_Binary_New(outline->mmgr, reinterpret_cast<HPDF_BYTE*>(bytes.data()), static_cast<HPDF_UINT>(bytes.size()));
    if (!title) return HPDF_CheckError(outline->error);
    return HPDF_Dict_Add(outline, "Title", title);
}
