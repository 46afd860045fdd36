// SPDX-License-Identifier: Apache-2.0
// findSimilarityTransform and pointTransformAffine: any floats are safe and
// give the same bits on every path; finite shapes of moderate size
// (|coordinate| <= 2^20, multiples of 1/256) give a finite matrix; the documented degenerate
// cases (no points, all points equal) give their stated results.
#include <math.h>

#include "fuzz_support.h"
#include "vorabase.h"

namespace {

constexpr float kModerate = 1048576.0f;  // 2^20

float coordinate(FuzzedDataProvider& in, bool hostile) {
  if (hostile) return vbf::any_f32(in);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return static_cast<float>(in.ConsumeIntegralInRange<int32_t>(-(1 << 24), 1 << 24)) / 16.0f;
    case 1: return static_cast<float>(in.ConsumeIntegralInRange<int32_t>(-300, 300));
    default: {
      // Any finite float brought into range, on a grid of 1/256: image
      // coordinates, not the denormal spreads whose covariance lies outside
      // the range of the decomposition (those are hostile inputs here).
      const float f = vbf::any_f32(in);
      if (!isfinite(f)) return 0.0f;
      return roundf((fabsf(f) <= kModerate ? f : fmodf(f, kModerate)) * 256.0f) / 256.0f;
    }
  }
}

std::vector<Point2f> shape(FuzzedDataProvider& in, uint32_t count, bool hostile) {
  std::vector<Point2f> s(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Repeats make the equal-point and collinear cases common.
    if (i > 0 && in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      s[i] = s[in.ConsumeIntegralInRange<uint32_t>(0, i - 1)];
    } else {
      s[i].x = coordinate(in, hostile);
      s[i].y = coordinate(in, hostile);
    }
  }
  return s;
}

bool all_equal(const std::vector<Point2f>& s) {
  for (const Point2f& p : s) {
    if (vbf::bits_of(p.x) != vbf::bits_of(s[0].x) || vbf::bits_of(p.y) != vbf::bits_of(s[0].y)) return false;
  }
  return true;
}

// Mean squared distance from the centroid, in the estimator's order.
float source_variance(const std::vector<Point2f>& s) {
  float cx = 0.0f, cy = 0.0f, var = 0.0f;
  for (const Point2f& p : s) {
    cx += p.x;
    cy += p.y;
  }
  const float n = static_cast<float>(s.size());
  cx /= n;
  cy /= n;
  for (const Point2f& p : s) {
    const float dx = p.x - cx, dy = p.y - cy;
    var += dx * dx + dy * dy;
  }
  return var / n;
}

bool same_matrix(const AffineMatrix& a, const AffineMatrix& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool hostile = in.ConsumeIntegralInRange<int>(0, 4) == 0;
  const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 12);
  const std::vector<Point2f> src = shape(in, count, hostile);
  const std::vector<Point2f> dst = shape(in, count, hostile);
  const std::vector<Point2f> src_before = src, dst_before = dst;
  const Point2f* sp = src.empty() ? nullptr : src.data();
  const Point2f* dp = dst.empty() ? nullptr : dst.data();

  AffineMatrix* m = findSimilarityTransform(sp, dp, count);
  VBF_CHECK(m != nullptr);
  AffineMatrix* again = findSimilarityTransform(sp, dp, count);
  AffineMatrix* gen = vbf::on_generic_path([&] { return findSimilarityTransform(sp, dp, count); });
  VBF_CHECK(same_matrix(*m, *again) && same_matrix(*m, *gen));
  VBF_CHECK(vbf::same_bytes(src, src_before) && vbf::same_bytes(dst, dst_before));
  const float* f = &m->a00;
  if (count == 0) {
    for (int i = 0; i < 6; ++i) VBF_CHECK(vbf::bits_of(f[i]) == 0);
  } else if (!hostile) {
    for (int i = 0; i < 6; ++i) VBF_CHECK(isfinite(f[i]));
    // The source variance of 0 comes first: equal source points give scale 1
    // and the pure translation from the exact source centroid to the
    // destination centroid, summed in index order.
    if (all_equal(src)) {
      float sx = 0.0f, sy = 0.0f;
      for (const Point2f& p : dst) {
        sx += p.x;
        sy += p.y;
      }
      const float n = static_cast<float>(count);
      // An all-equal destination has that point as its exact centroid too.
      const float mx = all_equal(dst) ? dst[0].x : sx / n, my = all_equal(dst) ? dst[0].y : sy / n;
      VBF_CHECK(m->a00 == 1 && m->a01 == 0 && m->a10 == 0 && m->a11 == 1);
      VBF_CHECK(m->tx == mx - src[0].x && m->ty == my - src[0].y);
    } else if (all_equal(dst)) {
      // A source spread that underflows to a variance of 0 still takes
      // scale 1.
      if (source_variance(src) == 0.0f) {
        VBF_CHECK(m->a00 == 1 && m->a01 == 0 && m->a10 == 0 && m->a11 == 1);
      } else {
        VBF_CHECK(m->a00 == 0 && m->a01 == 0 && m->a10 == 0 && m->a11 == 0);
        VBF_CHECK(m->tx == dst[0].x && m->ty == dst[0].y);
      }
    }
  }

  // pointTransformAffine on the matrix just made, and aliased.
  Point2f p = {coordinate(in, hostile), coordinate(in, hostile)};
  Point2f r = {-1.0f, -1.0f};
  pointTransformAffine(m, &p, &r);
  const float rx = (m->a00 * p.x + m->a01 * p.y) + m->tx;
  const float ry = (m->a10 * p.x + m->a11 * p.y) + m->ty;
  VBF_CHECK(vbf::bits_of(r.x) == vbf::bits_of(rx) || (isnan(r.x) && isnan(rx)));
  VBF_CHECK(vbf::bits_of(r.y) == vbf::bits_of(ry) || (isnan(r.y) && isnan(ry)));
  Point2f q = p;
  pointTransformAffine(m, &q, &q);
  const float qy = (m->a10 * rx + m->a11 * p.y) + m->ty;
  VBF_CHECK(vbf::bits_of(q.x) == vbf::bits_of(r.x));
  VBF_CHECK(vbf::bits_of(q.y) == vbf::bits_of(qy) || (isnan(q.y) && isnan(qy)));
  pointTransformAffine(nullptr, &p, &r);
  pointTransformAffine(m, nullptr, &r);
  pointTransformAffine(m, &p, nullptr);

  freeMemory(m);
  freeMemory(again);
  freeMemory(gen);
  return 0;
}
