#pragma once
// Overflow-checked integer arithmetic for sizes, offsets and counts taken
// from untrusted image headers. Every helper throws Rastra::OverflowError
// ("Arithmetic overflow") instead of wrapping.
#include <cstdint>

#include <rastra/errors.hpp>

namespace Rastra::Checked {

template <class T>
inline T add(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) throw OverflowError();
    return r;
}

template <class T>
inline T sub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) throw OverflowError();
    return r;
}

template <class T>
inline T mul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) throw OverflowError();
    return r;
}

// Narrows a 64-bit value to signed 32 bits or throws.
inline int32_t to_i32(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw OverflowError();
    return static_cast<int32_t>(v);
}

}  // namespace Rastra::Checked
