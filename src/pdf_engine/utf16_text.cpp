#include <pdf_engine/utf16_text.hpp>

#include <cstdint>

namespace PdfEngine::detail {

namespace {

void append_unit(std::string& out, unsigned unit) {
    out += static_cast<char>((unit >> 8) & 0xFF);
    out += static_cast<char>(unit & 0xFF);
}

void append_code_point(std::string& out, std::uint32_t code_point) {
    if (code_point >= 0x10000) {
        append_unit(out, 0xD800 + ((code_point - 0x10000) >> 10));
        append_unit(out, 0xDC00 | (code_point & 0x3FF));
    } else {
        append_unit(out, code_point);
    }
}

}  // namespace

std::string utf16be_text(const unsigned char* utf8) {
    std::string out;
    append_unit(out, 0xFEFF);
    const unsigned char* p = utf8;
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
            append_code_point(out, 0xFFFD);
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
        append_code_point(out, broken ? 0xFFFD : value);
    }
    return out;
}

}  // namespace PdfEngine::detail
