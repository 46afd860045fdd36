// SPDX-License-Identifier: Apache-2.0
// Float -> int32 on eight lanes with the rule of f32_to_i32. Include only
// from *_avx2.cpp files: the functions are compiled for AVX2.
#ifndef VORABASE_SRC_FRAME_CONVERT_AVX2_H
#define VORABASE_SRC_FRAME_CONVERT_AVX2_H

#include <immintrin.h>
#include <stdint.h>

#include "frame/cpu.h"

namespace vb {
namespace {

// Truncation toward zero where -2^31 <= p < 2^31, INT32_MIN elsewhere and
// for NaN (both ordered compares fail). The blend makes that explicit rather
// than relying on cvttps2dq's indefinite value.
VB_TARGET_AVX2 inline __m256i f32_to_i32_avx2(__m256 p) {
  const __m256 lo = _mm256_set1_ps(-2147483648.0f);
  const __m256 hi = _mm256_set1_ps(2147483648.0f);
  const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(p, lo, _CMP_GE_OQ), _mm256_cmp_ps(p, hi, _CMP_LT_OQ));
  return _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MIN), _mm256_cvttps_epi32(p),
                            _mm256_castps_si256(ok));
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_FRAME_CONVERT_AVX2_H
