// SPDX-License-Identifier: Apache-2.0
#include "geometry/warp.h"

#include "frame/arith.h"

namespace vb {

namespace {

inline int32_t fix(float v) { return f32_to_i32(v * 65536.0f); }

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
      pixel(row + k, X, Y);
      X = wrap_add(X, f.a00);
      Y = wrap_add(Y, f.a10);
    }
    row_x = wrap_add(row_x, f.a01);
    row_y = wrap_add(row_y, f.a11);
  }
}

}  // namespace

FixedMatrix to_fixed(const AffineMatrix* m) {
  return FixedMatrix{fix(m->a00), fix(m->a01), fix(m->a10), fix(m->a11), fix(m->tx),
                     fix(m->ty)};
}

void warp_gray_generic(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                       int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight) {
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
  if (dstWidth <= 0 || dstHeight <= 0) return;
  if (!warp_size_fits(3, srcWidth, srcHeight) || !warp_size_fits(3, dstWidth, dstHeight)) return;
  select_routine(kWarpRgbRoutines, WarpCall{dstWidth})
      .fn(to_fixed(matrix), src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
}

void warpAffineFloat(const AffineMatrix* matrix, const float* src, int32_t planes,
                     int32_t srcWidth, int32_t srcHeight, float* dst, int32_t dstWidth,
                     int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  if (planes <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
  if (!warp_size_fits(1, srcWidth, srcHeight) || !warp_size_fits(1, dstWidth, dstHeight)) return;
  const FixedMatrix f = to_fixed(matrix);
  const WarpFloatFn warp = select_routine(kWarpFloatRoutines, WarpCall{dstWidth}).fn;
  const int64_t src_plane = (srcWidth > 0 && srcHeight > 0) ? int64_t{srcWidth} * srcHeight : 0;
  const int64_t dst_plane = int64_t{dstWidth} * dstHeight;
  for (int32_t pl = 0; pl < planes; ++pl) {
    warp(f, src + pl * src_plane, srcWidth, srcHeight, dst + pl * dst_plane, dstWidth, dstHeight);
  }
}

}  // namespace vb

extern "C" VORABASE_API void pointTransformAffine(const AffineMatrix* matrix,
                                                  const Point2f* point, Point2f* result) {
  if (matrix == nullptr || point == nullptr || result == nullptr) return;
  // point may be result: y is formed from the x already stored.
  result->x = (matrix->a00 * point->x + matrix->a01 * point->y) + matrix->tx;
  result->y = (matrix->a10 * point->x + matrix->a11 * point->y) + matrix->ty;
}

extern "C" VORABASE_API void imageTransformAffine(const AffineMatrix* matrix, const uint8_t* src,
                                                  int32_t srcWidth, int32_t srcHeight,
                                                  uint8_t* dst, int32_t dstWidth,
                                                  int32_t dstHeight) {
  if (matrix == nullptr || src == nullptr || dst == nullptr) return;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  if (!vb::warp_size_fits(1, srcWidth, srcHeight) || !vb::warp_size_fits(1, dstWidth, dstHeight)) return;
  vb::select_routine(vb::kWarpGrayRoutines, vb::WarpCall{dstWidth})
      .fn(vb::to_fixed(matrix), src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
}
