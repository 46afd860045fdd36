// SPDX-License-Identifier: Apache-2.0
// The engine of the NEON convolution rows. The kernel rows (and, at stride
// 2 or more, the column phases) are folded into virtual channels: with
// sb = min(sx, kw) phases, virtual channel v = (c * kh + r) * sb + b holds at
// (oy, x) the padded sample of channel c, row oy * sy + r, column
// x * sx + b, so every layer becomes a 1 x ceil(kw / sx) kernel at stride 1
// over C * kh * sb virtual channels (a phase b >= kw would have no weight).
// Their planes hold outH rows at one pitch Wv, and output (oy, ox) is
// position p = oy * Wv + ox, so tap (plane, q) reads its plane at p + q and
// a vector runs along p; positions with ox >= outW are computed and
// dropped.
//
// A plane holds one 32-bit word per position: one virtual channel's value
// (multiplied by MLA by element: the low 32 bits of each product), or four
// virtual channels' signed bytes (SDOT by element: four exact products a
// lane, for the 8-bit key). Eight filters and twelve positions are summed at
// once in 24 accumulators; each tap loads its twelve words and the eight
// filters' multiplier words, packed tap after tap. Sums wrap modulo 2^32.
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

constexpr int32_t kFoldFilters = 8;     // filters per block
constexpr int32_t kFoldPositions = 12;  // positions per block, three vectors

inline int64_t fold_round_up(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

// Extents of the folded planes of one call; G virtual channels per word.
struct FoldLayout {
  int32_t G;
  int32_t sb;      // column phases, min(sx, kw)
  int32_t V;       // virtual channels, C * kh * sb
  int32_t planes;  // ceil(V / G)
  int32_t kwv;     // taps per plane, ceil(kw / sx)
  int32_t Wv;      // row pitch, ceil(Wp / sx)
  int64_t np;      // positions computed, the last block rounded up
  int64_t pitch;   // words per plane
  int32_t taps;    // planes * kwv
  int32_t blocks;  // filter blocks, ceil(K / 8)
};

inline FoldLayout fold_layout_of(const ConvLayer& L, int32_t G) {
  FoldLayout g;
  g.G = G;
  g.sb = L.sx < L.kw ? L.sx : L.kw;
  g.V = L.C * L.kh * g.sb;
  g.planes = (g.V + G - 1) / G;
  g.kwv = (L.kw + L.sx - 1) / L.sx;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  g.np = fold_round_up((int64_t{L.e.outH} - 1) * g.Wv + L.e.outW, kFoldPositions);
  const int64_t rows = int64_t{L.e.outH} * g.Wv;
  const int64_t need = g.np + (g.kwv - 1);
  g.pitch = fold_round_up(need > rows ? need : rows, 4);
  g.taps = g.planes * g.kwv;
  g.blocks = (L.K + kFoldFilters - 1) / kFoldFilters;
  return g;
}

// Virtual channel v: its channel, kernel row, column phase, and the columns
// x whose source column x * sx + b - px lies inside a row, [lo, hi).
struct FoldVirtual {
  int32_t c, r, b;
  int32_t lo, hi;
};

inline FoldVirtual fold_virtual(const ConvLayer& L, const FoldLayout& g, int32_t v) {
  FoldVirtual u{v / (g.sb * L.kh), (v / g.sb) % L.kh, v % g.sb, 0, 0};
  const int64_t first = L.px - u.b > 0 ? (int64_t{L.px} - u.b + L.sx - 1) / L.sx : 0;
  const int64_t end = (int64_t{L.W} + L.px - u.b + L.sx - 1) / L.sx;
  u.lo = static_cast<int32_t>(first < g.Wv ? first : g.Wv);
  u.hi = static_cast<int32_t>(end < g.Wv ? (end > u.lo ? end : u.lo) : g.Wv);
  return u;
}

// Row oy of virtual channel v into dst (Wv words): store(sample) for every
// sample inside the input, store(0) for the border. With G = 1 the word is
// written; with G = 4 its low byte is or-ed in at bit `at`.
template <int G, typename Src, typename Store>
void fold_row(const Src* input, const ConvLayer& L, const FoldLayout& g, const FoldVirtual& u,
              int32_t oy, Store store, int32_t at, uint32_t* dst) {
  const auto word = [&](Src x) {
    return G == 1 ? static_cast<uint32_t>(store(x)) : (static_cast<uint32_t>(store(x)) & 0xffu) << at;
  };
  const uint32_t border = word(Src{0});
  const int64_t iy = int64_t{oy} * L.sy + u.r - L.py;
  int32_t lo = u.lo, hi = u.hi;
  if (iy < 0 || iy >= L.H) lo = hi = g.Wv;
  for (int32_t x = 0; x < lo; ++x) dst[x] = G == 1 ? border : dst[x] | border;
  if (lo < hi) {
    // Index first: the row plus a negative shift could point before the input.
    const Src* row = input + (int64_t{u.c} * L.H + iy) * L.W;
    const int64_t shift = int64_t{u.b} - L.px;
    if (L.sx == 1) {
      const Src* src = row + (lo + shift);
      uint32_t* d = dst + lo;
      const int32_t n = hi - lo;
      for (int32_t x = 0; x < n; ++x) d[x] = G == 1 ? word(src[x]) : d[x] | word(src[x]);
    } else {
      for (int32_t x = lo; x < hi; ++x) {
        const uint32_t v = word(row[x * L.sx + shift]);
        dst[x] = G == 1 ? v : dst[x] | v;
      }
    }
  }
  for (int32_t x = hi > lo ? hi : lo; x < g.Wv; ++x) dst[x] = G == 1 ? border : dst[x] | border;
}

// Every plane: G virtual channels a word, the missing ones of the last
// plane 0 (their weights are 0), the words past the rows 0.
template <int G, typename Src, typename Store>
void fold_planes(const Src* input, const ConvLayer& L, const FoldLayout& g, Store store,
                 uint32_t* planes) {
  for (int32_t j = 0; j < g.planes; ++j) {
    uint32_t* plane = planes + int64_t{j} * g.pitch;
    const int64_t rows = int64_t{L.e.outH} * g.Wv;
    if (G != 1) memset(plane, 0, sizeof(uint32_t) * static_cast<size_t>(rows));
    for (int32_t i = 0; i < G; ++i) {
      const int32_t v = j * G + i;
      if (v >= g.V) break;
      const FoldVirtual u = fold_virtual(L, g, v);
      for (int32_t oy = 0; oy < L.e.outH; ++oy) {
        fold_row<G>(input, L, g, u, oy, store, 8 * i, plane + int64_t{oy} * g.Wv);
      }
    }
    memset(plane + rows, 0, sizeof(uint32_t) * static_cast<size_t>(g.pitch - rows));
  }
}

// Multiplier words, block after block of eight filters, tap after tap,
// filter after filter: filter k's word of tap (j, q) holds the weights of
// its virtual channels j * G .. j * G + G - 1 at folded column q, whole
// (G = 1) or as bytes (G = 4); filters past K are 0.
template <int G>
void fold_weights(const ConvLayer& L, const FoldLayout& g, uint32_t* packed) {
  memset(packed, 0,
         sizeof(uint32_t) * static_cast<size_t>(int64_t{g.blocks} * g.taps * kFoldFilters));
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const int64_t block = int64_t{g.taps} * kFoldFilters;
  for (int32_t v = 0; v < g.V; ++v) {
    const FoldVirtual u = fold_virtual(L, g, v);
    const int32_t j = v / G, at = 8 * (v % G);
    for (int32_t q = 0; q < g.kwv; ++q) {
      const int32_t col = q * L.sx + u.b;
      if (col >= L.kw) continue;
      const int16_t* w = L.weights + (int64_t{u.c} * L.kh + u.r) * L.kw + col;
      uint32_t* dst = packed + int64_t{j * g.kwv + q} * kFoldFilters;
      for (int32_t k = 0; k < L.K; ++k) {
        const uint32_t x = static_cast<uint32_t>(w[k * filter]);
        uint32_t& d = dst[(k / kFoldFilters) * block + k % kFoldFilters];
        d = G == 1 ? x : d | (x & 0xffu) << at;
      }
    }
  }
}

// One call laid out for the engine.
struct FoldJob {
  const int32_t* const* tap_at;  // where each tap reads position 0
  int32_t taps;
  const int32_t* packed;  // 8 words per tap per block
  int64_t np;
  int32_t Wv, outH, outW, K;
  const int32_t* bias_half;  // per filter: bias + divisor / 2 + any correction, wrapped
  DivMagic div;
  int32_t* out;
};

// Rescales and stores the NF filters from k0 at the twelve positions from
// (oy, ox): straight when they are twelve consecutive outputs, else lane by
// lane, dropping the columns past outW and the rows past outH. Out of line:
// the tap loop keeps its registers.
__attribute__((noinline)) inline void fold_store(const FoldJob& j, int32_t k0, int32_t oy,
                                                 int32_t ox, const int32x4_t (&acc)[8][3],
                                                 const DivMagicNeon& m) {
  const int32_t nf = j.K - k0 < kFoldFilters ? j.K - k0 : kFoldFilters;
  const ptrdiff_t plane = static_cast<ptrdiff_t>(j.outH) * j.outW;
  const ptrdiff_t first = static_cast<ptrdiff_t>(oy) * j.outW + ox;
  const bool straight = j.Wv == j.outW ? first + kFoldPositions <= plane
                                       : ox + kFoldPositions <= j.outW;
  for (int32_t f = 0; f < nf; ++f) {
    const int32x4_t bh = vdupq_n_s32(j.bias_half[k0 + f]);
    int32x4x3_t v;
    v.val[0] = div_s32x4(vaddq_s32(acc[f][0], bh), j.div, m);
    v.val[1] = div_s32x4(vaddq_s32(acc[f][1], bh), j.div, m);
    v.val[2] = div_s32x4(vaddq_s32(acc[f][2], bh), j.div, m);
    int32_t* out = j.out + (k0 + f) * plane;
    if (straight) {
      vst1q_s32_x3(out + first, v);
      continue;
    }
    int32_t lanes[kFoldPositions];
    vst1q_s32_x3(lanes, v);
    int32_t y = oy, x = ox;
    for (int32_t i = 0; i < kFoldPositions && y < j.outH; ++i) {
      if (x < j.outW) out[static_cast<ptrdiff_t>(y) * j.outW + x] = lanes[i];
      if (++x == j.Wv) {
        x = 0;
        ++y;
      }
    }
  }
}

// The 24 accumulators are named variables, not an array, so that they stay
// in registers; FOLD_MAC(a, f, w, l) updates filter f's three from lane l of w.
#define VB_FOLD_ZERO(f)          \
  int32x4_t a##f##0 = vdupq_n_s32(0); \
  int32x4_t a##f##1 = a##f##0;   \
  int32x4_t a##f##2 = a##f##0

#define VB_FOLD_ACC                                                                      \
  {                                                                                      \
    {a00, a01, a02}, {a10, a11, a12}, {a20, a21, a22}, {a30, a31, a32}, {a40, a41, a42}, \
        {a50, a51, a52}, {a60, a61, a62}, {a70, a71, a72},                               \
  }

// One block of eight filters over every position, products by MLA by
// element (the low 32 bits of each).
inline void fold_block_mla(const FoldJob& j, int32_t kb, const DivMagicNeon& m) {
  const int32_t* wb = j.packed + int64_t{kb} * j.taps * kFoldFilters;
  int32_t oy = 0, ox = 0;
  for (int64_t p0 = 0; p0 < j.np; p0 += kFoldPositions) {
    VB_FOLD_ZERO(0);
    VB_FOLD_ZERO(1);
    VB_FOLD_ZERO(2);
    VB_FOLD_ZERO(3);
    VB_FOLD_ZERO(4);
    VB_FOLD_ZERO(5);
    VB_FOLD_ZERO(6);
    VB_FOLD_ZERO(7);
    const int32_t* w = wb;
    for (int32_t t = 0; t < j.taps; ++t, w += kFoldFilters) {
      const int32x4x3_t x = vld1q_s32_x3(j.tap_at[t] + p0);
      const int32x4x2_t wv = vld1q_s32_x2(w);
#define VB_FOLD_MAC(f, h, l)                                  \
  a##f##0 = vmlaq_laneq_s32(a##f##0, x.val[0], wv.val[h], l); \
  a##f##1 = vmlaq_laneq_s32(a##f##1, x.val[1], wv.val[h], l); \
  a##f##2 = vmlaq_laneq_s32(a##f##2, x.val[2], wv.val[h], l)
      VB_FOLD_MAC(0, 0, 0);
      VB_FOLD_MAC(1, 0, 1);
      VB_FOLD_MAC(2, 0, 2);
      VB_FOLD_MAC(3, 0, 3);
      VB_FOLD_MAC(4, 1, 0);
      VB_FOLD_MAC(5, 1, 1);
      VB_FOLD_MAC(6, 1, 2);
      VB_FOLD_MAC(7, 1, 3);
#undef VB_FOLD_MAC
    }
    const int32x4_t acc[8][3] = VB_FOLD_ACC;
    fold_store(j, kb * kFoldFilters, oy, ox, acc, m);
    for (ox += kFoldPositions; ox >= j.Wv; ox -= j.Wv) ++oy;
  }
}

// The same with SDOT by element: four byte products a lane.
VB_TARGET_DOTPROD inline void fold_block_dot(const FoldJob& j, int32_t kb,
                                             const DivMagicNeon& m) {
  const int32_t* wb = j.packed + int64_t{kb} * j.taps * kFoldFilters;
  int32_t oy = 0, ox = 0;
  for (int64_t p0 = 0; p0 < j.np; p0 += kFoldPositions) {
    VB_FOLD_ZERO(0);
    VB_FOLD_ZERO(1);
    VB_FOLD_ZERO(2);
    VB_FOLD_ZERO(3);
    VB_FOLD_ZERO(4);
    VB_FOLD_ZERO(5);
    VB_FOLD_ZERO(6);
    VB_FOLD_ZERO(7);
    const int32_t* w = wb;
    for (int32_t t = 0; t < j.taps; ++t, w += kFoldFilters) {
      const int32x4x3_t x32 = vld1q_s32_x3(j.tap_at[t] + p0);
      const int32x4x2_t w32 = vld1q_s32_x2(w);
      const int8x16_t x0 = vreinterpretq_s8_s32(x32.val[0]);
      const int8x16_t x1 = vreinterpretq_s8_s32(x32.val[1]);
      const int8x16_t x2 = vreinterpretq_s8_s32(x32.val[2]);
      const int8x16_t w0 = vreinterpretq_s8_s32(w32.val[0]);
      const int8x16_t w1 = vreinterpretq_s8_s32(w32.val[1]);
#define VB_FOLD_DOT(f, wr, l)                      \
  a##f##0 = vdotq_laneq_s32(a##f##0, x0, wr, l); \
  a##f##1 = vdotq_laneq_s32(a##f##1, x1, wr, l); \
  a##f##2 = vdotq_laneq_s32(a##f##2, x2, wr, l)
      VB_FOLD_DOT(0, w0, 0);
      VB_FOLD_DOT(1, w0, 1);
      VB_FOLD_DOT(2, w0, 2);
      VB_FOLD_DOT(3, w0, 3);
      VB_FOLD_DOT(4, w1, 0);
      VB_FOLD_DOT(5, w1, 1);
      VB_FOLD_DOT(6, w1, 2);
      VB_FOLD_DOT(7, w1, 3);
#undef VB_FOLD_DOT
    }
    const int32x4_t acc[8][3] = VB_FOLD_ACC;
    fold_store(j, kb * kFoldFilters, oy, ox, acc, m);
    for (ox += kFoldPositions; ox >= j.Wv; ox -= j.Wv) ++oy;
  }
}

#undef VB_FOLD_ZERO
#undef VB_FOLD_ACC

inline void fold_run_mla(const FoldJob& j) {
  const DivMagicNeon m = div_magic_neon(j.div);
  for (int32_t kb = 0; kb * kFoldFilters < j.K; ++kb) fold_block_mla(j, kb, m);
}

VB_TARGET_DOTPROD inline void fold_run_dot(const FoldJob& j) {
  const DivMagicNeon m = div_magic_neon(j.div);
  for (int32_t kb = 0; kb * kFoldFilters < j.K; ++kb) fold_block_dot(j, kb, m);
}

// A whole layer on the engine: G virtual channels a word, store(sample) the
// word (or byte) a sample is kept as, offset x (sum of a filter's weights)
// added to its sum, run the block loop. When a scratch count is too large or
// the heap refuses it, fallback computes the call.
template <int G, typename Src, typename Store>
int32_t* fold_conv(const Src* input, const ConvLayer& L, Store store, uint32_t offset,
                   void (*run)(const FoldJob&), int32_t* (*fallback)(const Src*, const ConvLayer&)) {
  const FoldLayout g = fold_layout_of(L, G);
  static_assert(sizeof(const int32_t*) == 2 * sizeof(int32_t), "64-bit pointers");
  const int64_t n_planes = checked_count({g.planes, g.pitch});
  const int64_t n_packed = checked_count({g.blocks, g.taps, kFoldFilters});
  if (n_planes < 0 || n_packed < 0) return fallback(input, L);
  // One block: the taps' pointers, the multipliers, the biases, the planes.
  const int64_t n_tap_at = 2 * int64_t{g.taps};
  int32_t* scratch = alloc_array<int32_t>(n_tap_at + n_packed + L.K + n_planes);
  if (scratch == nullptr) return fallback(input, L);
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) {
    release(scratch);
    return nullptr;
  }
  const int32_t** tap_at = reinterpret_cast<const int32_t**>(scratch);
  uint32_t* packed = reinterpret_cast<uint32_t*>(scratch + n_tap_at);
  int32_t* bias_half = scratch + n_tap_at + n_packed;
  uint32_t* planes = reinterpret_cast<uint32_t*>(bias_half + L.K);

  fold_planes<G>(input, L, g, store, planes);
  fold_weights<G>(L, g, packed);
  for (int32_t j = 0; j < g.planes; ++j) {
    for (int32_t q = 0; q < g.kwv; ++q) {
      tap_at[j * g.kwv + q] = reinterpret_cast<const int32_t*>(planes + int64_t{j} * g.pitch + q);
    }
  }
  const uint32_t half = static_cast<uint32_t>(half_of(L.divisor));
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  for (int32_t k = 0; k < L.K; ++k) {
    uint32_t bh = static_cast<uint32_t>(L.bias[k]) + half;
    if (offset != 0) {
      uint32_t sum = 0;
      for (int64_t i = 0; i < filter; ++i) sum += static_cast<uint32_t>(L.weights[k * filter + i]);
      bh += offset * sum;
    }
    bias_half[k] = static_cast<int32_t>(bh);
  }
  const FoldJob job{tap_at,  g.taps,    reinterpret_cast<const int32_t*>(packed),
                    g.np,    g.Wv,      L.e.outH,
                    L.e.outW, L.K,      bias_half,
                    div_magic(L.divisor), out};
  run(job);
  release(scratch);
  return out;
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_CONV_WIDE_NEON_H
