// SPDX-License-Identifier: Apache-2.0
#include "geometry/warp.h"

#include "frame/arith.h"
#include "frame/floatbits.h"

namespace vb {

namespace {

// Resamples gray, RGB and planar float images through an affine matrix, and maps single points
// through one. An image entry point turns away null pointers and unusable sizes, converts the
// matrix to fixed point once and passes it to a routine chosen by destination width. The generic
// routines walk the destination and apply the header's per-pixel rules, so outside pixels are
// written as zero, not skipped. Point mapping stays in floats. A float result that comes out NaN
// is computed again in a fixed operand order.
inline int32_t fix(float v) { return f32_to_i32(v * 65536.0f); }

// a * x + b * y + t of a point mapping that came out NaN, with each NaN
// fixed where it arises: one that infinite operands make (0 * inf,
// inf - inf) is canonical, a NaN operand passes on; where two meet, the left
// operand's wins.
[[gnu::cold, gnu::noinline]] float map_coordinate_nan(float a, float b, float t, float x,
                                                      float y) {
  return add_nan_ordered(add_nan_ordered(mul_nan_ordered(a, x), mul_nan_ordered(b, y)), t);
}

inline float map_coordinate(float a, float b, float t, float x, float y) {
  // The grouping has to match map_coordinate_nan, where the order of operations decides which NaN
  // survives.
  const float r = (a * x + b * y) + t;
  return std::isnan(r) ? map_coordinate_nan(a, b, t, x, y) : r;
}

// Visits the destination row by row, columns in increasing order, with the
// wrapping 32-bit position of each pixel; index is its pixel number.
template <typename Pixel>
void for_each_position(const FixedMatrix& f, int32_t dstWidth, int32_t dstHeight,
                       Pixel pixel) {
  // Starting positions of the current row, kept apart from X and Y so that each row restarts from
  // its own origin. With a00 = 0.5 (32768) and tx = 0, column 3 has X = 98304: integer part 1,
  // weight 128.
  int32_t row_x = f.tx, row_y = f.ty;
  for (int32_t j = 0; j < dstHeight; ++j) {
    int32_t X = row_x, Y = row_y;
    // Widened before multiplying, so the pixel number is formed in 64 bits.
    const int64_t row = int64_t{j} * dstWidth;
    for (int32_t k = 0; k < dstWidth; ++k) {
      pixel(row + k, X, Y);
      // Moving one column changes both coordinates, by the matrix's first column; moving one row
      // adds its second column.
      X = wrap_add(X, f.a00);
      Y = wrap_add(Y, f.a10);
    }
    row_x = wrap_add(row_x, f.a01);
    row_y = wrap_add(row_y, f.a11);
  }
}

}  // namespace

float blend_f32_nan(float s00, float s01, float s10, float s11, float wx, float iwx, float wy,
                    float iwy) {
  // Operands stand in the same left and right places as in blend_f32; swapping them could let a
  // different NaN through.
  const float top = add_nan_ordered(mul_nan_ordered(wx, s01), mul_nan_ordered(iwx, s00));
  const float bottom = add_nan_ordered(mul_nan_ordered(wx, s11), mul_nan_ordered(iwx, s10));
  const float v = add_nan_ordered(mul_nan_ordered(top, iwy), mul_nan_ordered(bottom, wy));
  // Two multiplications by 1/256, as in blend_f32, keep the steps matched one to one.
  return mul_nan_ordered(mul_nan_ordered(v, 0.00390625f), 0.00390625f);
}

FixedMatrix to_fixed(const AffineMatrix* m) {
  return FixedMatrix{fix(m->a00), fix(m->a01), fix(m->a10), fix(m->a11), fix(m->tx),
                     fix(m->ty)};
}

void warp_gray_generic(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                       int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
  // Each pixel is stored as soon as it is sampled, so a dst overlapping src would feed written
  // values back into later samples.
  for_each_position(f, dstWidth, dstHeight, [&](int64_t index, int32_t X, int32_t Y) {
    dst[index] = gray_pixel(src, srcWidth, srcHeight, X, Y);
  });
}

void warp_rgb_generic(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                      int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
  for_each_position(f, dstWidth, dstHeight, [&](int64_t index, int32_t X, int32_t Y) {
    rgb_pixel(src, srcWidth, srcHeight, X, Y, dst + 3 * index);
  });
}

void warp_float_generic(const FixedMatrix& f, const float* src, int32_t srcWidth,
                        int32_t srcHeight, float* dst, int32_t dstWidth, int32_t dstHeight) {
  for_each_position(f, dstWidth, dstHeight, [&](int64_t index, int32_t X, int32_t Y) {
    dst[index] = float_pixel(src, srcWidth, srcHeight, X, Y);
  });
}

void warpAffineRGB(const AffineMatrix* matrix, const uint8_t* src, int32_t srcWidth,
                   int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  // Checked separately because warp_size_fits accepts empty images; an empty source is allowed and
  // yields black pixels.
  if (dstWidth <= 0 || dstHeight <= 0) return;
  // The three channels count towards the limit: 30000 x 30000 pixels fit as gray but make 2.7
  // billion samples here, so the call returns with dst untouched.
  if (!warp_size_fits(3, srcWidth, srcHeight) || !warp_size_fits(3, dstWidth, dstHeight)) return;
  // Widths below 8 match only the generic entry of the list.
  select_routine(kWarpRgbRoutines, WarpCall{dstWidth})
      .fn(to_fixed(matrix), src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
}

void warpAffineFloat(const AffineMatrix* matrix, const float* src, int32_t planes,
                     int32_t srcWidth, int32_t srcHeight, float* dst, int32_t dstWidth,
                     int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  if (planes <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
  // The limit applies to one plane, not to all planes together, which is why the plane offsets
  // below are 64-bit.
  if (!warp_size_fits(1, srcWidth, srcHeight) || !warp_size_fits(1, dstWidth, dstHeight)) return;
  // The matrix and the routine are settled once, so all planes sample identical positions.
  const FixedMatrix f = to_fixed(matrix);
  const WarpFloatFn warp = select_routine(kWarpFloatRoutines, WarpCall{dstWidth}).fn;
  // An empty source gets a step of 0, so src is never advanced. Without the test, two negative
  // sizes such as -2 and -3 would give a step of 6.
  const int64_t src_plane = (srcWidth > 0 && srcHeight > 0) ? int64_t{srcWidth} * srcHeight : 0;
  const int64_t dst_plane = int64_t{dstWidth} * dstHeight;
  for (int32_t pl = 0; pl < planes; ++pl) {
    warp(f, src + pl * src_plane, srcWidth, srcHeight, dst + pl * dst_plane, dstWidth, dstHeight);
  }
}

}  // namespace vb

// Works directly on the float coefficients, so neither the 16.16 truncation nor its range limit
// applies to points.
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
  if (dstWidth <= 0 || dstHeight <= 0) return;
  // One channel per pixel. Unlike the RGB and float warps, the gray rule still returns the nearest
  // sample on the last source column and row.
  if (!vb::warp_size_fits(1, srcWidth, srcHeight) || !vb::warp_size_fits(1, dstWidth, dstHeight)) return;
  vb::select_routine(vb::kWarpGrayRoutines, vb::WarpCall{dstWidth})
      .fn(vb::to_fixed(matrix), src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
}
