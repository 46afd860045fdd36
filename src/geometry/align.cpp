// SPDX-License-Identifier: Apache-2.0
// Entry points that bring an image into a fixed window: estimate the
// window -> source similarity, warp every plane through it, and hand back
// the matrix (alignment) or the window (crops).
#include "frame/arith.h"
#include "frame/memory.h"
#include "geometry/similarity.h"
#include "geometry/warp.h"
#include "vorabase.h"

namespace vb {

namespace {

// The window's outer corners (W, not W - 1) through the matrix, by the
// formula of pointTransformAffine.
void write_corners(const AffineMatrix* m, int32_t dstWidth, int32_t dstHeight,
                   CornerQuad* corners) {
  if (corners == nullptr) return;
  const float W = static_cast<float>(dstWidth), H = static_cast<float>(dstHeight);
  const Point2f window[4] = {{0.0f, 0.0f}, {W, 0.0f}, {W, H}, {0.0f, H}};
  for (int i = 0; i < 4; ++i) pointTransformAffine(m, &window[i], &corners->points[i]);
}

// Window corners onto rectangle corners: a uniform scale, no rotation.
AffineMatrix* crop_matrix(float x, float y, float width, float height, int32_t dstWidth,
                          int32_t dstHeight) {
  const float W = static_cast<float>(dstWidth), H = static_cast<float>(dstHeight);
  const Point2f window[4] = {{0.0f, 0.0f}, {W, 0.0f}, {W, H}, {0.0f, H}};
  const float x1 = x + width, y1 = y + height;
  const Point2f rect[4] = {{x, y}, {x1, y}, {x1, y1}, {x, y1}};
  return estimateShapeTransform(window, rect, 4);
}

void warp_byte_planes(const AffineMatrix* m, const uint8_t* src, int32_t planes,
                      int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                      int32_t dstHeight) {
  if (src == nullptr || dst == nullptr) return;
  const int64_t sp = plane_size(srcWidth, srcHeight), dp = plane_size(dstWidth, dstHeight);
  for (int32_t p = 0; p < planes; ++p) {
    imageTransformAffine(m, src + p * sp, srcWidth, srcHeight, dst + p * dp, dstWidth,
                         dstHeight);
  }
}

// Whether the warps would refuse the source or the window: decided before
// anything is estimated or allocated, so that a refused size returns NULL
// instead of a matrix or a window that says the pixels were written.
bool byte_planes_refused(int32_t planes, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                         int32_t dstHeight) {
  return planes > 0 &&
         (!warp_size_fits(1, srcWidth, srcHeight) || !warp_size_fits(1, dstWidth, dstHeight));
}

bool rgb_refused(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
  return !warp_size_fits(3, srcWidth, srcHeight) || !warp_size_fits(3, dstWidth, dstHeight);
}

}  // namespace

}  // namespace vb

extern "C" VORABASE_API AffineMatrix* imageNormByShape(
    const uint8_t* src, int32_t planes, int32_t srcWidth, int32_t srcHeight,
    const Point2f* landmarks, int32_t count, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
    const Point2f* template_shape, CornerQuad* corners) {
  if (vb::byte_planes_refused(planes, srcWidth, srcHeight, dstWidth, dstHeight)) return nullptr;
  AffineMatrix* m = vb::estimateShapeTransform(template_shape, landmarks, count);
  if (m == nullptr) return nullptr;
  vb::warp_byte_planes(m, src, planes, srcWidth, srcHeight, dst, dstWidth, dstHeight);
  vb::write_corners(m, dstWidth, dstHeight, corners);
  return m;
}

extern "C" VORABASE_API AffineMatrix* imageNormByShapeRGB(
    const uint8_t* src, int32_t srcWidth, int32_t srcHeight, const Point2f* landmarks,
    int32_t count, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
    const Point2f* template_shape, CornerQuad* corners) {
  if (vb::rgb_refused(srcWidth, srcHeight, dstWidth, dstHeight)) return nullptr;
  AffineMatrix* m = vb::estimateShapeTransform(template_shape, landmarks, count);
  if (m == nullptr) return nullptr;
  vb::warpAffineRGB(m, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
  vb::write_corners(m, dstWidth, dstHeight, corners);
  return m;
}

extern "C" VORABASE_API AffineMatrix* imageNormByShapeFloat(
    const float* src, int32_t planes, int32_t srcWidth, int32_t srcHeight,
    const Point2f* landmarks, int32_t count, float* dst, int32_t dstWidth, int32_t dstHeight,
    const Point2f* template_shape, CornerQuad* corners) {
  // The float warp walks the planes itself, each checked as one plane.
  if (vb::byte_planes_refused(planes, srcWidth, srcHeight, dstWidth, dstHeight)) return nullptr;
  AffineMatrix* m = vb::estimateShapeTransform(template_shape, landmarks, count);
  if (m == nullptr) return nullptr;
  vb::warpAffineFloat(m, src, planes, srcWidth, srcHeight, dst, dstWidth, dstHeight);
  vb::write_corners(m, dstWidth, dstHeight, corners);
  return m;
}

extern "C" VORABASE_API uint8_t* cropImageFrom(const uint8_t* src, int32_t planes,
                                               int32_t srcWidth, int32_t srcHeight, float x,
                                               float y, float width, float height,
                                               int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr && planes > 0) return nullptr;
  if (dstWidth < 0 || dstHeight < 0) return nullptr;
  if (vb::byte_planes_refused(planes, srcWidth, srcHeight, dstWidth, dstHeight)) return nullptr;
  // Room for three planes, as callers expect, or for every plane when more
  // are given, so the plane loop never writes past the buffer.
  const int32_t room = planes > 3 ? planes : 3;
  const int64_t count = vb::checked_count({room, dstWidth, dstHeight});
  uint8_t* out = vb::alloc_array<uint8_t>(count);
  if (out == nullptr) return nullptr;
  AffineMatrix* m = vb::crop_matrix(x, y, width, height, dstWidth, dstHeight);
  if (m == nullptr) {
    vb::release(out);
    return nullptr;
  }
  if (planes > 0) vb::warp_byte_planes(m, src, planes, srcWidth, srcHeight, out, dstWidth,
                                       dstHeight);
  vb::release(m);
  return out;
}

extern "C" VORABASE_API float* cropImageFloatFrom(const float* src, int32_t planes,
                                                  int32_t srcWidth, int32_t srcHeight, float x,
                                                  float y, float width, float height,
                                                  int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr && planes > 0) return nullptr;
  if (dstWidth < 0 || dstHeight < 0 || planes < 0) return nullptr;
  if (vb::byte_planes_refused(planes, srcWidth, srcHeight, dstWidth, dstHeight)) return nullptr;
  const int64_t count = vb::checked_count({dstHeight, dstWidth, planes});
  float* out = vb::alloc_array<float>(count);
  if (out == nullptr) return nullptr;
  AffineMatrix* m = vb::crop_matrix(x, y, width, height, dstWidth, dstHeight);
  if (m == nullptr) {
    vb::release(out);
    return nullptr;
  }
  vb::warpAffineFloat(m, src, planes, srcWidth, srcHeight, out, dstWidth, dstHeight);
  vb::release(m);
  return out;
}
