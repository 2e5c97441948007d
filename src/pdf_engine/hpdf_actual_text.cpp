// ActualText spans: "/Span << /ActualText ... >> BDC" ... "EMC".
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/utf16_text.hpp>

#include <string>

namespace {

// Decides the string form: true only when every byte is 0x20 to 0x7E, and also for an empty
// string.
bool printable_ascii(const unsigned char* text) {
    for (; *text; ++text)
        if (*text < 0x20 || *text > 0x7E) return false;
    return true;
}

// The text as a hexadecimal string: a PDF text string in UTF-16BE.
std::string utf16_hex(const unsigned char* text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    // Each byte becomes two hex digits, high nibble first, so 0x4E becomes "4E".
    for (unsigned char byte : PdfEngine::detail::utf16be_text(text)) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    out += '>';
    return out;
}

std::string escaped_literal(const unsigned char* text) {
    std::string out = "(";
    for (; *text; ++text) {
        // A backslash goes before "(", ")" and "\" so that the literal string's parentheses stay
        // balanced.
        if (*text == '(' || *text == ')' || *text == '\\') out += '\\';
        out += static_cast<char>(*text);
    }
    out += ')';
    return out;
}

HPDF_STATUS write_content(HPDF_Page page, const std::string& text) {
    auto* attr = static_cast<HPDF_PageAttr>(page->attr);
    // On a failed write, the error recorded on the page is returned.
    if (HPDF_Stream_WriteStr(attr->stream, text.c_str()) != HPDF_OK) return HPDF_CheckError(page->error);
    return HPDF_OK;
}

}  // namespace

HPDF_STATUS HPDF_Page_BeginActualText(HPDF_Page page, const char* utf8) {
    // The span operators are written only in page description mode, outside any text object.
    const HPDF_STATUS state = HPDF_Page_CheckState(page, HPDF_GMODE_PAGE_DESCRIPTION);
    if (state != HPDF_OK) return state;
    const auto* text = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    std::string span = "/Span << /ActualText ";
    // Plain ASCII goes in as a readable literal; anything else goes in as UTF-16BE hex.
    span += printable_ascii(text) ? escaped_literal(text) : utf16_hex(text);
    span += " >> BDC\n";
    return write_content(page, span);
}

HPDF_STATUS HPDF_Page_EndActualText(HPDF_Page page) {
    const HPDF_STATUS state = HPDF_Page_CheckState(page, HPDF_GMODE_PAGE_DESCRIPTION);
    if (state != HPDF_OK) return state;
    // Closes the span opened by the most recent HPDF_Page_BeginActualText, so calls must come in
    // pairs.
    return write_content(page, "EMC\n");
}
