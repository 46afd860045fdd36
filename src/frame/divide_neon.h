// SPDX-License-Identifier: Apache-2.0
// The magic-number division of frame/divide.h on four int32 lanes. Include
// only from *_neon.cpp files.
#ifndef VORABASE_SRC_FRAME_DIVIDE_NEON_H
#define VORABASE_SRC_FRAME_DIVIDE_NEON_H

#include <arm_neon.h>

#include "frame/divide.h"

namespace vb {
namespace {

// Constants of one divisor, broadcast once per call.
struct DivMagicNeon {
  int32x4_t multiplier;
  int32x4_t correction;  // +1, -1 or 0: the numerator's share of the quotient
  int32x4_t shift;       // the negated shift, for vshlq
};

inline DivMagicNeon div_magic_neon(const DivMagic& m) {
  return {vdupq_n_s32(m.multiplier), vdupq_n_s32(m.correction), vdupq_n_s32(-m.shift)};
}

// Truncated n / d for a divisor of kind kMagic: the high halves of the two
// widening products, the correction (a wrapping multiply-add by +1, -1 or 0,
// as the scalar form's add or subtract), the arithmetic shift and the
// rounding toward zero.
inline int32x4_t div_magic_s32x4(int32x4_t n, const DivMagicNeon& m) {
  const int64x2_t lo = vmull_s32(vget_low_s32(n), vget_low_s32(m.multiplier));
  const int64x2_t hi = vmull_high_s32(n, m.multiplier);
  int32x4_t q = vuzp2q_s32(vreinterpretq_s32_s64(lo), vreinterpretq_s32_s64(hi));
  q = vmlaq_s32(q, n, m.correction);
  q = vshlq_s32(q, m.shift);
  const uint32x4_t u = vreinterpretq_u32_s32(q);
  return vreinterpretq_s32_u32(vsraq_n_u32(u, u, 31));
}

// n / d for a divisor of any kind.
inline int32x4_t div_s32x4(int32x4_t n, const DivMagic& d, const DivMagicNeon& m) {
  switch (d.kind) {
    case DivMagic::kMagic:
      return div_magic_s32x4(n, m);
    case DivMagic::kOne:
      return n;
    case DivMagic::kMinusOne:
      return vnegq_s32(n);
    case DivMagic::kZero:
      break;
  }
  return vdupq_n_s32(0);
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_FRAME_DIVIDE_NEON_H
