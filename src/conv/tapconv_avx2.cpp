// SPDX-License-Identifier: Apache-2.0
// The AVX2 tap engine: the vector operations of conv/tapconv_kernel.h on
// eight int32 lanes, and the row helpers of the planning.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "conv/tapconv.h"
#include "frame/cpu.h"
#include "frame/divide.h"
#include "frame/divide_avx2.h"

namespace vb {
namespace tap_avx2 {
namespace {

#define VB_TAP_TARGET VB_TARGET_AVX2

using V = __m256i;
constexpr int32_t kLanes = 8;

VB_TAP_TARGET inline V vzero() { return _mm256_setzero_si256(); }
VB_TAP_TARGET inline V vset1(int32_t x) { return _mm256_set1_epi32(x); }
VB_TAP_TARGET inline V vload(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VB_TAP_TARGET inline void vstore(int32_t* p, V v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
VB_TAP_TARGET inline V vadd(V a, V b) { return _mm256_add_epi32(a, b); }
// Masked stores touch no memory in their masked lanes.
VB_TAP_TARGET inline void vstore_first(int32_t* p, V v, int32_t n) {
  const __m256i mask =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_maskstore_epi32(p, mask, v);
}
template <TapProduct P>
VB_TAP_TARGET inline V vproduct(V x, V w) {
  if constexpr (P == TapProduct::kLow32) {
    return _mm256_mullo_epi32(x, w);
  } else {
    return _mm256_madd_epi16(x, w);
  }
}
using VDiv = DivMagicAvx2;
VB_TAP_TARGET inline VDiv vdiv_setup(const DivMagic& d) { return div_magic_avx2(d); }
VB_TAP_TARGET inline V vdiv(V n, DivMagic::Kind kind, const VDiv& m) {
  return div_epi32(n, kind, m);
}

#include "conv/tapconv_kernel.h"

#undef VB_TAP_TARGET

VB_TARGET_AVX2 void widen(const int16_t* w, int64_t n, int32_t* dst) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(dst + i),
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i))));
  }
  for (; i < n; ++i) dst[i] = w[i];
}

VB_TARGET_AVX2 void pack_pairs(int32_t* dst, const int32_t* s0, const int32_t* s1, int32_t n) {
  const __m256i low = _mm256_set1_epi32(0xffff);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_or_si256(_mm256_and_si256(a, low), _mm256_slli_epi32(b, 16)));
  }
  tap_pack_pairs_generic(dst + x, s0 + x, s1 + x, n - x);
}

VB_TARGET_AVX2 inline void pack_eight_pairs(int32_t* dst, const int16_t* w0, const int16_t* w1) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w0));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(a, b));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(a, b));
}

// Kernels of 8 or more weights end on a last group of eight that overlaps
// the one before (a 3 x 3 kernel: two groups), instead of a scalar tail.
VB_TARGET_AVX2 void pack_weight_pairs(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel) {
  if (kernel < 8) {
    tap_pack_weight_pairs_generic(dst, w, C, kernel);
    return;
  }
  int32_t c = 0;
  for (; c + 1 < C; c += 2, w += 2 * kernel, dst += kernel) {
    for (int64_t i = 0; i + 8 < kernel; i += 8) pack_eight_pairs(dst + i, w + i, w + kernel + i);
    pack_eight_pairs(dst + kernel - 8, w + kernel - 8, w + 2 * kernel - 8);
  }
  if (c < C) tap_pack_weight_pairs_generic(dst, w, 1, kernel);
}

// Sixteen columns at a time: bytes plus add (modulo 256), interleaved and
// widened to 16-bit words.
VB_TARGET_AVX2 void pair_bytes(int32_t* dst, const uint8_t* s0, const uint8_t* s1, uint32_t add,
                               int32_t n) {
  const __m128i a8 = _mm_set1_epi8(static_cast<char>(add));
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x)), a8);
    const __m128i b = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x)), a8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 8),
                        _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)));
  }
  tap_pair_bytes_generic(dst + x, s0 + x, s1 + x, add, n - x);
}

void block_low32(const TapJob& j, int32_t nf) { tap_blocks<TapProduct::kLow32>(j, nf); }
void block_pairs(const TapJob& j, int32_t nf) { tap_blocks<TapProduct::kPairs>(j, nf); }

constexpr TapEngine kEngine{kShape,
                            block_low32,
                            block_pairs,
                            nullptr,
                            widen,
                            pack_pairs,
                            pack_weight_pairs,
                            pair_bytes,
                            tap_widen_bytes_generic,
                            tap_quad_bytes_generic,
                            tap_quad_values_generic,
                            tap_widen_tap_major_generic,
                            tap_pack_weight_quads_generic};

}  // namespace
}  // namespace tap_avx2

const TapEngine& tap_engine_avx2() { return tap_avx2::kEngine; }

}  // namespace vb
