// SPDX-License-Identifier: Apache-2.0
// Integer and float conversion helpers shared by every layer.
//
// Layer arithmetic is 32-bit two's complement with wrap-around. Signed
// overflow is undefined behaviour in C++, so every wrapping operation is done
// in uint32_t and converted back (GCC defines the uint32_t -> int32_t
// conversion as modular). Nothing here may trap or be undefined for any input.
#ifndef VORABASE_SRC_FRAME_ARITH_H
#define VORABASE_SRC_FRAME_ARITH_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

namespace vb {

inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrap_neg(int32_t a) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// Low 32 bits of the product. Both operands are widened to uint32_t first:
// a narrower unsigned type would be promoted to (signed) int and overflow.
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// acc + w * x modulo 2^32; w is a sign-extended 16-bit weight.
inline uint32_t mac_u32(uint32_t acc, int32_t w, int32_t x) {
  return acc + static_cast<uint32_t>(w) * static_cast<uint32_t>(x);
}

// Signed division truncating toward zero that never traps:
// INT32_MIN / -1 wraps to INT32_MIN (x86 idiv raises SIGFPE there), and a zero
// divisor, which callers must not pass, gives 0 instead of a crash.
inline int32_t div_trunc(int32_t a, int32_t d) {
  if (d == -1) return wrap_neg(a);
  if (d == 0) return 0;
  return a / d;
}

// Rounding term of the convolution rescale: d / 2 truncated toward zero
// (7 -> 3, -5 -> -2).
inline int32_t half_of(int32_t d) { return d / 2; }

// Float -> int32 truncating toward zero. NaN and values outside
// [-2^31, 2^31) give INT32_MIN, the result of cvttss2si at run time. The
// explicit range check is required: the plain cast is undefined there and
// GCC folds constant operands to other values (3e9 -> INT32_MAX, NaN -> 0).
inline int32_t f32_to_i32(float f) {
  if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
  return INT32_MIN;
}

// The same for a double (the range reductions of the tangent).
inline int32_t f64_to_i32(double f) {
  // -2147483648.9 truncates to INT32_MIN as well, so the lower bound is open at -2^31 - 1.
  if (f > -2147483649.0 && f < 2147483648.0) return static_cast<int32_t>(f);
  return INT32_MIN;
}

// Elements of one width x height plane, in 64 bits; 0 when either extent is
// not positive (an empty plane, whose offset is never used). Width first, as
// every size pair of the library.
inline int64_t plane_size(int32_t width, int32_t height) {
  return (width > 0 && height > 0) ? int64_t{width} * height : 0;
}

// Largest element count any buffer of the library may hold: counts of 2^31
// or more are refused, never wrapped into a short buffer.
constexpr int64_t kMaxElements = INT64_C(0x7fffffff);

// Product of extents in 64 bits, or -1 when any extent is negative or the
// product exceeds kMaxElements. Otherwise a zero extent gives 0 (an empty,
// valid buffer) however large the others are. Checked factor by factor:
// the running product stays at most kMaxElements and each extent is below
// 2^31 before it is multiplied in, so no 64-bit product can overflow (and
// no division is needed: small calls pay for this check on every call).
inline int64_t checked_count(std::initializer_list<int64_t> extents) {
  bool empty = false;
  for (int64_t e : extents) {
    if (e < 0) return -1;
    if (e == 0) empty = true;
  }
  if (empty) return 0;
  int64_t n = 1;
  for (int64_t e : extents) {
    if (e > kMaxElements) return -1;
    n *= e;
    if (n > kMaxElements) return -1;
  }
  return n;
}

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_ARITH_H
