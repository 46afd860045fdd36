// SPDX-License-Identifier: Apache-2.0
// AVX2 row of the convolution over 8-bit images, both readings, on the
// engine of conv/wide_avx2.h with vpmaddwd.
//
// The kernel rows are folded into channels: virtual channel (c, r, b) holds
// at (oy, x) the sample of padded row oy * sy + r, column x * sx + b, so the
// kernel becomes 1 x ceil(kw / sx) over C * kh * sx virtual channels, taken
// in pairs of 16-bit samples. vpmaddwd is exact here for any int16 weight:
// a sample is at most 255, so no product or pair sum leaves 32 bits.
//
// The signed reading of byte v is ((v + 1) mod 256) - 128: (v - 127) mod 256
// read as int8_t is that byte plus 128, modulo 256, less 128. So the samples
// are stored as the unsigned t = (v + 1) mod 256 (byte 255 gives 0, not 256)
// and every filter's sum is corrected by -128 x (sum of its weights), folded
// into its bias. A zero border cell, which reads -127, is stored as 1.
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

struct ByteLayout {
  int32_t V;    // virtual channels C * kh * sx
  int32_t V2;   // pairs of them
  int32_t kwv;  // taps per virtual channel, ceil(kw / sx)
  int32_t Wv;   // row pitch, ceil(Wp / sx)
  int64_t pitch;
  int32_t taps;
};

ByteLayout byte_layout_of(const ConvLayer& L) {
  ByteLayout g;
  g.V = L.C * L.kh * L.sx;
  g.V2 = (g.V + 1) / 2;
  g.kwv = (L.kw + L.sx - 1) / L.sx;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  const int64_t need =
      round_up(wide_positions(L.e.outH, L.e.outW, g.Wv), kWidePositions) + (g.kwv - 1);
  const int64_t rows = int64_t{L.e.outH} * g.Wv;
  g.pitch = round_up(need > rows ? need : rows, 8);
  g.taps = g.V2 * g.kwv;
  return g;
}

// One virtual channel's source for one output row: the input row (null
// when the padded row lies in the border), the columns x whose sample
// x * sx + shift lies inside it, and the stored values of the reading.
struct RowSource {
  const uint8_t* row;
  int32_t lo, hi;
  ptrdiff_t shift;
  int32_t sx;
  uint32_t add;     // 0 unsigned, 1 signed
  uint32_t border;  // stored value of a border cell
};

// Virtual channel v = (c * kh + r) * sx + b, with its source columns (the
// same on every row); v >= V is the missing half of the last pair (its
// weights are 0).
struct Virtual {
  bool present;
  int32_t c, r, b;
  int32_t lo, hi;  // columns x whose source column x * sx + b - px is inside
};

Virtual virtual_of(const ConvLayer& L, const ByteLayout& g, int32_t v) {
  if (v >= g.V) return {false, 0, 0, 0, 0, 0};
  Virtual u{true, v / (L.sx * L.kh), (v / L.sx) % L.kh, v % L.sx, 0, 0};
  const int64_t first = L.px - u.b > 0 ? (int64_t{L.px} - u.b + L.sx - 1) / L.sx : 0;
  const int64_t end = (int64_t{L.W} + L.px - u.b + L.sx - 1) / L.sx;
  u.lo = static_cast<int32_t>(first < g.Wv ? first : g.Wv);
  u.hi = static_cast<int32_t>(end < g.Wv ? (end > u.lo ? end : u.lo) : g.Wv);
  return u;
}

RowSource row_source(const uint8_t* input, const ConvLayer& L, const Virtual& v, int32_t oy) {
  RowSource s{nullptr, v.lo, v.hi, v.b - L.px, L.sx, L.mode != 0 ? 1u : 0u,
              L.mode != 0 ? 1u : 0u};
  if (!v.present) {
    s.border = 0;
    return s;
  }
  const int64_t iy = int64_t{oy} * L.sy + v.r - L.py;
  if (iy >= 0 && iy < L.H && L.W > 0) s.row = input + (int64_t{v.c} * L.H + iy) * L.W;
  return s;
}

uint32_t stored(const RowSource& s, int32_t x) {
  if (s.row == nullptr || x < s.lo || x >= s.hi) return s.border;
  return (s.row[x * s.sx + s.shift] + s.add) & 0xffu;
}

// 16 columns of two rows of bytes (plus add, modulo 256) as sixteen
// (s0, s1) pairs of 16-bit samples.
VB_TARGET_AVX2 void pair_16(const uint8_t* s0, const uint8_t* s1, __m128i add, int32_t* dst) {
  const __m128i a = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0)), add);
  const __m128i b = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1)), add);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8),
                      _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)));
}

VB_TARGET_AVX2 void fill_pair_row(int32_t* dst, int32_t Wv, const RowSource& s0,
                                  const RowSource& s1) {
  int32_t x = 0;
  if (s0.row != nullptr && s1.row != nullptr) {
    // Columns inside both rows (with sx = 1 their inside columns are the same).
    const int32_t lo = s0.lo > s1.lo ? s0.lo : s1.lo, hi = s0.hi < s1.hi ? s0.hi : s1.hi;
    for (; x < lo; ++x) dst[x] = static_cast<int32_t>(stored(s0, x) | stored(s1, x) << 16);
    if (s0.sx == 1) {
      const __m128i add = _mm_set1_epi8(static_cast<char>(s0.add));
      for (; x + 16 <= hi; x += 16) {
        pair_16(s0.row + (x + s0.shift), s1.row + (x + s1.shift), add, dst + x);
      }
    }
    for (; x < hi; ++x) {
      // Index first: the row pointer plus a negative shift could point
      // before the image.
      const uint32_t a = (s0.row[x * s0.sx + s0.shift] + s0.add) & 0xffu;
      const uint32_t b = (s1.row[x * s1.sx + s1.shift] + s1.add) & 0xffu;
      dst[x] = static_cast<int32_t>(a | b << 16);
    }
  }
  for (; x < Wv; ++x) dst[x] = static_cast<int32_t>(stored(s0, x) | stored(s1, x) << 16);
}

}  // namespace

int32_t* conv_u8_avx2(const uint8_t* input, const ConvLayer& L) {
  const ByteLayout g = byte_layout_of(L);
  // One scratch block: tap pointers, packed weights, biases, pair planes; a
  // refusal leaves the call to the generic row.
  const int64_t n_planes = checked_count({g.V2, g.pitch});
  const int64_t n_packed = checked_count({L.K, g.taps});
  if (n_planes < 0 || n_packed < 0) return conv_u8_planes(input, L);
  const WideScratch scratch = alloc_wide_scratch(g.taps, n_packed, L.K, n_planes);
  if (scratch.block == nullptr) return conv_u8_planes(input, L);
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) {
    release(scratch.block);
    return nullptr;
  }
  const int32_t** tap_at = scratch.tap_at;
  int32_t* packed = scratch.packed;
  int32_t* bias_half = scratch.bias_half;
  int32_t* planes = scratch.planes;

  for (int32_t j = 0; j < g.V2; ++j) {
    int32_t* plane = planes + int64_t{j} * g.pitch;
    const Virtual v0 = virtual_of(L, g, 2 * j), v1 = virtual_of(L, g, 2 * j + 1);
    for (int32_t oy = 0; oy < L.e.outH; ++oy) {
      fill_pair_row(plane + int64_t{oy} * g.Wv, g.Wv, row_source(input, L, v0, oy),
                    row_source(input, L, v1, oy));
    }
    const int64_t rows = int64_t{L.e.outH} * g.Wv;
    memset(plane + rows, 0, sizeof(int32_t) * static_cast<size_t>(g.pitch - rows));
  }

  // Taps (pair, column), weights of virtual channel v = (c * kh + r) * sx + b
  // at column q' the filter's weight [c][r][q' * sx + b].
  for (int32_t j = 0; j < g.V2; ++j) {
    for (int32_t q = 0; q < g.kwv; ++q) tap_at[j * g.kwv + q] = planes + j * g.pitch + q;
  }
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const auto weight = [&](int32_t k, const Virtual& v, int32_t q) -> int32_t {
    const int32_t col = q * L.sx + v.b;
    if (!v.present || col >= L.kw) return 0;
    return L.weights[k * filter + (int64_t{v.c} * L.kh + v.r) * L.kw + col];
  };
  for (int32_t j = 0; j < g.V2; ++j) {
    const Virtual v0 = virtual_of(L, g, 2 * j), v1 = virtual_of(L, g, 2 * j + 1);
    for (int32_t q = 0; q < g.kwv; ++q) {
      int32_t* dst = packed + j * g.kwv + q;
      for (int32_t k = 0; k < L.K; ++k) {
        const uint32_t v = (static_cast<uint32_t>(weight(k, v0, q)) & 0xffffu) |
                           static_cast<uint32_t>(weight(k, v1, q)) << 16;
        dst[int64_t{k} * g.taps] = static_cast<int32_t>(v);
      }
    }
  }
  const uint32_t half = static_cast<uint32_t>(half_of(L.divisor));
  for (int32_t k = 0; k < L.K; ++k) {
    uint32_t bh = static_cast<uint32_t>(L.bias[k]) + half;
    if (L.mode != 0) {
      uint32_t sum = 0;
      for (int64_t i = 0; i < filter; ++i) sum += static_cast<uint32_t>(L.weights[k * filter + i]);
      bh -= 128u * sum;
    }
    bias_half[k] = static_cast<int32_t>(bh);
  }

  const WideJob job{tap_at,
                    g.taps,
                    reinterpret_cast<const unsigned char*>(packed),
                    int64_t{g.taps} * kWideFilters * 4,
                    4,
                    int64_t{g.taps} * 4,
                    g.Wv,
                    L.e.outH,
                    L.e.outW,
                    L.K,
                    bias_half,
                    div_magic(L.divisor),
                    out};
  wide_run<WideProduct::kPairs>(job);
  release(scratch.block);
  return out;
}

}  // namespace vb
