// SPDX-License-Identifier: Apache-2.0
// AVX2 dot products: eight int32 x int16 products per vpmulld on weights
// sign-extended with vpmovsxwd, summed with vpaddd. Products keep their low
// 32 bits and sums wrap, exactly as in the scalar loop; only the order of the
// additions differs, which modular arithmetic does not see. Tails of fewer
// than eight elements go through scalar code, so nothing is read past a row.
#include <immintrin.h>
#include <stdint.h>

#include "frame/arith.h"
#include "layers/dense.h"

namespace vb {

namespace {

VB_TARGET_AVX2 inline __m256i load_i32(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight int16 weights sign-extended to int32.
VB_TARGET_AVX2 inline __m256i load_i16(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VB_TARGET_AVX2 inline __m256i mac8(__m256i acc, const int32_t* a, const int16_t* b) {
  return _mm256_add_epi32(acc, _mm256_mullo_epi32(load_i32(a), load_i16(b)));
}

// Asks for the line 3 KiB ahead of p. Large layers stream their weights from
// the last-level cache or memory, where the hardware prefetchers alone left
// the four-row loop at 0.65-0.7 of a plain read loop; once per 64-byte line
// and 2.5-4 KiB ahead it reached 0.8-0.86 (1 KiB and 6 KiB or more did less,
// a hint to L2 only did less). The address is formed as an integer: it may
// lie past the weights, which a prefetch never faults on, but a pointer must
// not point to.
inline void prefetch_ahead(const int16_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + 3072), _MM_HINT_T0);
}

VB_TARGET_AVX2 inline uint32_t sum_lanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

VB_TARGET_AVX2 inline uint32_t tail_sum(const int32_t* a, const int16_t* b, int64_t from,
                                        int64_t count) {
  uint32_t s = 0;
  for (int64_t i = from; i < count; ++i) s = mac_u32(s, b[i], a[i]);
  return s;
}

// Four rows against the same input: each input vector is loaded once for
// four products, and the four weight streams are read in step. Sixteen
// inputs per step halve the loop overhead; one accumulator per row is enough
// because only the additions form a chain.
VB_TARGET_AVX2 void dot_four_rows(const int32_t* a, const int16_t* w, int64_t n, uint32_t out[4]) {
  const int16_t* w0 = w;
  const int16_t* w1 = w + n;
  const int16_t* w2 = w + 2 * n;
  const int16_t* w3 = w + 3 * n;
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if ((i & 16) == 0) {
      prefetch_ahead(w0 + i);
      prefetch_ahead(w1 + i);
      prefetch_ahead(w2 + i);
      prefetch_ahead(w3 + i);
    }
    const __m256i x = load_i32(a + i);
    const __m256i y = load_i32(a + i + 8);
    s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(x, load_i16(w0 + i)));
    s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(x, load_i16(w1 + i)));
    s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(x, load_i16(w2 + i)));
    s3 = _mm256_add_epi32(s3, _mm256_mullo_epi32(x, load_i16(w3 + i)));
    s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(y, load_i16(w0 + i + 8)));
    s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(y, load_i16(w1 + i + 8)));
    s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(y, load_i16(w2 + i + 8)));
    s3 = _mm256_add_epi32(s3, _mm256_mullo_epi32(y, load_i16(w3 + i + 8)));
  }
  if (i + 8 <= n) {
    const __m256i x = load_i32(a + i);
    s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(x, load_i16(w0 + i)));
    s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(x, load_i16(w1 + i)));
    s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(x, load_i16(w2 + i)));
    s3 = _mm256_add_epi32(s3, _mm256_mullo_epi32(x, load_i16(w3 + i)));
    i += 8;
  }
  out[0] = sum_lanes(s0) + tail_sum(a, w0, i, n);
  out[1] = sum_lanes(s1) + tail_sum(a, w1, i, n);
  out[2] = sum_lanes(s2) + tail_sum(a, w2, i, n);
  out[3] = sum_lanes(s3) + tail_sum(a, w3, i, n);
}

}  // namespace

VB_TARGET_AVX2 int32_t dot_avx2(const int32_t* a, const int16_t* b, int64_t count) {
  // Four accumulators hide the latency of vpmulld.
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    s0 = mac8(s0, a + i, b + i);
    s1 = mac8(s1, a + i + 8, b + i + 8);
    s2 = mac8(s2, a + i + 16, b + i + 16);
    s3 = mac8(s3, a + i + 24, b + i + 24);
  }
  for (; i + 8 <= count; i += 8) s0 = mac8(s0, a + i, b + i);
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
  return static_cast<int32_t>(sum_lanes(s) + tail_sum(a, b, i, count));
}

VB_TARGET_AVX2 void linear_avx2(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                                const int16_t* weights, const int32_t* biases, int32_t divisor) {
  int64_t i = 0;
  for (; i + 4 <= m; i += 4) {
    uint32_t dots[4];
    dot_four_rows(input, weights + i * n, n, dots);
    for (int r = 0; r < 4; ++r) {
      output[i + r] =
          div_trunc(wrap_add(static_cast<int32_t>(dots[r]), biases[i + r]), divisor);
    }
  }
  for (; i < m; ++i) {
    output[i] = div_trunc(wrap_add(dot_avx2(input, weights + i * n, n), biases[i]), divisor);
  }
}

}  // namespace vb
