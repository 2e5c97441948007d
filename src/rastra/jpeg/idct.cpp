// The inverse DCT of one 8 x 8 block, in fixed point: a column pass, then a
// row pass, each the separable 1-D transform written with the even part
// (rotation by 0.541196100) and the odd part (rotations by 3pi/16 and pi/16,
// with sqrt(2) butterflies). Constants carry 13 fraction bits; the first
// pass keeps two extra bits of precision for the second. A block holding
// only its DC value F gives 128 + ((F + 4) >> 3) at every sample exactly.
//
// Both passes transform eight columns or rows at a time in vector lanes,
// with a transposition between them. Arithmetic is 32-bit and wraps: the values of 8-bit data stay far inside the range,
// and corrupt data with huge coefficients gives clamped nonsense samples,
// never undefined behaviour.
#include <rastra/jpeg/reader.hpp>

#include <cstring>

#include <rastra/jpeg/lanes.hpp>

namespace Rastra::JPEG {

namespace {

// Sums and products are formed on unsigned lanes, which wrap instead of
// overflowing; shifts go through the signed type so that they are
// arithmetic.
using Lanes::VS;
using Lanes::VU;

constexpr uint32_t kSqrt2 = 11585;     // sqrt(2)
constexpr uint32_t kC6 = 4433;         // 0.541196100
constexpr uint32_t kC6PlusS6 = 15137;  // 1.847759065
constexpr uint32_t kC6MinusS6 = 6270;  // 0.765366865
constexpr uint32_t kC3 = 6811;         // cos(3pi/16)
constexpr uint32_t kC3PlusS3 = 11363;  // cos(3pi/16) + sin(3pi/16)
constexpr uint32_t kC3MinusS3 = 2260;  // cos(3pi/16) - sin(3pi/16)
constexpr uint32_t kC1 = 8035;         // cos(pi/16)
constexpr uint32_t kC1PlusS1 = 9633;   // cos(pi/16) + sin(pi/16)
constexpr uint32_t kC1MinusS1 = 6436;  // cos(pi/16) - sin(pi/16)

// v = round(v / 2^13), arithmetically.
inline void descale(VU& v) { v = (VU)((VS)v >> 13); }

// x: 8 frequencies -> y: 8 positions, with a DC gain of 1. T is one
// unsigned value or a vector of them.
template <class T>
[[gnu::always_inline]] inline void transform(const T* x, T* y) {
#define RASTRA_JPEG_MUL(name, v, c) \
    T name = (v) * (c) + 4096u;     \
    descale(name)
    RASTRA_JPEG_MUL(z1, x[2] + x[6], kC6);
    RASTRA_JPEG_MUL(p6, x[6], kC6PlusS6);
    RASTRA_JPEG_MUL(p2, x[2], kC6MinusS6);
    T t2 = z1 - p6, t3 = z1 + p2;
    T t10 = (x[0] + x[4]) + t3, t13 = (x[0] + x[4]) - t3;
    T t11 = (x[0] - x[4]) + t2, t12 = (x[0] - x[4]) - t2;

    RASTRA_JPEG_MUL(r5, x[5], kSqrt2);
    RASTRA_JPEG_MUL(r3, x[3], kSqrt2);
    T a = (x[1] - x[7]) + r5, f = (x[1] - x[7]) - r5;
    T b = (x[1] + x[7]) + r3, e = (x[1] + x[7]) - r3;
    RASTRA_JPEG_MUL(c, a + b, kC3);
    RASTRA_JPEG_MUL(pb, b, kC3PlusS3);
    RASTRA_JPEG_MUL(pa, a, kC3MinusS3);
    T d = c - pb, i = c - pa;
    RASTRA_JPEG_MUL(m, e + f, kC1);
    RASTRA_JPEG_MUL(pf, f, kC1PlusS1);
    RASTRA_JPEG_MUL(pe, e, kC1MinusS1);
    T g = m - pf, h = m - pe;
#undef RASTRA_JPEG_MUL

    y[0] = t10 + i;
    y[7] = t10 - i;
    y[1] = t11 + h;
    y[6] = t11 - h;
    y[2] = t12 + g;
    y[5] = t12 - g;
    y[3] = t13 + d;
    y[4] = t13 - d;
}

// The first pass keeps two extra bits; the result carries them and the
// three of 8 x s, hence the shift by 5 with rounding.
inline uint8_t to_sample(int32_t v) {
    int32_t s = int32_t(uint32_t(v) + 16) >> 5;
    s += 128;
    return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

[[gnu::always_inline]] inline void store_samples(const VU& v, uint8_t* out) {
    VS s = ((VS)(v + 16u) >> 5) + 128;
    Lanes::clamp_byte(s);
    Lanes::store8(s, out);
}

// The block through both passes. With kLowRows the coefficients of rows 4
// to 7 are zero, with kLowColumns those of columns 4 to 7: zero inputs give
// zero products and sums, so those lanes are left out of the arithmetic and
// the samples are the same as the full transform's.
template <bool kLowRows, bool kLowColumns>
[[gnu::always_inline]] inline void idct_lanes(const int32_t* block, const uint32_t* dequant, uint8_t* out,
                                              int32_t stride) {
    // The columns first (lane c of vector k is row k, column c), then,
    // transposed, the rows, then transposed back.
    VU x[8], y[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        if (kLowRows && k >= 4) {
            x[k] = VU{};
            continue;
        }
        VU coef, q;
        std::memcpy(&coef, block + k * 8, sizeof coef);
        std::memcpy(&q, dequant + k * 8, sizeof q);
        x[k] = coef * q;
    }
    transform(x, y);
    Lanes::transpose(y, x);
    if (kLowColumns) {
#pragma GCC unroll 8
        for (int k = 4; k < 8; ++k) x[k] = VU{};
    }
    transform(x, y);
    Lanes::transpose(y, x);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) store_samples(x[r], out + ptrdiff_t(r) * stride);
}

}  // namespace

RASTRA_JPEG_VECTOR_CLONES
void idct_block(const int32_t* block, const uint32_t* dequant, uint8_t* out, int32_t stride, uint64_t used) {
    if ((used & ~uint64_t(1)) == 0) {
        const uint8_t s = to_sample(int32_t(uint32_t(block[0]) * dequant[0]));
        for (int r = 0; r < 8; ++r) std::memset(out + ptrdiff_t(r) * stride, s, 8);
        return;
    }
    constexpr uint64_t kLeftQuarter = 0x0F0F0F0Fu;
    constexpr uint64_t kLeftHalf = 0x0F0F0F0F0F0F0F0Fu;
    if ((used & ~kLeftQuarter) == 0) {
        idct_lanes<true, true>(block, dequant, out, stride);
    } else if ((used >> 32) == 0) {
        idct_lanes<true, false>(block, dequant, out, stride);
    } else if ((used & ~kLeftHalf) == 0) {
        idct_lanes<false, true>(block, dequant, out, stride);
    } else {
        idct_lanes<false, false>(block, dequant, out, stride);
    }
}

void dequantizer(const uint16_t* values, uint32_t* dequant) {
    for (int i = 0; i < 64; ++i) dequant[i] = uint32_t(values[i]) * 4u;
}

void idct_to(const int32_t* block, const uint16_t* values, uint8_t* out, int32_t stride, bool ac_present) {
    uint32_t dequant[64];
    dequantizer(values, dequant);
    idct_block(block, dequant, out, stride, ac_present ? ~uint64_t(0) : 1);
}

void idct(std::span<const int32_t> block, std::span<const uint16_t> values, std::span<int32_t> work,
          std::span<uint8_t> output) {
    if (output.size() != 64) throw ArgumentError("Output must have 64 elements");
    if (block.size() != 64) throw ArgumentError("Block must have 64 elements");
    if (values.size() != 64) throw ArgumentError("Quant table must have 64 elements");
    if (work.size() != 64) throw ArgumentError("Work must have 64 elements");
    idct_to(block.data(), values.data(), output.data(), 8, true);
    for (size_t k = 0; k < 64; ++k) work[k] = int32_t(output[k]);
}

}  // namespace Rastra::JPEG
