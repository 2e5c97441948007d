#include <rastra/jpeg/writer.hpp>

#include <bit>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/jpeg/lanes.hpp>

// Hot loops get a clone for processors with 256-bit integer vectors,
// chosen once at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WIDE_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define WIDE_VECTOR_CLONES
#endif

namespace Rastra::JPEG {

namespace {

using Lanes::VF;
using Lanes::VS;
#if defined(__SSE2__)
using Lanes::VS4;
#endif

// The standard tables of the JPEG baseline (quantisation in natural order).
constexpr std::array<uint16_t, 64> kLuminanceQuant = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<uint16_t, 64> kChrominanceQuant = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

constexpr uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Zigzag position -> natural index: the anti-diagonals of the block, the
// odd ones walked down-left and the even ones up-right.
constexpr std::array<int32_t, 64> make_zigzag() {
    std::array<int32_t, 64> z{};
    int k = 0;
    for (int s = 0; s < 15; ++s) {
        const int lo = s < 8 ? 0 : s - 7, hi = s < 8 ? s : 7;
        if (s % 2 == 1) {
            for (int row = lo; row <= hi; ++row) z[size_t(k++)] = row * 8 + (s - row);
        } else {
            for (int row = hi; row >= lo; --row) z[size_t(k++)] = row * 8 + (s - row);
        }
    }
    return z;
}
constexpr std::array<int32_t, 64> kZigzag = make_zigzag();

// Basis functions of the DCT, transposed: t[x][u] = a(u) cos((2x+1)u pi/16).
struct Cosines {
    alignas(16) double t[8][8];
    Cosines() {
        for (int u = 0; u < 8; ++u) {
            const double a = u == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
            for (int x = 0; x < 8; ++x) t[x][u] = a * std::cos((2 * x + 1) * u * M_PI / 16.0);
        }
    }
};
// Worked out when a first block is coded: every program that links the
// image library would otherwise pay for them at start, encoding or not.
const Cosines& cosines() {
    static const Cosines table;
    return table;
}

inline void put_marker(ByteSink& out, uint8_t code) {
    out.put(0xFF);
    out.put(code);
}

inline void put_u16(ByteSink& out, uint32_t v) {
    if (v > 65535) throw OverflowError();
    out.put(uint8_t(v >> 8));
    out.put(uint8_t(v));
}

// The magnitude bits of a coefficient of the given size.
inline uint16_t magnitude_bits(int32_t v, int32_t size) { return uint16_t(v > 0 ? v : (v - 1) & ((1 << size) - 1)); }

// Y'CbCr of 8-bit R, G, B in 16.16 fixed point, the library's conversion
// (Color::rgb_to_ycbcr) inlined for the per-pixel loop.
struct YCC {
    int32_t y, cb, cr;
};
inline YCC to_ycbcr(int32_t r, int32_t g, int32_t b) {
    auto chroma = [](int32_t s) { return s < 0 ? 0 : s >= (1 << 24) ? 255 : s >> 16; };
    return {(19595 * r + 38470 * g + 7471 * b + 32768) >> 16, chroma(-11056 * r - 21712 * g + 32768 * b + 8421376),
            chroma(32768 * r - 27440 * g - 5328 * b + 8421376)};
}

// The means of eight 2 x 2 cells from the sums of their two rows over
// sixteen pixels (s[0]: pixels 0..7, s[1]: 8..15); cell i holds pixels 2i
// and 2i + 1.
[[gnu::always_inline]] inline void cell_means(const VS* s, VS& out) {
    const VS even = __builtin_shufflevector(s[0], s[1], 0, 2, 4, 6, 8, 10, 12, 14);
    const VS odd = __builtin_shufflevector(s[0], s[1], 1, 3, 5, 7, 9, 11, 13, 15);
    out = (even + odd) >> 2;
}

// Y' of two rows of 8-bit pixels (RGBX, the fourth byte ignored, or BGR)
// and the means of the Cb and Cr of their 2 x 2 cells, sixteen pixels at a
// time, exactly as to_ycbcr and the cell means compute them. Returns how
// many pixels of each row it did (a multiple of 16); the caller does the
// rest. For a last image row of its own both rows may be the same.
template <PixelLayout Layout>
[[gnu::always_inline]] inline int32_t rows_to_ycbcr(const uint8_t* src0, const uint8_t* src1, int32_t w, uint8_t* y0,
                                                    uint8_t* y1, uint8_t* cb, uint8_t* cr) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    using Lanes::VU;
    constexpr bool kBgr = Layout == PixelLayout::BGR;
    constexpr size_t kBytes = kBgr ? 3 : 4;
    // Eight B, G, R pixels are read as two 16-byte loads, the second 12
    // bytes on: the last group reads 4 bytes past its pixels, so two more
    // pixels must follow in the row.
    constexpr int32_t kAhead = kBgr ? 2 : 0;
    int32_t x = 0;
    for (; x + 16 + kAhead <= w; x += 16) {
        // The rows are read once, far from the cache: ask for them ahead.
        __builtin_prefetch(src0 + kBytes * size_t(x) + 1024);
        __builtin_prefetch(src1 + kBytes * size_t(x) + 1024);
        VS cb_sums[2] = {}, cr_sums[2] = {};  // per half: the two rows added
#pragma GCC unroll 2
        for (int row = 0; row < 2; ++row) {
            const uint8_t* src = row == 0 ? src0 : src1;
            uint8_t* luma = row == 0 ? y0 : y1;
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half) {
                VU px;
                const uint8_t* p = src + kBytes * size_t(x + 8 * half);
                if constexpr (kBgr) {
                    // Each pixel's three bytes (and a repeat) to a lane of its own.
                    using V16B = uint8_t __attribute__((vector_size(16)));
                    using V32B = uint8_t __attribute__((vector_size(32)));
                    V16B lo, hi;
                    std::memcpy(&lo, p, sizeof lo);
                    std::memcpy(&hi, p + 12, sizeof hi);
                    const V32B bytes = __builtin_shufflevector(lo, hi, 0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11,
                                                               16, 17, 18, 18, 19, 20, 21, 21, 22, 23, 24, 24, 25, 26,
                                                               27, 27);
                    std::memcpy(&px, &bytes, sizeof px);
                } else {
                    std::memcpy(&px, p, sizeof px);
                }
                constexpr int kRed = kBgr ? 16 : 0, kBlue = kBgr ? 0 : 16;
                const VS r = (VS)((px >> kRed) & 0xFFu), g = (VS)((px >> 8) & 0xFFu), b = (VS)((px >> kBlue) & 0xFFu);
                Lanes::store8((19595 * r + 38470 * g + 7471 * b + 32768) >> 16, luma + x + 8 * half);
                VS u = (-11056 * r - 21712 * g + 32768 * b + 8421376) >> 16;
                VS v = (32768 * r - 27440 * g - 5328 * b + 8421376) >> 16;
                Lanes::clamp_byte(u);
                Lanes::clamp_byte(v);
                cb_sums[half] += u;
                cr_sums[half] += v;
            }
        }
        VS means;
        cell_means(cb_sums, means);
        Lanes::store8(means, cb + x / 2);
        cell_means(cr_sums, means);
        Lanes::store8(means, cr + x / 2);
    }
    return x;
}

WIDE_VECTOR_CLONES
int32_t rgbx_rows_to_ycbcr(const uint8_t* src0, const uint8_t* src1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                           uint8_t* cr) {
    return rows_to_ycbcr<PixelLayout::RGBX>(src0, src1, w, y0, y1, cb, cr);
}

WIDE_VECTOR_CLONES
int32_t bgr_rows_to_ycbcr(const uint8_t* src0, const uint8_t* src1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                          uint8_t* cr) {
    return rows_to_ycbcr<PixelLayout::BGR>(src0, src1, w, y0, y1, cb, cr);
}

inline int32_t sample(const std::vector<uint8_t>& plane, size_t i) {
    if (i >= plane.size()) throw IndexError();
    return plane[i];
}

// Round to nearest, ties to even, as the FPU's default mode does: adding
// and removing 1.5 * 2^52 leaves no fraction bits. Exact for |v| < 2^51,
// far beyond what 8-bit samples produce; larger values go to nearbyint.
inline double round_even(double v) {
    constexpr double kMagic = 6755399441055744.0;
    if (!(std::fabs(v) < 2251799813685248.0)) return std::nearbyint(v);
    // Without reassociation (never enabled here) the pair is not folded.
    return (v + kMagic) - kMagic;
}

inline int32_t size_of(int32_t v) { return int32_t(std::bit_width(uint32_t(v < 0 ? -v : v))); }

// Size and magnitude bits of every AC coefficient a baseline coder meets
// (-1024..1023), looked up instead of computed: size << 16 | bits at
// v + 1024. Larger values, possible only in principle, take the
// arithmetic.
struct AcCodes {
    static constexpr int32_t kLimit = 1024;
    std::array<uint32_t, 2 * kLimit> t{};
    constexpr AcCodes() {
        for (int32_t v = -kLimit; v < kLimit; ++v) {
            const uint32_t a = uint32_t(v < 0 ? -v : v);
            const int32_t size = int32_t(std::bit_width(a));
            const uint32_t bits = v > 0 ? uint32_t(v) : uint32_t(v - 1) & ((1u << size) - 1);
            t[size_t(v + kLimit)] = uint32_t(size) << 16 | bits;
        }
    }
};
constexpr AcCodes kAcCodes;

inline uint32_t ac_size_and_bits(int32_t v) {
    if (uint32_t(v + AcCodes::kLimit) < uint32_t(2 * AcCodes::kLimit)) return kAcCodes.t[size_t(v + AcCodes::kLimit)];
    const int32_t size = size_of(v);
    return uint32_t(size) << 16 | magnitude_bits(v, std::min(size, 16));
}

}  // namespace

// ---- Bit writer ----------------------------------------------------------------

void BitWriter::write_bits(uint16_t value, int32_t n) {
    if (n < 1 || n > 16) throw ArgumentError("n must be between 1 and 16");
    put(uint32_t(value) & ((1u << n) - 1), n);
}

void BitWriter::drain() {
    count_ -= 32;
    const uint32_t word = uint32_t(bits_ >> count_);
    // Most words hold no 0xFF byte: then the four bytes go out as they are.
    const uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
        const uint32_t big_endian = __builtin_bswap32(word);
        std::memcpy(out_.room(4), &big_endian, 4);
        out_.commit(4);
        return;
    }
    uint8_t* p = out_.room(8);
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = uint8_t(word >> shift);
        p[n++] = byte;
        if (byte == 0xFF) p[n++] = 0x00;
    }
    out_.commit(n);
}

void BitWriter::flush() {
    auto put_byte = [this](uint8_t byte) {
        out_.put(byte);
        if (byte == 0xFF) out_.put(0x00);
    };
    while (count_ >= 8) {
        count_ -= 8;
        put_byte(uint8_t(bits_ >> count_));
    }
    if (count_ > 0) {
        const int32_t pad = 8 - count_;
        put_byte(uint8_t((bits_ << pad) | ((1u << pad) - 1)));
    }
    bits_ = 0;
    count_ = 0;
}

// ---- Tables -------------------------------------------------------------------------

Writer::HuffmanCodes::HuffmanCodes(std::span<const uint8_t> c, std::span<const uint8_t> s)
    : symbols(s.begin(), s.end()) {
    std::copy(c.begin(), c.begin() + 16, counts.begin());
    uint32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[size_t(len - 1)] && k < symbols.size(); ++i, ++k) {
            symbol_codes[symbols[k]] = uint16_t(code);
            symbol_sizes[symbols[k]] = uint8_t(len);
            ++code;
        }
        code <<= 1;
    }
}

std::array<uint16_t, 64> Writer::scale_quant_table(std::span<const uint16_t> base, int32_t quality) {
    if (quality < 1 || quality > 100) throw FormatError("Quality must be between 1 and 100");
    if (base.size() < 64) throw IndexError();
    const uint32_t scale = quality < 50 ? uint32_t(5000 / quality) : uint32_t(200 - 2 * quality);
    std::array<uint16_t, 64> out{};
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t v = uint32_t(base[i]) * scale;
        if (v > 6553549) throw OverflowError();
        out[i] = v < 50 ? 1 : uint16_t(std::min<uint32_t>((v + 50) / 100, 255));
    }
    return out;
}

std::string Writer::dimension_error_message(int64_t width, int64_t height) {
    return "Baseline JPEG supports dimensions up to 65535, got " + std::to_string(width) + "x" + std::to_string(height);
}

// ---- Block coding -------------------------------------------------------------------

void Writer::forward_dct(std::span<const int32_t> block, std::span<int32_t> result) {
    if (block.size() != 64) throw ArgumentError("Block must have 64 elements");
    if (result.size() != 64) throw ArgumentError("Result must have 64 elements");
    const auto& cos_t = cosines().t;
    // Direct separable product: rows, then columns. Every output is the sum
    // of its eight products in index order (no fused multiply-add), so the
    // vector and the scalar forms give the same bits.
    alignas(16) double a[8][8], b[8][8];
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) a[r][c] = double(block[size_t(r * 8 + c)] - 128);
    }
    alignas(16) double f[8][8];
#if defined(__SSE2__)
    // Four named accumulators of two lanes each keep the sums in registers.
    for (int r = 0; r < 8; ++r) {
        __m128d acc0 = _mm_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int c = 0; c < 8; ++c) {
            const __m128d s = _mm_set1_pd(a[r][c]);
            const double* row = cos_t[c];
            acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_load_pd(row), s));
            acc1 = _mm_add_pd(acc1, _mm_mul_pd(_mm_load_pd(row + 2), s));
            acc2 = _mm_add_pd(acc2, _mm_mul_pd(_mm_load_pd(row + 4), s));
            acc3 = _mm_add_pd(acc3, _mm_mul_pd(_mm_load_pd(row + 6), s));
        }
        _mm_store_pd(&b[r][0], acc0);
        _mm_store_pd(&b[r][2], acc1);
        _mm_store_pd(&b[r][4], acc2);
        _mm_store_pd(&b[r][6], acc3);
    }
    for (int v = 0; v < 8; ++v) {
        __m128d acc0 = _mm_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int r = 0; r < 8; ++r) {
            const __m128d cv = _mm_set1_pd(cos_t[r][v]);
            acc0 = _mm_add_pd(acc0, _mm_mul_pd(cv, _mm_load_pd(&b[r][0])));
            acc1 = _mm_add_pd(acc1, _mm_mul_pd(cv, _mm_load_pd(&b[r][2])));
            acc2 = _mm_add_pd(acc2, _mm_mul_pd(cv, _mm_load_pd(&b[r][4])));
            acc3 = _mm_add_pd(acc3, _mm_mul_pd(cv, _mm_load_pd(&b[r][6])));
        }
        _mm_store_pd(&f[v][0], acc0);
        _mm_store_pd(&f[v][2], acc1);
        _mm_store_pd(&f[v][4], acc2);
        _mm_store_pd(&f[v][6], acc3);
    }
#else
    for (int r = 0; r < 8; ++r) {
        double acc[8] = {};
        for (int c = 0; c < 8; ++c) {
            const double s = a[r][c];
            for (int u = 0; u < 8; ++u) acc[u] += cos_t[c][u] * s;
        }
        for (int u = 0; u < 8; ++u) b[r][u] = acc[u];
    }
    for (int v = 0; v < 8; ++v) {
        double acc[8] = {};
        for (int r = 0; r < 8; ++r) {
            const double cv = cos_t[r][v];
            for (int u = 0; u < 8; ++u) acc[u] += cv * b[r][u];
        }
        for (int u = 0; u < 8; ++u) f[v][u] = acc[u];
    }
#endif
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const double rounded = round_even(f[v][u]);
            if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) throw OverflowError();
            result[size_t(v * 8 + u)] = int32_t(rounded);
        }
    }
}

namespace {

// Fixed-point DCT: the basis scaled by 2^14, the first pass keeping three
// fraction bits and the second returning the coefficients times 8. The
// largest intermediate sum for 8-bit samples stays below 2^28.
constexpr int kDctBits = 14;
constexpr int kPass1Shift = kDctBits - 3;
constexpr int kPass2Shift = kDctBits;

// One pass of the 1-D transform down the eight columns at once (lane c of
// in[r] is row r, column c): out[u] = a(u) sum_r in[r] cos((2r+1)u pi/16),
// scaled and rounded.
template <int Shift>
[[gnu::always_inline]] inline void dct_columns(const VS* in, VS* out) {
    constexpr int32_t kA0 = 5793;                                      // sqrt(1/8)
    constexpr int32_t kC2 = 7568, kC6 = 3135;                          // cos(pi/8)/2, cos(3pi/8)/2
    constexpr int32_t kO1 = 8035, kO3 = 6811, kO5 = 4551, kO7 = 1598;  // cos(k pi/16)/2
    constexpr int32_t kRound = 1 << (Shift - 1);
    const VS s0 = in[0] + in[7], d0 = in[0] - in[7];
    const VS s1 = in[1] + in[6], d1 = in[1] - in[6];
    const VS s2 = in[2] + in[5], d2 = in[2] - in[5];
    const VS s3 = in[3] + in[4], d3 = in[3] - in[4];
    const VS e0 = s0 + s3, e1 = s1 + s2, f0 = s0 - s3, f1 = s1 - s2;
    out[0] = ((e0 + e1) * kA0 + kRound) >> Shift;
    out[4] = ((e0 - e1) * kA0 + kRound) >> Shift;
    out[2] = (f0 * kC2 + f1 * kC6 + kRound) >> Shift;
    out[6] = (f0 * kC6 - f1 * kC2 + kRound) >> Shift;
    out[1] = (d0 * kO1 + d1 * kO3 + d2 * kO5 + d3 * kO7 + kRound) >> Shift;
    out[3] = (d0 * kO3 - d1 * kO7 - d2 * kO1 - d3 * kO5 + kRound) >> Shift;
    out[5] = (d0 * kO5 - d1 * kO1 + d2 * kO7 + d3 * kO3 + kRound) >> Shift;
    out[7] = (d0 * kO7 - d1 * kO5 + d2 * kO3 - d3 * kO1 + kRound) >> Shift;
}

// Level-shifted samples in (one row per vector), coefficients times 8 out,
// transposed: out[u] lane v holds the coefficient of row v, column u.
[[gnu::always_inline]] inline void fast_dct_transposed(const VS* samples, VS* out) {
    VS a[8], b[8];
    dct_columns<kPass1Shift>(samples, a);  // a[v]: vertical frequencies
    Lanes::transpose(a, b);                // b[x], lane v
    dct_columns<kPass2Shift>(b, out);      // out[u], lane v
}

// Zigzag position -> index in the transposed output (8u + v for natural
// index 8v + u).
constexpr std::array<int32_t, 64> make_transposed_zigzag() {
    std::array<int32_t, 64> z{};
    for (size_t k = 0; k < 64; ++k) z[k] = kZigzag[k] % 8 * 8 + kZigzag[k] / 8;
    return z;
}
constexpr std::array<int32_t, 64> kTransposedZigzag = make_transposed_zigzag();

// Bit permutation from the transform's order to the zigzag order: entry
// [u][b] has bit k set for every bit v of b where the coefficient of row v,
// column u stands at zigzag position k.
struct ZigzagBits {
    std::array<std::array<uint64_t, 256>, 8> t{};
    constexpr ZigzagBits() {
        std::array<int32_t, 64> position{};
        for (int32_t k = 0; k < 64; ++k) position[size_t(kZigzag[size_t(k)])] = k;
        for (size_t u = 0; u < 8; ++u) {
            for (size_t b = 0; b < 256; ++b) {
                for (size_t v = 0; v < 8; ++v) {
                    if (b >> v & 1) t[u][b] |= uint64_t(1) << position[8 * v + u];
                }
            }
        }
    }
};
constexpr ZigzagBits kZigzagBits;

// The transform and quantisation of one block of samples (8 rows of 8 at
// `src`, `stride` apart): the quantised coefficients into `coefficients`,
// transposed (8u + v for row v, column u), and a mask with bit k set where
// the coefficient at zigzag position k is not zero (k >= 1 only).
// `reciprocals` are those of QuantTable, in its column-major order.
// Quantising multiplies by float reciprocals of eight times the step and
// rounds to nearest, ties to even: adding and removing 1.5 * 2^23 leaves no
// fraction bits of a float below 2^22.
WIDE_VECTOR_CLONES
uint64_t transform_block(const uint8_t* src, size_t stride, const float* reciprocals, int32_t* coefficients) {
    VS rows[8], f[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        Lanes::load8(src + size_t(r) * stride, rows[r]);
        rows[r] -= 128;
    }
    fast_dct_transposed(rows, f);
    VS q[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        constexpr float kMagic = 12582912.0f;
        VF recip;
        std::memcpy(&recip, reciprocals + 8 * r, sizeof recip);
        const VF scaled = (__builtin_convertvector(f[r], VF) * recip + kMagic) - kMagic;
        q[r] = __builtin_convertvector(scaled, VS);
        std::memcpy(coefficients + 8 * r, &q[r], sizeof q[r]);
    }
    // One byte of non-zero flags per transposed row, then their bits moved
    // to the zigzag positions.
    uint64_t nonzero = 0;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const VS set = (VS)(q[r] != 0);
        uint32_t bits = 0;
#if defined(__SSE2__)
        const VS4 lo = __builtin_shufflevector(set, set, 0, 1, 2, 3), hi = __builtin_shufflevector(set, set, 4, 5, 6, 7);
        const __m128i words = _mm_packs_epi32((__m128i)lo, (__m128i)hi);
        bits = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(words, words))) & 0xFF;
#else
        for (int v = 0; v < 8; ++v) bits |= uint32_t(set[v] != 0) << v;
#endif
        nonzero |= kZigzagBits.t[size_t(r)][bits];
    }
    return nonzero & ~uint64_t(1);
}

}  // namespace

void Writer::fast_dct_8(std::span<const int32_t> block, std::span<int32_t> result) {
    if (block.size() != 64) throw ArgumentError("Block must have 64 elements");
    if (result.size() != 64) throw ArgumentError("Result must have 64 elements");
    VS in[8], out[8];
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) in[r][c] = block[size_t(8 * r + c)] - 128;
    }
    fast_dct_transposed(in, out);
    for (int i = 0; i < 64; ++i) result[size_t(i)] = out[i % 8][i / 8];
}

void Writer::emit_huffman(BitWriter& writer, uint8_t symbol, const HuffmanCodes& table) {
    const int32_t size = table.symbol_sizes[symbol];
    if (size == 0) {
        throw FormatError("Symbol " + std::to_string(symbol) + " not found in Huffman table");
    }
    writer.write_bits(table.symbol_codes[symbol], size);
}

void Writer::encode_blocks(BitWriter& bits, const std::vector<uint8_t>& plane, int32_t first_row, int32_t pw,
                           int32_t ph, int32_t bx, int32_t by, const QuantTable& quant, const HuffmanCodes& dc,
                           const HuffmanCodes& ac, int32_t& dc_predictor) {
    // The plane holds rows first_row onwards of the component.
    const int32_t x0 = bx * 8, y0 = by * 8;
    const int64_t local_y0 = int64_t(y0) - first_row;
    if (local_y0 < 0) throw IndexError();
    alignas(32) int32_t transposed[64];
    uint64_t nonzero;
    if (x0 + 8 <= pw && y0 + 8 <= ph) {
        const size_t start = size_t(local_y0) * size_t(pw) + size_t(x0);
        if (start + size_t(7) * size_t(pw) + 8 > plane.size()) throw IndexError();
        nonzero = transform_block(plane.data() + start, size_t(pw), quant.reciprocals.data(), transposed);
    } else {
        // Samples right of or below the plane are mid-grey (0 after the shift).
        uint8_t padded[64];
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const int32_t y = y0 + r, x = x0 + c;
                padded[8 * r + c] =
                    y < ph && x < pw ? uint8_t(sample(plane, size_t(local_y0 + r) * size_t(pw) + size_t(x))) : 128;
            }
        }
        nonzero = transform_block(padded, 8, quant.reciprocals.data(), transposed);
    }

    const int32_t diff = Checked::sub(transposed[0], dc_predictor);
    dc_predictor = transposed[0];
    {
        const int32_t size = diff == 0 ? 0 : size_of(diff);
        if (size > 16) throw OverflowError();
        const int32_t len = dc.symbol_sizes[size_t(size)];
        if (len == 0) emit_huffman(bits, uint8_t(size), dc);  // raises the missing-symbol error
        if (size == 0) {
            bits.put(dc.symbol_codes[0], len);
        } else {
            bits.put(uint32_t(dc.symbol_codes[size_t(size)]) << size | magnitude_bits(diff, size), len + size);
        }
    }

    // The coder jumps from one non-zero AC coefficient to the next.
    int32_t k = 0;  // the last position coded
    while (nonzero != 0) {
        const int32_t next = int32_t(std::countr_zero(nonzero));
        nonzero &= nonzero - 1;
        int32_t run = next - k - 1;
        for (; run >= 16; run -= 16) emit_huffman(bits, 0xF0, ac);
        const uint32_t coded = ac_size_and_bits(transposed[kTransposedZigzag[size_t(next)]]);
        const int32_t size = int32_t(coded >> 16);
        if (size > 15) throw OverflowError();
        const uint8_t symbol = uint8_t(run * 16 + size);
        const int32_t len = ac.symbol_sizes[symbol];
        if (len == 0) emit_huffman(bits, symbol, ac);  // raises the missing-symbol error
        bits.put(uint32_t(ac.symbol_codes[symbol]) << size | (coded & 0xFFFF), len + size);
        k = next;
    }
    if (k < 63) bits.put(ac.symbol_codes[0x00], ac.symbol_sizes[0x00]);
}

// ---- Writer -------------------------------------------------------------------------

Writer::Writer(OutputStream& io, const Image& image, int32_t quality) : io_(io), image_(&image), quality_(quality) {
    const Rectangle r = image.bounds();
    width_ = r.width();
    height_ = r.height();
}

Writer::Writer(OutputStream& io, PixelRows& rows, int32_t quality)
    : io_(io), rows_(&rows), quality_(quality), width_(rows.width()), height_(rows.height()) {}

void Writer::prepare_planes() {
    allocate_planes(height_);
    convert_rows(0, height_);
}

void Writer::allocate_planes(int32_t rows) {
    const int32_t w = width_;
    // The pixel count is checked whatever part of the image the planes hold.
    Checked::mul(w, height_);
    const int32_t pixels = Checked::mul(w, rows);
    const Image::Kind kind = this->kind();
    plane_origin_ = 0;
    // Large planes come from huge pages where the system has them: fewer page
    // faults on first touch.
    if (kind == Image::Kind::Gray || kind == Image::Kind::Gray16) {
        components_ = 1;
        allocate_zeroed(y_plane_, size_t(pixels));
        return;
    }
    components_ = 3;
    const int32_t cw = (w + 1) / 2, ch = (rows + 1) / 2;
    allocate_zeroed(y_plane_, size_t(pixels));
    allocate_zeroed(cb_plane_, size_t(cw) * size_t(ch));
    allocate_zeroed(cr_plane_, size_t(cw) * size_t(ch));
    if (kind != Image::Kind::RGBA && kind != Image::Kind::NRGBA) {
        for (auto& row : chroma_rows_) row.assign(size_t(w), 0);
    }
}

bool Writer::direct_rows_fit() const {
    if (rows_) return true;  // each strip's size is checked as it arrives
    int64_t bpp = 0;
    switch (image_->kind()) {
        case Image::Kind::Gray:
            bpp = 1;
            break;
        case Image::Kind::Gray16:
            bpp = 2;
            break;
        case Image::Kind::RGBA:
        case Image::Kind::NRGBA:
            bpp = 4;
            break;
        default:
            return false;
    }
    const auto& pb = static_cast<const PixelBuffer&>(*image_);
    const int64_t last = int64_t(height_ - 1) * pb.stride;
    return pb.stride >= 0 && last + int64_t(width_) * bpp <= int64_t(pb.pix.size());
}

void Writer::convert_rows(int32_t y_begin, int32_t y_end) {
    const int32_t w = width_, h = std::min(y_end, height_);
    const Image::Kind kind = this->kind();
    const Rectangle r = rows_ ? Rectangle(0, 0, width_, height_) : image_->bounds();
    // Plane row of image row y; the planes hold rows plane_origin_ onwards
    // (an even row, so chroma rows follow as (y - origin) / 2).
    auto luma_row = [&](int32_t y) {
        const size_t start = size_t(y - plane_origin_) * size_t(w);
        if (y < plane_origin_ || start + size_t(w) > y_plane_.size()) throw IndexError();
        return y_plane_.data() + start;
    };

    if (components_ == 1) {
        const auto& pb = static_cast<const PixelBuffer&>(*image_);
        const int32_t bpp = kind == Image::Kind::Gray ? 1 : 2;
        for (int32_t y = y_begin; y < h; ++y) {
            const int64_t start = int64_t(y) * pb.stride;
            if (start < 0 || start + int64_t(w) * bpp > int64_t(pb.pix.size())) throw IndexError();
            const uint8_t* src = pb.pix.data() + start;
            uint8_t* dst = luma_row(y);
            if (bpp == 1) {
                std::copy(src, src + w, dst);
            } else {
                // A 16-bit grey v converts to v >> 8, its high byte.
                for (int32_t x = 0; x < w; ++x) dst[x] = src[2 * x];
            }
        }
        return;
    }

    const int32_t cw = (w + 1) / 2;
    auto chroma_row = [&](std::vector<uint8_t>& plane, int32_t y) {
        const size_t start = size_t((y - plane_origin_) / 2) * size_t(cw);
        if (start + size_t(cw) > plane.size()) throw IndexError();
        return plane.data() + start;
    };
    // 8-bit rows read directly: the image's RGBA buffer, or the strip the
    // row source hands out; row y starts at first + y * stride, every row
    // checked to lie inside.
    std::span<const uint8_t> pixels;
    int64_t stride = 0, first = 0;
    const PixelLayout layout = rows_ ? rows_->layout() : PixelLayout::RGBX;
    const int32_t bpp = bytes_per_pixel(layout);
    if (rows_) {
        if (y_begin < h) {
            const RowStrip strip = rows_->rows(y_begin, h);
            pixels = strip.bytes;
            stride = strip.stride;
            if (stride > int64_t(pixels.size()) || -stride > int64_t(pixels.size())) throw IndexError();
            first = Checked::sub(strip.first, Checked::mul(int64_t(y_begin), stride));
        }
    } else if (kind == Image::Kind::RGBA || kind == Image::Kind::NRGBA) {
        const auto& pb = static_cast<const PixelBuffer&>(*image_);
        pixels = pb.pix;
        stride = pb.stride;
    }
    // Each chroma sample is the mean (rounded down) of the pixels of its
    // cell: four, or two or one at a right or bottom edge of odd size. A
    // last row of its own is counted twice: the same mean.
    if (rows_ || kind == Image::Kind::RGBA || kind == Image::Kind::NRGBA) {
        auto pixel_row = [&](int32_t y) {
            const int64_t start = first + int64_t(y) * stride;
            if (start < 0 || start + int64_t(w) * bpp > int64_t(pixels.size())) throw IndexError();
            return pixels.data() + start;
        };
        const auto vector_rows = layout == PixelLayout::BGR ? bgr_rows_to_ycbcr : rgbx_rows_to_ycbcr;
        const int red = layout == PixelLayout::BGR ? 2 : 0;
        for (int32_t y = y_begin; y < h; y += 2) {
            const bool two_rows = y + 1 < height_;
            const uint8_t* src[2] = {pixel_row(y), two_rows ? pixel_row(y + 1) : pixel_row(y)};
            uint8_t* luma[2] = {luma_row(y), two_rows ? luma_row(y + 1) : luma_row(y)};
            uint8_t *cbo = chroma_row(cb_plane_, y), *cro = chroma_row(cr_plane_, y);
            for (int32_t x = vector_rows(src[0], src[1], w, luma[0], luma[1], cbo, cro); x < w; x += 2) {
                int32_t cb = 0, cr = 0, n = 0;
                for (int32_t col = x; col < std::min(x + 2, w); ++col) {
                    for (int row = 0; row < 2; ++row) {
                        const uint8_t* p = src[row] + size_t(bpp) * size_t(col);
                        const YCC t = to_ycbcr(p[red], p[1], p[2 - red]);
                        luma[row][col] = uint8_t(t.y);
                        cb += t.cb;
                        cr += t.cr;
                        ++n;
                    }
                }
                cbo[x / 2] = uint8_t(cb / n);
                cro[x / 2] = uint8_t(cr / n);
            }
        }
        return;
    }

    // Other kinds: full-resolution chroma of two rows, then the cell means.
    auto &cb0 = chroma_rows_[0], &cr0 = chroma_rows_[1], &cb1 = chroma_rows_[2], &cr1 = chroma_rows_[3];
    auto convert_row = [&](int32_t y, int32_t* cb, int32_t* cr) {
        uint8_t* yrow = luma_row(y);
        for (int32_t x = 0; x < w; ++x) {
            const Color::RGBA16 c = image_->at(r.min.x + x, r.min.y + y).rgba();
            const YCC t = to_ycbcr(c.r >> 8, c.g >> 8, c.b >> 8);
            yrow[x] = uint8_t(t.y);
            cb[x] = t.cb;
            cr[x] = t.cr;
        }
    };
    for (int32_t y = y_begin; y < h; y += 2) {
        const bool two_rows = y + 1 < height_;
        convert_row(y, cb0.data(), cr0.data());
        if (two_rows) {
            convert_row(y + 1, cb1.data(), cr1.data());
        } else {
            std::copy(cb0.begin(), cb0.end(), cb1.begin());
            std::copy(cr0.begin(), cr0.end(), cr1.begin());
        }
        uint8_t *cbo = chroma_row(cb_plane_, y), *cro = chroma_row(cr_plane_, y);
        for (int32_t i = 0; i < cw; ++i) {
            const size_t a = size_t(2 * i), b = size_t(std::min(2 * i + 1, w - 1));
            if (int32_t(b) == 2 * i) {
                cbo[i] = uint8_t((cb0[a] + cb1[a]) >> 1);
                cro[i] = uint8_t((cr0[a] + cr1[a]) >> 1);
            } else {
                cbo[i] = uint8_t((cb0[a] + cb0[b] + cb1[a] + cb1[b]) >> 2);
                cro[i] = uint8_t((cr0[a] + cr0[b] + cr1[a] + cr1[b]) >> 2);
            }
        }
    }
}

void Writer::write_headers(ByteSink& out) {
    put_marker(out, 0xD8);  // SOI

    put_marker(out, 0xE0);  // APP0, JFIF 1.01, aspect ratio 1:1, no thumbnail
    put_u16(out, 16);
    static const uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    out.put(kJfif);

    for (size_t t = 0; t < quant_tables_.size(); ++t) {
        put_marker(out, 0xDB);
        put_u16(out, 67);
        out.put(uint8_t(t));
        for (int k = 0; k < 64; ++k) {
            out.put(uint8_t(quant_tables_[t].values[size_t(kZigzag[size_t(k)])]));
        }
    }

    put_marker(out, 0xC0);  // SOF0
    put_u16(out, uint32_t(8 + 3 * components_));
    out.put(8);
    put_u16(out, uint32_t(height_));
    put_u16(out, uint32_t(width_));
    out.put(uint8_t(components_));
    if (components_ == 1) {
        out.put(std::array<uint8_t, 3>{1, 0x11, 0});
    } else {
        out.put(std::array<uint8_t, 9>{1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    }

    auto dht = [&](const HuffmanCodes& table, uint8_t id) {
        put_marker(out, 0xC4);
        put_u16(out, uint32_t(19 + table.symbols.size()));
        out.put(id);
        out.put(table.counts);
        out.put(table.symbols);
    };
    for (size_t i = 0; i < dc_tables_.size(); ++i) dht(dc_tables_[i], uint8_t(i));
    for (size_t i = 0; i < ac_tables_.size(); ++i) dht(ac_tables_[i], uint8_t(0x10 + i));

    put_marker(out, 0xDA);  // SOS: one interleaved scan of every component
    put_u16(out, uint32_t(6 + 2 * components_));
    out.put(uint8_t(components_));
    if (components_ == 1) {
        out.put(std::array<uint8_t, 2>{1, 0x00});
    } else {
        out.put(std::array<uint8_t, 6>{1, 0x00, 2, 0x11, 3, 0x11});
    }
    out.put(std::array<uint8_t, 3>{0x00, 0x3F, 0x00});
}

void Writer::write_scan(ByteSink& out) {
    BitWriter bits(out);
    int32_t predictors[3] = {0, 0, 0};
    // Streamed planes hold one strip of blocks, converted just before it is
    // coded; otherwise they hold the whole image.
    auto strip = [&](int32_t first_row, int32_t rows) {
        if (!streamed_) return 0;
        plane_origin_ = first_row;
        convert_rows(first_row, first_row + rows);
        return first_row;
    };
    if (components_ == 1) {
        const QuantTable& q = quant_tables_[0];
        const HuffmanCodes &dc = dc_tables_[0], &ac = ac_tables_[0];
        for (int32_t by = 0; by < (height_ + 7) / 8; ++by) {
            const int32_t first = strip(by * 8, 8);
            for (int32_t bx = 0; bx < (width_ + 7) / 8; ++bx) {
                encode_blocks(bits, y_plane_, first, width_, height_, bx, by, q, dc, ac, predictors[0]);
            }
        }
    } else {
        const QuantTable &ql = quant_tables_[0], &qc = quant_tables_[1];
        const HuffmanCodes &dcl = dc_tables_[0], &acl = ac_tables_[0];
        const HuffmanCodes &dcc = dc_tables_[1], &acc = ac_tables_[1];
        const int32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        for (int32_t my = 0; my < (height_ + 15) / 16; ++my) {
            const int32_t first = strip(my * 16, 16);
            for (int32_t mx = 0; mx < (width_ + 15) / 16; ++mx) {
                for (int32_t k = 0; k < 4; ++k) {
                    encode_blocks(bits, y_plane_, first, width_, height_, 2 * mx + (k & 1), 2 * my + (k >> 1), ql,
                                  dcl, acl, predictors[0]);
                }
                encode_blocks(bits, cb_plane_, first / 2, cw, ch, mx, my, qc, dcc, acc, predictors[1]);
                encode_blocks(bits, cr_plane_, first / 2, cw, ch, mx, my, qc, dcc, acc, predictors[2]);
            }
        }
    }
    bits.flush();
}

void Writer::write() {
    if (quality_ < 1 || quality_ > 100) {
        throw FormatError("Quality must be between 1 and 100, got " + std::to_string(quality_));
    }
    if (width_ <= 0 || height_ <= 0) {
        throw FormatError("JPEG dimensions must be positive, got " + std::to_string(width_) + "x" +
                          std::to_string(height_));
    }
    if (width_ > 65535 || height_ > 65535) {
        throw FormatError(dimension_error_message(width_, height_));
    }
    // Pixels read through the generic accessor can fail (a palette index
    // beyond the palette), so those images are converted whole before any
    // byte is written. The buffers of the direct kinds are checked once here
    // and converted a strip at a time, just ahead of the block coder, into
    // planes of one strip.
    streamed_ = direct_rows_fit();
    if (streamed_) {
        const Image::Kind kind = this->kind();
        const bool grey = kind == Image::Kind::Gray || kind == Image::Kind::Gray16;
        allocate_planes(std::min(height_, grey ? 8 : 16));
    } else {
        allocate_planes(height_);
        convert_rows(0, height_);
    }

    auto add_quant = [&](const std::array<uint16_t, 64>& base) {
        QuantTable t;
        t.values = scale_quant_table(base, quality_);
        for (size_t i = 0; i < 64; ++i) t.reciprocals[i % 8 * 8 + i / 8] = 1.0f / float(8 * t.values[i]);
        quant_tables_.push_back(t);
    };
    add_quant(kLuminanceQuant);
    if (components_ == 3) add_quant(kChrominanceQuant);
    dc_tables_.emplace_back(kDcLuminanceBits, kDcValues);
    if (components_ == 3) dc_tables_.emplace_back(kDcChrominanceBits, kDcValues);
    ac_tables_.emplace_back(kAcLuminanceBits, kAcLuminanceValues);
    if (components_ == 3) ac_tables_.emplace_back(kAcChrominanceBits, kAcChrominanceValues);

    ByteSink out(io_);
    {
        // What was produced before the failure still reaches the stream.
        const FinishOnFailure finish([&] { out.flush(); });
        write_headers(out);
        write_scan(out);
        put_marker(out, 0xD9);  // EOI
    }
    out.flush();
}

void write(const std::string& path, const Image& image, int32_t quality) {
    FileOutput f(path);
    Writer(f, image, quality).write();
    f.close();
}

void write(const std::string& path, PixelRows& rows, int32_t quality) {
    FileOutput f(path);
    Writer(f, rows, quality).write();
    f.close();
}

void write_file(const std::string& path, const Image& image) { write(path, image, 90); }

}  // namespace Rastra::JPEG
