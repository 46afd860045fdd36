// SPDX-License-Identifier: Apache-2.0
// The shared arithmetic helpers against int64 references, at the limits.
#include <gtest/gtest.h>

#include <limits>

#include "frame/arith.h"
#include "support/rng.h"

namespace {

int32_t ref_wrap(int64_t v) {  // reduce modulo 2^32 into the int32 range
  uint64_t u = static_cast<uint64_t>(v) & 0xffffffffull;
  return u >= 0x80000000ull ? static_cast<int32_t>(static_cast<int64_t>(u) - (int64_t{1} << 32))
                            : static_cast<int32_t>(u);
}

TEST(Arith, WrapMatchesInt64ModuloOnLimitValues) {
  vbt::Rng rng(1);
  for (int i = 0; i < 20000; ++i) {
    const int32_t a = rng.edgy_i32(), b = rng.edgy_i32();
    ASSERT_EQ(vb::wrap_add(a, b), ref_wrap(int64_t{a} + b)) << a << " + " << b;
    ASSERT_EQ(vb::wrap_mul(a, b), ref_wrap(int64_t{a} * b)) << a << " * " << b;
    ASSERT_EQ(vb::wrap_neg(a), ref_wrap(-int64_t{a})) << a;
    const int16_t w = rng.edgy_i16();
    ASSERT_EQ(static_cast<int32_t>(vb::mac_u32(static_cast<uint32_t>(a), w, b)),
              ref_wrap(int64_t{a} + int64_t{w} * b));
  }
  // A weight of -32768 times 2147483647 keeps the low 32 bits: +32768.
  EXPECT_EQ(vb::wrap_mul(-32768, INT32_MAX), 32768);
}

TEST(Arith, DivisionTruncatesTowardZeroAndNeverTraps) {
  struct Case { int32_t a, d, q; };
  const Case cases[] = {
      {7, 2, 3},          {-7, 2, -3},       {7, -2, -3},       {-7, -2, 3},
      {INT32_MIN, -1, INT32_MIN},            {INT32_MIN, 1, INT32_MIN},
      {INT32_MAX, -1, -INT32_MAX},           {INT32_MIN, 2, -1073741824},
      {5, 0, 0},          {INT32_MIN, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vb::div_trunc(c.a, c.d), c.q) << c.a << " / " << c.d;
  EXPECT_EQ(vb::half_of(7), 3);
  EXPECT_EQ(vb::half_of(-5), -2);
}

TEST(Arith, FloatToIntTruncatesAndMapsInvalidToMin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { float f; int32_t v; };
  const Case cases[] = {
      {1.9f, 1}, {-1.9f, -1}, {-0.0f, 0}, {0.5f, 0},
      {2147483520.0f, 2147483520},            // largest float below 2^31
      {2147483648.0f, INT32_MIN},             // 2^31 is out of range
      {-2147483648.0f, INT32_MIN},            // -2^31 itself is in range
      {3e9f, INT32_MIN}, {-3e9f, INT32_MIN}, {nan, INT32_MIN}, {inf, INT32_MIN}, {-inf, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(vb::f32_to_i32(c.f), c.v) << c.f;
  // Values the compiler cannot fold: the run-time path gives the same.
  volatile float big = 3e9f;
  volatile float vnan = nan;
  EXPECT_EQ(vb::f32_to_i32(big), INT32_MIN);
  EXPECT_EQ(vb::f32_to_i32(vnan), INT32_MIN);

  EXPECT_EQ(vb::f64_to_i32(2147483647.9), INT32_MAX);
  EXPECT_EQ(vb::f64_to_i32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(vb::f64_to_i32(2147483648.0), INT32_MIN);
  EXPECT_EQ(vb::f64_to_i32(-1.5), -1);
  EXPECT_EQ(vb::f64_to_i32(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);
}

TEST(Arith, CheckedCountRefusesWhatDoesNotFit) {
  EXPECT_EQ(vb::checked_count({3, 4, 5}), 60);
  EXPECT_EQ(vb::checked_count({0, INT32_MAX, INT32_MAX}), 0);
  EXPECT_EQ(vb::checked_count({INT32_MAX, INT32_MAX, 0}), 0);
  EXPECT_EQ(vb::checked_count({1, INT32_MAX}), INT32_MAX);
  EXPECT_EQ(vb::checked_count({2, 1 << 30}), -1);            // exactly 2^31
  EXPECT_EQ(vb::checked_count({INT32_MAX, INT32_MAX, INT32_MAX}), -1);
  EXPECT_EQ(vb::checked_count({46340, 46340}), INT64_C(2147395600));
  EXPECT_EQ(vb::checked_count({46341, 46341}), -1);          // just past 2^31 - 1
  EXPECT_EQ(vb::checked_count({INT64_MAX, 1}), -1);
  EXPECT_EQ(vb::checked_count({1, 1, INT64_C(1) << 40}), -1);
  EXPECT_EQ(vb::checked_count({-2, -3}), -1);                // two negatives are not a size
  EXPECT_EQ(vb::checked_count({5, -1}), -1);
  EXPECT_EQ(vb::checked_count({0, -1}), -1);                 // a negative extent wins over an empty one
}

}  // namespace
