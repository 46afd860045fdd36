// SPDX-License-Identifier: Apache-2.0
#include "geometry/similarity.h"

#include <string.h>

#include <cmath>
#include <initializer_list>

#include "frame/floatbits.h"
#include "frame/memory.h"
#include "geometry/svd.h"

namespace vb {

void matmul2x2(const float* a, const float* b, float* c) {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      c[i * 2 + j] = (0.0f + a[i * 2 + 0] * b[0 * 2 + j]) + a[i * 2 + 1] * b[1 * 2 + j];
    }
  }
}

namespace {

AffineMatrix* new_matrix(float a00, float a01, float a10, float a11, float tx, float ty) {
  AffineMatrix* m = alloc_array<AffineMatrix>(1);
  if (m == nullptr) return nullptr;
  m->a00 = a00;
  m->a01 = a01;
  m->a10 = a10;
  m->a11 = a11;
  m->tx = tx;
  m->ty = ty;
  return m;
}

// The second pair of the two-point mode: the centre plus and minus the
// half-difference with its components exchanged (not turned by a quarter
// turn), so both shapes get the same symmetric construction and the
// estimate carries no rotation.
void four_from_two(const Point2f* p, Point2f* out) {
  const float x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
  const float cx = (x0 + x1) * 0.5f;
  const float cy = (y0 + y1) * 0.5f;
  const float hx = (x0 - x1) * 0.5f;
  const float hy = (y0 - y1) * 0.5f;
  out[0] = p[0];
  out[1] = p[1];
  out[2].x = cx + hy;
  out[2].y = cy + hx;
  out[3].x = cx - hy;
  out[3].y = cy - hx;
}

// True when every point is bitwise equal to the first. The centroid of such
// a shape is that point exactly; the rounded sum / N would leave residuals
// of a few ulps, which the decomposition turns into a wild rotation and
// scale instead of the pure translation.
bool all_points_equal(const Point2f* p, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) {
    if (memcmp(&p[i], &p[0], sizeof(Point2f)) != 0) return false;
  }
  return true;
}

bool has_nan(const Point2f* shape, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (std::isnan(shape[i].x) || std::isnan(shape[i].y)) return true;
  }
  return false;
}

// For an estimate from shapes without NaN, where any NaN field was made by
// the arithmetic (infinite coordinates); with a NaN in the caller's shapes
// the fields are left as it propagated.
void canonical_nan_fields(AffineMatrix* m, const Point2f* src, const Point2f* dst,
                          uint32_t count) {
  if (m == nullptr || src == nullptr || dst == nullptr) return;
  if (has_nan(src, count) || has_nan(dst, count)) return;
  for (float* f : {&m->a00, &m->a01, &m->a10, &m->a11, &m->tx, &m->ty}) *f = canonical_if_nan(*f);
}

}  // namespace

AffineMatrix* estimateShapeTransform(const Point2f* src, const Point2f* dst, int32_t count) {
  if (count == 1) return new_matrix(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  if (count == SHAPE_MODE_TWO_POINTS) {
    if (src == nullptr || dst == nullptr) return findSimilarityTransform(nullptr, nullptr, 4);
    Point2f s4[4], d4[4];
    four_from_two(src, s4);
    four_from_two(dst, d4);
    // Infinite points make NaN in the built ones: the estimate cannot tell
    // them from the caller's, these two points can.
    AffineMatrix* m = findSimilarityTransform(s4, d4, 4);
    canonical_nan_fields(m, src, dst, 2);
    return m;
  }
  return findSimilarityTransform(src, dst, static_cast<uint32_t>(count));
}

}  // namespace vb

extern "C" VORABASE_API AffineMatrix* findSimilarityTransform(const Point2f* src,
                                                              const Point2f* dst,
                                                              uint32_t count) {
  AffineMatrix* m = vb::new_matrix(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  if (m == nullptr || count == 0 || src == nullptr || dst == nullptr) return m;

  const float N = static_cast<float>(count);
  float ssx = 0.0f, ssy = 0.0f, sdx = 0.0f, sdy = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    ssx = ssx + src[i].x;
    ssy = ssy + src[i].y;
    sdx = sdx + dst[i].x;
    sdy = sdy + dst[i].y;
  }
  float msx = ssx / N, msy = ssy / N, mdx = sdx / N, mdy = sdy / N;
  if (vb::all_points_equal(src, count)) {
    msx = src[0].x;
    msy = src[0].y;
  }
  if (vb::all_points_equal(dst, count)) {
    mdx = dst[0].x;
    mdy = dst[0].y;
  }

  float M[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float var = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const float sx = src[i].x - msx, sy = src[i].y - msy;
    const float dx = dst[i].x - mdx, dy = dst[i].y - mdy;
    M[0] = M[0] + dx * sx;
    M[1] = M[1] + dx * sy;
    M[2] = M[2] + dy * sx;
    M[3] = M[3] + dy * sy;
    var = var + (sx * sx + sy * sy);
  }
  for (float& x : M) x = x / N;
  var = var / N;

  float U[4] = {M[0], M[1], M[2], M[3]};
  float w[2], V[4], e[2];
  (void)vb::svd2x2(U, w, V, e);  // a failed decomposition still gives an estimate

  // Exclude reflections: the -1 goes to the smaller singular value, to d0
  // on a tie. A det of 0 or NaN leaves D = I.
  float d0 = 1.0f, d1 = 1.0f;
  const float det = M[3] * M[0] - M[2] * M[1];
  if (det < 0.0f) {
    if (w[0] > w[1]) d1 = -1.0f;
    else d0 = -1.0f;
  }

  float R[4];
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      R[r * 2 + c] = V[c * 2 + 0] * (d0 * U[r * 2 + 0]) + V[c * 2 + 1] * (d1 * U[r * 2 + 1]);
    }
  }

  float k = 1.0f;
  if (var != 0.0f) {  // a NaN var goes this way too
    const float S[4] = {w[0], 0.0f, 0.0f, w[1]};
    const float D[4] = {d0, 0.0f, 0.0f, d1};
    float SD[4];
    vb::matmul2x2(S, D, SD);
    const float tr = (SD[0] + 0.0f) + SD[3];
    // One rounding: the reciprocal and the product are taken in double.
    k = static_cast<float>((1.0 / static_cast<double>(var)) * static_cast<double>(tr));
  }

  // The translation uses the unscaled rotation, scaled afterwards.
  m->a00 = R[0] * k;
  m->a01 = R[1] * k;
  m->a10 = R[2] * k;
  m->a11 = R[3] * k;
  m->tx = mdx - (R[0] * msx + R[1] * msy) * k;
  m->ty = mdy - (R[2] * msx + R[3] * msy) * k;
  vb::canonical_nan_fields(m, src, dst, count);
  return m;
}
