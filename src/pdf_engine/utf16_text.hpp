#pragma once
// Text for PDF text strings (outline titles, ActualText): UTF-16BE behind its
// byte-order mark, the one form that carries every character, those above
// U+FFFF as surrogate pairs.
#include <string>

namespace PdfEngine::detail {

// `utf8` (null-terminated) as UTF-16BE bytes with the byte-order mark first.
// Decoding is lenient: each byte that starts no valid sequence gives U+FFFD
// and decoding goes on at the next byte, so that no character after a
// damaged one is lost.
std::string utf16be_text(const unsigned char* utf8);

}  // namespace PdfEngine::detail
