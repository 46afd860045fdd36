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
#include "frame/divide_avx2.h"
#include "frame/memory.h"
#include "frame/scratch.h"

namespace vb {

namespace {

int64_t round_up16(int64_t n) { return (n + 15) / 16 * 16; }

VB_TARGET_AVX2 inline __m256i load16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Values in the form the dot product reads: every x split into 16-bit
// halves, x = hi * 2^16 + lo with lo = (int16_t) x. hi is kept modulo 2^16
// (it reaches +2^15 when lo is negative): w * hi * 2^16 is only needed
// modulo 2^32.
struct SplitWindow {
  int16_t* lo;
  int16_t* hi;
};

void split_value(int32_t v, int16_t* lo, int16_t* hi) {
  const uint32_t x = static_cast<uint32_t>(v);
  const int16_t l = static_cast<int16_t>(x & 0xffffu);
  *lo = l;
  *hi = static_cast<int16_t>(((x - static_cast<uint32_t>(int32_t{l})) >> 16) & 0xffffu);
}

// The products w[i] * x[i], i < n, summed modulo 2^32 into the lanes of one
// vector (their total is the dot product), as sum(w * lo) + 2^16 *
// sum(w * hi) by vpmaddwd on pairs of weights (each pair sum is exact
// modulo 2^32: two products of at most 2^30). Reads exactly n weights;
// ahead is the count of weights from w to the end of the array, to fetch
// lines early without pointing past it.
VB_TARGET_AVX2 inline __m256i dot_split(const int16_t* w, const SplitWindow& x, int64_t n,
                                        int64_t ahead) {
  constexpr int64_t kAhead = 8192;  // weights, 16 KiB
  __m256i l0 = _mm256_setzero_si256(), h0 = l0, l1 = l0, h1 = l0, l2 = l0, h2 = l0, l3 = l0,
          h3 = l0;
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    if (i + kAhead < ahead)
      _mm_prefetch(reinterpret_cast<const char*>(w + i + kAhead), _MM_HINT_T1);
    if (i + 32 + kAhead < ahead) {
      _mm_prefetch(reinterpret_cast<const char*>(w + i + 32 + kAhead), _MM_HINT_T1);
    }
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 16));
    const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 32));
    const __m256i w3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 48));
    l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(w0, load16(x.lo + i)));
    h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(w0, load16(x.hi + i)));
    l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(w1, load16(x.lo + i + 16)));
    h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(w1, load16(x.hi + i + 16)));
    l2 = _mm256_add_epi32(l2, _mm256_madd_epi16(w2, load16(x.lo + i + 32)));
    h2 = _mm256_add_epi32(h2, _mm256_madd_epi16(w2, load16(x.hi + i + 32)));
    l3 = _mm256_add_epi32(l3, _mm256_madd_epi16(w3, load16(x.lo + i + 48)));
    h3 = _mm256_add_epi32(h3, _mm256_madd_epi16(w3, load16(x.hi + i + 48)));
  }
  l0 = _mm256_add_epi32(l0, l2);
  h0 = _mm256_add_epi32(h0, h2);
  l1 = _mm256_add_epi32(l1, l3);
  h1 = _mm256_add_epi32(h1, h3);
  for (; i + 32 <= n; i += 32) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 16));
    l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(w0, load16(x.lo + i)));
    h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(w0, load16(x.hi + i)));
    l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(w1, load16(x.lo + i + 16)));
    h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(w1, load16(x.hi + i + 16)));
  }
  if (i + 16 <= n) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(w0, load16(x.lo + i)));
    h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(w0, load16(x.hi + i)));
    i += 16;
  }
  l0 = _mm256_add_epi32(l0, l1);
  h0 = _mm256_add_epi32(h0, h1);
  __m256i s = _mm256_add_epi32(l0, _mm256_slli_epi32(h0, 16));
  if (i + 8 <= n) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i lo =
        _mm_madd_epi16(w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.lo + i)));
    const __m128i hi =
        _mm_madd_epi16(w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.hi + i)));
    s = _mm256_add_epi32(s, _mm256_castsi128_si256(_mm_add_epi32(lo, _mm_slli_epi32(hi, 16))));
    i += 8;
  }
  uint32_t tail = 0;
  for (; i < n; ++i) {
    tail = mac_u32(tail, w[i], x.lo[i]);
    tail += static_cast<uint32_t>(mac_u32(0, w[i], x.hi[i])) << 16;
  }
  // Lane 0 of the 128-bit cast is set, the other lanes zero.
  return _mm256_add_epi32(s, _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int32_t>(tail))));
}

VB_TARGET_AVX2 inline uint32_t lane_sum(__m256i s) {
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(h));
}

// The lane sums of eight vectors, in order, in one vector.
VB_TARGET_AVX2 inline __m256i lane_sums8(const __m256i (&a)[8]) {
  const __m256i t0 = _mm256_hadd_epi32(a[0], a[1]), t1 = _mm256_hadd_epi32(a[2], a[3]);
  const __m256i t2 = _mm256_hadd_epi32(a[4], a[5]), t3 = _mm256_hadd_epi32(a[6], a[7]);
  const __m256i u0 = _mm256_hadd_epi32(t0, t1), u1 = _mm256_hadd_epi32(t2, t3);
  return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                          _mm256_permute2x128_si256(u0, u1, 0x31));
}

}  // namespace

VB_TARGET_AVX2 int32_t* convlocal_i32_avx2(const int32_t* input, const ConvLayer& L) {
  const ConvExtents& e = L.e;
  const int64_t n = int64_t{L.C} * L.kh * L.kw;
  const int64_t n16 = round_up16(n);
  const int64_t rows = int64_t{L.C} * L.kh;
  // One scratch block: the offsets of the window's rows in the map, the
  // zero-bordered map of one band of output rows split into its two halves
  // (int16 values), then the window's two halves. Map and window have
  // kSlack values more, so that a kernel row of up to kSlack values is
  // copied as one block of kSlack. A refusal leaves the call to the generic
  // row.
  constexpr int64_t kSlack = 8;
  const int64_t sy = L.sy, Wp = e.Wp;
  const auto map_rows = [&](int64_t band) { return (band - 1) * sy + L.kh; };
  const auto map_count = [&](int64_t band) { return int64_t{L.C} * map_rows(band) * Wp + kSlack; };
  const int64_t n_win = n16 + kSlack;
  const int64_t n_rows = checked_count({4, rows});  // int64 offsets in int16 units
  if (checked_count({L.C, e.Hp, Wp}) < 0 || n_rows < 0) return convlocal_i32_windows(input, L);
  const int32_t band =
      band_rows(e.outH, [&](int32_t b) { return 2 * (n_rows + 2 * (map_count(b) + n_win)); });
  const int64_t n_map = map_count(band);
  const int64_t n_halves = checked_count({2, n_map + n_win});
  if (n_halves < 0 || n_halves > kMaxElements - n_rows) return convlocal_i32_windows(input, L);
  const Scratch<int16_t> scratch(n_rows + n_halves);
  if (!scratch) return convlocal_i32_windows(input, L);
  int32_t* out = alloc_output(e, L.K, L.shape);
  if (out == nullptr) return nullptr;
  int64_t* row_at = reinterpret_cast<int64_t*>(scratch.get());
  int16_t* halves = scratch.get() + n_rows;
  const SplitWindow map{halves, halves + n_map};
  const SplitWindow window{halves + 2 * n_map, halves + 2 * n_map + n_win};
  for (int64_t i = 0; i < n_win; ++i) window.lo[i] = window.hi[i] = 0;

  const DivMagic d = div_magic(L.divisor);
  const DivMagicAvx2 m = div_magic_avx2(d);
  const int32_t half = half_of(L.divisor);
  const int64_t out_plane = int64_t{e.outH} * e.outW;
  const int64_t K = L.K, kw = L.kw, sx = L.sx;
  const int16_t* f = L.weights;  // position-major: read straight through
  const int16_t* const end = L.weights + out_plane * K * n;
  for (int64_t oy0 = 0; oy0 < e.outH; oy0 += band) {
    const int64_t band_end = e.outH - oy0 < band ? e.outH : oy0 + band;
    const int64_t in_rows = map_rows(band_end - oy0), in_plane = in_rows * Wp;
    // The band's map: padded rows oy0 * sy .. oy0 * sy + in_rows - 1.
    for (int64_t c = 0; c < L.C; ++c) {
      for (int64_t y = 0; y < in_rows; ++y) {
        const int64_t row = (c * in_rows + y) * Wp;
        const int64_t iy = oy0 * sy + y - L.py;
        for (int64_t x = 0; x < Wp; ++x) {
          const int64_t ix = x - L.px;
          const bool inside = iy >= 0 && iy < L.H && ix >= 0 && ix < L.W;
          split_value(inside ? input[(c * L.H + iy) * L.W + ix] : 0, map.lo + row + x,
                      map.hi + row + x);
        }
      }
    }
    for (int64_t i = L.C * in_plane; i < L.C * in_plane + kSlack; ++i) map.lo[i] = map.hi[i] = 0;
    for (int64_t c = 0; c < L.C; ++c) {
      for (int64_t r = 0; r < L.kh; ++r) row_at[c * L.kh + r] = c * in_plane + r * Wp;
    }
    for (int64_t oy = oy0; oy < band_end; ++oy) {
      for (int64_t ox = 0; ox < e.outW; ++ox) {
        const int16_t* lo = map.lo + (oy - oy0) * sy * Wp + ox * sx;
        const int16_t* hi = map.hi + (oy - oy0) * sy * Wp + ox * sx;
        if (kw <= kSlack) {
          for (int64_t j = 0, i = 0; j < rows; ++j, i += kw) {
            memcpy(window.lo + i, lo + row_at[j], kSlack * sizeof(int16_t));
            memcpy(window.hi + i, hi + row_at[j], kSlack * sizeof(int16_t));
          }
        } else {
          for (int64_t j = 0, i = 0; j < rows; ++j, i += kw) {
            memcpy(window.lo + i, lo + row_at[j], static_cast<size_t>(kw) * sizeof(int16_t));
            memcpy(window.hi + i, hi + row_at[j], static_cast<size_t>(kw) * sizeof(int16_t));
          }
        }
        const int64_t o = oy * e.outW + ox;
        int64_t k = 0;
        // Eight filters at a time: one reduction, one vector rescale.
        for (; k + 8 <= K; k += 8, f += 8 * n) {
          __m256i acc[8];
          for (int j = 0; j < 8; ++j) acc[j] = dot_split(f + j * n, window, n, end - f - j * n);
          alignas(32) int32_t bh[8], v[8];
          for (int j = 0; j < 8; ++j) bh[j] = wrap_add(L.bias[(k + j) * out_plane + o], half);
          const __m256i sum = _mm256_add_epi32(
              lane_sums8(acc), _mm256_load_si256(reinterpret_cast<const __m256i*>(bh)));
          _mm256_store_si256(reinterpret_cast<__m256i*>(v), div_epi32(sum, d.kind, m));
          for (int j = 0; j < 8; ++j) out[(k + j) * out_plane + o] = v[j];
        }
        for (; k < K; ++k, f += n) {
          const int32_t s = static_cast<int32_t>(lane_sum(dot_split(f, window, n, end - f)));
          out[k * out_plane + o] =
              div_by_magic(wrap_add(wrap_add(s, L.bias[k * out_plane + o]), half), d);
        }
      }
    }
  }
  return out;
}

}  // namespace vb
