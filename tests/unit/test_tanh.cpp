// SPDX-License-Identifier: Apache-2.0
// The library's own tanhf: correctly rounded, and the same bits everywhere.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "layers/tanh.h"
#include "support/golden.h"
#include "support/rng.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

float from_bits(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// 80-bit long double tanhl rounded once to float is a trustworthy reference
// on x86-64 Linux; mingw's long double math is not, so Windows relies on the
// golden hashes and the fixed values below.
#if defined(__x86_64__) && defined(__linux__) && LDBL_MANT_DIG >= 64
#define VBT_HAVE_TANHL_REFERENCE 1
float reference_tanh(float x) { return static_cast<float>(tanhl(static_cast<long double>(x))); }
#else
#define VBT_HAVE_TANHL_REFERENCE 0
#endif

TEST(TanhF32, SpecialValues) {
  const float nan = from_bits(0x7fc00000u);
  EXPECT_TRUE(isnan(vb::tanh_f32(nan)));
  EXPECT_TRUE(isnan(vb::tanh_f32(from_bits(0xffc00001u))));
  EXPECT_EQ(bits(vb::tanh_f32(0.0f)), 0x00000000u);
  EXPECT_EQ(bits(vb::tanh_f32(-0.0f)), 0x80000000u);
  EXPECT_EQ(vb::tanh_f32(INFINITY), 1.0f);
  EXPECT_EQ(vb::tanh_f32(-INFINITY), -1.0f);
  EXPECT_EQ(vb::tanh_f32(FLT_MAX), 1.0f);
  EXPECT_EQ(vb::tanh_f32(-9.5f), -1.0f);
  // Subnormals and tiny values are their own tangent.
  EXPECT_EQ(vb::tanh_f32(from_bits(1u)), from_bits(1u));
  EXPECT_EQ(vb::tanh_f32(-FLT_MIN), -FLT_MIN);
  EXPECT_EQ(vb::tanh_f32(1e-5f), 1e-5f);
}

// Results checked against an 80-bit reference; they hold on every target.
// The first four lie so close to a rounding boundary that the double
// evaluation cannot decide them and the double-double path runs; the last
// is tanh(-1.013f), where glibc's tanhf is one bit off.
TEST(TanhF32, FixedValues) {
  struct Case {
    float x, want;
  } const cases[] = {
      {0x1.86fbc4p-10f, 0x1.86fbb2p-10f}, {0x1.a83722p-6f, 0x1.a81eep-6f},
      {0x1.dc0accp-2f, 0x1.bc797cp-2f},   {0x1.5969ap+2f, 0x1.fffaap-1f},
      {-0x1.0353f8p+0f, -0x1.88b43ap-1f}, {1.0f, 0x1.85efacp-1f},
      {0.5f, 0x1.d9353ep-2f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(vb::tanh_f32(c.x)), bits(c.want)) << "x = " << c.x;
    EXPECT_EQ(bits(vb::tanh_f32(-c.x)), bits(-c.want)) << "x = " << -c.x;
  }
}

// A sample of floats with a fixed stride through all bit patterns (every
// exponent, both signs), plus the neighbourhoods where the result changes
// binade, where the shortcuts begin (|x| = 2^-12, 9.5) and where the
// tangent first rounds to 1. The hash is the same on every target.
std::vector<float> sample_floats() {
  std::vector<float> xs;
  for (uint64_t u = 12345; u < (1ull << 32); u += 1433) xs.push_back(from_bits(uint32_t(u)));
  auto around = [&xs](float centre, int reach) {
    const uint32_t b = bits(centre);
    for (int d = -reach; d <= reach; ++d) {
      xs.push_back(from_bits(b + uint32_t(d)));
      xs.push_back(-from_bits(b + uint32_t(d)));
    }
  };
  // atanh(2^-k) for k = 1 to 13: the tangent crosses 2^-k there. Written
  // out, so the sample does not depend on a platform's log.
  for (float c : {0x1.193ea8p-1f, 0x1.058afp-2f, 0x1.015892p-3f, 0x1.005588p-4f,
                  0x1.001558p-5f, 0x1.000556p-6f, 0x1.000156p-7f, 0x1.000056p-8f,
                  0x1.000016p-9f, 0x1.000006p-10f, 0x1.000002p-11f, 0x1p-12f, 0x1p-13f})
    around(c, 3000);
  around(2.44140625e-04f, 3000);
  around(9.5f, 3000);
  around(9.0109133f, 3000);  // atanh(1 - 2^-25)
  around(1.0f, 3000);
  return xs;
}

TEST(TanhF32, SampleMatchesReferenceAndGolden) {
  const std::vector<float> xs = sample_floats();
  vbt::Hash h;
  int64_t wrong = 0;
  int64_t asymmetric = 0;
  for (float x : xs) {
    const float t = vb::tanh_f32(x);
    h.value(bits(t));
    if (!isnan(t) && bits(vb::tanh_f32(-x)) != (bits(t) ^ 0x80000000u)) {
      if (++asymmetric <= 10) ADD_FAILURE() << "tanh(-x) != -tanh(x) at x = " << x;
    }
#if VBT_HAVE_TANHL_REFERENCE
    const float r = reference_tanh(x);
    if (bits(t) != bits(r) && !(isnan(t) && isnan(r))) {
      if (++wrong <= 10) ADD_FAILURE() << "x = " << x << " got " << t << " want " << r;
    }
#endif
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(asymmetric, 0);
  EXPECT_GOLDEN(h, 0xd7df14f00e1d02faull);
}

// Every float, against the reference; about 10 s on 16 threads. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*Exhaustive*'.
TEST(TanhF32, DISABLED_ExhaustiveAgainstReference) {
#if !VBT_HAVE_TANHL_REFERENCE
  GTEST_SKIP() << "no trustworthy long double tanhl on this target";
#else
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) n = 4;
  std::atomic<uint64_t> wrong{0};
  std::atomic<uint32_t> first_wrong{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < n; ++t) {
    pool.emplace_back([&, t] {
      uint64_t w = 0;
      for (uint64_t u = t; u < (1ull << 32); u += n) {
        const float x = from_bits(uint32_t(u));
        const float got = vb::tanh_f32(x);
        const float want = reference_tanh(x);
        if (bits(got) != bits(want) && !(isnan(got) && isnan(want))) {
          if (w++ == 0) first_wrong = uint32_t(u);
        }
      }
      wrong += w;
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0u) << "e.g. bits 0x" << std::hex << first_wrong.load();
#endif
}

}  // namespace
