// SPDX-License-Identifier: Apache-2.0
// Division by a per-call divisor through a magic multiplier, against the
// truncating division of int64 operands.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "frame/cpu.h"
#include "frame/divide.h"
#include "support/rng.h"
#if VB_HAVE_NEON
#include "frame/divide_neon.h"
#endif

namespace {

// The quotient is taken in 64 bits because INT32_MIN / -1 is 2^31, which int32_t cannot hold; the
// narrowing casts then wrap it to INT32_MIN. A zero divisor is defined to give 0.
int32_t reference_div(int32_t n, int32_t d) {
  if (d == 0) return 0;
  const int64_t q = int64_t{n} / d;  // truncates toward zero
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q)));
}

std::vector<int32_t> numerators(vbt::Rng& rng) {
  std::vector<int32_t> v = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, -65537, -65536, -3, -2, -1,
                            0,         1,             2,             3,      65535,  65536,
                            INT32_MAX - 1, INT32_MAX};
  for (int i = 0; i < 3000; ++i) v.push_back(rng.edgy_i32());
  return v;
}

TEST(DivMagic, EveryDivisorClassAgainstInt64Division) {
  vbt::Rng rng(0xd17);
  const std::vector<int32_t> ns = numerators(rng);
  std::vector<int32_t> ds = {1, -1, 0, 2, -2, 3, -3, 5, -5, 7, 641, 1 << 10, -(1 << 10),
                             1 << 30, -(1 << 30), INT32_MIN, INT32_MIN + 1, INT32_MAX,
                             INT32_MAX - 1, 46341, -46341};
  // Stops at 2^30, since 2^31 does not fit int32_t; INT32_MIN in the list above covers that
  // magnitude.
  for (int k = 0; k < 31; ++k) ds.push_back(int32_t{1} << k);
  for (int i = 0; i < 200; ++i) ds.push_back(rng.i32());
  for (int32_t d : ds) {
    const vb::DivMagic m = vb::div_magic(d);
    // The bound holds for all divisors, 0, 1 and -1 included: shifting a 32-bit value by 32 or
    // more is undefined.
    ASSERT_GE(m.shift, 0);
    ASSERT_LE(m.shift, 31);
    for (int32_t n : ns) {
      ASSERT_EQ(vb::div_by_magic(n, m), reference_div(n, d)) << "n=" << n << " d=" << d;
    }
  }
}

TEST(DivMagic, SmallDivisorsSweep) {
  vbt::Rng rng(77);
  const std::vector<int32_t> ns = numerators(rng);
  // From -70000, steps of 97 reach -354 and then -257, where the step becomes 1; each divisor from
  // -257 to 300 is tried, 0 among them, before the coarse steps resume.
  for (int32_t d = -70000; d <= 70000; d += (d > -300 && d < 300) ? 1 : 97) {
    const vb::DivMagic m = vb::div_magic(d);
    // A stride of 7 still hits INT32_MIN (index 0), -1 (7) and INT32_MAX - 1 (14).
    for (size_t i = 0; i < ns.size(); i += 7) {
      ASSERT_EQ(vb::div_by_magic(ns[i], m), reference_div(ns[i], d)) << "n=" << ns[i] << " d=" << d;
    }
  }
}

TEST(DivMagic, SpecialDivisorsHaveTheirOwnKind) {
  EXPECT_EQ(vb::div_magic(1).kind, vb::DivMagic::kOne);
  EXPECT_EQ(vb::div_magic(-1).kind, vb::DivMagic::kMinusOne);
  EXPECT_EQ(vb::div_magic(0).kind, vb::DivMagic::kZero);
  EXPECT_EQ(vb::div_magic(2).kind, vb::DivMagic::kMagic);
  EXPECT_EQ(vb::div_by_magic(INT32_MIN, vb::div_magic(-1)), INT32_MIN);  // wraps, no trap
}

#if VB_HAVE_NEON
// The NEON division, whose uncorrected magic numbers take a shorter path
// (sqdmulh), on every divisor class and four numerators per vector.
TEST(DivMagic, NeonLanesAgainstInt64Division) {
  vbt::Rng rng(0xd18);
  const std::vector<int32_t> ns = numerators(rng);
  std::vector<int32_t> ds = {1, -1, 0, 2, -2, 3, -3, 5, 7, 9, 641, 1000, INT32_MIN, INT32_MIN + 1,
                             INT32_MAX, INT32_MAX - 1, 46341, -46341};
  for (int32_t d = -300; d <= 300; ++d) ds.push_back(d);
  for (int k = 0; k < 31; ++k) ds.push_back(int32_t{1} << k);
  for (int i = 0; i < 200; ++i) ds.push_back(rng.i32());
  for (int32_t d : ds) {
    const vb::DivMagic m = vb::div_magic(d);
    const vb::DivMagicNeon mn = vb::div_magic_neon(m);
    for (size_t i = 0; i + 4 <= ns.size(); i += 4) {
      const int32x4_t q = vb::with_neon_div_kind(m, [&](auto kind) {
        return vb::divide_s32<decltype(kind)::value>(vld1q_s32(&ns[i]), mn);
      });
      int32_t got[4];
      vst1q_s32(got, q);
      for (int l = 0; l < 4; ++l) {
        ASSERT_EQ(got[l], reference_div(ns[i + l], d)) << "n=" << ns[i + l] << " d=" << d;
      }
    }
  }
}
#endif

}  // namespace
