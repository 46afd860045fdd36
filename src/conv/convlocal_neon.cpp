// SPDX-License-Identifier: Apache-2.0
// NEON row of the locally connected layer. Its weights, one filter per
// output value, are used once each, so the row reads them once, in their
// own (position-major) order: for each output position the window is
// gathered once into a contiguous copy, and the position's filters are dot
// products with it, four at a time, of weights widened to 32 bits and
// multiplied by MLA (the low 32 bits of each product, sums wrapping).
#include <arm_neon.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "conv/conv.h"
#include "frame/arith.h"
#include "frame/divide.h"
#include "frame/memory.h"

namespace vb {

namespace {

// acc += w[0..7] * x[0..7], the weights sign-extended.
inline void mac8(int32x4_t& acc, const int16_t* w, int32x4_t x0, int32x4_t x1) {
  const int16x8_t v = vld1q_s16(w);
  acc = vmlaq_s32(acc, vmovl_s16(vget_low_s16(v)), x0);
  acc = vmlaq_s32(acc, vmovl_high_s16(v), x1);
}

inline uint32_t lane_sum(int32x4_t v) {
  return static_cast<uint32_t>(vaddvq_u32(vreinterpretq_u32_s32(v)));
}

// The sums of n products of filters f .. f + count - 1 (each n weights,
// one after another) with the window x: the first n & ~7 by vectors, the
// rest one at a time, so nothing is read past the last weight.
template <int Count>
inline void dot_filters(const int16_t* f, const int32_t* x, int64_t n, uint32_t* sums) {
  int32x4_t acc[Count];
  for (int i = 0; i < Count; ++i) acc[i] = vdupq_n_s32(0);
  const int64_t n8 = n & ~int64_t{7};
  for (int64_t e = 0; e < n8; e += 8) {
    const int32x4_t x0 = vld1q_s32(x + e), x1 = vld1q_s32(x + e + 4);
    for (int i = 0; i < Count; ++i) mac8(acc[i], f + i * n + e, x0, x1);
  }
  for (int i = 0; i < Count; ++i) {
    uint32_t s = lane_sum(acc[i]);
    for (int64_t e = n8; e < n; ++e) s = mac_u32(s, f[i * n + e], x[e]);
    sums[i] = s;
  }
}

}  // namespace

int32_t* convlocal_i32_neon(const int32_t* input, const ConvLayer& L) {
  const ConvExtents& e = L.e;
  const int64_t n = int64_t{L.C} * L.kh * L.kw;
  // The scratch block is the window alone, kSlack values longer, so that a
  // kernel row of up to kSlack values is copied as one block of kSlack.
  constexpr int64_t kSlack = 8;
  const int64_t n_scratch = checked_count({n + kSlack});
  if (n_scratch < 0) return convlocal_i32_windows(input, L);
  int32_t* window = alloc_array<int32_t>(n_scratch);
  if (window == nullptr) return convlocal_i32_windows(input, L);
  int32_t* out = alloc_output(e, L.K, L.shape);
  if (out == nullptr) {
    release(window);
    return nullptr;
  }

  const DivMagic d = div_magic(L.divisor);
  const int32_t half = half_of(L.divisor);
  const int64_t K = L.K, kh = L.kh, kw = L.kw, sx = L.sx, sy = L.sy, C = L.C;
  const int64_t W = L.W, H = L.H, px = L.px, py = L.py;
  const int64_t out_plane = int64_t{e.outH} * e.outW;
  const int16_t* f = L.weights;  // position-major: read straight through
  for (int64_t oy = 0; oy < e.outH; ++oy) {
    for (int64_t ox = 0; ox < e.outW; ++ox) {
      // The window straight from the input, its border cells 0.
      const int64_t ix0 = ox * sx - px;
      int32_t* wd = window;
      for (int64_t c = 0; c < C; ++c) {
        for (int64_t r = 0; r < kh; ++r, wd += kw) {
          const int64_t iy = oy * sy + r - py;
          if (iy < 0 || iy >= H) {
            for (int64_t q = 0; q < kw; ++q) wd[q] = 0;
            continue;
          }
          const int32_t* row = input + (c * H + iy) * W;
          if (kw <= kSlack && ix0 >= 0 && ix0 + kSlack <= W) {
            vst1q_s32(wd, vld1q_s32(row + ix0));
            vst1q_s32(wd + 4, vld1q_s32(row + ix0 + 4));
          } else {
            for (int64_t q = 0; q < kw; ++q) {
              const int64_t ix = ix0 + q;
              wd[q] = ix >= 0 && ix < W ? row[ix] : 0;
            }
          }
        }
      }
  const int64_t o = oy * e.outW + ox;
      uint32_t sums[4];
      int64_t k = 0;
      for (; k + 4 <= K; k += 4, f += 4 * n) {
        dot_filters<4>(f, window, n, sums);
        for (int i = 0; i < 4; ++i) {
          const int64_t oi = (k + i) * out_plane + o;
          out[oi] = div_by_magic(
              wrap_add(wrap_add(static_cast<int32_t>(sums[i]), L.bias[oi]), half), d);
        }
      }
      for (; k < K; ++k, f += n) {
        dot_filters<1>(f, window, n, sums);
        const int64_t oi = k * out_plane + o;
        out[oi] = div_by_magic(wrap_add(wrap_add(static_cast<int32_t>(sums[0]), L.bias[oi]), half), d);
      }
    }
  }
  release(window);
  return out;
}

}  // namespace vb
