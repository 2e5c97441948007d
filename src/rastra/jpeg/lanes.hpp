#pragma once
// Eight-lane vectors of the JPEG reader and writer, in the compiler's
// vector extension: the same source becomes SSE2 code in the baseline
// build and AVX2 code in the clones chosen at load time.
//
// Vectors are only passed by reference: by value their calling convention
// would depend on the instruction set of each build. Helpers are always
// inlined, so that they take the instruction set of their caller.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Rastra::JPEG::Lanes {

using VS = int32_t __attribute__((vector_size(32)));
using VU = uint32_t __attribute__((vector_size(32)));
using VF = float __attribute__((vector_size(32)));
using V8 = uint8_t __attribute__((vector_size(8)));
using V16 = uint16_t __attribute__((vector_size(16)));

// Widening and narrowing go through the SSE2 unpack and pack steps where
// there are any: the compiler turns a plain conversion between byte and
// 32-bit lanes into one scalar move per lane.
#if defined(__SSE2__)
using VS4 = int32_t __attribute__((vector_size(16)));
#endif

// Eight bytes widened to eight lanes.
[[gnu::always_inline]] inline void load8(const uint8_t* p, VS& out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const VS4 lo = (VS4)_mm_unpacklo_epi16(words, zero), hi = (VS4)_mm_unpackhi_epi16(words, zero);
    out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    V8 v;
    std::memcpy(&v, p, 8);
    out = __builtin_convertvector(v, VS);
#endif
}

// Lanes holding 0..255, as eight bytes.
[[gnu::always_inline]] inline void store8(const VS& v, uint8_t* p) {
#if defined(__SSE2__)
    const VS4 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3), hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    const __m128i words = _mm_packs_epi32((__m128i)lo, (__m128i)hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
#else
    const V8 b = __builtin_convertvector(v, V8);
    std::memcpy(p, &b, 8);
#endif
}

// Each lane limited to 0..255.
[[gnu::always_inline]] inline void clamp_byte(VS& s) {
    s &= ~(VS)(s < 0);
    const VS over = (VS)(s > 255);
    s = (s & ~over) | (255 & over);
}

// An 8 x 8 matrix of lanes transposed: lane c of in[r] becomes lane r of
// out[c]. Three rounds of interleaving, as pairs, quads and halves.
template <class V>
[[gnu::always_inline]] inline void transpose(const V* in, V* out) {
    V t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(in[i], in[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(in[i], in[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        out[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

}  // namespace Rastra::JPEG::Lanes
