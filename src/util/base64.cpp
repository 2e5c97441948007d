/*
 * Decodes and encodes Base64. A table built at compile time maps each character of both the
 * standard and the URL-safe alphabets to its six bits. Decoding packs four six-bit values into
 * three bytes and handles a short final group. Encoding does the reverse and pads with "=".
 */
#include "util/base64.hpp"

#include <array>
#include <cstdio>

namespace Util {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    // Every byte outside both alphabets stays -1, which the decoder reports as an unexpected byte.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 26; ++i) {
        t[std::size_t('A' + i)] = std::int8_t(i);
        t[std::size_t('a' + i)] = std::int8_t(26 + i);
    }
    for (int i = 0; i < 10; ++i) t[std::size_t('0' + i)] = std::int8_t(52 + i);
    t[std::size_t('+')] = t[std::size_t('-')] = 62;
    t[std::size_t('/')] = t[std::size_t('_')] = 63;
    return t;
}
constexpr auto kTable = make_table();

[[noreturn]] void unexpected(std::uint8_t byte, std::size_t offset) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    throw Base64Error("Unexpected byte 0x" + std::string(hex) + " at offset " + std::to_string(offset));
}

}  // namespace

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '=')) --end;
    std::vector<std::uint8_t> out;
    out.reserve(end / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int count = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        // A line break is skipped only between groups of four; one inside a group reaches the
        // table and is reported as unexpected.
        if ((c == '\n' || c == '\r') && count == 0) continue;
        const std::int8_t v = kTable[c];
        if (v < 0) unexpected(c, i);
        acc = acc << 6 | std::uint32_t(v);
        if (++count == 4) {
            out.push_back(std::uint8_t(acc >> 16));
            out.push_back(std::uint8_t(acc >> 8));
            out.push_back(std::uint8_t(acc));
            acc = 0;
            count = 0;
        }
    }
    // Each leftover character carries 6 bits. Two give 12 bits, whose top 8 make one byte (acc >>
    // 4). Three give 18 bits, which make two bytes (acc >> 10, acc >> 2). One gives only 6 bits,
    // too few for a byte.
    switch (count) {
        case 1:
            throw Base64Error("Wrong size");
        case 2:
            out.push_back(std::uint8_t(acc >> 4));
            break;
        case 3:
            out.push_back(std::uint8_t(acc >> 10));
            out.push_back(std::uint8_t(acc >> 2));
            break;
        default:
            break;
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace Util
