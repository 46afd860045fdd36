// SPDX-License-Identifier: Apache-2.0
// The magic-number division of frame/divide.h on four int32 lanes. Include
// only from *_neon.cpp files.
#ifndef VORABASE_SRC_FRAME_DIVIDE_NEON_H
#define VORABASE_SRC_FRAME_DIVIDE_NEON_H

#include <arm_neon.h>
#include <stdint.h>

#include <type_traits>

#include "frame/arith_neon.h"
#include "frame/divide.h"

namespace vb {
namespace {

// Constants of one divisor, broadcast once per call.
struct DivMagicNeon {
  int32x4_t multiplier;
  int32x4_t correction;  // +1, -1 or 0: multiplied by the numerator and added
  int32x4_t shift;       // minus the right shift, for sshl
  int32x4_t shift1;      // minus (the right shift + 1)
};

inline DivMagicNeon div_magic_neon(const DivMagic& m) {
  return {vdupq_n_s32(m.multiplier), vdupq_n_s32(m.correction), vdupq_n_s32(-m.shift),
          vdupq_n_s32(-m.shift - 1)};
}

// A kind of this file's own beside DivMagic's: a magic number that needs no
// correction and is not INT32_MIN. Then sqdmulh, whose doubled product
// saturates only for INT32_MIN * INT32_MIN, gives floor(n * M / 2^31), and
// one more bit of arithmetic shift gives the high product's quotient in
// three instructions instead of six.
constexpr int kMagicUncorrected = 4;

inline int neon_div_kind(const DivMagic& m) {
  if (m.kind == DivMagic::kMagic && m.correction == 0 && m.multiplier != INT32_MIN) {
    return kMagicUncorrected;
  }
  return m.kind;
}

// f(std::integral_constant<int, Kind>) for the kind of d: the division's
// case is settled once per call, outside the loops.
template <typename F>
inline auto with_neon_div_kind(const DivMagic& d, F f) {
  switch (neon_div_kind(d)) {
    case kMagicUncorrected:
      return f(std::integral_constant<int, kMagicUncorrected>{});
    case DivMagic::kOne:
      return f(std::integral_constant<int, DivMagic::kOne>{});
    case DivMagic::kMinusOne:
      return f(std::integral_constant<int, DivMagic::kMinusOne>{});
    case DivMagic::kZero:
      return f(std::integral_constant<int, DivMagic::kZero>{});
    default:
      return f(std::integral_constant<int, DivMagic::kMagic>{});
  }
}

// Truncated n / d for a divisor of kind kMagic; the other kinds are the
// caller's. The high halves of the two widening products are the scalar
// form's high product; mla adds n, subtracts n or adds nothing, wrapping.
inline int32x4_t div_magic_s32(int32x4_t n, const DivMagicNeon& m) {
  const int64x2_t lo = vmull_s32(vget_low_s32(n), vget_low_s32(m.multiplier));
  const int64x2_t hi = vmull_high_s32(n, m.multiplier);
  int32x4_t q = vuzp2q_s32(vreinterpretq_s32_s64(lo), vreinterpretq_s32_s64(hi));
  q = vmlaq_s32(q, n, m.correction);
  q = vshlq_s32(q, m.shift);
  // Truncation toward zero: a negative floor quotient is one too small.
  return vreinterpretq_s32_u32(
      vsraq_n_u32(vreinterpretq_u32_s32(q), vreinterpretq_u32_s32(q), 31));
}

// n / d for the divisor kind fixed by the template (neon_div_kind): the
// kinds 1, -1 and 0 give n, -n (wrapping) and 0, as div_trunc does.
template <int Kind>
inline int32x4_t divide_s32(int32x4_t n, const DivMagicNeon& m) {
  if constexpr (Kind == DivMagic::kMagic) return div_magic_s32(n, m);
  if constexpr (Kind == kMagicUncorrected) {
    const int32x4_t q = vshlq_s32(vqdmulhq_s32(n, m.multiplier), m.shift1);
    return vreinterpretq_s32_u32(
        vsraq_n_u32(vreinterpretq_u32_s32(q), vreinterpretq_u32_s32(q), 31));
  }
  if constexpr (Kind == DivMagic::kOne) return n;
  if constexpr (Kind == DivMagic::kMinusOne) return wrap_negq(n);
  return vdupq_n_s32(0);
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_FRAME_DIVIDE_NEON_H
