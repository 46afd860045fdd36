// SPDX-License-Identifier: Apache-2.0
// Affine resampling with 16.16 fixed-point positions and bilinear weights.
// The matrix maps destination (column, row) onto the source. Positions are
// stepped from coefficients converted once, never recomputed from floats, so
// every warp of the library samples the same positions on every platform.
//
// Each warp has a routine list (pixel type, ISA). A row warps one whole
// plane (or one interleaved image) from the fixed-point matrix; the entry
// points check the arguments and the sizes first, so every row sees the
// same, already accepted call: src and dst non-null, dstWidth and dstHeight
// positive, every buffer size below 2^31 elements. srcWidth or srcHeight may
// be 0 or negative (every pixel outside).
#ifndef VORABASE_SRC_GEOMETRY_WARP_H
#define VORABASE_SRC_GEOMETRY_WARP_H

#include <stdint.h>

#include <cmath>

#include "frame/arith.h"
#include "frame/cpu.h"
#include "frame/routines.h"
#include "vorabase.h"

namespace vb {

// The six coefficients, each v * 65536 in single precision truncated; NaN
// and |v| >= 32768 give INT32_MIN through the checked conversion.
struct FixedMatrix {
  int32_t a00, a01, a10, a11, tx, ty;
};

FixedMatrix to_fixed(const AffineMatrix* m);

// Integer part and 8-bit weight of a fixed-point position. Both divisions
// truncate toward zero (not shifts): -0.5 has integer part 0 and weight
// -128, which extrapolates from the first two samples.
struct Sample {
  int32_t ix, iy, wx, wy;
};

inline Sample split(int32_t X, int32_t Y) {
  Sample s;
  s.ix = X / 65536;
  s.iy = Y / 65536;
  s.wx = (X - s.ix * 65536) / 256;
  s.wy = (Y - s.iy * 65536) / 256;
  return s;
}

// Compared in 64 bits so that srcWidth - 2 cannot overflow; a source of
// width or height <= 0 has no interpolated pixel.
inline bool interpolated(const Sample& s, int32_t W, int32_t H) {
  return s.ix >= 0 && s.iy >= 0 && s.ix <= int64_t{W} - 2 && s.iy <= int64_t{H} - 2;
}

// Bilinear blend of four bytes; the low 8 bits of the truncated quotient are
// stored, so an extrapolated value wraps instead of saturating. Magnitudes
// stay below 2^27: no overflow for any weights in -255..255.
inline uint8_t blend_u8(int32_t s00, int32_t s01, int32_t s10, int32_t s11, int32_t wx,
                        int32_t wy) {
  const int32_t top = s00 * (256 - wx) + s01 * wx;
  const int32_t bottom = s10 * (256 - wx) + s11 * wx;
  const int32_t total = top * (256 - wy) + bottom * wy;
  return static_cast<uint8_t>(static_cast<uint32_t>(total / 65536) & 0xffu);
}

// The float blend of a result that came out NaN, again with each NaN fixed
// where it arises: one that an infinite sample makes (0 * inf, inf - inf) is
// canonical, a NaN sample passes on; where two meet, the left operand's wins
// (frame/floatbits.h). The same bits on every target and path.
[[gnu::cold, gnu::noinline]] float blend_f32_nan(float s00, float s01, float s10, float s11,
                                                 float wx, float iwx, float wy, float iwy);

// The float blend: weights times samples, top and bottom, then two
// multiplications by 1/256, each operation rounded on its own.
inline float blend_f32(float s00, float s01, float s10, float s11, int32_t wx, int32_t wy) {
  const float fwx = static_cast<float>(wx), iwx = static_cast<float>(256 - wx);
  const float fwy = static_cast<float>(wy), iwy = static_cast<float>(256 - wy);
  const float top = fwx * s01 + iwx * s00;
  const float bottom = fwx * s11 + iwx * s10;
  const float v = (top * iwy + bottom * fwy) * 0.00390625f * 0.00390625f;
  return std::isnan(v) ? blend_f32_nan(s00, s01, s10, s11, fwx, iwx, fwy, iwy) : v;
}

// One destination pixel of each warp at the fixed-point position (X, Y):
// the rule of the generic warps, shared with the fast rows for the pixels
// they do not take in vectors.
inline uint8_t gray_pixel(const uint8_t* src, int32_t W, int32_t H, int32_t X, int32_t Y) {
  const Sample s = split(X, Y);
  if (interpolated(s, W, H)) {
    const uint8_t* p = src + (int64_t{s.iy} * W + s.ix);
    const uint8_t* q = p + W;
    return blend_u8(p[0], p[1], q[0], q[1], s.wx, s.wy);
  }
  if (s.ix >= 0 && s.iy >= 0 && s.ix <= int64_t{W} - 1 && s.iy <= int64_t{H} - 1) {
    // Last source column or row: the sample at the integer part.
    return src[int64_t{s.iy} * W + s.ix];
  }
  return 0;
}

inline void rgb_pixel(const uint8_t* src, int32_t W, int32_t H, int32_t X, int32_t Y,
                      uint8_t* out) {
  const Sample s = split(X, Y);
  if (!interpolated(s, W, H)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const uint8_t* p = src + 3 * (int64_t{s.iy} * W + s.ix);
  const uint8_t* q = p + 3 * int64_t{W};
  for (int c = 0; c < 3; ++c) out[c] = blend_u8(p[c], p[3 + c], q[c], q[3 + c], s.wx, s.wy);
}

inline float float_pixel(const float* src, int32_t W, int32_t H, int32_t X, int32_t Y) {
  const Sample s = split(X, Y);
  if (!interpolated(s, W, H)) return 0.0f;
  const float* p = src + (int64_t{s.iy} * W + s.ix);
  const float* q = p + W;
  return blend_f32(p[0], p[1], q[0], q[1], s.wx, s.wy);
}

// One plane (one interleaved image for RGB) through the fixed-point matrix.
using WarpGrayFn = void (*)(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                            int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                            int32_t dstHeight);
using WarpRgbFn = void (*)(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                           int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
using WarpFloatFn = void (*)(const FixedMatrix& f, const float* src, int32_t srcWidth,
                             int32_t srcHeight, float* dst, int32_t dstWidth, int32_t dstHeight);

// Generic rows: every pixel by the rules above, positions stepped by
// repeated wrapping additions. The reference of every list.
void warp_gray_generic(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                       int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
void warp_rgb_generic(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                      int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
void warp_float_generic(const FixedMatrix& f, const float* src, int32_t srcWidth,
                        int32_t srcHeight, float* dst, int32_t dstWidth, int32_t dstHeight);

#if VB_HAVE_AVX2
// Blocks of 8 destination pixels, each block's positions row start + lane
// times coefficient (wrapping). A block whose integer parts all interpolate
// is blended in vectors, one wholly outside is zeros, any other block and
// the row tail go through the per-pixel rule.
void warp_gray_avx2(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                    int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
void warp_rgb_avx2(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                   uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
void warp_float_avx2(const FixedMatrix& f, const float* src, int32_t srcWidth,
                     int32_t srcHeight, float* dst, int32_t dstWidth, int32_t dstHeight);
#endif

#if VB_HAVE_NEON
// Blocks of 8 (gray) or 4 (RGB, float) pixels inside each row's interior
// span, their samples gathered lane by lane; every other pixel through the
// per-pixel rule.
void warp_gray_neon(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                    int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
void warp_rgb_neon(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                   uint8_t* dst, int32_t dstWidth, int32_t dstHeight);
void warp_float_neon(const FixedMatrix& f, const float* src, int32_t srcWidth,
                     int32_t srcHeight, float* dst, int32_t dstWidth, int32_t dstHeight);
#endif

// What the choice of a warp row looks at.
struct WarpCall {
  int32_t dstWidth;
};

// A row worth its set-up only for destination rows of at least min_width
// pixels; narrower ones (a 4 x 4 window) stay with the generic row.
struct WarpWidth {
  int32_t min_width;
  constexpr bool matches(const WarpCall& c) const { return c.dstWidth >= min_width; }
};

inline constexpr Routine<WarpWidth, WarpGrayFn> kWarpGrayRoutines[] = {
#if VB_HAVE_AVX2
    {{8}, kIsaAvx2, warp_gray_avx2, "warp_gray_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{8}, kIsaNeon, warp_gray_neon, "warp_gray_neon", {8, 8, 1}},
#endif
    {{0}, kIsaGeneric, warp_gray_generic, "warp_gray_generic", kScalarBlock},
};

inline constexpr Routine<WarpWidth, WarpRgbFn> kWarpRgbRoutines[] = {
#if VB_HAVE_AVX2
    {{8}, kIsaAvx2, warp_rgb_avx2, "warp_rgb_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{8}, kIsaNeon, warp_rgb_neon, "warp_rgb_neon", {4, 4, 1}},
#endif
    {{0}, kIsaGeneric, warp_rgb_generic, "warp_rgb_generic", kScalarBlock},
};

inline constexpr Routine<WarpWidth, WarpFloatFn> kWarpFloatRoutines[] = {
#if VB_HAVE_AVX2
    {{8}, kIsaAvx2, warp_float_avx2, "warp_float_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{8}, kIsaNeon, warp_float_neon, "warp_float_neon", {4, 4, 1}},
#endif
    {{0}, kIsaGeneric, warp_float_generic, "warp_float_generic", kScalarBlock},
};

// Sizes the warps accept: an image of W x H pixels of channels samples each
// must hold fewer than 2^31 samples. An empty one (W or H <= 0) is accepted:
// it is never read, or never written. The warps do nothing for a refused
// size (decided before any row is chosen), and the alignment and crop
// functions refuse it before any warp.
inline bool warp_size_fits(int64_t channels, int32_t W, int32_t H) {
  return W <= 0 || H <= 0 || checked_count({channels, W, H}) >= 0;
}

// One interleaved image of three bytes per pixel; no nearest-sample case:
// an integer part on the last source column or row is outside (0, 0, 0).
void warpAffineRGB(const AffineMatrix* matrix, const uint8_t* src, int32_t srcWidth,
                   int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);

// planes float planes, each pass restarting at row 0; outside is 0.0 and
// there is no nearest-sample case. Note the plane count after src.
void warpAffineFloat(const AffineMatrix* matrix, const float* src, int32_t planes,
                     int32_t srcWidth, int32_t srcHeight, float* dst, int32_t dstWidth,
                     int32_t dstHeight);

}  // namespace vb

#endif  // VORABASE_SRC_GEOMETRY_WARP_H
