// ActualText spans: "/Span << /ActualText ... >> BDC" ... "EMC".
#include <pdf_engine/hpdf_layer.hpp>

#include <string>

namespace {

bool printable_ascii(const unsigned char* text) {
    for (; *text; ++text)
        if (*text < 0x20 || *text > 0x7E) return false;
    return true;
}

void append_hex4(std::string& out, unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

void append_utf16_unit(std::string& out, std::uint32_t code_point) {
    if (code_point >= 0x10000) {
        append_hex4(out, 0xD800 + ((code_point - 0x10000) >> 10));
        append_hex4(out, 0xDC00 | (code_point & 0x3FF));
    } else {
        append_hex4(out, code_point);
    }
}

// Decodes UTF-8 leniently: a byte that cannot start a sequence, or a sequence
// cut short, gives U+FFFD, and decoding goes on at the byte that broke it so
// that no character after a damaged one is lost.
std::string utf16_hex(const unsigned char* text) {
    std::string out = "<FEFF";
    const unsigned char* p = text;
    while (*p) {
        const unsigned char lead = *p;
        int continuation = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            value = lead & 0x07;
        } else {
            append_hex4(out, 0xFFFD);
            ++p;
            continue;
        }
        ++p;
        bool broken = false;
        for (int i = 0; i < continuation; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            value = (value << 6) | (*p & 0x3F);
        }
        append_utf16_unit(out, broken ? 0xFFFD : value);
    }
    out += '>';
    return out;
}

std::string escaped_literal(const unsigned char* text) {
    std::string out = "(";
    for (; *text; ++text) {
        if (*text == '(' || *text == ')' || *text == '\\') out += '\\';
        out += static_cast<char>(*text);
    }
    out += ')';
    return out;
}

HPDF_STATUS write_content(HPDF_Page page, const std::string& text) {
    auto* attr = static_cast<HPDF_PageAttr>(page->attr);
    if (HPDF_Stream_WriteStr(attr->stream, text.c_str()) != HPDF_OK) return HPDF_CheckError(page->error);
    return HPDF_OK;
}

}  // namespace

HPDF_STATUS HPDF_Page_BeginActualText(HPDF_Page page, const char* utf8) {
    const HPDF_STATUS state = HPDF_Page_CheckState(page, HPDF_GMODE_PAGE_DESCRIPTION);
    if (state != HPDF_OK) return state;
    const auto* text = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    std::string span = "/Span << /ActualText ";
    span += printable_ascii(text) ? escaped_literal(text) : utf16_hex(text);
    span += " >> BDC\n";
    return write_content(page, span);
}

HPDF_STATUS HPDF_Page_EndActualText(HPDF_Page page) {
    const HPDF_STATUS state = HPDF_Page_CheckState(page, HPDF_GMODE_PAGE_DESCRIPTION);
    if (state != HPDF_OK) return state;
    return write_content(page, "EMC\n");
}
