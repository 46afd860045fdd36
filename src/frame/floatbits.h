// SPDX-License-Identifier: Apache-2.0
// Float bit patterns, and the one NaN that float results made by the
// library's own arithmetic carry.
//
// An invalid operation (inf - inf, 0 * inf, 0 / 0) makes a NaN whose bits
// depend on the target: 0xffc00000 on x86, 0x7fc00000 on ARM. A float result
// that the arithmetic turned into NaN is replaced by the x86 pattern before
// it reaches the caller, so it has the same bits on every target. A NaN that
// the caller passed in passes on with its payload, as IEEE operations keep
// it; where two NaNs meet, the ordered operations below fix which one wins.
#ifndef VORABASE_SRC_FRAME_FLOATBITS_H
#define VORABASE_SRC_FRAME_FLOATBITS_H

#include <stdint.h>
#include <string.h>

#include <cmath>

namespace vb {

inline uint32_t f32_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

inline float f32_from_bits(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// Sign set, quiet bit set, no payload: what SSE makes for an invalid operation.
constexpr uint32_t kCanonicalNanBits = 0xffc00000u;

inline float canonical_nan() { return f32_from_bits(kCanonicalNanBits); }

// f, or the canonical NaN when f is NaN. For a result none of whose inputs
// can be NaN, so that any NaN in it was made by the arithmetic.
inline float canonical_if_nan(float f) { return std::isnan(f) ? canonical_nan() : f; }

inline float quieted(float f) { return f32_from_bits(f32_bits(f) | 0x00400000u); }

// r = a op b with a NaN result fixed in bits. The hardware returns a NaN
// operand quieted, but with two it picks one by a rule of its own (the first
// operand on x86 and ARM, the larger payload under some emulators), and the
// compiler may swap the operands of + and *. Here the left NaN operand wins,
// else the right one, quieted; a NaN that the operation itself made is
// canonical. A formula built from these has the same bits everywhere.
inline float nan_ordered(float a, float b, float r) {
  if (std::isnan(a)) return quieted(a);
  if (std::isnan(b)) return quieted(b);
  return canonical_if_nan(r);
}

inline float add_nan_ordered(float a, float b) { return nan_ordered(a, b, a + b); }
inline float sub_nan_ordered(float a, float b) { return nan_ordered(a, b, a - b); }
inline float mul_nan_ordered(float a, float b) { return nan_ordered(a, b, a * b); }
inline float div_nan_ordered(float a, float b) { return nan_ordered(a, b, a / b); }

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_FLOATBITS_H
