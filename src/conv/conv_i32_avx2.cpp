// SPDX-License-Identifier: Apache-2.0
// AVX2 rows of the shared-weight convolution over 32-bit feature maps: all
// filters at once on the AVX2 tap engine (conv/tapconv.h), the values as
// 32-bit lanes or, when every value fits 16 bits, as channel pairs.
#include <immintrin.h>
#include <stdint.h>

#include "conv/conv.h"
#include "conv/tapconv.h"

namespace vb {

VB_TARGET_AVX2 bool values_fit_i16_avx2(const int32_t* values, int64_t count) {
  __m256i lo = _mm256_set1_epi32(INT16_MIN), hi = _mm256_set1_epi32(INT16_MAX);
  const __m256i lo0 = lo, hi0 = hi;
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int u = 0; u < 4; ++u) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 8 * u));
      lo = _mm256_min_epi32(lo, v);
      hi = _mm256_max_epi32(hi, v);
    }
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    lo = _mm256_min_epi32(lo, v);
    hi = _mm256_max_epi32(hi, v);
  }
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(lo0, lo), _mm256_cmpgt_epi32(hi, hi0));
  if (!_mm256_testz_si256(out, out)) return false;
  return values_fit_i16_generic(values + i, count - i);
}

int32_t* conv_i32_avx2(const int32_t* input, const ConvLayer& L) {
  return tapconv_i32(input, L, TapProduct::kLow32, tap_engine_avx2());
}

int32_t* conv_i32_pairs_avx2(const int32_t* input, const ConvLayer& L) {
  return tapconv_i32(input, L, TapProduct::kPairs, tap_engine_avx2());
}

}  // namespace vb
