// The inverse DCT of one 8 x 8 block, in fixed point: a row pass, then a
// column pass, each the separable 1-D transform written with the even part
// (rotation by 0.541196100) and the odd part (rotations by 3pi/16 and pi/16,
// with sqrt(2) butterflies). Constants carry 13 fraction bits; the row pass
// keeps two extra bits of precision for the column pass. A block holding
// only its DC value F gives 128 + ((F + 4) >> 3) at every sample exactly.
//
// Intermediates are 64-bit and dequantised values are limited to +-2^20
// (8-bit data stays far below 2^16), so no input can overflow; values that
// large only come from corrupt data, whose samples are then just clamped.
#include <rastra/jpeg/reader.hpp>

namespace Rastra::JPEG {

namespace {

constexpr int64_t kLimit = int64_t(1) << 20;

inline int64_t dequantise(int32_t coef, uint16_t q) {
  int64_t v = int64_t(coef) * q;
  return v < -kLimit ? -kLimit : v > kLimit ? kLimit : v;
}

inline int64_t mul(int64_t v, int64_t c) { return (v * c + 4096) >> 13; }

constexpr int64_t kSqrt2 = 11585;       // sqrt(2)
constexpr int64_t kC6 = 4433;           // 0.541196100
constexpr int64_t kC6PlusS6 = 15137;    // 1.847759065
constexpr int64_t kC6MinusS6 = 6270;    // 0.765366865
constexpr int64_t kC3 = 6811;           // cos(3pi/16)
constexpr int64_t kC3PlusS3 = 11363;    // cos(3pi/16) + sin(3pi/16)
constexpr int64_t kC3MinusS3 = 2260;    // cos(3pi/16) - sin(3pi/16)
constexpr int64_t kC1 = 8035;           // cos(pi/16)
constexpr int64_t kC1PlusS1 = 9633;     // cos(pi/16) + sin(pi/16)
constexpr int64_t kC1MinusS1 = 6436;    // cos(pi/16) - sin(pi/16)

// x: 8 frequencies -> y: 8 positions, with a DC gain of 1.
inline void transform(const int64_t* x, int64_t* y) {
  int64_t z1 = mul(x[2] + x[6], kC6);
  int64_t t2 = z1 - mul(x[6], kC6PlusS6);
  int64_t t3 = z1 + mul(x[2], kC6MinusS6);
  int64_t t10 = (x[0] + x[4]) + t3, t13 = (x[0] + x[4]) - t3;
  int64_t t11 = (x[0] - x[4]) + t2, t12 = (x[0] - x[4]) - t2;

  int64_t r5 = mul(x[5], kSqrt2), r3 = mul(x[3], kSqrt2);
  int64_t a = (x[1] - x[7]) + r5, f = (x[1] - x[7]) - r5;
  int64_t b = (x[1] + x[7]) + r3, e = (x[1] + x[7]) - r3;
  int64_t c = mul(a + b, kC3);
  int64_t d = c - mul(b, kC3PlusS3);
  int64_t i = c - mul(a, kC3MinusS3);
  int64_t m = mul(e + f, kC1);
  int64_t g = m - mul(f, kC1PlusS1);
  int64_t h = m - mul(e, kC1MinusS1);

  y[0] = t10 + i;
  y[7] = t10 - i;
  y[1] = t11 + h;
  y[6] = t11 - h;
  y[2] = t12 + g;
  y[5] = t12 - g;
  y[3] = t13 + d;
  y[4] = t13 - d;
}

inline uint8_t to_sample(int64_t v) {
  int64_t s = ((v + 16) >> 5) + 128;
  return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

}  // namespace

void idct_to(const int32_t* block, const uint16_t* values, uint8_t* out, int32_t stride,
             bool ac_present) {
  if (!ac_present) {
    uint8_t s = to_sample(dequantise(block[0], values[0]) * 4);
    for (int r = 0; r < 8; ++r) {
      uint8_t* row = out + ptrdiff_t(r) * stride;
      for (int c = 0; c < 8; ++c) row[c] = s;
    }
    return;
  }
  int64_t work[64];
  int64_t x[8];
  for (int r = 0; r < 8; ++r) {
    const int32_t* in = block + r * 8;
    const uint16_t* q = values + r * 8;
    int64_t* y = work + r * 8;
    if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
      int64_t dc = dequantise(in[0], q[0]) * 4;
      for (int k = 0; k < 8; ++k) y[k] = dc;
      continue;
    }
    for (int k = 0; k < 8; ++k) x[k] = dequantise(in[k], q[k]) * 4;
    transform(x, y);
  }
  int64_t y[8];
  for (int c = 0; c < 8; ++c) {
    for (int k = 0; k < 8; ++k) x[k] = work[k * 8 + c];
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      uint8_t s = to_sample(x[0]);
      for (int r = 0; r < 8; ++r) out[ptrdiff_t(r) * stride + c] = s;
      continue;
    }
    transform(x, y);
    for (int r = 0; r < 8; ++r) out[ptrdiff_t(r) * stride + c] = to_sample(y[r]);
  }
}

void idct(std::span<const int32_t> block, std::span<const uint16_t> values,
          std::span<int32_t> work, std::span<uint8_t> output) {
  if (output.size() != 64) throw ArgumentError("Output must have 64 elements");
  if (block.size() != 64) throw ArgumentError("Block must have 64 elements");
  if (values.size() != 64) throw ArgumentError("Quant table must have 64 elements");
  if (work.size() != 64) throw ArgumentError("Work must have 64 elements");
  idct_to(block.data(), values.data(), output.data(), 8, true);
  for (size_t k = 0; k < 64; ++k) work[k] = int32_t(output[k]);
}

}  // namespace Rastra::JPEG
