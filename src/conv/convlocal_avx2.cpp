// SPDX-License-Identifier: Apache-2.0
// AVX2 row of the locally connected layer. Its weights, one filter per
// output value, are the bulk of its memory traffic and are used once each,
// so the row reads them once, in their own (position-major) order: for each
// output position the window is gathered once into a contiguous copy, and
// every filter of that position is one dot product of 16-bit weights,
// widened to 32 bits, with the copy.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "conv/conv.h"
#include "frame/arith.h"
#include "frame/divide.h"
#include "frame/memory.h"

namespace vb {

namespace {

int64_t round_up16(int64_t n) { return (n + 15) / 16 * 16; }

VB_TARGET_AVX2 inline __m256i load16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The window in the form the dot product reads: every value x split into
// 16-bit halves, x = hi * 2^16 + lo with lo = (int16_t) x. hi is kept
// modulo 2^16 (it reaches +2^15 when lo is negative): w * hi * 2^16 is only
// needed modulo 2^32. Both arrays are zero past n up to a multiple of 16.
struct SplitWindow {
  int16_t* lo;
  int16_t* hi;
  int32_t* whole;
};

// Sum modulo 2^32 of w[i] * x[i], i < n, as sum(w * lo) + 2^16 * sum(w * hi)
// by vpmaddwd on pairs of weights (each pair sum is exact modulo 2^32: two
// products of at most 2^30). Reads exactly n weights; ahead is the count of
// weights from w to the end of the array, to fetch lines early without
// pointing past it.
VB_TARGET_AVX2 uint32_t dot_split(const int16_t* w, const SplitWindow& x, int64_t n,
                                  int64_t ahead) {
  constexpr int64_t kAhead = 1024;  // weights, 2 KiB
  __m256i l0 = _mm256_setzero_si256(), h0 = l0, l1 = l0, h1 = l0;
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    if (i + kAhead < ahead) _mm_prefetch(reinterpret_cast<const char*>(w + i + kAhead), _MM_HINT_T0);
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 16));
    l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(w0, load16(x.lo + i)));
    h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(w0, load16(x.hi + i)));
    l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(w1, load16(x.lo + i + 16)));
    h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(w1, load16(x.hi + i + 16)));
  }
  for (; i + 16 <= n; i += 16) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(w0, load16(x.lo + i)));
    h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(w0, load16(x.hi + i)));
  }
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(l0, l1),
                                     _mm256_slli_epi32(_mm256_add_epi32(h0, h1), 16));
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  if (i + 8 <= n) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i lo = _mm_madd_epi16(w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.lo + i)));
    const __m128i hi = _mm_madd_epi16(w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.hi + i)));
    h = _mm_add_epi32(h, _mm_add_epi32(lo, _mm_slli_epi32(hi, 16)));
    i += 8;
  }
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
  uint32_t acc = static_cast<uint32_t>(_mm_cvtsi128_si32(h));
  for (; i < n; ++i) acc = mac_u32(acc, w[i], x.whole[i]);
  return acc;
}

}  // namespace

int32_t* convlocal_i32_avx2(const int32_t* input, const ConvLayer& L) {
  const ConvExtents& e = L.e;
  const bool padded = L.px > 0 || L.py > 0;
  const int64_t n = int64_t{L.C} * L.kh * L.kw;
  // One scratch block: the window copy, and the zero-bordered map when the
  // call pads; a refusal leaves the call to the generic row.
  const int64_t n_map = padded ? e.work_count : 0;
  const int64_t n16 = round_up16(n);
  int32_t* scratch = alloc_array<int32_t>(n16 + n16 + n_map);
  if (scratch == nullptr) return convlocal_i32_windows(input, L);
  int32_t* out = alloc_output(e, L.K, L.shape);
  if (out == nullptr) {
    release(scratch);
    return nullptr;
  }
  int32_t* window = scratch;
  // lo and hi halves, n16 int16 values each, in the next n16 int32 slots.
  const SplitWindow split{reinterpret_cast<int16_t*>(scratch + n16),
                          reinterpret_cast<int16_t*>(scratch + n16) + n16, window};
  for (int64_t i = n; i < n16; ++i) split.lo[i] = split.hi[i] = 0;
  const int32_t* work = input;
  if (padded) {
    int32_t* map = scratch + 2 * n16;
    memset(map, 0, sizeof(int32_t) * static_cast<size_t>(n_map));
    for (int64_t c = 0; c < L.C; ++c) {
      for (int64_t y = 0; y < L.H; ++y) {
        if (L.W > 0) {
          memcpy(map + (c * e.Hp + y + L.py) * e.Wp + L.px, input + (c * L.H + y) * L.W,
                 sizeof(int32_t) * static_cast<size_t>(L.W));
        }
      }
    }
    work = map;
  }

  const DivMagic d = div_magic(L.divisor);
  const int32_t half = half_of(L.divisor);
  const int64_t plane = int64_t{e.Hp} * e.Wp;
  const int64_t out_plane = int64_t{e.outH} * e.outW;
  const int16_t* f = L.weights;  // position-major: read straight through
  const int16_t* const end = L.weights + out_plane * L.K * n;
  for (int64_t oy = 0; oy < e.outH; ++oy) {
    for (int64_t ox = 0; ox < e.outW; ++ox) {
      const int32_t* win = work + oy * L.sy * e.Wp + ox * L.sx;
      int32_t* dst = window;
      for (int64_t c = 0; c < L.C; ++c) {
        for (int64_t r = 0; r < L.kh; ++r, dst += L.kw) {
          const int32_t* src = win + c * plane + r * e.Wp;
          for (int32_t q = 0; q < L.kw; ++q) dst[q] = src[q];
        }
      }
      for (int64_t i = 0; i < n; ++i) {
        const uint32_t x = static_cast<uint32_t>(window[i]);
        const uint32_t lo = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(x & 0xffffu)));
        split.lo[i] = static_cast<int16_t>(x & 0xffffu);
        split.hi[i] = static_cast<int16_t>(((x - lo) >> 16) & 0xffffu);
      }
      const int64_t o = oy * e.outW + ox;
      for (int64_t k = 0; k < L.K; ++k, f += n) {
        const int32_t s = static_cast<int32_t>(dot_split(f, split, n, end - f));
        out[k * out_plane + o] = div_by_magic(wrap_add(wrap_add(s, L.bias[k * out_plane + o]), half), d);
      }
    }
  }
  release(scratch);
  return out;
}

}  // namespace vb
