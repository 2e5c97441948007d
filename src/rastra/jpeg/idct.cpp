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

namespace Rastra::JPEG {

namespace {

// Eight 32-bit lanes. Sums and products are formed on unsigned lanes, which
// wrap instead of overflowing; shifts go through the signed type so that
// they are arithmetic. Vectors are only passed by reference: by value their
// calling convention would depend on the instruction set of each build.
using VU = uint32_t __attribute__((vector_size(32)));
using VS = int32_t __attribute__((vector_size(32)));
using V8 = uint8_t __attribute__((vector_size(8)));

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
inline void descale(uint32_t& v) { v = uint32_t(int32_t(v) >> 13); }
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

inline void store_samples(const VU& v, uint8_t* out) {
    VS s = ((VS)(v + 16u) >> 5) + 128;
    s &= ~(VS)(s < 0);
    VS over = (VS)(s > 255);
    s = (s & ~over) | (255 & over);
    V8 b = __builtin_convertvector(s, V8);
    std::memcpy(out, &b, 8);
}

// An 8 x 8 matrix of lanes transposed: lane c of in[r] becomes lane r of
// out[c]. Three rounds of interleaving, as pairs, quads and halves.
[[gnu::always_inline]] inline void transpose(const VU* in, VU* out) {
    VU t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(in[i], in[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(in[i], in[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

}  // namespace

RASTRA_JPEG_VECTOR_CLONES
void idct_to(const int32_t* block, const uint16_t* values, uint8_t* out, int32_t stride, bool ac_present) {
    if (!ac_present) {
        uint8_t s = to_sample(int32_t(uint32_t(block[0]) * values[0] * 4));
        for (int r = 0; r < 8; ++r) std::memset(out + ptrdiff_t(r) * stride, s, 8);
        return;
    }
    // All in vector lanes: the columns first (lane c of vector k is row k,
    // column c), then, transposed, the rows, then transposed back.
    using V16 = uint16_t __attribute__((vector_size(16)));
    VU x[8], y[8];
    for (int k = 0; k < 8; ++k) {
        VU coef;
        V16 q;
        std::memcpy(&coef, block + k * 8, sizeof coef);
        std::memcpy(&q, values + k * 8, sizeof q);
        x[k] = coef * __builtin_convertvector(q, VU) * 4u;
    }
    transform(x, y);
    transpose(y, x);
    transform(x, y);
    transpose(y, x);
    for (int r = 0; r < 8; ++r) store_samples(x[r], out + ptrdiff_t(r) * stride);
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
