/*
 * Builds a decoding table from a DHT segment's sixteen code-length counts and its symbol list,
 * with codes assigned canonically: within a length they count up, and each step to the next length
 * doubles the running code. The same codes appear in three forms: per-length limits for the
 * bit-by-bit search, a 12-bit lookup packing length and symbol, and fast_ac and fast_dc entries
 * that also decode the magnitude bits following a short code.
 */
#include <rastra/jpeg/reader.hpp>

namespace Rastra::JPEG {

HuffmanTable HuffmanTable::make(std::span<const uint8_t> counts, std::span<const uint8_t> symbols) {
    HuffmanTable t;
    t.bits.assign(counts.begin(), counts.end());
    t.values.assign(symbols.begin(), symbols.end());
    t.maxcode.fill(-1);
    t.mincode.fill(-1);
    t.valptr.fill(0);
    if (counts.size() > 16) throw IndexError();

    // Decoder limits for the bit-by-bit path.
    int32_t code = 0, k = 0;
    // Example: counts 0, 2, 1 give codes 00 and 01 at length 2 (mincode 0, maxcode 1, valptr 0)
    // and code 100 at length 3 (mincode 4, valptr 2).
    for (size_t len = 1; len <= counts.size(); ++len) {
        int32_t n = counts[len - 1];
        if (n > 0) {
            t.mincode[len] = code;
            t.maxcode[len] = code + n - 1;
            t.valptr[len] = k;
            code += n;
            k += n;
        } else {
            t.mincode[len] = t.maxcode[len] = t.valptr[len] = -1;
        }
        code *= 2;
    }

    // Canonical code assignment and the 12-bit lookup.
    uint16_t c = 0;
    size_t j = 0;
    for (size_t len = 1; len <= counts.size(); ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++j) {
            if (j >= t.values.size()) throw IndexError();
            uint8_t s = t.values[j];
            t.codes.push_back(c);
            t.sizes.push_back(uint8_t(len));
            t.symbol_codes[s] = c;
            t.symbol_sizes[s] = uint8_t(len);
            if (len <= 12) {
                // A code of length len owns every index whose top len bits equal it: the length-3
                // code 100 fills 2048..2559.
                uint32_t span = 1u << (12 - len);
                uint32_t first = uint32_t(c) * span;
                if (first + span > t.lookup.size()) throw IndexError();
                // A length of at least 1 in the high byte keeps every real entry nonzero, so zero
                // marks a code longer than 12 bits.
                uint16_t entry = uint16_t(len << 8 | s);
                for (uint32_t r = 0; r < span; ++r) t.lookup[first + r] = entry;
            }
            if (c == 0xFFFF) throw OverflowError();
            ++c;
        }
        c = uint16_t(c << 1);
    }

    // The lookahead tables, from the 12-bit lookup (every code they hold is
    // shorter than that).
    constexpr int kBits = HuffmanTable::kFastBits;
    for (uint32_t peek = 0; peek < (1u << kBits); ++peek) {
        const uint16_t e = t.lookup[peek << (12 - kBits)];
        const int32_t len = e >> 8, symbol = e & 0xFF;
        if (e == 0 || len > kBits) continue;
        // The magnitude of size sz that follows the code, sign-extended.
        auto magnitude = [&](int32_t sz) {
            // EXTEND of the sz bits after the code: with sz 2, raw 01 gives -2 and raw 10 gives 2.
            const uint32_t raw = (peek >> (kBits - len - sz)) & ((1u << sz) - 1);
            return raw < (1u << (sz - 1)) ? int32_t(raw) - (1 << sz) + 1 : int32_t(raw);
        };
        const int32_t r = symbol >> 4, sz = symbol & 15;
        if (sz == 0) {
            // ZRL, or an end of block (any other run with size 0).
            t.fast_ac[peek] = FastEntry::pack(0, r == 15 ? 16 : 0, 0, len);
        } else if (len + sz <= kBits) {
            t.fast_ac[peek] = FastEntry::pack(magnitude(sz), r, sz, len);
        }
        if (symbol == 0) {
            t.fast_dc[peek] = FastEntry::pack(0, 0, 0, len);
        } else if (symbol <= 15 && len + symbol <= kBits) {
            t.fast_dc[peek] = FastEntry::pack(magnitude(symbol), 0, symbol, len);
        }
    }
    return t;
}

}  // namespace Rastra::JPEG
