// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "frame/memory.h"
#include "geometry/similarity.h"
#include "support/rng.h"
#include "unit/geometry_bits.h"

namespace {

using Pts = std::vector<Point2f>;

struct Owned {
  AffineMatrix* m;
  explicit Owned(AffineMatrix* p) : m(p) {}
  ~Owned() { vb::release(m); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

void expect_matrix(const AffineMatrix* m, const float (&want)[6]) {
  ASSERT_NE(m, nullptr);
  EXPECT_BITS(m->a00, want[0]);
  EXPECT_BITS(m->a01, want[1]);
  EXPECT_BITS(m->a10, want[2]);
  EXPECT_BITS(m->a11, want[3]);
  EXPECT_BITS(m->tx, want[4]);
  EXPECT_BITS(m->ty, want[5]);
}

struct EstCase {
  const char* name;
  Pts src, dst;
  int32_t count;
  float want[6];
};

// Every field to the bit, the sign of zero included: single-precision
// rounding, the reflection correction, the scale step in double, and the
// exchanged-component construction of the two-point mode all show here.
const EstCase kEstCases[] = {
    {"scale 2 shift 1", {{0, 0}, {1, 0}, {0, 1}}, {{1, 1}, {3, 1}, {1, 3}}, 3,
     {1.9999998f, -1.1920929e-07f, 2.9802322e-07f, 1.9999998f, 1, 0.99999988f}},
    {"quarter turn", {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}, {{0, 1}, {0, -1}, {-1, 0}, {1, 0}}, 4,
     {-0.0f, -1, 1, 0, 0, 0}},
    {"mirror, unequal spreads: d0 = -1",
     {{1, 0}, {-1, 0}, {0, 2}, {0, -2}}, {{-1, 0}, {1, 0}, {0, 2}, {0, -2}}, 4,
     {0.6f, 0, 0, 0.6f, 0, 0}},
    {"mirror, equal spreads: tr = 0",
     {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}, {{-1, 0}, {1, 0}, {0, 1}, {0, -1}}, 4,
     {0, 0, 0, 0, 0, 0}},
    {"all destination points equal", {{0, 0}, {1, 0}, {0, 1}}, {{5, 7}, {5, 7}, {5, 7}}, 3,
     {0, 0, 0, 0, 5, 7}},
    {"all source points equal", {{3, 4}, {3, 4}, {3, 4}}, {{0, 0}, {3, 0}, {0, 3}}, 3,
     {1, 0, 0, 1, -2, -3}},
    {"count 1: identity, no translation", {{1, 2}}, {{5, 9}}, 1, {1, 0, 0, 1, 0, 0}},
    {"collinear pair, count 2", {{0, 0}, {2, 0}}, {{0, 0}, {0, 2}}, 2, {-0.0f, -1, 1, 0, 0, 0}},
    {"count 2, pair turned 45 deg", {{0, 0}, {2, 0}}, {{0, 0}, {1, 1}}, 2,
     {0.5f, -0.49999997f, 0.49999997f, 0.5f, 0, 2.9802322e-08f}},
    {"two-point, pair turned 45 deg: no rotation", {{0, 0}, {2, 0}}, {{0, 0}, {1, 1}},
     SHAPE_MODE_TWO_POINTS, {0.5f, 2.9802322e-08f, -4.4703484e-08f, 0.49999997f, 0, 0.50000006f}},
    {"two-point, quarter turn: zero linear part", {{0, 0}, {2, 0}}, {{0, 0}, {0, 2}},
     SHAPE_MODE_TWO_POINTS, {0, 0, -0.0f, 0, 0, 1}},
    {"two-point, horizontal pair", {{10, 20}, {30, 20}}, {{0, 0}, {1, 0}}, SHAPE_MODE_TWO_POINTS,
     {0.05f, 0, 0, 0.05f, -0.5f, -1}},
    {"count 2, horizontal pair", {{10, 20}, {30, 20}}, {{0, 0}, {1, 0}}, 2,
     {0.05f, 0, 0, 0.05f, -0.5f, -1}},
    {"two-point, diagonal pair", {{0, 0}, {2, 2}}, {{1, 1}, {3, 3}}, SHAPE_MODE_TWO_POINTS,
     {1, 5.9604645e-08f, -8.9406967e-08f, 0.99999994f, 1, 1.0000001f}},
    {"crop corners: one uniform scale",
     {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{10, 20}, {210, 20}, {210, 120}, {10, 120}}, 4,
     {1.5f, 0, 0, 1.5f, 35, -5}},
    {"count 0", {{1, 2}}, {{5, 9}}, 0, {0, 0, 0, 0, 0, 0}},
    // General shapes: the centroid and moment divisions by N, each point's
    // own var term formed first, the translation from the unscaled rotation
    // and the sweeps of the decomposition all reach the last bit here.
    {"three points, general", {{5, -4}, {7, 6}, {-5, -1}}, {{-9, 9}, {-4, -7}, {2, 5}}, 3,
     {-1.05418718f, 0.435960531f, -0.435960561f, -1.05418706f, -1.35221672f, 3.70197034f}},
    {"three points, general 2", {{1, 4}, {1, 0}, {2, -4}}, {{-5, 1}, {1, -3}, {5, -1}}, 3,
     {0.387755275f, -1.22448957f, 1.22448957f, 0.387755275f, -0.18367365f, -2.63265276f}},
};

TEST(EstimateShapeTransform, ExactResults) {
  for (const EstCase& c : kEstCases) {
    SCOPED_TRACE(c.name);
    Owned m(vb::estimateShapeTransform(c.src.data(), c.dst.data(), c.count));
    expect_matrix(m.m, c.want);
  }
}

TEST(FindSimilarityTransform, OnePointIsTranslation) {
  const Point2f s{1, 2}, d{5, 9};
  Owned m(findSimilarityTransform(&s, &d, 1));
  expect_matrix(m.m, {1, 0, 0, 1, 4, 7});
}

// A missing shape gives the zero record in every mode that reads shapes,
// the two-point mode included (it would otherwise read through null).
// A shape whose points are all equal: its centroid is that point exactly,
// so the estimate is scale 1 and the translation mu_d - mu_s (points onto
// one point: scale 0 and that point).
TEST(FindSimilarityTransform, AllPointsEqual) {
  const Pts same3 = {{101.7f, 50.85f}, {101.7f, 50.85f}, {101.7f, 50.85f}};
  const Pts line3 = {{0, 0}, {10, 7}, {20, 14}};
  Owned a(findSimilarityTransform(same3.data(), line3.data(), 3));
  expect_matrix(a.m, {1, 0, 0, 1, 10.0f - 101.7f, 7.0f - 50.85f});

  const Pts same7(7, Point2f{0.1f, 0.05f});
  Pts spread(7);
  for (int i = 0; i < 7; ++i) spread[i] = {static_cast<float>(3 * i), static_cast<float>(i * i)};
  Owned b(findSimilarityTransform(same7.data(), spread.data(), 7));
  ASSERT_NE(b.m, nullptr);
  EXPECT_BITS(b.m->a00, 1.0f);
  EXPECT_BITS(b.m->a11, 1.0f);
  EXPECT_BITS(b.m->a01, 0.0f);
  EXPECT_BITS(b.m->a10, 0.0f);

  Owned c(findSimilarityTransform(line3.data(), same3.data(), 3));
  ASSERT_NE(c.m, nullptr);
  EXPECT_EQ(c.m->a00, 0.0f);
  EXPECT_EQ(c.m->a11, 0.0f);
  EXPECT_BITS(c.m->tx, 101.7f);
  EXPECT_BITS(c.m->ty, 50.85f);
}

TEST(EstimateShapeTransform, NullShapeGivesZeroMatrix) {
  const Point2f p[2] = {{1, 2}, {3, 4}};
  for (int32_t count : {0, 2, 4, SHAPE_MODE_TWO_POINTS}) {
    SCOPED_TRACE(count);
    Owned a(vb::estimateShapeTransform(nullptr, p, count));
    Owned b(vb::estimateShapeTransform(p, nullptr, count));
    Owned c(findSimilarityTransform(nullptr, nullptr, static_cast<uint32_t>(count)));
    expect_matrix(a.m, {0, 0, 0, 0, 0, 0});
    expect_matrix(b.m, {0, 0, 0, 0, 0, 0});
    expect_matrix(c.m, {0, 0, 0, 0, 0, 0});
  }
  Owned id(vb::estimateShapeTransform(nullptr, nullptr, 1));  // count 1 reads no shape
  expect_matrix(id.m, {1, 0, 0, 1, 0, 0});
}

// A pair turned by 10 deg and scaled by 1.5: the two-point mode keeps only
// the scale projected on the unturned axes, count 2 recovers the turn.
TEST(EstimateShapeTransform, TwoPointModeDropsTheRotation) {
  const float c = cosf(10.0f * 3.14159265f / 180.0f), s = sinf(10.0f * 3.14159265f / 180.0f);
  const Point2f src[2] = {{0, 0}, {10, 0}};
  const Point2f dst[2] = {{3, 4}, {3 + 15 * c, 4 + 15 * s}};
  Owned two(vb::estimateShapeTransform(src, dst, SHAPE_MODE_TWO_POINTS));
  EXPECT_NEAR(two.m->a00, 1.5 * c, 1e-5);
  EXPECT_NEAR(two.m->a11, 1.5 * c, 1e-5);
  EXPECT_NEAR(two.m->a01, 0.0, 1e-5);
  EXPECT_NEAR(two.m->a10, 0.0, 1e-5);
  Owned pair(vb::estimateShapeTransform(src, dst, 2));
  EXPECT_NEAR(pair.m->a00, 1.5 * c, 1e-5);
  EXPECT_NEAR(pair.m->a10, 1.5 * s, 1e-5);
  EXPECT_NEAR(pair.m->a01, -1.5 * s, 1e-5);
}

// Random similarities over random non-collinear shapes with noise: the
// estimate recovers turn, scale and shift, and a mirrored destination never
// yields a reflection.
TEST(FindSimilarityTransform, RecoversRandomSimilarities) {
  vbt::Rng rng(41);
  for (int it = 0; it < 2000; ++it) {
    const int n = rng.range(3, 12);
    const float ang = rng.uniform(-3.1f, 3.1f), k = rng.uniform(0.1f, 8.0f);
    const float tx = rng.uniform(-500, 500), ty = rng.uniform(-500, 500);
    const bool mirror = it % 3 == 0;
    Pts src(n), dst(n);
    for (int i = 0; i < n; ++i) {
      src[i] = {rng.uniform(-100, 100), rng.uniform(-100, 100)};
      const double x = src[i].x, y = mirror ? -src[i].y : src[i].y;
      dst[i] = {static_cast<float>(k * (cos(ang) * x - sin(ang) * y) + tx),
                static_cast<float>(k * (sin(ang) * x + cos(ang) * y) + ty)};
    }
    Owned m(findSimilarityTransform(src.data(), dst.data(), static_cast<uint32_t>(n)));
    const double det = double{m.m->a00} * m.m->a11 - double{m.m->a01} * m.m->a10;
    ASSERT_GE(det, 0.0) << it;
    // A similarity: a00 = a11 and a01 = -a10 up to rounding.
    ASSERT_NEAR(m.m->a00, m.m->a11, 1e-4 * k) << it;
    ASSERT_NEAR(m.m->a01, -m.m->a10, 1e-4 * k) << it;
    if (!mirror) {
      ASSERT_NEAR(m.m->a00, k * cos(ang), 1e-4 * k) << it;
      ASSERT_NEAR(m.m->a10, k * sin(ang), 1e-4 * k) << it;
      ASSERT_NEAR(m.m->tx, tx, 2e-2 * k) << it;
      ASSERT_NEAR(m.m->ty, ty, 2e-2 * k) << it;
    }
  }
}

TEST(Matmul2x2, LeadingZeroAndOrder) {
  // (0 + -0) + -0 = +0 where the plain two-term sum -0 + -0 would be -0.
  const float s[4] = {0, 0, 0, 0}, d[4] = {-1, -1, -1, -1};
  float c[4];
  vb::matmul2x2(s, d, c);
  for (float x : c) EXPECT_BITS(x, 0.0f);
  const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  vb::matmul2x2(a, b, c);
  const float want[4] = {19, 22, 43, 50};
  for (int i = 0; i < 4; ++i) EXPECT_BITS(c[i], want[i]);
}

}  // namespace
