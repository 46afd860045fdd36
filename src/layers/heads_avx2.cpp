// SPDX-License-Identifier: Apache-2.0
// AVX2 rescaling pass of normalize1D2: vpmulld keeps the low 32 bits of
// outScale * v as the scalar wrap_mul does, cvtdq2ps rounds to nearest like
// the scalar conversion, and divps / addps are the same single-precision
// steps in the same order.
#include <immintrin.h>
#include <stdint.h>

#include "frame/convert_avx2.h"
#include "layers/heads.h"

namespace vb {

namespace {

VB_TARGET_AVX2 inline __m256i rescale8(__m256i v, __m256i out_scale, __m256 norm, __m256 s,
                                       __m256 half) {
  const __m256 p = _mm256_cvtepi32_ps(_mm256_mullo_epi32(out_scale, v));
  return f32_to_i32_avx2(_mm256_add_ps(_mm256_div_ps(_mm256_div_ps(p, norm), s), half));
}

}  // namespace

VB_TARGET_AVX2 void norm_rescale_avx2(int32_t* values, int64_t count, int32_t outScale,
                                      float norm, float S, float half) {
  const __m256i o = _mm256_set1_epi32(outScale);
  const __m256 n = _mm256_set1_ps(norm), s = _mm256_set1_ps(S), h = _mm256_set1_ps(half);
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i* p = reinterpret_cast<__m256i*>(values + i);
    _mm256_storeu_si256(p, rescale8(_mm256_loadu_si256(p), o, n, s, h));
  }
  norm_rescale_generic(values + i, count - i, outScale, norm, S, half);
}

}  // namespace vb
