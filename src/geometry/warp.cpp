// SPDX-License-Identifier: Apache-2.0
#include "geometry/warp.h"

#include "frame/arith.h"
#include "frame/floatbits.h"

namespace vb {

namespace {

// v * 65536 in single precision, truncated; NaN and |v| >= 32768 give
// INT32_MIN through the checked conversion.
inline int32_t fix(float v) { return f32_to_i32(v * 65536.0f); }

struct FixedMatrix {
  int32_t a00, a01, a10, a11, tx, ty;
};

FixedMatrix to_fixed(const AffineMatrix* m) {
  return FixedMatrix{fix(m->a00), fix(m->a01), fix(m->a10), fix(m->a11), fix(m->tx),
                     fix(m->ty)};
}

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

// Visits the destination row by row, columns in increasing order, with the
// wrapping 32-bit position of each pixel; index is its pixel number.
template <typename Pixel>
void for_each_position(const FixedMatrix& f, int32_t dstWidth, int32_t dstHeight,
                       Pixel pixel) {
  int32_t row_x = f.tx, row_y = f.ty;
  for (int32_t j = 0; j < dstHeight; ++j) {
    int32_t X = row_x, Y = row_y;
    const int64_t row = int64_t{j} * dstWidth;
    for (int32_t k = 0; k < dstWidth; ++k) {
      pixel(row + k, split(X, Y));
      X = wrap_add(X, f.a00);
      Y = wrap_add(Y, f.a10);
    }
    row_x = wrap_add(row_x, f.a01);
    row_y = wrap_add(row_y, f.a11);
  }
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
// canonical, a NaN sample passes on; where two meet, the left operand's wins.
[[gnu::cold, gnu::noinline]] float blend_f32_nan(const float* p, const float* q, float wx,
                                                 float iwx, float wy, float iwy) {
  const float top = add_nan_ordered(mul_nan_ordered(wx, p[1]), mul_nan_ordered(iwx, p[0]));
  const float bottom = add_nan_ordered(mul_nan_ordered(wx, q[1]), mul_nan_ordered(iwx, q[0]));
  const float v = add_nan_ordered(mul_nan_ordered(top, iwy), mul_nan_ordered(bottom, wy));
  return mul_nan_ordered(mul_nan_ordered(v, 0.00390625f), 0.00390625f);
}

// a * x + b * y + t of a point mapping that came out NaN, with each NaN
// fixed where it arises: one that infinite operands make (0 * inf,
// inf - inf) is canonical, a NaN operand passes on; where two meet, the left
// operand's wins.
[[gnu::cold, gnu::noinline]] float map_coordinate_nan(float a, float b, float t, float x,
                                                      float y) {
  return add_nan_ordered(add_nan_ordered(mul_nan_ordered(a, x), mul_nan_ordered(b, y)), t);
}

inline float map_coordinate(float a, float b, float t, float x, float y) {
  const float r = (a * x + b * y) + t;
  return std::isnan(r) ? map_coordinate_nan(a, b, t, x, y) : r;
}

}  // namespace

void warpAffineRGB(const AffineMatrix* matrix, const uint8_t* src, int32_t srcWidth,
                   int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  if (!warp_size_fits(3, srcWidth, srcHeight) || !warp_size_fits(3, dstWidth, dstHeight)) return;
  const FixedMatrix f = to_fixed(matrix);
  for_each_position(f, dstWidth, dstHeight, [&](int64_t index, const Sample& s) {
    uint8_t* out = dst + 3 * index;
    if (!interpolated(s, srcWidth, srcHeight)) {
      out[0] = out[1] = out[2] = 0;
      return;
    }
    const uint8_t* p = src + 3 * (int64_t{s.iy} * srcWidth + s.ix);
    const uint8_t* q = p + 3 * int64_t{srcWidth};
    for (int c = 0; c < 3; ++c) out[c] = blend_u8(p[c], p[3 + c], q[c], q[3 + c], s.wx, s.wy);
  });
}

void warpAffineFloat(const AffineMatrix* matrix, const float* src, int32_t planes,
                     int32_t srcWidth, int32_t srcHeight, float* dst, int32_t dstWidth,
                     int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  if (planes <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
  if (!warp_size_fits(1, srcWidth, srcHeight) || !warp_size_fits(1, dstWidth, dstHeight)) return;
  const FixedMatrix f = to_fixed(matrix);
  const int64_t src_plane = (srcWidth > 0 && srcHeight > 0) ? int64_t{srcWidth} * srcHeight : 0;
  const int64_t dst_plane = int64_t{dstWidth} * dstHeight;
  for (int32_t pl = 0; pl < planes; ++pl) {
    const float* s_plane = src + pl * src_plane;
    float* d_plane = dst + pl * dst_plane;
    bool nan_seen = false;
    for_each_position(f, dstWidth, dstHeight, [&](int64_t index, const Sample& s) {
      if (!interpolated(s, srcWidth, srcHeight)) {
        d_plane[index] = 0.0f;
        return;
      }
      const float* p = s_plane + (int64_t{s.iy} * srcWidth + s.ix);
      const float* q = p + srcWidth;
      const float wx = static_cast<float>(s.wx), iwx = static_cast<float>(256 - s.wx);
      const float wy = static_cast<float>(s.wy), iwy = static_cast<float>(256 - s.wy);
      const float top = wx * p[1] + iwx * p[0];
      const float bottom = wx * q[1] + iwx * q[0];
      // Two multiplications by 1/256, one after the other.
      const float v = (top * iwy + bottom * wy) * 0.00390625f * 0.00390625f;
      nan_seen |= std::isnan(v);
      d_plane[index] = v;
    });
    // Rare: a second walk fixes the bits of every NaN sample of the plane.
    if (!nan_seen) continue;
    for_each_position(f, dstWidth, dstHeight, [&](int64_t index, const Sample& s) {
      if (!std::isnan(d_plane[index])) return;
      const float* p = s_plane + (int64_t{s.iy} * srcWidth + s.ix);
      d_plane[index] =
          blend_f32_nan(p, p + srcWidth, static_cast<float>(s.wx), static_cast<float>(256 - s.wx),
                        static_cast<float>(s.wy), static_cast<float>(256 - s.wy));
    });
  }
}

}  // namespace vb

extern "C" VORABASE_API void pointTransformAffine(const AffineMatrix* matrix,
                                                  const Point2f* point, Point2f* result) {
  if (matrix == nullptr || point == nullptr || result == nullptr) return;
  // point may be result: y is formed from the x already stored.
  result->x = vb::map_coordinate(matrix->a00, matrix->a01, matrix->tx, point->x, point->y);
  result->y = vb::map_coordinate(matrix->a10, matrix->a11, matrix->ty, point->x, point->y);
}

extern "C" VORABASE_API void imageTransformAffine(const AffineMatrix* matrix, const uint8_t* src,
                                                  int32_t srcWidth, int32_t srcHeight,
                                                  uint8_t* dst, int32_t dstWidth,
                                                  int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  if (!vb::warp_size_fits(1, srcWidth, srcHeight) || !vb::warp_size_fits(1, dstWidth, dstHeight)) return;
  const vb::FixedMatrix f = vb::to_fixed(matrix);
  vb::for_each_position(f, dstWidth, dstHeight, [&](int64_t index, const vb::Sample& s) {
    if (vb::interpolated(s, srcWidth, srcHeight)) {
      const uint8_t* p = src + (int64_t{s.iy} * srcWidth + s.ix);
      const uint8_t* q = p + srcWidth;
      dst[index] = vb::blend_u8(p[0], p[1], q[0], q[1], s.wx, s.wy);
    } else if (s.ix >= 0 && s.iy >= 0 && s.ix <= int64_t{srcWidth} - 1 &&
               s.iy <= int64_t{srcHeight} - 1) {
      // Last source column or row: the sample at the integer part.
      dst[index] = src[int64_t{s.iy} * srcWidth + s.ix];
    } else {
      dst[index] = 0;
    }
  });
}
