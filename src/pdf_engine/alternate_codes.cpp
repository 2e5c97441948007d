/*
 * Registers the code points above the BMP that appear in an HTML text as alternates on the
 * document's UTF-8 encoder, giving each one a spare 16-bit code. A first pass over the text marks
 * which codes from kLastAlternateCode up to 0xFFFF the text itself uses. A second pass hands out
 * unmarked codes downward from kFirstAlternateCode, one to each non-BMP code point that has no
 * alternate yet. When the range runs out, a single warning is printed and the remaining code
 * points get no code.
 */
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/pdf_additions.hpp>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <vector>

namespace PdfEngine {
namespace {

// Calls `visit` with every code point of the text: UTF-8 sequences (a byte
// that starts none is passed over) and numeric character references, which
// the HTML parser turns into characters as well.
template <typename Visit>
void each_code_point(const char* html, Visit visit) {
    // Bytes are read unsigned, so lead bytes of 0x80 and above compare as values.
    const auto* p = reinterpret_cast<const unsigned char*>(html);
    while (*p) {
        const unsigned char b = *p;
        // p[1] is read only after b has been seen to be '&', which is not NUL, so the read stays
        // inside the string.
        if (b == '&' && p[1] == '#') {
            const bool hex = p[2] == 'x' || p[2] == 'X';
            // No ';' is required or consumed: the scan stops at the first non-digit. For example,
            // "&#x10000;" visits 0x10000 and leaves p at the ';'.
            const unsigned char* q = p + (hex ? 3 : 2);
            uint32_t value = 0;
            int digits = 0;
            for (;; ++q, ++digits) {
                int d;
                if (*q >= '0' && *q <= '9')
                    d = *q - '0';
                else if (hex && *q >= 'a' && *q <= 'f')
                    d = *q - 'a' + 10;
                else if (hex && *q >= 'A' && *q <= 'F')
                    d = *q - 'A' + 10;
                else
                    break;
                // Accumulation stops once the value passes 0x10FFFF, so a long digit run cannot
                // overflow and the whole reference is skipped.
                if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            }
            if (digits > 0 && value <= 0x10FFFF) visit(value);
            p = q;
            continue;
        }
        int more;
        uint32_t value;
        // Bytes below 0xC0, which are ASCII and stray continuation bytes, are skipped one at a
        // time.
        if (b >= 0xF0) {
            more = 3;
            value = b & 0x07;
        } else if (b >= 0xE0) {
            more = 2;
            value = b & 0x0F;
        } else if (b >= 0xC0) {
            more = 1;
            value = b & 0x1F;
        } else {
            ++p;
            continue;
        }
        const unsigned char* q = p + 1;
        bool ok = true;
        for (int k = 0; k < more; ++k, ++q) {
            // A NUL terminator fails this test, so a sequence cut short by the end of the string
            // never reads past it.
            if ((*q & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            value = (value << 6) | (*q & 0x3F);
        }
        // Only the lead byte of a bad sequence is skipped, so the bytes after it are scanned again
        // as possible lead bytes.
        if (!ok) {
            ++p;
            continue;
        }
        visit(value);
        p = q;
    }
}

}  // namespace

std::size_t register_alternate_codes(HPDF_Doc pdf, const char* html) {
    // Returns 0 for null or empty text, or when the UTF-8 encoder cannot be prepared.
    if (!html || !*html || !prepare_utf8_encoder(pdf)) return 0;
    HPDF_Encoder encoder = HPDF_GetEncoder(pdf, "UTF-8");
    // Codes the document writes itself cannot stand for another character:
    // an icon font's Private Use Area glyph must stay that glyph.
    std::bitset<0x10000> taken;
    bool any_above_bmp = false;
    each_code_point(html, [&](uint32_t cp) {
        // Only codes that an alternate could take are marked.
        if (cp >= kLastAlternateCode && cp <= 0xFFFF) taken.set(cp);
        if (cp > 0xFFFF) any_above_bmp = true;
    });
    // Text with only BMP code points needs no alternates, so the encoder is left untouched.
    if (!any_above_bmp) return 0;
    uint32_t next = kFirstAlternateCode;
    std::size_t registered = 0;
    bool warned = false;
    each_code_point(html, [&](uint32_t cp) {
        // A code point that already has an alternate, from an earlier call or from earlier in this
        // text, keeps it.
        if (cp <= 0xFFFF || HPDF_GetEncoderAlternate(encoder, cp) != 0) return;
        while (next >= kLastAlternateCode && taken.test(next)) --next;
        if (next < kLastAlternateCode) {
            if (!warned) {
                warned = true;
                // `registered` is the number handed out so far, which is how many the range could
                // hold.
                std::fprintf(stderr,
                             "quenza: more than %zu non-BMP codepoints in one document; the rest degrade to spaces\n",
                             registered);
            }
            return;
        }
        // A code is used up only when registration succeeds; on failure the same code is offered
        // to the next code point.
        if (HPDF_SetEncoderAlternate(encoder, cp, static_cast<uint16_t>(next)) == HPDF_OK) {
            --next;
            ++registered;
        }
    });
    return registered;
}

}  // namespace PdfEngine
