// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>

#include "geometry/svd.h"
#include "support/rng.h"
#include "unit/geometry_bits.h"

namespace {

struct SvdCase {
  const char* name;
  float a[4];
  float u[4], w[2], v[4];
};

// The signs and order of the singular vectors and the unsorted values are
// what the estimator's rotation is built from: every bit is checked,
// including the signs of zeros.
const SvdCase kSvdCases[] = {
    {"diag(3,2)", {3, 0, 0, 2}, {-1, 0, -0.0f, -1}, {3, 2}, {-1, -0.0f, -0.0f, -1}},
    {"diag(2,3) keeps order", {2, 0, 0, 3}, {-1, 0, -0.0f, -1}, {2, 3}, {-1, -0.0f, -0.0f, -1}},
    {"zero", {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0}, {1, 0, 0, 1}},
    {"diag(1,-1)", {1, 0, 0, -1}, {-1, 0, -0.0f, -1}, {1, 1}, {-1, 0, -0.0f, 1}},
    {"swap", {0, 1, 1, 0}, {0, 1, -1, 0}, {1, 1}, {-1, 0, -0.0f, 1}},
    {"diag(4,0)", {4, 0, 0, 0}, {-1, 0, -0.0f, 1}, {4, 0}, {-1, 0, -0.0f, 1}},
    {"rank 1, zero first",
     {1, 1, 1, 1},
     {-0.707106769f, 0.707106829f, 0.707106829f, 0.707106769f},
     {0, 2},
     {-0.707106829f, 0.707106769f, 0.707106709f, 0.707106769f}},
    // General matrices, each needing sweeps. Every one of them changes in
    // some bit when a step loses its precision or its order: the shift
    // quotient taken in single, the shift numerator regrouped, a strict
    // negligibility test in the split search or in the cancellation, the
    // cancellation dividing instead of multiplying by the reciprocal.
    {"[[1,2],[3,4]]: smaller value first",
     {1, 2, 3, 4},
     {0.914514303f, 0.404553592f, -0.404553592f, 0.914514244f},
     {0.365966111f, 5.46498585f},
     {-0.817415535f, 0.576048493f, 0.576048493f, 0.817415535f}},
    {"shift quotient in double",
     {-16, -7.5f, 1.7f, -5},
     {-0.999346256f, 0.0361506268f, -0.0361506417f, -0.999346316f},
     {17.6811371f, 5.2457037f},
     {0.900851905f, -0.434126556f, 0.434126496f, 0.900851786f}},
    {"shift numerator grouping",
     {5.0f / 3.0f, 2.25f, 9.0f / 7.0f, 5.0f / 3.0f},
     {0.600877941f, 0.799340785f, -0.799340785f, 0.600877941f},
     {0.0328529663f, 3.50286174f},
     {-0.799340785f, 0.600877881f, 0.600877881f, 0.799340785f}},
    {"split test at the threshold",
     {0, -1, 4.0f / 3.0f, 1},
     {0.912240088f, -0.409655869f, 0.409655869f, 0.912240088f},
     {0.74224925f, 1.79634178f},
     {0.735882223f, 0.67710954f, -0.67710954f, 0.735882223f}},
    {"cancellation, w0 at the threshold",
     {0, 1.2f, 2.38418579e-07f, 0.8f},
     {-0.554700136f, -0.832050323f, 0.832050323f, -0.554700136f},
     {2.38418579e-07f, 1.44222057f},
     {-1, 0, -0.0f, -1}},
    {"cancellation by the reciprocal",
     {0, -1, 7.83237439e-08f, -3.5f},
     {0.961523831f, 0.274721026f, -0.274721146f, 0.961523831f},
     {7.83237439e-08f, 3.64005494f},
     {-1, 0, -0.0f, -1}},
};

TEST(Svd2x2, ExactVectorsSignsAndOrder) {
  for (const SvdCase& c : kSvdCases) {
    SCOPED_TRACE(c.name);
    float a[4], w[2], v[4], e[2] = {12345.0f, -7.0f};  // e is never read on entry
    std::copy(c.a, c.a + 4, a);
    EXPECT_EQ(vb::svd2x2(a, w, v, e), 1);
    for (int i = 0; i < 4; ++i) EXPECT_BITS(a[i], c.u[i]) << "U[" << i << "]";
    for (int i = 0; i < 2; ++i) EXPECT_BITS(w[i], c.w[i]) << "w[" << i << "]";
    for (int i = 0; i < 4; ++i) EXPECT_BITS(v[i], c.v[i]) << "V[" << i << "]";
  }
}

// A general matrix: the smaller value comes first. The reference values are
// known to 7 or 8 significant digits, so each result must print as them.
TEST(Svd2x2, GeneralMatrixSmallerValueFirst) {
  float a[4] = {1, 2, 3, 4}, w[2], v[4], e[2];
  ASSERT_EQ(vb::svd2x2(a, w, v, e), 1);
  const struct {
    float got;
    int digits;
    const char* want;
  } rows[] = {{w[0], 8, "0.36596611"}, {w[1], 8, "5.4649858"},  {a[0], 7, "0.9145143"},
              {a[1], 7, "0.4045536"},  {a[2], 7, "-0.4045536"}, {a[3], 7, "0.9145142"},
              {v[0], 7, "-0.8174155"}, {v[1], 7, "0.5760485"},  {v[2], 7, "0.5760485"},
              {v[3], 7, "0.8174155"}};
  for (const auto& r : rows) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.*g", r.digits, static_cast<double>(r.got));
    EXPECT_STREQ(buf, r.want);
  }
}

TEST(Svd2x2, NonFiniteInputGivesNaNAndStatusZero) {
  const float inf = INFINITY, nan = NAN;
  const float inputs[][4] = {{nan, 0, 0, 1},     {1, 2, 3, nan},   {inf, 0, 0, 1},
                             {1, -inf, 3, 4},    {0, 0, 0, nan},   {3e38f, 0, 3e38f, 1},
                             {1, 3e38f, 1, 3e38f}};
  for (const auto& in : inputs) {
    float a[4] = {in[0], in[1], in[2], in[3]}, w[2], v[4], e[2];
    EXPECT_EQ(vb::svd2x2(a, w, v, e), 0) << in[0] << " " << in[1] << " " << in[2] << " " << in[3];
    for (float x : a) EXPECT_TRUE(std::isnan(x));
    for (float x : w) EXPECT_TRUE(std::isnan(x));
    for (float x : v) EXPECT_TRUE(std::isnan(x));
  }
}

// Far below the range of image coordinates the squares underflow and the
// sweeps stop converging: after 300 passes the routine gives up with status
// 0, leaving the interrupted, still finite state (w[1] not yet made
// non-negative). The sweeps alternate between two states, so the exact
// bits also pin the limit to 300 passes: 299 or 301 would stop in the other.
TEST(Svd2x2, PassLimitReturnsStatusZero) {
  float a[4] = {1e-30f, 1e-33f, 3e-30f, 4e-30f}, w[2], v[4], e[2];
  EXPECT_EQ(vb::svd2x2(a, w, v, e), 0);
  for (float x : a) EXPECT_TRUE(std::isfinite(x));
  for (float x : v) EXPECT_TRUE(std::isfinite(x));
  EXPECT_TRUE(std::isfinite(w[0]));
  EXPECT_LT(w[1], 0.0f);
  const float want_u[4] = {-0.000250101089f, 0.999999881f, -1, -0.00024998188f};
  const float want_w[2] = {4.00000001e-30f, -9.99249944e-31f};
  const float want_v[4] = {0, -1, -1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_BITS(a[i], want_u[i]) << "U[" << i << "]";
  for (int i = 0; i < 2; ++i) EXPECT_BITS(w[i], want_w[i]) << "w[" << i << "]";
  for (int i = 0; i < 4; ++i) EXPECT_BITS(v[i], want_v[i]) << "V[" << i << "]";
}

// Over the range the estimator sees, the factors reconstruct A, are
// orthogonal, and the values are the exact singular values up to rounding.
TEST(Svd2x2, RandomMatricesFactorCorrectly) {
  vbt::Rng rng(0x5eed22);
  for (int it = 0; it < 20000; ++it) {
    const float mag = (it % 4 == 0) ? 1e-3f : (it % 4 == 1) ? 1.0f : (it % 4 == 2) ? 1e3f : 1e6f;
    float a0[4];
    for (float& x : a0) x = rng.uniform(-mag, mag);
    if (it % 7 == 0) a0[3] = a0[1] * a0[2] / (a0[0] == 0.0f ? 1.0f : a0[0]);  // near rank 1
    float a[4] = {a0[0], a0[1], a0[2], a0[3]}, w[2], v[4], e[2];
    ASSERT_EQ(vb::svd2x2(a, w, v, e), 1) << it;
    const double tol = 1e-5 * (std::fabs(a0[0]) + std::fabs(a0[1]) + std::fabs(a0[2]) + std::fabs(a0[3]));
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        const double rec = double{a[r * 2 + 0]} * w[0] * v[c * 2 + 0] +
                           double{a[r * 2 + 1]} * w[1] * v[c * 2 + 1];
        ASSERT_NEAR(rec, a0[r * 2 + c], tol) << it;
        const double uu = double{a[0 + r]} * a[0 + c] + double{a[2 + r]} * a[2 + c];
        const double vv = double{v[0 + r]} * v[0 + c] + double{v[2 + r]} * v[2 + c];
        ASSERT_NEAR(uu, r == c ? 1.0 : 0.0, 1e-5) << it;
        ASSERT_NEAR(vv, r == c ? 1.0 : 0.0, 1e-5) << it;
      }
    }
    ASSERT_GE(w[0], 0.0f);
    ASSERT_GE(w[1], 0.0f);
    // Closed form in double: s1 +- s2 = sqrt((a+d)^2 + (c-b)^2) +- sqrt((a-d)^2 + (b+c)^2).
    const double p = std::hypot(double{a0[0]} + a0[3], double{a0[2]} - a0[1]);
    const double q = std::hypot(double{a0[0]} - a0[3], double{a0[1]} + a0[2]);
    const double big = (p + q) / 2, small = std::fabs(p - q) / 2;
    ASSERT_NEAR(std::max(w[0], w[1]), big, tol) << it;
    ASSERT_NEAR(std::min(w[0], w[1]), small, tol) << it;
  }
}

TEST(Svd2x2, TransferSignIsNotCopysign) {
  EXPECT_BITS(vb::transfer_sign(-2.0f, 1.0f), 2.0f);
  EXPECT_BITS(vb::transfer_sign(2.0f, -1.0f), -2.0f);
  EXPECT_BITS(vb::transfer_sign(-2.0f, -0.0f), 2.0f);  // copysign would give -2
  EXPECT_BITS(vb::transfer_sign(-2.0f, NAN), 2.0f);
  EXPECT_BITS(vb::transfer_sign(-0.0f, -1.0f), -0.0f);
}

TEST(Svd2x2, StableHypot) {
  EXPECT_BITS(vb::stable_hypot(3.0f, -4.0f), 5.0f);
  EXPECT_BITS(vb::stable_hypot(-4.0f, 3.0f), 5.0f);
  EXPECT_BITS(vb::stable_hypot(0.0f, 0.0f), 0.0f);
  EXPECT_BITS(vb::stable_hypot(-0.0f, -0.0f), 0.0f);
  // No overflow of the squares: 2e38^2 is far beyond the float range.
  EXPECT_FLOAT_EQ(vb::stable_hypot(2e38f, 1e38f), 2.2360680e38f);
  EXPECT_FLOAT_EQ(vb::stable_hypot(1e-30f, 1e-30f), 1.4142135e-30f);
  // One rounding: sqrt(1 + t^2) and the product in double.
  const float t = 0.1f / 0.3f;
  const float want = static_cast<float>(double{0.3f} * std::sqrt(1.0 + double{t * t}));
  EXPECT_BITS(vb::stable_hypot(0.1f, 0.3f), want);
}

}  // namespace
