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
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    // The same backwards: the last position at or before `to` such that no
    // byte from it up to `to` is wanted, found sixteen bytes at a time; the
    // block of sixteen before the result holds a wanted character unless
    // the result is under sixteen.
    std::size_t skip_back(const char* data, std::size_t to) const {
        std::size_t i = to;
        while (i >= 16) {
            Bytes block;
            std::memcpy(&block, data + i - 16, 16);
            auto hit = block == wanted_[0];
            for (std::size_t k = 1; k < N; ++k) hit |= block == wanted_[k];
            Words words;
            std::memcpy(&words, &hit, sizeof words);
            if (words[0] | words[1]) break;
            i -= 16;
        }
        return i;
    }

    // How many of the n bytes at `data` are wanted.
    std::size_t count(const char* data, std::size_t n) const {
        std::size_t total = 0, i = 0;
        while (i + 16 <= n) {
            // Each lane counts its hits up to 255 blocks, then they are summed.
            Bytes lanes{};
            for (std::size_t blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
                Bytes block;
                std::memcpy(&block, data + i, 16);
                auto hit = block == wanted_[0];
                for (std::size_t k = 1; k < N; ++k) hit |= block == wanted_[k];
                Bytes ones;  // 0xFF where wanted
                std::memcpy(&ones, &hit, sizeof ones);
                lanes -= ones;
            }
            for (std::size_t b = 0; b < 16; ++b) total += lanes[b];
        }
        for (; i < n; ++i)
            for (std::size_t k = 0; k < N; ++k)
                if (static_cast<std::uint8_t>(data[i]) == wanted_[k][0]) {
                    ++total;
                    break;
                }
        return total;
    }

private:
    Bytes wanted_[N];
};

// Bit k set where byte k of the sixteen at `p` is `c`.
inline unsigned equal_mask(const char* p, char c) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
#else
    unsigned m = 0;
    for (unsigned k = 0; k < 16; ++k) m |= static_cast<unsigned>(p[k] == c) << k;
    return m;
#endif
}

#if defined(__SSE2__)
// Bit k set where byte k of the `len` bytes at `p` (fewer than sixteen) is
// one of `a` and `b`: the bytes are read as two overlapping words of eight or
// of four, so that a short text costs no loop either.
inline unsigned short_equal_mask(const char* p, std::size_t len, char a, char b) {
    const __m128i wa = _mm_set1_epi8(a), wb = _mm_set1_epi8(b);
    auto hits = [&](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wa), _mm_cmpeq_epi8(v, wb))));
    };
    if (len >= 8) {
        const unsigned head = hits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))) & 0xFF;
        const unsigned tail = hits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + len - 8))) & 0xFF;
        return head | tail << (len - 8);
    }
    if (len >= 4) {
        std::int32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + len - 4, 4);
        return (hits(_mm_cvtsi32_si128(first)) & 0xF) | (hits(_mm_cvtsi32_si128(last)) & 0xF) << (len - 4);
    }
    unsigned m = 0;
    for (std::size_t k = 0; k < len; ++k) m |= static_cast<unsigned>(p[k] == a || p[k] == b) << k;
    return m;
}
#endif

// The first `a` or `b` in data[from, n), or n. For searches that usually end
// a few dozen bytes on (the end of a line, the next backtick): a library
// call costs more there than the scan, and its size tests mispredict. The
// last bytes are read as the sixteen (or the words) that end the text, those
// already seen left out: no loop stops at each of them.
inline std::size_t find_either(const char* data, std::size_t from, std::size_t n, char a, char b) {
    std::size_t i = from;
    if (i >= n) return n;
#if defined(__SSE2__)
    if (n - i < 16) {
        const unsigned m = short_equal_mask(data + i, n - i, a, b);
        return m ? i + static_cast<std::size_t>(__builtin_ctz(m)) : n;
    }
    for (; i + 16 <= n; i += 16)
        if (const unsigned m = equal_mask(data + i, a) | equal_mask(data + i, b))
            return i + static_cast<std::size_t>(__builtin_ctz(m));
    if (i == n) return n;
    const unsigned m = (equal_mask(data + n - 16, a) | equal_mask(data + n - 16, b)) >> (16 - (n - i));
    return m ? i + static_cast<std::size_t>(__builtin_ctz(m)) : n;
#else
    for (; i < n; ++i)
        if (data[i] == a || data[i] == b) return i;
    return n;
#endif
}

// The first `c` in data[from, n), or n (see find_either).
inline std::size_t find(const char* data, std::size_t from, std::size_t n, char c) {
    return find_either(data, from, n, c, c);
}
inline std::size_t find(std::string_view s, char c, std::size_t from = 0) {
    return find(s.data(), from, s.size(), c);
}

// The first `a` or `b` in s, or s.size().
inline std::size_t find_either(std::string_view s, char a, char b) { return find_either(s.data(), 0, s.size(), a, b); }

// The places of one byte in a text, asked for in order (a line's end, then
// the next line's): each block of 64 bytes is compared once, as a bit mask,
// and the lines inside it are found by counting zero bits, so that short
// lines cost no call and no loop each.
class Occurrences {
public:
    Occurrences(std::string_view text, char c) : data_(text.data()), size_(text.size()), c_(c) {}

    // The first place at or after `from`, or the text's size. Any `from`
    // works; one at or after the last answer is the cheap case.
    std::size_t next(std::size_t from) {
        while (from < size_) {
            if (from < block_ || from - block_ >= 64) load(from);
            const std::uint64_t m = mask_ >> (from - block_);
            if (m) return from + static_cast<std::size_t>(__builtin_ctzll(m));
            from = block_ + 64;
        }
        return size_;
    }

private:
    void load(std::size_t at) {
        block_ = at;
        mask_ = 0;
        if (at + 64 <= size_) {
            for (unsigned k = 0; k < 4; ++k)
                mask_ |= static_cast<std::uint64_t>(equal_mask(data_ + at + 16 * k, c_)) << (16 * k);
        } else {
            for (std::size_t k = 0; at + k < size_; ++k)
                mask_ |= static_cast<std::uint64_t>(data_[at + k] == c_) << k;
        }
    }

    const char* data_;
    std::size_t size_;
    char c_;
    std::size_t block_ = SIZE_MAX;  // first byte of the block in mask_
    std::uint64_t mask_ = 0;        // bit k: byte block_ + k is c_
};

}  // namespace Util::ByteScan
