// SPDX-License-Identifier: Apache-2.0
// AVX2 element-wise kernels. Each handles whole vectors of eight values and
// leaves the last count % 8 to the generic kernel, so nothing is read or
// written past the run.
#include <immintrin.h>
#include <stdint.h>

#include "frame/convert_avx2.h"
#include "frame/divide_avx2.h"
#include "layers/eltwise.h"

namespace vb {

namespace {

// Unaligned load, so a run may start at any int32 address; the caller must still have eight
// readable values at p.
VB_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Unaligned like load8, and writes eight full values, so every loop checks i + 8 <= count or more
// before it comes here.
VB_TARGET_AVX2 inline void store8(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <int Kind>
VB_TARGET_AVX2 int64_t bn_body(int32_t* v, int64_t count, int32_t scale, int32_t bias,
                               const DivMagic& d) {
  const DivMagicAvx2 m = div_magic_avx2(d);
  const __m256i s = _mm256_set1_epi32(scale);
  const __m256i b = _mm256_set1_epi32(bias);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i p0 = _mm256_mullo_epi32(load8(v + i), s);
    const __m256i p1 = _mm256_mullo_epi32(load8(v + i + 8), s);
    store8(v + i, _mm256_add_epi32(div_kind_epi32<Kind>(p0, m), b));
    store8(v + i + 8, _mm256_add_epi32(div_kind_epi32<Kind>(p1, m), b));
  }
  for (; i + 8 <= count; i += 8) {
    store8(v + i,
           _mm256_add_epi32(div_kind_epi32<Kind>(_mm256_mullo_epi32(load8(v + i), s), m), b));
  }
  return i;
}

// in[i] * scale as one vpmaddwd: a sample zero-extended into a 32-bit lane
// is the pair (sample, 0) of 16-bit values, the scale the pair (scale, 0),
// and 255 * -32768 fits in int32, so the product is exact.
template <int Kind>
VB_TARGET_AVX2 int64_t bn_byte_body(const uint8_t* in, int32_t* out, int64_t count, int32_t scale,
                                    int32_t bias, const DivMagic& d) {
  const DivMagicAvx2 m = div_magic_avx2(d);
  const __m256i s = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(scale)));
  const __m256i b = _mm256_set1_epi32(bias);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m256i p0 = _mm256_madd_epi16(_mm256_cvtepu8_epi32(x), s);
    const __m256i p1 = _mm256_madd_epi16(_mm256_cvtepu8_epi32(_mm_srli_si128(x, 8)), s);
    store8(out + i, _mm256_add_epi32(div_kind_epi32<Kind>(p0, m), b));
    store8(out + i + 8, _mm256_add_epi32(div_kind_epi32<Kind>(p1, m), b));
  }
  for (; i + 8 <= count; i += 8) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
    const __m256i p = _mm256_madd_epi16(_mm256_cvtepu8_epi32(x), s);
    store8(out + i, _mm256_add_epi32(div_kind_epi32<Kind>(p, m), b));
  }
  return i;
}

template <int Kind>
VB_TARGET_AVX2 int64_t scale_body(int32_t* v, int64_t count, int32_t multiplier,
                                  const DivMagic& d) {
  const DivMagicAvx2 m = div_magic_avx2(d);
  const __m256i s = _mm256_set1_epi32(multiplier);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i p0 = _mm256_mullo_epi32(load8(v + i), s);
    const __m256i p1 = _mm256_mullo_epi32(load8(v + i + 8), s);
    store8(v + i, div_kind_epi32<Kind>(p0, m));
    store8(v + i + 8, div_kind_epi32<Kind>(p1, m));
  }
  for (; i + 8 <= count; i += 8)
    store8(v + i, div_kind_epi32<Kind>(_mm256_mullo_epi32(load8(v + i), s), m));
  return i;
}

}  // namespace

// A signed maximum with zero replaces the compare and store of the generic loop.
VB_TARGET_AVX2 void relu_avx2(int32_t* values, int64_t count) {
  const __m256i zero = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    store8(values + i, _mm256_max_epi32(load8(values + i), zero));
    store8(values + i + 8, _mm256_max_epi32(load8(values + i + 8), zero));
    store8(values + i + 16, _mm256_max_epi32(load8(values + i + 16), zero));
    store8(values + i + 24, _mm256_max_epi32(load8(values + i + 24), zero));
  }
  for (; i + 8 <= count; i += 8) store8(values + i, _mm256_max_epi32(load8(values + i), zero));
  // At most seven values remain here; with none left the generic loop does not run.
  relu_generic(values + i, count - i);
}

VB_TARGET_AVX2 void threshold_avx2(int32_t* values, int64_t count, int32_t threshold,
                                   int32_t replacement) {
  // The comparison is strict, so a value equal to the threshold stays: with threshold 5 and
  // replacement 9, 4 becomes 9 and 5 is kept.
  const __m256i t = _mm256_set1_epi32(threshold);
  const __m256i r = _mm256_set1_epi32(replacement);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i x0 = load8(values + i);
    const __m256i x1 = load8(values + i + 8);
    // x < t as t > x (signed).
    store8(values + i, _mm256_blendv_epi8(x0, r, _mm256_cmpgt_epi32(t, x0)));
    store8(values + i + 8, _mm256_blendv_epi8(x1, r, _mm256_cmpgt_epi32(t, x1)));
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i x = load8(values + i);
    store8(values + i, _mm256_blendv_epi8(x, r, _mm256_cmpgt_epi32(t, x)));
  }
  threshold_generic(values + i, count - i, threshold, replacement);
}

namespace {

// cvtdq2ps rounds to nearest like the scalar int -> float conversion, and
// mulps is the single-precision product the generic kernel forms.
VB_TARGET_AVX2 inline __m256i prelu8(__m256i x, __m256 slope) {
  // The product is formed for all eight lanes, including those not below zero, whose result the
  // blend drops. With slope 0.25, -10 gives -2.5 and then -2, while 10 stays 10.
  const __m256i r = f32_to_i32_avx2(_mm256_mul_ps(_mm256_cvtepi32_ps(x), slope));
  // The sign bit of each 32-bit lane of x picks the product.
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(r), _mm256_castsi256_ps(x)));
}

}  // namespace

VB_TARGET_AVX2 void prelu_avx2(int32_t* values, int64_t count, float slope) {
  const __m256 s = _mm256_set1_ps(slope);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    store8(values + i, prelu8(load8(values + i), s));
    store8(values + i + 8, prelu8(load8(values + i + 8), s));
  }
  for (; i + 8 <= count; i += 8) store8(values + i, prelu8(load8(values + i), s));
  prelu_generic(values + i, count - i, slope);
}

void bn_avx2(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d) {
  const int64_t done = with_div_kind(d.kind, [&](auto kind) {
    return bn_body<decltype(kind)::value>(values, count, scale, bias, d);
  });
  bn_generic(values + done, count - done, scale, bias, d);
}

void bn_byte_avx2(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                  const DivMagic& d) {
  const int64_t done = with_div_kind(d.kind, [&](auto kind) {
    return bn_byte_body<decltype(kind)::value>(in, out, count, scale, bias, d);
  });
  bn_byte_generic(in + done, out + done, count - done, scale, bias, d);
}

void scale_avx2(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d) {
  const int64_t done = with_div_kind(d.kind, [&](auto kind) {
    return scale_body<decltype(kind)::value>(values, count, multiplier, d);
  });
  scale_generic(values + done, count - done, multiplier, d);
}

}  // namespace vb
