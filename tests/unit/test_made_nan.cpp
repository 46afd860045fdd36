// SPDX-License-Identifier: Apache-2.0
// NaNs in float results. One made by the library's own arithmetic from
// infinite inputs (inf - inf, 0 * inf, 0 / 0) must be 0xffc00000 on every
// target, although ARM hardware makes 0x7fc00000; one from the caller's data
// passes through with its payload.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/floatbits.h"
#include "geometry/warp.h"
#include "unit/geometry_bits.h"
#include "vorabase.h"

namespace {

using vbt::float_bits;

constexpr uint32_t kCanonical = 0xffc00000u;
const float kInf = std::numeric_limits<float>::infinity();
// Quiet NaNs with a payload, one of each sign, as a caller may pass them.
const float kNanA = vb::f32_from_bits(0x7fc01234u);
const float kNanB = vb::f32_from_bits(0xffc05678u);

using Matrix = std::unique_ptr<AffineMatrix, decltype(&freeMemory)>;
Matrix own(AffineMatrix* m) { return Matrix(m, &freeMemory); }

// Every NaN field of m has the canonical bits; at least one field is NaN.
::testing::AssertionResult nan_fields_canonical(const AffineMatrix* m) {
  if (m == nullptr) return ::testing::AssertionFailure() << "no matrix";
  const float f[6] = {m->a00, m->a01, m->a10, m->a11, m->tx, m->ty};
  int nans = 0;
  bool other = false;
  std::string all;
  for (float v : f) {
    char buf[16];
    snprintf(buf, sizeof buf, " %08x", float_bits(v));
    all += buf;
    if (v != v) {
      ++nans;
      other = other || float_bits(v) != kCanonical;
    }
  }
  if (nans == 0 || other) return ::testing::AssertionFailure() << "fields" << all;
  return ::testing::AssertionSuccess();
}

TEST(MadeNan, HelperCanonicalisesOnlyNansTheOperandsDidNotBring) {
  EXPECT_EQ(float_bits(vb::canonical_nan()), kCanonical);
  EXPECT_EQ(float_bits(vb::canonical_if_nan(vb::f32_from_bits(0x7fc00000u))), kCanonical);
  EXPECT_EQ(float_bits(vb::canonical_if_nan(-kInf)), float_bits(-kInf));
  EXPECT_EQ(float_bits(vb::canonical_if_nan(-0.0f)), 0x80000000u);
  // The ordered operations: the left NaN operand, else the right one, quieted;
  // a NaN the operation made is canonical.
  const float snan = vb::f32_from_bits(0x7f800001u);
  EXPECT_EQ(float_bits(vb::sub_nan_ordered(kInf, kInf)), kCanonical);
  EXPECT_EQ(float_bits(vb::mul_nan_ordered(0.0f, -kInf)), kCanonical);
  EXPECT_EQ(float_bits(vb::div_nan_ordered(0.0f, 0.0f)), kCanonical);
  EXPECT_EQ(float_bits(vb::add_nan_ordered(kNanA, kNanB)), 0x7fc01234u);
  EXPECT_EQ(float_bits(vb::add_nan_ordered(kNanB, kNanA)), 0xffc05678u);
  EXPECT_EQ(float_bits(vb::mul_nan_ordered(2.0f, kNanA)), 0x7fc01234u);
  EXPECT_EQ(float_bits(vb::div_nan_ordered(snan, 1.0f)), 0x7fc00001u);
  EXPECT_EQ(float_bits(vb::add_nan_ordered(1.5f, 2.0f)), float_bits(3.5f));
  EXPECT_EQ(float_bits(vb::div_nan_ordered(1.0f, 0.0f)), float_bits(kInf));
}

TEST(MadeNan, Softmax) {
  // Integer scores over a zero scale: 0 / 0, or +inf and -inf, then inf - inf.
  const int32_t kScores[][2] = {{0, 0}, {1, -1}, {-7, 9}, {5, 5}, {INT32_MIN, 0}};
  for (const auto& s : kScores) {
    EXPECT_EQ(float_bits(v2_softmax(s, 0)), kCanonical) << s[0] << ", " << s[1];
  }
  struct Case {
    float a, b;
    uint32_t want;
  };
  const Case kCases[] = {
      {kInf, kInf, kCanonical},    // inf - inf in both differences
      {-kInf, -kInf, kCanonical},  // -inf - -inf
      {kInf, kNanA, kCanonical},   // the made NaN is the numerator's
      {-kInf, kNanB, kCanonical},  // -inf - -inf in the numerator's difference
      {kNanA, kInf, 0x7fc01234u},  // a NaN first score is the maximum
      {kNanB, -3.0f, 0xffc05678u},
      {1.0f, kNanA, 0x7fc01234u},
      {kNanA, kNanB, 0x7fc01234u},
      {kNanB, kNanA, 0xffc05678u},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(float_bits(fv2_softmax(c.a, c.b)), c.want)
        << std::hex << float_bits(c.a) << ", " << float_bits(c.b);
  }
}

TEST(MadeNan, EstimatedMatrices) {
  // An infinite coordinate: inf - inf in the residuals.
  const Point2f src[3] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {kInf, 2.0f}};
  const Point2f dst[3] = {{0.0f, 0.0f}, {10.0f, 7.0f}, {20.0f, 14.0f}};
  EXPECT_TRUE(nan_fields_canonical(own(findSimilarityTransform(src, dst, 3)).get()));
  EXPECT_TRUE(nan_fields_canonical(own(findSimilarityTransform(dst, src, 3)).get()));

  // The alignment functions return the estimate, two-point mode included,
  // where the infinite point makes NaN in the points built from it.
  const Point2f window[3] = {{2.0f, 2.0f}, {6.0f, 2.0f}, {4.0f, 6.0f}};
  const Point2f two_inf[2] = {{kInf, 0.0f}, {3.0f, 4.0f}};
  const uint8_t bytes[16] = {};
  const uint8_t rgb[48] = {};
  const float floats[16] = {};
  uint8_t bytes_out[16];
  uint8_t rgb_out[48];
  float floats_out[16];
  CornerQuad corners;
  for (int32_t count : {3, int32_t{SHAPE_MODE_TWO_POINTS}}) {
    const Point2f* landmarks = count == 3 ? src : two_inf;
    SCOPED_TRACE(count);
    EXPECT_TRUE(nan_fields_canonical(
        own(imageNormByShape(bytes, 1, 4, 4, landmarks, count, bytes_out, 4, 4, window,
                         &corners))
            .get()));
    EXPECT_TRUE(nan_fields_canonical(
        own(imageNormByShapeRGB(rgb, 4, 4, landmarks, count, rgb_out, 4, 4, window, nullptr))
            .get()));
    EXPECT_TRUE(nan_fields_canonical(
        own(imageNormByShapeFloat(floats, 1, 4, 4, landmarks, count, floats_out, 4, 4, window,
                                  &corners))
            .get()));
    for (const Point2f& p : corners.points) {
      for (float v : {p.x, p.y}) {
        if (v != v) {
          EXPECT_EQ(float_bits(v), kCanonical);
        }
      }
    }
  }

  // A NaN among the caller's points is not replaced: its payload reaches
  // the fields.
  const Point2f nan_src[3] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {kNanA, 2.0f}};
  const Matrix m = own(findSimilarityTransform(nan_src, dst, 3));
  ASSERT_NE(m, nullptr);
  bool payload = false;
  for (float v : {m->a00, m->a01, m->a10, m->a11, m->tx, m->ty})
    payload = payload || (float_bits(v) & 0x7fffffffu) == 0x7fc01234u;
  EXPECT_TRUE(payload);
}

TEST(MadeNan, FloatWarpSamples) {
  // Identity: every weight on the right or lower sample is 0, so an infinite
  // neighbour makes 0 * inf. Half a pixel to the right: inf and -inf side by
  // side make inf - inf.
  const AffineMatrix identity = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  const AffineMatrix half = {1.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f};
  // clang-format off
  const float src[9] = {1.0f,  kInf, 2.0f,
                        -kInf, kInf, 3.0f,
                        6.0f,  4.0f, 5.0f};
  // clang-format on
  float out[9];
  vb::warpAffineFloat(&identity, src, 1, 3, 3, out, 3, 3);
  EXPECT_EQ(float_bits(out[0]), kCanonical);  // 0 * inf: the right neighbour
  EXPECT_EQ(float_bits(out[1]), kCanonical);  // inf * 256 + inf * 0: the row below
  EXPECT_EQ(float_bits(out[3]), kCanonical);  // -inf beside 0 * inf
  EXPECT_EQ(float_bits(out[4]), float_bits(kInf));
  EXPECT_EQ(float_bits(out[2]), 0u);  // last column: outside
  vb::warpAffineFloat(&half, src, 1, 3, 3, out, 3, 3);
  EXPECT_EQ(float_bits(out[3]), kCanonical);  // -inf * 128 + inf * 128

  // Planes are walked one by one: a plane of infinite samples after a finite
  // one leaves the finite one's blends as they are.
  float two[18], both[18], alone[9];
  for (int i = 0; i < 9; ++i) {
    two[i] = float(i);
    two[9 + i] = src[i];
  }
  vb::warpAffineFloat(&half, two, 2, 3, 3, both, 3, 3);
  vb::warpAffineFloat(&half, two, 1, 3, 3, alone, 3, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(float_bits(both[i]), float_bits(alone[i])) << i;
  EXPECT_EQ(float_bits(both[9 + 3]), kCanonical);

  // The exported crop, the window over the whole source.
  const int32_t n = 9;
  std::unique_ptr<float, decltype(&freeMemory)> crop(
      cropImageFloatFrom(src, 1, 3, 3, 0.0f, 0.0f, 3.0f, 3.0f, 3, 3), &freeMemory);
  ASSERT_NE(crop, nullptr);
  int nans = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float v = crop.get()[i];
    if (v != v) {
      ++nans;
      EXPECT_EQ(float_bits(v), kCanonical) << "sample " << i;
    }
  }
  EXPECT_GT(nans, 0);

  // A NaN sample of the caller's is passed on with its payload. Where it
  // meets a made NaN, the one on the left of the formula wins on every
  // target: top * (256 - wy) + bottom * wy.
  struct Case {
    float s[4];
    uint32_t want;
  };
  const Case kCases[] = {
      {{kNanB, 1.0f, 2.0f, 3.0f}, 0xffc05678u},
      {{1.0f, 2.0f, kNanA, 3.0f}, 0x7fc01234u},  // bottom * 0
      {{1.0f, kInf, kNanB, 3.0f}, kCanonical},   // top is 0 * inf
      {{kNanA, 2.0f, kNanB, 3.0f}, 0x7fc01234u},
      {{kNanB, kNanA, 1.0f, 3.0f}, 0x7fc01234u},  // wx * p01 is the left operand
  };
  for (const Case& c : kCases) {
    float one;
    vb::warpAffineFloat(&identity, c.s, 1, 2, 2, &one, 1, 1);
    EXPECT_EQ(float_bits(one), c.want) << std::hex << float_bits(one);
  }
}

TEST(MadeNan, PointTransform) {
  struct Case {
    AffineMatrix m;
    Point2f p;
    uint32_t want_x, want_y;
  };
  const Case kCases[] = {
      {{kInf, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 2.0f}, kCanonical, float_bits(2.0f)},
      {{1.0f, 0.0f, 0.0f, kInf, 0.0f, -kInf}, {3.0f, 1.0f}, float_bits(3.0f), kCanonical},
      {{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, {kInf, -kInf}, kCanonical, kCanonical},
      {{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {kNanA, 1.0f}, 0x7fc01234u, 0x7fc01234u},
      // Where NaNs meet, the left operand's wins on every target.
      {{kInf, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, kNanA}, kCanonical, 0x7fc01234u},
      {{1.0f, 1.0f, 1.0f, 1.0f, kNanB, 0.0f}, {kNanA, 2.0f}, 0x7fc01234u, 0x7fc01234u},
      {{1.0f, 1.0f, kNanB, 1.0f, 0.0f, 0.0f}, {2.0f, kNanA}, 0x7fc01234u, 0xffc05678u},
  };
  for (const Case& c : kCases) {
    Point2f r;
    pointTransformAffine(&c.m, &c.p, &r);
    EXPECT_EQ(float_bits(r.x), c.want_x) << std::hex << float_bits(r.x);
    EXPECT_EQ(float_bits(r.y), c.want_y) << std::hex << float_bits(r.y);
  }
}

}  // namespace
