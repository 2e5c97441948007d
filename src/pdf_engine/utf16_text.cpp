/*
 * Converts null-terminated UTF-8 into UTF-16BE bytes behind a byte-order mark, writing two bytes
 * per unit, high byte first.
 */
#include <pdf_engine/utf16_text.hpp>

#include <util/utf8.hpp>

#include <string_view>

namespace PdfEngine::detail {

namespace {

void append_unit(std::string& out, unsigned unit) {
    out += static_cast<char>((unit >> 8) & 0xFF);
    out += static_cast<char>(unit & 0xFF);
}

}  // namespace

std::string utf16be_text(const unsigned char* utf8) {
    const std::string_view text(reinterpret_cast<const char*>(utf8));
    std::string out;
    append_unit(out, 0xFEFF);
    for (std::size_t at = 0; at < text.size();) {
        const Util::Utf8::Decoded d = Util::Utf8::decode(text, at);
        at += d.length;
        // Code points above U+FFFF become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and then 0xDC00 | 0x200 = 0xDE00.
        if (d.cp >= 0x10000) {
            append_unit(out, 0xD800 + ((d.cp - 0x10000) >> 10));
            append_unit(out, 0xDC00 | (d.cp & 0x3FF));
        } else {
            append_unit(out, d.cp);
        }
    }
    return out;
}

}  // namespace PdfEngine::detail
