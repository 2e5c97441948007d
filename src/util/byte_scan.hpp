#pragma once
// Skipping over runs of bytes that need no attention, sixteen at a time.
//
// Text loops such as the parser's, the HTML renderer's and the math
// pre-pass's stop only at a few ASCII characters (markup characters,
// characters to escape) and see every byte of a document; comparing sixteen bytes with each wanted character at
// once is several times cheaper than a table lookup per byte. Callers still
// decide byte by byte inside the block where a candidate turned up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace Util::ByteScan {

using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Words = std::uint64_t __attribute__((vector_size(16)));

// N characters to look for (a character may be given twice).
template <std::size_t N>
class Set {
public:
    explicit Set(std::initializer_list<char> chars) {
        std::size_t k = 0;
        for (char c : chars) {
            if (k == N) break;
            for (std::size_t b = 0; b < 16; ++b) wanted_[k][b] = static_cast<std::uint8_t>(c);
            ++k;
        }
        for (; k < N; ++k) std::memcpy(&wanted_[k], &wanted_[0], sizeof(Bytes));
    }

    // The first position at or after `from` where a block of sixteen bytes
    // holds a wanted character; the start of the last incomplete block when
    // none does. No byte before the result is wanted.
    std::size_t skip(const char* data, std::size_t from, std::size_t n) const {
        std::size_t i = from;
        while (i + 16 <= n) {
            Bytes block;
            std::memcpy(&block, data + i, 16);
            auto hit = block == wanted_[0];
            for (std::size_t k = 1; k < N; ++k) hit |= block == wanted_[k];
            Words words;
            std::memcpy(&words, &hit, sizeof words);
            if (words[0] | words[1]) break;
            i += 16;
        }
        return i;
    }

private:
    Bytes wanted_[N];
};

}  // namespace Util::ByteScan
