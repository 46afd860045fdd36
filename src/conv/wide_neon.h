// SPDX-License-Identifier: Apache-2.0
// The engine of the NEON convolution rows. Every product of a layer is one
// element e = (c * kh + r) * kw + q of the filter (the weights' own order)
// times the padded sample of channel c, row oy * sy + r, column ox * sx + q
// at output position p = oy * outW + ox. The samples are gathered once per
// call into element planes (plane e holds at p the sample element e meets
// there), so the convolution becomes a product of the K x E weights and the
// E x (outH * outW) planes, and no position is computed that is dropped.
//
// A plane word holds one element's value (multiplied by MLA by element: the
// low 32 bits of each product), or the signed bytes of four consecutive
// elements (SDOT by element: four exact products a lane, for the 8-bit
// key). Eight filters and twelve positions are summed at once in 24
// accumulators: each plane word of the twelve positions is loaded once for
// the eight filters, whose multiplier words are packed plane after plane.
// Sums wrap modulo 2^32.
//
// Include only from *_neon.cpp files.
#ifndef VORABASE_SRC_CONV_WIDE_NEON_H
#define VORABASE_SRC_CONV_WIDE_NEON_H

#include <arm_neon.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "conv/conv.h"
#include "frame/arith.h"
#include "frame/cpu.h"
#include "frame/divide.h"
#include "frame/divide_neon.h"
#include "frame/memory.h"

namespace vb {
namespace {

constexpr int32_t kPanelFilters = 8;     // filters per block
constexpr int32_t kPanelPositions = 12;  // positions per block, three vectors

inline int64_t panel_round_up(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

// Words the planes of one band of output rows may take (1 MiB): the
// planes are made band by band, so the scratch stays near the input's size
// and a band's planes stay in the second-level cache.
constexpr int64_t kPanelBudget = int64_t{1} << 18;

// Extents of one call; G elements per word.
struct PanelLayout {
  int32_t G;
  int32_t E;       // elements, C * kh * kw
  int32_t planes;  // ceil(E / G)
  int32_t rows;    // output rows per band
  int64_t pitch;   // words per plane: a band's positions rounded up to the block, and 16 more
  int32_t blocks;  // filter blocks, ceil(K / 8)
};

inline PanelLayout panel_layout_of(const ConvLayer& L, int32_t G) {
  PanelLayout g;
  g.G = G;
  g.E = L.C * L.kh * L.kw;
  g.planes = (g.E + G - 1) / G;
  const int64_t per_row = int64_t{g.planes} * (L.e.outW > 0 ? L.e.outW : 1);
  const int64_t rows = kPanelBudget / per_row;
  g.rows = static_cast<int32_t>(rows < 1 ? 1 : (rows < L.e.outH ? rows : L.e.outH));
  g.pitch = panel_round_up(int64_t{g.rows} * L.e.outW, kPanelPositions) + 16;
  g.blocks = (L.K + kPanelFilters - 1) / kPanelFilters;
  return g;
}

// The padded image in the form the planes keep a sample: store(sample)
// inside the input, store(0) in the border, C x Hp x Wp values of type Out
// and kPanelSlack more, which the plane rows below may read past the last.
constexpr int64_t kPanelSlack = 96;

template <typename Out, typename Src, typename Store>
void panel_padded(const Src* input, const ConvLayer& L, Store store, Out* padded) {
  // Locals: the stores below could alias the layer's fields.
  const Out border = static_cast<Out>(store(Src{0}));
  const int64_t Wp = L.e.Wp, W = L.W, H = L.H, px = L.px, py = L.py;
  const int32_t C = L.C;
  const int64_t Hp = L.e.Hp;
  Out* d = padded;
  for (int32_t c = 0; c < C; ++c) {
    if (px == 0) {
      // Rows without a side border lie one after another: the plane's
      // inside rows are one run.
      const int64_t top = py * Wp, inside = H * W;
      for (int64_t x = 0; x < top; ++x) d[x] = border;
      const Src* plane = input + c * inside;
      Out* mid = d + top;
      for (int64_t x = 0; x < inside; ++x) mid[x] = static_cast<Out>(store(plane[x]));
      for (int64_t x = top + inside; x < Hp * Wp; ++x) d[x] = border;
      d += Hp * Wp;
      continue;
    }
    for (int64_t y = 0; y < Hp; ++y, d += Wp) {
      const int64_t iy = y - py;
      if (iy < 0 || iy >= H) {
        for (int64_t x = 0; x < Wp; ++x) d[x] = border;
        continue;
      }
      const Src* row = input + (c * H + iy) * W;
      for (int64_t x = 0; x < px; ++x) d[x] = border;
      Out* mid = d + px;
      for (int64_t x = 0; x < W; ++x) mid[x] = static_cast<Out>(store(row[x]));
      for (int64_t x = px + W; x < Wp; ++x) d[x] = border;
    }
  }
  for (int64_t i = 0; i < kPanelSlack; ++i) d[i] = border;
}

// Where element e meets output row 0 in the padded image: the sample of
// output (oy, ox) lies sy * oy rows and sx * ox columns further on.
template <typename Out>
inline const Out* panel_source(const ConvLayer& L, const Out* padded, int32_t e) {
  const int32_t q = e % L.kw, r = (e / L.kw) % L.kh, c = e / (L.kw * L.kh);
  return padded + (int64_t{c} * L.e.Hp + r) * L.e.Wp + q;
}

// Every plane of the band of `rows` output rows from oy0, from the padded
// image, and the words past the band's last position 0. Rows are written in order, by whole vectors at strides 1 and 2: the
// words a row writes past its end are rewritten by the next row or lie in
// the plane's last 16; the reads past a row stay in the padded image's
// slack. An element past E has byte 0 (its weight is 0).
template <int G>
void panel_planes(const ConvLayer& L, const PanelLayout& g, const void* padded_image, int32_t oy0,
                  int32_t rows, uint32_t* planes) {
  const int32_t outW = L.e.outW, outH = rows, sx = L.sx;
  const int64_t row_step = int64_t{L.sy} * L.e.Wp;
  const int64_t first = oy0 * row_step, n = int64_t{rows} * outW;
  for (int32_t j = 0; j < g.planes; ++j) {
    uint32_t* plane = planes + int64_t{j} * g.pitch;
    if constexpr (G == 1) {
      const uint32_t* s = panel_source(L, static_cast<const uint32_t*>(padded_image), j) + first;
      uint32_t* dst = plane;
      for (int32_t oy = 0; oy < outH; ++oy, s += row_step, dst += outW) {
        if (sx == 1) {
          for (int32_t x = 0; x < outW; x += 16) vst1q_u32_x4(dst + x, vld1q_u32_x4(s + x));
        } else if (sx == 2) {
          for (int32_t x = 0; x < outW; x += 4) vst1q_u32(dst + x, vld2q_u32(s + 2 * x).val[0]);
        } else {
          for (int32_t x = 0; x < outW; ++x) dst[x] = s[int64_t{x} * sx];
        }
      }
    } else {
      const uint8_t* img = static_cast<const uint8_t*>(padded_image);
      const uint8_t* s[4];
      int32_t present = 0;
      for (; present < 4 && 4 * j + present < g.E; ++present) {
        s[present] = panel_source(L, img, 4 * j + present) + first;
      }
      uint8_t* d = reinterpret_cast<uint8_t*>(plane);
      for (int32_t oy = 0; oy < outH; ++oy, d += 4 * int64_t{outW}) {
        if (sx <= 2) {
          for (int32_t x = 0; x < outW; x += 16) {
            uint8x16x4_t v;
            for (int32_t i = 0; i < 4; ++i) {
              if (i >= present) {
                v.val[i] = vdupq_n_u8(0);
              } else if (sx == 1) {
                v.val[i] = vld1q_u8(s[i] + x);
              } else {
                v.val[i] = vld2q_u8(s[i] + 2 * x).val[0];
              }
            }
            vst4q_u8(d + 4 * x, v);
          }
        } else {
          for (int32_t x = 0; x < outW; ++x) {
            for (int32_t i = 0; i < 4; ++i) d[4 * x + i] = i < present ? s[i][int64_t{x} * sx] : 0;
          }
        }
        for (int32_t i = 0; i < present; ++i) s[i] += row_step;
      }
    }
    memset(plane + n, 0, sizeof(uint32_t) * static_cast<size_t>(g.pitch - n));
  }
}

// Multiplier words, block after block of eight filters, plane after plane,
// filter after filter: filter k's word of plane j is its weight of element
// j (G = 1) or the bytes of its weights of elements 4j .. 4j + 3 (G = 4);
// filters past K and elements past E are 0.
template <int G>
void panel_weights(const ConvLayer& L, const PanelLayout& g, uint32_t* packed) {
  memset(packed, 0,
         sizeof(uint32_t) * static_cast<size_t>(int64_t{g.blocks} * g.planes * kPanelFilters));
  for (int32_t k = 0; k < L.K; ++k) {
    const int16_t* w = L.weights + int64_t{k} * g.E;
    uint32_t* dst = packed + int64_t{k / kPanelFilters} * g.planes * kPanelFilters +
                    k % kPanelFilters;
    int32_t e = 0;
    if constexpr (G == 1) {
      for (; e < g.E; ++e) dst[int64_t{e} * kPanelFilters] = static_cast<uint32_t>(w[e]);
    } else {
      // Eight weights narrowed to their low bytes: two words.
      for (; e + 8 <= g.E; e += 8) {
        const uint32x2_t b =
            vreinterpret_u32_s8(vmovn_s16(vld1q_s16(w + e)));
        vst1_lane_u32(dst + int64_t{e / 4} * kPanelFilters, b, 0);
        vst1_lane_u32(dst + int64_t{e / 4 + 1} * kPanelFilters, b, 1);
      }
      for (; e < g.E; ++e) {
        dst[int64_t{e / 4} * kPanelFilters] |= (static_cast<uint32_t>(w[e]) & 0xffu) << (8 * (e % 4));
      }
    }
  }
}

// One call laid out for the engine.
struct PanelJob {
  const int32_t* planes;
  int64_t pitch;
  int32_t n_planes;
  const int32_t* packed;  // 8 words per plane per block
  int64_t n;              // positions of the band
  int64_t out_plane;      // outH * outW
  int32_t K;
  const int32_t* bias_half;  // per filter: bias + divisor / 2 + any correction, wrapped;
                             // 0 past K to the end of the last block
  DivMagicNeon m;
  int32_t* out;  // the band's first position in output plane 0
};

// Rescales and stores the filters from k0 at the twelve positions from p0,
// all but those past the last. The sums start at the bias and rounding
// term. Out of line: the plane loop keeps its registers.
template <int Kind>
__attribute__((noinline)) void panel_store(const PanelJob& j, int32_t k0, int64_t p0,
                                           const int32x4_t (&acc)[8][3]) {
  const int32_t nf = j.K - k0 < kPanelFilters ? j.K - k0 : kPanelFilters;
  const int64_t n = j.n;
  const int64_t keep = n - p0 < kPanelPositions ? n - p0 : kPanelPositions;
  const DivMagicNeon m = j.m;
  int32_t* out = j.out + k0 * j.out_plane + p0;
  for (int32_t f = 0; f < nf; ++f, out += j.out_plane) {
    const int32x4_t v0 = divide_s32<Kind>(acc[f][0], m);
    const int32x4_t v1 = divide_s32<Kind>(acc[f][1], m);
    const int32x4_t v2 = divide_s32<Kind>(acc[f][2], m);
    if (keep == kPanelPositions) {
      vst1q_s32(out, v0);
      vst1q_s32(out + 4, v1);
      vst1q_s32(out + 8, v2);
    } else {
      int32_t lanes[kPanelPositions];
      vst1q_s32(lanes, v0);
      vst1q_s32(lanes + 4, v1);
      vst1q_s32(lanes + 8, v2);
      for (int64_t i = 0; i < keep; ++i) out[i] = lanes[i];
    }
  }
}

// The 24 accumulators are named variables, not an array, so that they stay
// in registers.
#define VB_PANEL_START(f, h, l)                    \
  int32x4_t a##f##0 = vdupq_laneq_s32(bh.val[h], l); \
  int32x4_t a##f##1 = a##f##0;                     \
  int32x4_t a##f##2 = a##f##0

// Every sum starts at its filter's bias and rounding term.
#define VB_PANEL_ZERO_ALL                                                  \
  const int32x4x2_t bh = vld1q_s32_x2(j.bias_half + kb * kPanelFilters); \
  VB_PANEL_START(0, 0, 0);                                               \
  VB_PANEL_START(1, 0, 1);                                               \
  VB_PANEL_START(2, 0, 2);                                               \
  VB_PANEL_START(3, 0, 3);                                               \
  VB_PANEL_START(4, 1, 0);                                               \
  VB_PANEL_START(5, 1, 1);                                               \
  VB_PANEL_START(6, 1, 2);                                               \
  VB_PANEL_START(7, 1, 3)

#define VB_PANEL_ACC                                                                     \
  {                                                                                      \
    {a00, a01, a02}, {a10, a11, a12}, {a20, a21, a22}, {a30, a31, a32}, {a40, a41, a42}, \
        {a50, a51, a52}, {a60, a61, a62}, {a70, a71, a72},                               \
  }

// Every block of eight filters at the twelve positions from p0, products by
// MLA by element (the low 32 bits of each).
template <int Kind>
void panel_positions_mla(const PanelJob& j, int64_t p0) {
  for (int32_t kb = 0; kb * kPanelFilters < j.K; ++kb) {
    VB_PANEL_ZERO_ALL;
    const int32_t* x = j.planes + p0;
    const int32_t* w = j.packed + int64_t{kb} * j.n_planes * kPanelFilters;
    for (int32_t t = 0; t < j.n_planes; ++t, x += j.pitch, w += kPanelFilters) {
      const int32x4x3_t xv = vld1q_s32_x3(x);
      const int32x4x2_t wv = vld1q_s32_x2(w);
#define VB_PANEL_MLA(f, h, l)                                   \
  a##f##0 = vmlaq_laneq_s32(a##f##0, xv.val[0], wv.val[h], l); \
  a##f##1 = vmlaq_laneq_s32(a##f##1, xv.val[1], wv.val[h], l); \
  a##f##2 = vmlaq_laneq_s32(a##f##2, xv.val[2], wv.val[h], l)
      VB_PANEL_MLA(0, 0, 0);
      VB_PANEL_MLA(1, 0, 1);
      VB_PANEL_MLA(2, 0, 2);
      VB_PANEL_MLA(3, 0, 3);
      VB_PANEL_MLA(4, 1, 0);
      VB_PANEL_MLA(5, 1, 1);
      VB_PANEL_MLA(6, 1, 2);
      VB_PANEL_MLA(7, 1, 3);
#undef VB_PANEL_MLA
    }
    const int32x4_t acc[8][3] = VB_PANEL_ACC;
    panel_store<Kind>(j, kb * kPanelFilters, p0, acc);
  }
}

// The same with SDOT by element: four byte products a lane.
template <int Kind>
VB_TARGET_DOTPROD void panel_positions_dot(const PanelJob& j, int64_t p0) {
  for (int32_t kb = 0; kb * kPanelFilters < j.K; ++kb) {
    VB_PANEL_ZERO_ALL;
    const int32_t* x = j.planes + p0;
    const int32_t* w = j.packed + int64_t{kb} * j.n_planes * kPanelFilters;
    for (int32_t t = 0; t < j.n_planes; ++t, x += j.pitch, w += kPanelFilters) {
      const int32x4x3_t x32 = vld1q_s32_x3(x);
      const int32x4x2_t w32 = vld1q_s32_x2(w);
      const int8x16_t x0 = vreinterpretq_s8_s32(x32.val[0]);
      const int8x16_t x1 = vreinterpretq_s8_s32(x32.val[1]);
      const int8x16_t x2 = vreinterpretq_s8_s32(x32.val[2]);
      const int8x16_t w0 = vreinterpretq_s8_s32(w32.val[0]);
      const int8x16_t w1 = vreinterpretq_s8_s32(w32.val[1]);
#define VB_PANEL_DOT(f, wr, l)                   \
  a##f##0 = vdotq_laneq_s32(a##f##0, x0, wr, l); \
  a##f##1 = vdotq_laneq_s32(a##f##1, x1, wr, l); \
  a##f##2 = vdotq_laneq_s32(a##f##2, x2, wr, l)
      VB_PANEL_DOT(0, w0, 0);
      VB_PANEL_DOT(1, w0, 1);
      VB_PANEL_DOT(2, w0, 2);
      VB_PANEL_DOT(3, w0, 3);
      VB_PANEL_DOT(4, w1, 0);
      VB_PANEL_DOT(5, w1, 1);
      VB_PANEL_DOT(6, w1, 2);
      VB_PANEL_DOT(7, w1, 3);
#undef VB_PANEL_DOT
    }
    const int32x4_t acc[8][3] = VB_PANEL_ACC;
    panel_store<Kind>(j, kb * kPanelFilters, p0, acc);
  }
}

#undef VB_PANEL_START
#undef VB_PANEL_ZERO_ALL
#undef VB_PANEL_ACC

// Positions outside, filter blocks inside: the twelve positions' words of
// every plane stay in the first-level cache for all K filters.
inline void panel_run_mla(const PanelJob& j, const DivMagic& d) {
  with_neon_div_kind(d, [&](auto kind) {
    for (int64_t p0 = 0; p0 < j.n; p0 += kPanelPositions) {
      panel_positions_mla<decltype(kind)::value>(j, p0);
    }
    return 0;
  });
}

inline void panel_run_dot(const PanelJob& j, const DivMagic& d) {
  with_neon_div_kind(d, [&](auto kind) {
    for (int64_t p0 = 0; p0 < j.n; p0 += kPanelPositions) {
      panel_positions_dot<decltype(kind)::value>(j, p0);
    }
    return 0;
  });
}

// A whole layer on the engine: G elements a word, store(sample) the word
// (or byte) a sample is kept as, offset x (sum of a filter's weights) added
// to its sum, run the block loop. When a scratch count is too large or the
// heap refuses it, fallback computes the call.
template <int G, typename Src, typename Store>
int32_t* panel_conv(const Src* input, const ConvLayer& L, Store store, uint32_t offset,
                    void (*run)(const PanelJob&, const DivMagic&),
                    int32_t* (*fallback)(const Src*, const ConvLayer&)) {
  const PanelLayout g = panel_layout_of(L, G);
  const int64_t n_planes = checked_count({g.planes, g.pitch});
  const int64_t n_packed = checked_count({g.blocks, g.planes, kPanelFilters});
  // The padded image: words (G = 1) or bytes (G = 4), counted in words.
  const int64_t n_image = checked_count({L.C, L.e.Hp, L.e.Wp});
  if (n_planes < 0 || n_packed < 0 || n_image < 0) return fallback(input, L);
  const int64_t n_padded = G == 1 ? n_image + kPanelSlack : (n_image + kPanelSlack + 3) / 4;
  // One block: the multipliers, the biases, the planes, the padded image.
  const int64_t n_bias = int64_t{g.blocks} * kPanelFilters;
  int32_t* scratch = alloc_array<int32_t>(n_packed + n_bias + n_planes + n_padded);
  if (scratch == nullptr) return fallback(input, L);
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) {
    release(scratch);
    return nullptr;
  }
  uint32_t* packed = reinterpret_cast<uint32_t*>(scratch);
  int32_t* bias_half = scratch + n_packed;
  uint32_t* planes = reinterpret_cast<uint32_t*>(bias_half + n_bias);
  void* padded = planes + n_planes;

  if constexpr (G == 1) {
    panel_padded<uint32_t>(input, L, store, static_cast<uint32_t*>(padded));
  } else {
    panel_padded<uint8_t>(input, L, store, static_cast<uint8_t*>(padded));
  }
  panel_weights<G>(L, g, packed);
  const uint32_t half = static_cast<uint32_t>(half_of(L.divisor));
  for (int32_t k = 0; k < L.K; ++k) {
    uint32_t bh = static_cast<uint32_t>(L.bias[k]) + half;
    if (offset != 0) {
      uint32_t sum = 0;
      const int16_t* w = L.weights + int64_t{k} * g.E;
      for (int32_t e = 0; e < g.E; ++e) sum += static_cast<uint32_t>(w[e]);
      bh += offset * sum;
    }
    bias_half[k] = static_cast<int32_t>(bh);
  }
  for (int64_t k = L.K; k < n_bias; ++k) bias_half[k] = 0;
  const DivMagic d = div_magic(L.divisor);
  const int64_t out_plane = int64_t{L.e.outH} * L.e.outW;
  for (int32_t oy0 = 0; oy0 < L.e.outH; oy0 += g.rows) {
    const int32_t rows = L.e.outH - oy0 < g.rows ? L.e.outH - oy0 : g.rows;
    panel_planes<G>(L, g, padded, oy0, rows, planes);
    const PanelJob job{reinterpret_cast<const int32_t*>(planes),
                       g.pitch,
                       g.planes,
                       reinterpret_cast<const int32_t*>(packed),
                       int64_t{rows} * L.e.outW,
                       out_plane,
                       L.K,
                       bias_half,
                       div_magic_neon(d),
                       out + int64_t{oy0} * L.e.outW};
    run(job, d);
  }
  release(scratch);
  return out;
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_CONV_WIDE_NEON_H
