// SPDX-License-Identifier: Apache-2.0
// Division by a divisor fixed for a whole call, without a hardware division
// per element: a multiply-high by a magic number, sign corrections and a
// shift give the truncated quotient exactly for every int32 numerator and
// every divisor with |d| >= 2, -2^31 included. The divisors 1, -1 and 0 get
// kinds of their own, which callers handle once per call.
#ifndef VORABASE_SRC_FRAME_DIVIDE_H
#define VORABASE_SRC_FRAME_DIVIDE_H

#include <stdint.h>

#include <type_traits>

#include "frame/arith.h"

namespace vb {

struct DivMagic {
  enum Kind : int32_t { kMagic, kOne, kMinusOne, kZero };
  Kind kind;
  int32_t divisor;
  int32_t multiplier;  // the magic number, read as int32
  int32_t correction;  // +1: add the numerator to the high product, -1: subtract it, 0: neither
  int32_t shift;       // arithmetic right shift, 0..31
};

// The magic number of a signed divisor (the classic search for the smallest
// multiplier 2^(32+s)/|d| rounded up that is exact on all of int32).
// Unsigned arithmetic throughout, so |-2^31| = 2^31 needs no special case.
inline DivMagic div_magic(int32_t d) {
  DivMagic m{DivMagic::kMagic, d, 0, 0, 0};
  if (d == 1) m.kind = DivMagic::kOne;
  if (d == -1) m.kind = DivMagic::kMinusOne;
  if (d == 0) m.kind = DivMagic::kZero;
  if (m.kind != DivMagic::kMagic) return m;
  const uint32_t two31 = 0x80000000u;
  const uint32_t ad = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
  const uint32_t t = two31 + (static_cast<uint32_t>(d) >> 31);
  const uint32_t anc = t - 1 - t % ad;
  int32_t p = 31;
  uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc;
  uint32_t q2 = two31 / ad, r2 = two31 - q2 * ad;
  uint32_t delta;
  do {
    ++p;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) {
      ++q1;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= ad) {
      ++q2;
      r2 -= ad;
    }
    delta = ad - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  uint32_t mul = q2 + 1;
  if (d < 0) mul = 0u - mul;
  m.multiplier = static_cast<int32_t>(mul);
  m.shift = p - 32;
  const bool mul_negative = (mul >> 31) != 0;
  if (d > 0 && mul_negative) m.correction = 1;
  if (d < 0 && !mul_negative) m.correction = -1;
  return m;
}

// Scalar form of the vector division: equal to div_trunc(n, m.divisor).
inline int32_t div_by_magic(int32_t n, const DivMagic& m) {
  switch (m.kind) {
    case DivMagic::kOne:
      return n;
    case DivMagic::kMinusOne:
      return wrap_neg(n);
    case DivMagic::kZero:
      return 0;
    case DivMagic::kMagic:
      break;
  }
  const int64_t prod = int64_t{m.multiplier} * n;
  // High half of the 64-bit product; the shift of a negative value is
  // arithmetic (defined since C++20, and what GCC and clang do).
  uint32_t q = static_cast<uint32_t>(static_cast<uint64_t>(prod) >> 32);
  if (m.correction > 0) q += static_cast<uint32_t>(n);
  if (m.correction < 0) q -= static_cast<uint32_t>(n);
  int32_t qs = static_cast<int32_t>(q);
  qs = qs >> m.shift;
  // Truncation toward zero: a negative floor quotient is one too small.
  return static_cast<int32_t>(static_cast<uint32_t>(qs) + (static_cast<uint32_t>(qs) >> 31));
}

// Calls f(std::integral_constant<int, kind>{}): the one switch over the
// kinds, for loops that take their kind as a template argument.
template <typename F>
inline auto with_div_kind(DivMagic::Kind kind, F&& f) {
  switch (kind) {
    case DivMagic::kOne:
      return f(std::integral_constant<int, DivMagic::kOne>{});
    case DivMagic::kMinusOne:
      return f(std::integral_constant<int, DivMagic::kMinusOne>{});
    case DivMagic::kZero:
      return f(std::integral_constant<int, DivMagic::kZero>{});
    case DivMagic::kMagic:
      break;
  }
  return f(std::integral_constant<int, DivMagic::kMagic>{});
}

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_DIVIDE_H
