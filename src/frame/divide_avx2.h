// SPDX-License-Identifier: Apache-2.0
// The magic-number division of frame/divide.h on eight int32 lanes. Include
// only from *_avx2.cpp files: the functions are compiled for AVX2.
#ifndef VORABASE_SRC_FRAME_DIVIDE_AVX2_H
#define VORABASE_SRC_FRAME_DIVIDE_AVX2_H

#include <immintrin.h>

#include "frame/cpu.h"
#include "frame/divide.h"

namespace vb {
namespace {

// Constants of one divisor, broadcast once per call.
struct DivMagicAvx2 {
  __m256i multiplier;
  __m256i correction;  // +1, -1 or 0 in every lane, for _mm256_sign_epi32
  __m128i shift;
};

VB_TARGET_AVX2 inline DivMagicAvx2 div_magic_avx2(const DivMagic& m) {
  return {_mm256_set1_epi32(m.multiplier), _mm256_set1_epi32(m.correction),
          _mm_cvtsi32_si128(m.shift)};
}

// Truncated n / d for a divisor of kind kMagic; the other kinds are the
// caller's. vpmuldq multiplies the even lanes, so the odd lanes are shifted
// down for a second product and the two high halves interleaved again.
VB_TARGET_AVX2 inline __m256i div_magic_epi32(__m256i n, const DivMagicAvx2& m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(n, m.multiplier), 32);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(n, 32), m.multiplier);
  __m256i q = _mm256_blend_epi32(even, odd, 0xaa);
  // Adds n, subtracts n (wrapping, as the scalar form) or adds nothing.
  q = _mm256_add_epi32(q, _mm256_sign_epi32(n, m.correction));
  q = _mm256_sra_epi32(q, m.shift);
  return _mm256_add_epi32(q, _mm256_srli_epi32(q, 31));
}

// Truncated n / d for a divisor kind fixed at compile time: the kinds 1, -1
// and 0 give n, -n (wrapping) and 0, as div_by_magic does. A loop over many
// vectors takes its kind once, through with_div_kind (frame/divide.h).
template <int Kind>
VB_TARGET_AVX2 inline __m256i div_kind_epi32(__m256i n, const DivMagicAvx2& m) {
  if constexpr (Kind == DivMagic::kMagic) return div_magic_epi32(n, m);
  if constexpr (Kind == DivMagic::kOne) return n;
  if constexpr (Kind == DivMagic::kMinusOne) return _mm256_sub_epi32(_mm256_setzero_si256(), n);
  return _mm256_setzero_si256();
}

// The same with the kind read per call, for a division at the end of a long
// sum (the branch is predicted; the sum dominates).
VB_TARGET_AVX2 inline __m256i div_epi32(__m256i n, DivMagic::Kind kind, const DivMagicAvx2& m) {
  switch (kind) {
    case DivMagic::kMagic:
      return div_kind_epi32<DivMagic::kMagic>(n, m);
    case DivMagic::kOne:
      return div_kind_epi32<DivMagic::kOne>(n, m);
    case DivMagic::kMinusOne:
      return div_kind_epi32<DivMagic::kMinusOne>(n, m);
    case DivMagic::kZero:
      break;
  }
  return div_kind_epi32<DivMagic::kZero>(n, m);
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_FRAME_DIVIDE_AVX2_H
