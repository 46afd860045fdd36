// SPDX-License-Identifier: Apache-2.0
// AVX2 rows of the shared-weight convolution over 32-bit feature maps: all
// filters at once over a padded wide copy of the input (conv/wide_avx2.h).
//
// Strides 1 and 2 on either axis: the copy is split into sy x sx phase
// planes, phase (a, b) holding padded element (sy * y + a, sx * x + b) at
// (y, x), so that tap (r, q) reads phase (r % sy, q % sx) at offset
// (r / sy) * Wv + q / sx and every stride is a stride-1 walk.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "conv/conv.h"
#include "conv/wide_avx2.h"
#include "frame/arith.h"
#include "frame/divide.h"
#include "frame/memory.h"

namespace vb {

namespace {

int32_t pack_pair(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                              (static_cast<uint32_t>(lo) & 0xffffu));
}

// dst[x] = (s0[x], s1[x]) as 16-bit halves, x < n.
VB_TARGET_AVX2 void pack_pairs_row(int32_t* dst, const int32_t* s0, const int32_t* s1,
                                   int32_t n) {
  const __m256i low = _mm256_set1_epi32(0xffff);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_or_si256(_mm256_and_si256(a, low), _mm256_slli_epi32(b, 16)));
  }
  for (; x < n; ++x) dst[x] = pack_pair(s0[x], s1[x]);
}

// Columns x of a phase row whose source column x * sx + b - px lies inside
// a row of W values: [*lo, *hi).
void inside_columns(int32_t Wv, int32_t W, int32_t px, int32_t sx, int32_t b, int32_t* lo,
                    int32_t* hi) {
  const int64_t first = px - b > 0 ? (int64_t{px} - b + sx - 1) / sx : 0;
  const int64_t end = (int64_t{W} + px - b + sx - 1) / sx;
  *lo = static_cast<int32_t>(first < Wv ? first : Wv);
  *hi = static_cast<int32_t>(end < Wv ? (end > *lo ? end : *lo) : Wv);
}

// Where the working planes of one call lie: Cp planes per phase (channels,
// or channel pairs), sy * sx phases, each plane pitch values apart. Without
// pads, strides or pairs the first in_place channels are read in the input
// itself (rows W apart, as the copy would hold them): only the last ones,
// whose reads past their plane would run past the input, are copied.
struct WideLayout {
  int32_t Cp, sy, sx;
  int32_t Hph, Wv;  // rows and row pitch of a phase plane
  int64_t pitch;
  int32_t taps;
  int32_t in_place;
};

WideLayout layout_of(const ConvLayer& L, bool pairs) {
  WideLayout g;
  g.Cp = pairs ? (L.C + 1) / 2 : L.C;
  g.sy = L.sy;
  g.sx = L.sx;
  g.Hph = (L.e.Hp + L.sy - 1) / L.sy;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  const int64_t reach = int64_t{(L.kh - 1) / L.sy} * g.Wv + (L.kw - 1) / L.sx;
  const int64_t need = round_up(wide_positions(L.e.outH, L.e.outW, g.Wv), kWidePositions) + reach;
  const int64_t rows = int64_t{g.Hph} * g.Wv;
  g.pitch = round_up(need > rows ? need : rows, 8);
  g.taps = g.Cp * L.kh * L.kw;
  g.in_place = 0;
  const int64_t hw = int64_t{L.H} * L.W;
  if (!pairs && L.px == 0 && L.py == 0 && L.sx == 1 && L.sy == 1 && hw > 0) {
    // Channel c is read up to (c + 1) * H * W + kWidePositions - 2.
    const int64_t tail = (kWidePositions - 1 + hw - 1) / hw;
    g.in_place = static_cast<int32_t>(L.C > tail ? L.C - tail : 0);
  }
  return g;
}

// Phase planes of channel c (and c + 1 for pairs), zero outside the input.
void fill_planes(const int32_t* input, const ConvLayer& L, const WideLayout& g, bool pairs,
                 int32_t* planes) {
  const ptrdiff_t in_plane = static_cast<ptrdiff_t>(plane_size(L.W, L.H));
  for (int32_t cp = g.in_place; cp < g.Cp; ++cp) {
    const int32_t c0 = pairs ? 2 * cp : cp;
    const bool has_c1 = pairs && c0 + 1 < L.C;
    // A phase no tap reads (a >= kh or b >= kw, as for a 1 x 1 kernel at
    // stride 2) is left unwritten.
    for (int32_t a = 0; a < g.sy && a < L.kh; ++a) {
      for (int32_t b = 0; b < g.sx && b < L.kw; ++b) {
        int32_t* plane = planes + ((int64_t{cp - g.in_place} * g.sy + a) * g.sx + b) * g.pitch;
        int32_t lo, hi;
        inside_columns(g.Wv, L.W, L.px, g.sx, b, &lo, &hi);
        for (int32_t y = 0; y < g.Hph; ++y) {
          int32_t* dst = plane + static_cast<ptrdiff_t>(y) * g.Wv;
          const int64_t iy = int64_t{y} * g.sy + a - L.py;
          if (iy < 0 || iy >= L.H || lo == hi) {
            memset(dst, 0, sizeof(int32_t) * static_cast<size_t>(g.Wv));
            continue;
          }
          const int32_t* s0 = input + c0 * in_plane + iy * L.W;
          const int32_t* s1 = has_c1 ? s0 + in_plane : nullptr;
          const ptrdiff_t shift = b - L.px;  // source column of x: x * sx + shift
          memset(dst, 0, sizeof(int32_t) * static_cast<size_t>(lo));
          if (!pairs && g.sx == 1) {
            memcpy(dst + lo, s0 + (lo + shift), sizeof(int32_t) * static_cast<size_t>(hi - lo));
          } else if (!pairs) {
            for (int32_t x = lo; x < hi; ++x) dst[x] = s0[x * g.sx + shift];
          } else if (s1 != nullptr && g.sx == 1) {
            pack_pairs_row(dst + lo, s0 + (lo + shift), s1 + (lo + shift), hi - lo);
          } else if (s1 != nullptr) {
            for (int32_t x = lo; x < hi; ++x) {
              dst[x] = pack_pair(s0[x * g.sx + shift], s1[x * g.sx + shift]);
            }
          } else {
            for (int32_t x = lo; x < hi; ++x) dst[x] = pack_pair(s0[x * g.sx + shift], 0);
          }
          memset(dst + hi, 0, sizeof(int32_t) * static_cast<size_t>(g.Wv - hi));
        }
        const int64_t rows = int64_t{g.Hph} * g.Wv;
        memset(plane + rows, 0, sizeof(int32_t) * static_cast<size_t>(g.pitch - rows));
      }
    }
  }
}

// n weights sign-extended to 32 bits.
VB_TARGET_AVX2 void widen_weights(const int16_t* w, int64_t n, int32_t* dst) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i))));
  }
  for (; i < n; ++i) dst[i] = w[i];
}

// Tap pointers (channel or pair, kernel row, kernel column, the weights'
// order) and, unless packed is null, the multipliers of every filter, tap
// after tap: the weights widened to 32 bits, or their channel pairs.
void pack_taps(const int32_t* input, const ConvLayer& L, const WideLayout& g, bool pairs,
               const int32_t* planes, const int32_t** tap_at, int32_t* packed) {
  int32_t t = 0;
  const int64_t hw = int64_t{L.H} * L.W;
  for (int32_t cp = 0; cp < g.Cp; ++cp) {
    for (int32_t r = 0; r < L.kh; ++r) {
      for (int32_t q = 0; q < L.kw; ++q, ++t) {
        if (cp < g.in_place) {
          tap_at[t] = input + (cp * hw + int64_t{r} * L.W + q);
          continue;
        }
        const int64_t plane = (int64_t{cp - g.in_place} * g.sy + r % g.sy) * g.sx + q % g.sx;
        tap_at[t] = planes + (plane * g.pitch + int64_t{r / g.sy} * g.Wv + q / g.sx);
      }
    }
  }
  if (packed == nullptr) return;
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const int64_t kernel = int64_t{L.kh} * L.kw;
  if (!pairs) {
    widen_weights(L.weights, int64_t{L.K} * filter, packed);
    return;
  }
  for (int64_t k = 0; k < L.K; ++k) {
    const int16_t* wk = L.weights + k * filter;
    int32_t* d = packed + k * g.taps;
    for (int64_t cp = 0; cp < g.Cp; ++cp) {
      const int16_t* w0 = wk + 2 * cp * kernel;
      if (2 * cp + 1 < L.C) {
        for (int64_t rq = 0; rq < kernel; ++rq) *d++ = pack_pair(w0[rq], w0[kernel + rq]);
      } else {
        for (int64_t rq = 0; rq < kernel; ++rq) *d++ = pack_pair(w0[rq], 0);
      }
    }
  }
}

int32_t* conv_i32_wide(const int32_t* input, const ConvLayer& L, bool pairs) {
  const WideLayout g = layout_of(L, pairs);
  // One scratch block: tap pointers, packed weights, biases, planes. Counts
  // in 64 bits; a refusal (too large, or the heap) leaves the call to the
  // generic row, which needs only the padded copy.
  const int64_t n_planes = checked_count({g.Cp - g.in_place, g.sy, g.sx, g.pitch});
  // A 1 x 1 kernel over an even number of channels has its weight pairs
  // side by side already: the engine reads them where they lie.
  const bool in_weights = pairs && L.kh == 1 && L.kw == 1 && L.C % 2 == 0;
  const int64_t n_packed = in_weights ? 0 : checked_count({L.K, g.taps});
  if (n_planes < 0 || n_packed < 0) return conv_i32_planes(input, L);
  const WideScratch scratch = alloc_wide_scratch(g.taps, n_packed, L.K, n_planes);
  if (scratch.block == nullptr) return conv_i32_planes(input, L);
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) {
    release(scratch.block);
    return nullptr;
  }
  const int32_t** tap_at = scratch.tap_at;
  int32_t* packed = scratch.packed;
  int32_t* bias_half = scratch.bias_half;
  int32_t* planes = scratch.planes;

  fill_planes(input, L, g, pairs, planes);
  pack_taps(input, L, g, pairs, planes, tap_at, in_weights ? nullptr : packed);
  const int32_t half = half_of(L.divisor);
  for (int32_t k = 0; k < L.K; ++k) bias_half[k] = wrap_add(L.bias[k], half);

  const int64_t filter_bytes = int64_t{L.C} * 2;
  const WideJob job{tap_at,
                    g.taps,
                    in_weights ? reinterpret_cast<const unsigned char*>(L.weights)
                               : reinterpret_cast<const unsigned char*>(packed),
                    kWideFilters * (in_weights ? filter_bytes : int64_t{g.taps} * 4),
                    4,
                    in_weights ? filter_bytes : int64_t{g.taps} * 4,
                    g.Wv,
                    L.e.outH,
                    L.e.outW,
                    L.K,
                    bias_half,
                    div_magic(L.divisor),
                    out};
  if (pairs) {
    wide_run<WideProduct::kPairs>(job);
  } else {
    wide_run<WideProduct::kLow32>(job);
  }
  release(scratch.block);
  return out;
}

}  // namespace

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
  return conv_i32_wide(input, L, false);
}

int32_t* conv_i32_pairs_avx2(const int32_t* input, const ConvLayer& L) {
  return conv_i32_wide(input, L, true);
}

}  // namespace vb
