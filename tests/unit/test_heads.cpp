// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <vector>

#include "layers/heads.h"
#include "support/compare.h"
#include "support/isa.h"
#include "support/page_buffer.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

struct NormCase {
  std::vector<int32_t> in;
  int32_t addend, scale, outScale;
  std::vector<int32_t> want;
};

// The shift is the integer half of outScale added before truncation, and
// outScale * v wraps before it becomes a float.
TEST(Normalize1D2, ShiftsByIntegerHalfOfOutScale) {
  const NormCase cases[] = {
      {{3, 4}, 0, 1, 100, {110, 130}},
      {{3, 4}, 0, 1, 255, {280, 331}},
      {{3, 4}, 0, 1, -101, {-110, -130}},  // half is -50, not -51
      {{-3, -4}, 0, 1, 100, {-10, -30}},
      {{300, 400}, 0, 100, 100, {110, 130}},
      {{3, 4}, 11, 1, 100, {100, 116}},  // norm sqrt(11 + 25) = 6
      {{0, 0, 0}, 0, 1, 100, {50, 50, 50}},
      {{0, 0, 0}, 0, 1, 255, {127, 127, 127}},
      // 100000 * 100000 = 10^10 wraps to 1410065408: 14100.654 + 50000.
      {{100000, 0}, 0, 1, 100000, {64100, 50000}},
      {{-7}, 0, 1, 1000, {-500}},
      // Negative scale: the squares lose the sign, the final / S keeps it.
      {{3, 4}, 0, -1, 100, {-10, -30}},
      // A scale of 0 gives NaN everywhere, which truncates to INT32_MIN.
      {{3, 0}, 0, 0, 100, {INT32_MIN, INT32_MIN}},
      // A negative radicand: NaN norm.
      {{3, 4}, -100, 1, 100, {INT32_MIN, INT32_MIN}},
      // Out of the int32 range after the shift: INT32_MIN, not a wrap. The
      // shift itself is float(2^30 - 1) = 2^30.
      {{1, 0}, 0, 1, INT32_MAX, {INT32_MIN, 1073741824}},
  };
  for (const NormCase& c : cases) {
    std::vector<int32_t> v = c.in;
    normalize1D2(v.data(), static_cast<int32_t>(v.size()), c.addend, c.scale, c.outScale);
    EXPECT_EQ(v, c.want) << "first " << c.in[0] << " addend " << c.addend << " scale " << c.scale
                         << " outScale " << c.outScale;
  }
}

TEST(Normalize1D2, EmptyCountChangesNothing) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    int32_t v[2] = {3, 4};
    normalize1D2(v, count, 0, 1, 100);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 4);
  }
}

// The sum of squares is taken in index order: a vector whose float sum
// depends on the order (one large value among many small ones) must give the
// result of the sequential sum.
TEST(Normalize1D2, SumOfSquaresInIndexOrder) {
  std::vector<int32_t> v(70, 1);
  v[0] = 1 << 13;  // 2^26 absorbs every later 1 one at a time
  float sum = 0.0f;
  for (int32_t x : v) sum = sum + static_cast<float>(x) * static_cast<float>(x);
  ASSERT_EQ(sum, 67108864.0f);  // the sequential sum loses every 1
  // norm is exactly 2^13; a pairwise sum (2^26 + 69 -> 67108936) would give
  // 8192.0039 and lower every result by one.
  normalize1D2(v.data(), 70, 0, 1, 1 << 17);
  EXPECT_EQ(v[0], (1 << 17) + (1 << 16));
  for (int i = 1; i < 70; ++i) EXPECT_EQ(v[i], 16 + (1 << 16)) << i;
}

TEST(Softmax, TwoClassValues) {
  struct Case {
    int32_t s0, s1, scale;
    float want;
  };
  const Case cases[] = {
      {0, 0, 1, 0.5f},
      {1000, 0, 1000, 0.7310586f},
      {0, 1000, 1000, 0.26894143f},
      {-200000, 0, 1000, 0.0f},  // exp(-200) underflows to 0 in single precision
      {0, -200000, 1000, 1.0f},
      {INT32_MIN, INT32_MAX, 1, 0.0f},
  };
  for (const Case& c : cases) {
    const int32_t scores[2] = {c.s0, c.s1};
    EXPECT_EQ(bits(v2_softmax(scores, c.scale)), bits(c.want))
        << c.s0 << ", " << c.s1 << " / " << c.scale << ": " << v2_softmax(scores, c.scale);
  }
  EXPECT_EQ(bits(fv2_softmax(2.0f, 1.0f)), bits(0.7310586f));
  EXPECT_EQ(bits(fv2_softmax(1.0f, 2.0f)), bits(0.26894143f));
  EXPECT_EQ(bits(fv2_softmax(0.0f, 0.0f)), bits(0.5f));
  EXPECT_EQ(bits(fv2_softmax(50.0f, -60.0f)), bits(1.0f));
  EXPECT_EQ(bits(fv2_softmax(-60.0f, 50.0f)), bits(0.0f));
  // Equal infinite scores: inf - inf is NaN and propagates.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_NE(fv2_softmax(inf, inf), fv2_softmax(inf, inf));
}

// The fixed-point form is the float form on the scaled scores.
TEST(Softmax, FixedPointEqualsFloatForm) {
  vbt::Rng rng(0x5eed0351);
  for (int i = 0; i < 2000; ++i) {
    const int32_t scores[2] = {rng.edgy_i32(), rng.range(-100000, 100000)};
    const int32_t scale = (i % 2) ? rng.range(1, 5000) : rng.edgy_i32() | 1;
    const float s = static_cast<float>(scale);
    const float want = fv2_softmax(static_cast<float>(scores[0]) / s, static_cast<float>(scores[1]) / s);
    ASSERT_EQ(bits(v2_softmax(scores, scale)), bits(want))
        << scores[0] << ", " << scores[1] << " / " << scale;
  }
}

// The rescaling pass: every row against the generic one, the generic one
// against the formula written out, on page-end buffers, lengths around the
// vector width, products that wrap, and norms from the smallest the layer
// forms (sqrt(1e-10)) to NaN (a negative addend).
VBT_ROW_SUITE(NormRescaleRows, vb::kNormRescaleRoutines);

int32_t ref_trunc(float p) {
  if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(p);
}

TEST_P(NormRescaleRows, EqualsGenericAndFormula) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(0x5eed0351);
  const int32_t out_scales[] = {1, -1, 100, -101, 255, 1 << 17, INT32_MAX, INT32_MIN};
  const float norms[] = {1e-5f, 1.0f, 5.0f, 123456.7f, 3e9f, std::numeric_limits<float>::quiet_NaN()};
  const float scales[] = {1.0f, -1.0f, 1000.0f, -2147483648.0f};
  for (int32_t o : out_scales) {
    for (float norm : norms) {
      for (float S : scales) {
        for (int64_t n64 : vbt::lengths_for(GetParam().block, {100})) {
          const size_t n = size_t(n64);
          std::vector<int32_t> in(n);
          for (auto& v : in) v = rng.edgy_i32();
          const float half = static_cast<float>(o / 2);
          std::vector<int32_t> want = in;
          for (auto& v : want) {
            const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(o) * static_cast<uint32_t>(v));
            v = ref_trunc((static_cast<float>(p) / norm) / S + half);
          }
          vbt::PageEndBuffer<int32_t> generic(n), got(n);
          generic.assign(in);
          got.assign(in);
          vb::generic_routine(vb::kNormRescaleRoutines).fn(generic.data(), int64_t(n), o, norm, S, half);
          GetParam().fn(got.data(), int64_t(n), o, norm, S, half);
          ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), n))
              << "generic, outScale=" << o << " norm=" << norm << " S=" << S;
          ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), n))
              << "outScale=" << o << " norm=" << norm << " S=" << S << " n=" << n;
        }
      }
    }
  }
}

}  // namespace
