// SPDX-License-Identifier: Apache-2.0
// NEON warps. Each destination row gets its interior span from the shared
// row planning (geometry/warp_span.h): there every integer part
// interpolates, nothing wraps and no weight is negative, so blocks of pixels
// use plain shifts, and their samples are gathered lane by lane (NEON has no
// gather). Every other pixel, and the span's last columns short of a block,
// take the per-pixel rule of warp.h.
#include <arm_neon.h>
#include <stdint.h>
#include <string.h>

#include "geometry/warp.h"
#include "geometry/warp_span.h"

namespace vb {

namespace {

// The positions of four pixels of the span and their parts: integer parts
// by shifts, 8-bit weights as (v >> 8) & 0xff.
struct Quad {
  uint32x4_t x, y;
};

inline uint32x4_t index_of(const Quad& q, uint32x4_t width) {
  return vmlaq_u32(vshrq_n_u32(q.x, 16), vshrq_n_u32(q.y, 16), width);
}

// Weights of eight pixels as 16-bit lanes.
inline uint16x8_t weights8(uint32x4_t a, uint32x4_t b) {
  return vandq_u16(vshrn_high_n_u32(vshrn_n_u32(a, 8), b, 8), vdupq_n_u16(0xff));
}

inline uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Per-row driver shared by the three warps. Ops supplies row(j),
// block(quads, k) for kBlock pixels of the span from column k (kBlock / 4
// quads of positions), and pixel(k, X, Y) for one pixel by the generic
// rule. Ops is taken by value: the stores could alias it otherwise, and its
// fields would be reloaded after every store.
template <typename Ops>
void warp_rows(const FixedMatrix& f, int32_t W, int32_t H, int32_t dstWidth, int32_t dstHeight,
               Ops ops) {
  constexpr int32_t kBlock = Ops::kBlock;
  constexpr int32_t kQuads = kBlock / 4;
  const SpanLimits limits = span_limits(W, H);
  // Lane offsets lane * coefficient (wrapping) and the block step.
  const uint32x4_t lane = {0, 1, 2, 3};
  uint32x4_t off_x[kQuads], off_y[kQuads];
  for (int q = 0; q < kQuads; ++q) {
    const uint32x4_t l = vaddq_u32(lane, vdupq_n_u32(4u * q));
    off_x[q] = vmulq_n_u32(l, static_cast<uint32_t>(f.a00));
    off_y[q] = vmulq_n_u32(l, static_cast<uint32_t>(f.a10));
  }
  const uint32x4_t step_x = vdupq_n_u32(static_cast<uint32_t>(wrap_mul(kBlock, f.a00)));
  const uint32x4_t step_y = vdupq_n_u32(static_cast<uint32_t>(wrap_mul(kBlock, f.a10)));

  int32_t row_x = f.tx, row_y = f.ty;
  for (int32_t j = 0; j < dstHeight; ++j) {
    ops.row(j);
    auto singles = [&](int32_t from, int32_t to) {
      int32_t X = wrap_add(row_x, wrap_mul(from, f.a00)), Y = wrap_add(row_y, wrap_mul(from, f.a10));
      for (int32_t k = from; k < to; ++k) {
        ops.pixel(k, X, Y);
        X = wrap_add(X, f.a00);
        Y = wrap_add(Y, f.a10);
      }
    };
    const RowSpan span = interior_span(f, limits, dstWidth, row_x, row_y, kBlock);
    singles(0, span.from);
    int32_t k = span.from;
    if (span.blocks_to > k) {
      const uint32x4_t x0 = vdupq_n_u32(static_cast<uint32_t>(wrap_add(row_x, wrap_mul(k, f.a00))));
      const uint32x4_t y0 = vdupq_n_u32(static_cast<uint32_t>(wrap_add(row_y, wrap_mul(k, f.a10))));
      Quad q[kQuads];
      for (int i = 0; i < kQuads; ++i) q[i] = {vaddq_u32(x0, off_x[i]), vaddq_u32(y0, off_y[i])};
      for (; k < span.blocks_to; k += kBlock) {
        ops.block(q, k);
        for (int i = 0; i < kQuads; ++i) {
          q[i].x = vaddq_u32(q[i].x, step_x);
          q[i].y = vaddq_u32(q[i].y, step_y);
        }
      }
    }
    singles(k, dstWidth);
    row_x = wrap_add(row_x, f.a01);
    row_y = wrap_add(row_y, f.a11);
  }
}

// ---------------------------------------------------------------------------
// One byte plane, eight pixels a block. A pixel's two samples of a row are
// one 16-bit load (the left one in the low byte). The row blends are exact
// modulo 2^16: top = s00 * 256 + (s01 - s00) * wx lies in 0..65280.

struct GrayOps {
  static constexpr int32_t kBlock = 8;
  const uint8_t* src;
  int32_t W, H, dstWidth;
  uint8_t* dst;
  uint8_t* out;

  void row(int32_t j) { out = dst + int64_t{j} * dstWidth; }

  [[gnu::always_inline]] static uint16x8_t row_blend(uint16x8_t pairs, uint16x8_t wx) {
    const uint16x8_t s0 = vandq_u16(pairs, vdupq_n_u16(0xff));
    const uint16x8_t s1 = vshrq_n_u16(pairs, 8);
    return vmlaq_u16(vshlq_n_u16(s0, 8), vsubq_u16(s1, s0), wx);
  }

  [[gnu::always_inline]] void block(const Quad (&q)[2], int32_t k) {
    const uint32x4_t width = vdupq_n_u32(static_cast<uint32_t>(W));
    const uint32x4_t i0 = index_of(q[0], width), i1 = index_of(q[1], width);
    const uint8_t* lower = src + W;
    uint16x8_t top = vdupq_n_u16(0), bottom = top;
#define VB_GATHER(L, V, I)                                          \
  top = vsetq_lane_u16(load_u16(src + vgetq_lane_u32(V, I)), top, L); \
  bottom = vsetq_lane_u16(load_u16(lower + vgetq_lane_u32(V, I)), bottom, L)
    VB_GATHER(0, i0, 0);
    VB_GATHER(1, i0, 1);
    VB_GATHER(2, i0, 2);
    VB_GATHER(3, i0, 3);
    VB_GATHER(4, i1, 0);
    VB_GATHER(5, i1, 1);
    VB_GATHER(6, i1, 2);
    VB_GATHER(7, i1, 3);
#undef VB_GATHER
    const uint16x8_t wx = weights8(q[0].x, q[1].x), wy = weights8(q[0].y, q[1].y);
    const uint16x8_t t = row_blend(top, wx), b = row_blend(bottom, wx);
    const uint16x8_t iwy = vsubq_u16(vdupq_n_u16(256), wy);
    const uint32x4_t lo = vmlal_u16(vmull_u16(vget_low_u16(t), vget_low_u16(iwy)), vget_low_u16(b),
                                    vget_low_u16(wy));
    const uint32x4_t hi = vmlal_high_u16(vmull_high_u16(t, iwy), b, wy);
    // total / 65536 lies in 0..255 here.
    vst1_u8(out + k, vmovn_u16(vshrn_high_n_u32(vshrn_n_u32(lo, 16), hi, 16)));
  }

  void pixel(int32_t k, int32_t X, int32_t Y) { out[k] = gray_pixel(src, W, H, X, Y); }
};

// ---------------------------------------------------------------------------
// One interleaved image of three bytes per pixel, four pixels a block. The
// upper run of a pixel is read as 8 bytes from its upper-left sample (6
// used, the last 2 still inside the source: the lower row follows), the
// lower run from 2 bytes before its lower-left sample, so that its 8 bytes
// end at or before the last source byte.

struct RgbOps {
  static constexpr int32_t kBlock = 4;
  const uint8_t* src;
  int32_t W, H, dstWidth;
  uint8_t* dst;
  uint8_t* out;

  void row(int32_t j) { out = dst + 3 * (int64_t{j} * dstWidth); }

  // s0 * 256 + (s1 - s0) * w on lanes 0..2, modulo 2^16 (exact: 0..65280).
  template <int L>
  [[gnu::always_inline]] static uint16x8_t row_blend(uint16x8_t s0, uint16x8_t s1, uint16x8_t w) {
    return vmlaq_laneq_u16(vshlq_n_u16(s0, 8), vsubq_u16(s1, s0), w, L);
  }

  // The three blended values of pixel L at byte offset o, total / 65536 in
  // 16-bit lanes 0..2.
  template <int L>
  [[gnu::always_inline]] uint16x4_t pixel_of(uint32_t o, uint16x8_t wx, uint16x8_t wy,
                                             uint16x8_t iwy) const {
    const uint16x8_t up = vmovl_u8(vld1_u8(src + o));
    const uint16x8_t low = vmovl_u8(vld1_u8(src + (3 * int64_t{W} - 2) + o));
    const uint16x8_t t = row_blend<L>(up, vextq_u16(up, up, 3), wx);
    const uint16x8_t b = row_blend<L>(vextq_u16(low, low, 2), vextq_u16(low, low, 5), wx);
    const uint32x4_t total =
        vmlal_laneq_u16(vmull_laneq_u16(vget_low_u16(t), iwy, L), vget_low_u16(b), wy, L);
    return vshrn_n_u32(total, 16);
  }

  [[gnu::always_inline]] void block(const Quad (&q)[1], int32_t k) {
    const uint32x4_t i = vmulq_n_u32(index_of(q[0], vdupq_n_u32(static_cast<uint32_t>(W))), 3);
    const uint16x8_t wx = weights8(q[0].x, q[0].x), wy = weights8(q[0].y, q[0].y);
    const uint16x8_t iwy = vsubq_u16(vdupq_n_u16(256), wy);
    const uint16x8_t p01 = vcombine_u16(pixel_of<0>(vgetq_lane_u32(i, 0), wx, wy, iwy),
                                        pixel_of<1>(vgetq_lane_u32(i, 1), wx, wy, iwy));
    const uint16x8_t p23 = vcombine_u16(pixel_of<2>(vgetq_lane_u32(i, 2), wx, wy, iwy),
                                        pixel_of<3>(vgetq_lane_u32(i, 3), wx, wy, iwy));
    // [r0 g0 b0 - r1 g1 b1 - r2 g2 b2 - r3 g3 b3 -] squeezed to 12 bytes.
    const uint8x16_t bytes = vmovn_high_u16(vmovn_u16(p01), p23);
    const uint8x16_t squeeze = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0};
    const uint8x16_t packed = vqtbl1q_u8(bytes, squeeze);
    uint8_t* p = out + 3 * int64_t{k};
    vst1_u8(p, vget_low_u8(packed));
    // Bytes 8..11 through memcpy: p + 8 is not 4-byte aligned, and the lane
    // store's intrinsic is a uint32_t store to the compiler.
    const uint32_t last = vgetq_lane_u32(vreinterpretq_u32_u8(packed), 2);
    memcpy(p + 8, &last, sizeof last);
  }

  void pixel(int32_t k, int32_t X, int32_t Y) { rgb_pixel(src, W, H, X, Y, out + 3 * int64_t{k}); }
};

// ---------------------------------------------------------------------------
// One float plane, four pixels a block. The blend is that of blend_f32,
// operation by operation in the same order, no contraction.

struct FloatOps {
  static constexpr int32_t kBlock = 4;
  const float* src;
  int32_t W, H, dstWidth;
  float* dst;
  float* out;

  void row(int32_t j) { out = dst + int64_t{j} * dstWidth; }

  // The sample pairs (s[o], s[o + 1]) of the four lanes: first and second
  // samples in lane order.
  [[gnu::always_inline]] static float32x4x2_t pairs(const float* base, uint32x4_t o) {
    const float32x4_t a = vcombine_f32(vld1_f32(base + vgetq_lane_u32(o, 0)),
                                       vld1_f32(base + vgetq_lane_u32(o, 1)));
    const float32x4_t b = vcombine_f32(vld1_f32(base + vgetq_lane_u32(o, 2)),
                                       vld1_f32(base + vgetq_lane_u32(o, 3)));
    return {{vuzp1q_f32(a, b), vuzp2q_f32(a, b)}};
  }

  [[gnu::always_inline]] void block(const Quad (&q)[1], int32_t k) {
    const uint32x4_t i = index_of(q[0], vdupq_n_u32(static_cast<uint32_t>(W)));
    const uint32x4_t mask = vdupq_n_u32(0xff), c256 = vdupq_n_u32(256);
    const uint32x4_t wx = vandq_u32(vshrq_n_u32(q[0].x, 8), mask);
    const uint32x4_t wy = vandq_u32(vshrq_n_u32(q[0].y, 8), mask);
    const float32x4_t fwx = vcvtq_f32_u32(wx), iwx = vcvtq_f32_u32(vsubq_u32(c256, wx));
    const float32x4_t fwy = vcvtq_f32_u32(wy), iwy = vcvtq_f32_u32(vsubq_u32(c256, wy));
    const float32x4x2_t up = pairs(src, i), low = pairs(src + W, i);
    const float32x4_t top = vaddq_f32(vmulq_f32(fwx, up.val[1]), vmulq_f32(iwx, up.val[0]));
    const float32x4_t bottom = vaddq_f32(vmulq_f32(fwx, low.val[1]), vmulq_f32(iwx, low.val[0]));
    const float32x4_t inv = vdupq_n_f32(0.00390625f);
    const float32x4_t sum = vaddq_f32(vmulq_f32(top, iwy), vmulq_f32(bottom, fwy));
    const float32x4_t v = vmulq_f32(vmulq_f32(sum, inv), inv);
    vst1q_f32(out + k, v);
    // A NaN lane (an infinite or NaN sample) is redone by the per-pixel
    // rule, which fixes the bits of every NaN the same way on every target.
    if (vminvq_u32(vceqq_f32(v, v)) == 0) redo_nan_lanes(q[0], v, k);
  }

  [[gnu::cold, gnu::noinline]] void redo_nan_lanes(const Quad& q, float32x4_t v, int32_t k) const {
    uint32_t xs[4], ys[4];
    float vs[4];
    vst1q_u32(xs, q.x);
    vst1q_u32(ys, q.y);
    vst1q_f32(vs, v);
    for (int i = 0; i < 4; ++i) {
      if (vs[i] != vs[i]) {
        out[k + i] = float_pixel(src, W, H, static_cast<int32_t>(xs[i]), static_cast<int32_t>(ys[i]));
      }
    }
  }

  void pixel(int32_t k, int32_t X, int32_t Y) { out[k] = float_pixel(src, W, H, X, Y); }
};

}  // namespace

void warp_gray_neon(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                    uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
  // Without two source columns and rows nothing interpolates.
  if (srcWidth < 2 || srcHeight < 2) {
    warp_gray_generic(f, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return;
  }
  warp_rows(f, srcWidth, srcHeight, dstWidth, dstHeight,
            GrayOps{src, srcWidth, srcHeight, dstWidth, dst, dst});
}

void warp_rgb_neon(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                   uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
  if (srcWidth < 2 || srcHeight < 2) {
    warp_rgb_generic(f, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return;
  }
  warp_rows(f, srcWidth, srcHeight, dstWidth, dstHeight,
            RgbOps{src, srcWidth, srcHeight, dstWidth, dst, dst});
}

void warp_float_neon(const FixedMatrix& f, const float* src, int32_t srcWidth, int32_t srcHeight,
                     float* dst, int32_t dstWidth, int32_t dstHeight) {
  if (srcWidth < 2 || srcHeight < 2) {
    warp_float_generic(f, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return;
  }
  warp_rows(f, srcWidth, srcHeight, dstWidth, dstHeight,
            FloatOps{src, srcWidth, srcHeight, dstWidth, dst, dst});
}

}  // namespace vb
