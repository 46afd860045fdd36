// SPDX-License-Identifier: Apache-2.0
// AVX2 pooling kernels for 2 x 2 and 3 x 3 windows at stride 2, and the
// maximum across groups. Each output row is done in whole vectors of
// outputs; the last out_w % 8 (out_w % 16 from bytes) go through the generic
// kernel. Every load lies inside the windows of the outputs it serves, so
// nothing past the plane is read.
#include <immintrin.h>
#include <stdint.h>

#include "frame/divide_avx2.h"
#include "layers/pooling.h"

namespace vb {

namespace {

enum class Reduce { kMax, kSum, kMean };

VB_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline void store8(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <Reduce R>
VB_TARGET_AVX2 inline __m256i combine(__m256i a, __m256i b) {
  if constexpr (R == Reduce::kMax) return _mm256_max_epi32(a, b);
  return _mm256_add_epi32(a, b);  // wraps, as the generic uint32_t sum
}

// The last step per window: the maximum never goes below its start value
// (max is order-free, so applying it last is the same), the mean divides.
template <Reduce R>
VB_TARGET_AVX2 inline __m256i finish(__m256i v, const DivMagicAvx2& m) {
  if constexpr (R == Reduce::kMax) return _mm256_max_epi32(v, _mm256_set1_epi32(kPoolMaxStart));
  if constexpr (R == Reduce::kMean) return div_magic_epi32(v, m);
  return v;
}

// Of the sixteen values a:b, the even-indexed and the odd-indexed ones, in
// the order [0 1 4 5 | 2 3 6 7] of the eight pairs.
VB_TARGET_AVX2 inline __m256i evens(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}

VB_TARGET_AVX2 inline __m256i odds(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xdd));
}

// [0 1 4 5 | 2 3 6 7] back to 0..7.
VB_TARGET_AVX2 inline __m256i in_order(__m256i v) { return _mm256_permute4x64_epi64(v, 0xd8); }

// Outputs j0.. of row i (those past the last whole vector) by the generic
// kernel, handed a plane of one output row.
template <typename In, typename Out, typename Generic>
inline void row_tail(const In* in, Out* out, const PoolPlane& p, int64_t i, int64_t j0,
                     Generic generic) {
  if (j0 >= p.out_w) return;
  PoolPlane q = p;
  q.out_h = 1;
  q.out_w = p.out_w - j0;
  generic(in + i * p.sy * p.width + j0 * p.sx, out + i * p.out_w + j0, q);
}

// 2 x 2, stride 2: eight outputs from sixteen columns of two rows.
template <Reduce R>
VB_TARGET_AVX2 void i32_2x2s2(const int32_t* in, int32_t* out, const PoolPlane& p,
                              PoolI32Fn generic) {
  const DivMagicAvx2 m = div_magic_avx2(p.mean);
  const int64_t whole = p.out_w & ~int64_t{7};
  for (int64_t i = 0; i < p.out_h; ++i) {
    const int32_t* r0 = in + 2 * i * p.width;
    const int32_t* r1 = r0 + p.width;
    int32_t* o = out + i * p.out_w;
    for (int64_t j = 0; j < whole; j += 8) {
      const int32_t* c0 = r0 + 2 * j;
      const int32_t* c1 = r1 + 2 * j;
      const __m256i a = combine<R>(load8(c0), load8(c1));
      const __m256i b = combine<R>(load8(c0 + 8), load8(c1 + 8));
      store8(o + j, finish<R>(in_order(combine<R>(evens(a, b), odds(a, b))), m));
    }
    row_tail(in, out, p, i, whole, generic);
  }
}

// 3 x 3, stride 2: output k takes columns 2k, 2k + 1, 2k + 2. The third one
// is the odd-indexed column of the values one column further, so the loads
// end at column 2j + 16, the last column of output j + 7.
template <Reduce R>
VB_TARGET_AVX2 inline __m256i column3(const int32_t* r0, const int32_t* r1, const int32_t* r2) {
  return combine<R>(combine<R>(load8(r0), load8(r1)), load8(r2));
}

template <Reduce R>
VB_TARGET_AVX2 void i32_3x3s2(const int32_t* in, int32_t* out, const PoolPlane& p,
                              PoolI32Fn generic) {
  const DivMagicAvx2 m = div_magic_avx2(p.mean);
  const int64_t whole = p.out_w & ~int64_t{7};
  for (int64_t i = 0; i < p.out_h; ++i) {
    const int32_t* r0 = in + 2 * i * p.width;
    const int32_t* r1 = r0 + p.width;
    const int32_t* r2 = r1 + p.width;
    int32_t* o = out + i * p.out_w;
    for (int64_t j = 0; j < whole; j += 8) {
      const int64_t c = 2 * j;
      const __m256i a = column3<R>(r0 + c, r1 + c, r2 + c);
      const __m256i b = column3<R>(r0 + c + 8, r1 + c + 8, r2 + c + 8);
      const __m256i a1 = column3<R>(r0 + c + 1, r1 + c + 1, r2 + c + 1);
      const __m256i b1 = column3<R>(r0 + c + 9, r1 + c + 9, r2 + c + 9);
      const __m256i v = combine<R>(combine<R>(evens(a, b), odds(a, b)), odds(a1, b1));
      store8(o + j, finish<R>(in_order(v), m));
    }
    row_tail(in, out, p, i, whole, generic);
  }
}

// Byte windows: sixteen sums of at most 9 * 255 in 16-bit lanes, in output
// order. vpmaddubsw with ones adds neighbouring samples (at most 510, no
// saturation).
VB_TARGET_AVX2 inline __m256i pair_sums(const uint8_t* p) {
  return _mm256_maddubs_epi16(load32(p), _mm256_set1_epi8(1));
}

VB_TARGET_AVX2 inline __m256i byte_sums_2x2s2(const uint8_t* r0, const uint8_t* r1) {
  return _mm256_add_epi16(pair_sums(r0), pair_sums(r1));
}

// Columns 2k, 2k + 1 as a pair sum, column 2k + 2 as the high byte of the
// 16-bit lane one column further: the loads end at the last column of
// output 15.
VB_TARGET_AVX2 inline __m256i row_sums_3s2(const uint8_t* r) {
  return _mm256_add_epi16(pair_sums(r), _mm256_srli_epi16(load32(r + 1), 8));
}

VB_TARGET_AVX2 inline __m256i byte_sums_3x3s2(const uint8_t* r0, const uint8_t* r1,
                                              const uint8_t* r2) {
  return _mm256_add_epi16(_mm256_add_epi16(row_sums_3s2(r0), row_sums_3s2(r1)),
                          row_sums_3s2(r2));
}

// The means of sixteen 16-bit sums as two vectors of eight int32.
struct Means {
  __m256i lo, hi;
};

VB_TARGET_AVX2 inline Means means16(__m256i sums, const DivMagicAvx2& m) {
  const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sums));
  const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sums, 1));
  return {div_magic_epi32(lo, m), div_magic_epi32(hi, m)};
}

VB_TARGET_AVX2 inline void store_means_i32(int32_t* o, const Means& q) {
  store8(o, q.lo);
  store8(o + 8, q.hi);
}

// Means are 0..255, so the saturating packs are exact; the permute undoes
// the in-lane interleave of the first pack.
VB_TARGET_AVX2 inline void store_means_u8(uint8_t* o, const Means& q) {
  const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(q.lo, q.hi), 0xd8);
  const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), b);
}

template <typename Out>
VB_TARGET_AVX2 inline void store_means(Out* o, const Means& q) {
  if constexpr (sizeof(Out) == 1) {
    store_means_u8(o, q);
  } else {
    store_means_i32(o, q);
  }
}

template <typename Out>
VB_TARGET_AVX2 void byte_2x2s2(const uint8_t* in, Out* out, const PoolPlane& p,
                               void (*generic)(const uint8_t*, Out*, const PoolPlane&)) {
  const DivMagicAvx2 m = div_magic_avx2(p.mean);
  const int64_t whole = p.out_w & ~int64_t{15};
  for (int64_t i = 0; i < p.out_h; ++i) {
    const uint8_t* r0 = in + 2 * i * p.width;
    const uint8_t* r1 = r0 + p.width;
    Out* o = out + i * p.out_w;
    for (int64_t j = 0; j < whole; j += 16) {
      store_means(o + j, means16(byte_sums_2x2s2(r0 + 2 * j, r1 + 2 * j), m));
    }
    row_tail(in, out, p, i, whole, generic);
  }
}

template <typename Out>
VB_TARGET_AVX2 void byte_3x3s2(const uint8_t* in, Out* out, const PoolPlane& p,
                               void (*generic)(const uint8_t*, Out*, const PoolPlane&)) {
  const DivMagicAvx2 m = div_magic_avx2(p.mean);
  const int64_t whole = p.out_w & ~int64_t{15};
  for (int64_t i = 0; i < p.out_h; ++i) {
    const uint8_t* r0 = in + 2 * i * p.width;
    const uint8_t* r1 = r0 + p.width;
    const uint8_t* r2 = r1 + p.width;
    Out* o = out + i * p.out_w;
    for (int64_t j = 0; j < whole; j += 16) {
      const int64_t c = 2 * j;
      store_means(o + j, means16(byte_sums_3x3s2(r0 + c, r1 + c, r2 + c), m));
    }
    row_tail(in, out, p, i, whole, generic);
  }
}

}  // namespace

// Every fast row is keyed to 4- or 9-value windows, so p.mean is of kind
// kMagic.

void pool_max_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_2x2s2<Reduce::kMax>(in, out, p, pool_max_generic);
}

void pool_max_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_3x3s2<Reduce::kMax>(in, out, p, pool_max_generic);
}

void pool_sum_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_2x2s2<Reduce::kSum>(in, out, p, pool_sum_generic);
}

void pool_sum_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_3x3s2<Reduce::kSum>(in, out, p, pool_sum_generic);
}

void pool_avg_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_2x2s2<Reduce::kMean>(in, out, p, pool_avg_generic);
}

void pool_avg_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_3x3s2<Reduce::kMean>(in, out, p, pool_avg_generic);
}

void pool_avg_byte_2x2s2_avx2(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  byte_2x2s2<int32_t>(in, out, p, pool_avg_byte_generic);
}

void pool_avg_byte_3x3s2_avx2(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  byte_3x3s2<int32_t>(in, out, p, pool_avg_byte_generic);
}

void pool_avg_byte_byte_2x2s2_avx2(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  byte_2x2s2<uint8_t>(in, out, p, pool_avg_byte_byte_generic);
}

void pool_avg_byte_byte_3x3s2_avx2(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  byte_3x3s2<uint8_t>(in, out, p, pool_avg_byte_byte_generic);
}

// Thirty-two values of the first block at a time: each is read, compared
// with the same position of every other block and written once, where the
// generic kernel rewrites the first block once per group.
VB_TARGET_AVX2 void group_max_avx2(int32_t* values, int64_t size, int32_t groups) {
  int64_t i = 0;
  for (; i + 32 <= size; i += 32) {
    int32_t* v = values + i;
    __m256i m0 = load8(v), m1 = load8(v + 8), m2 = load8(v + 16), m3 = load8(v + 24);
    for (int32_t g = 1; g < groups; ++g) {
      const int32_t* b = v + g * size;
      m0 = _mm256_max_epi32(m0, load8(b));
      m1 = _mm256_max_epi32(m1, load8(b + 8));
      m2 = _mm256_max_epi32(m2, load8(b + 16));
      m3 = _mm256_max_epi32(m3, load8(b + 24));
    }
    store8(v, m0);
    store8(v + 8, m1);
    store8(v + 16, m2);
    store8(v + 24, m3);
  }
  for (; i + 8 <= size; i += 8) {
    int32_t* v = values + i;
    __m256i m0 = load8(v);
    for (int32_t g = 1; g < groups; ++g) m0 = _mm256_max_epi32(m0, load8(v + g * size));
    store8(v, m0);
  }
  for (; i < size; ++i) {
    int32_t m = values[i];
    for (int32_t g = 1; g < groups; ++g) {
      const int32_t x = values[g * size + i];
      if (m < x) m = x;
    }
    values[i] = m;
  }
}

}  // namespace vb
