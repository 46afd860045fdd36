// SPDX-License-Identifier: Apache-2.0
// The library's own tanhf: correctly rounded, and the same bits everywhere;
// its vector forms and the scaled activations built on them.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "layers/tanh.h"
#include "support/compare.h"
#include "support/golden.h"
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
// tanh(-1.013f) is where glibc's tanhf is one bit off.
TEST(TanhF32, FixedValues) {
  struct Case {
    float x, want;
  } const cases[] = {
      {-0x1.0353f8p+0f, -0x1.88b43ap-1f}, {1.0f, 0x1.85efacp-1f}, {0.5f, 0x1.d9353ep-2f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(vb::tanh_f32(c.x)), bits(c.want)) << "x = " << c.x;
    EXPECT_EQ(bits(vb::tanh_f32(-c.x)), bits(-c.want)) << "x = " << -c.x;
  }
}

// True when the double quotient t lies within 2^-46 (relative) of the
// midpoint between two floats: there an error of the double evaluation
// would first show as a wrong float.
bool near_midpoint(double t) {
  const double s = t * 0x1p-46;
  return static_cast<float>(t - s) != static_cast<float>(t + s);
}

// Every positive float whose tangent the double evaluation brings within
// 2^-46 of a rounding midpoint (found by DISABLED_HardInputsAreComplete),
// closest first, with the tangent rounded from a 300-bit evaluation.
struct HardInput {
  float x, want;
};
const HardInput kHardInputs[] = {
    {0x1.86fbc4p-10f, 0x1.86fbb2p-10f}, {0x1.dc0accp-2f, 0x1.bc797cp-2f},
    {0x1.5969ap+2f, 0x1.fffaa0p-1f}, {0x1.a83722p-6f, 0x1.a81ee0p-6f},
    {0x1.8bd194p+2f, 0x1.fffee2p-1f}, {0x1.f860aap-5f, 0x1.f7bdc2p-5f},
    {0x1.4ddf04p+2f, 0x1.fff84ap-1f}, {0x1.f178fcp+0f, 0x1.eb69bep-1f},
    {0x1.279b08p+1f, 0x1.f5ff66p-1f}, {0x1.2d5c5cp-6f, 0x1.2d53aap-6f},
    {0x1.2ff78ep+0f, 0x1.a8d688p-1f}, {0x1.916c0ap-8f, 0x1.916ac2p-8f},
    {0x1.ed5fdcp-2f, 0x1.ca6ffcp-2f}, {0x1.b79208p-10f, 0x1.b791ecp-10f},
    {0x1.8f60bep+2f, 0x1.ffff00p-1f}, {0x1.416cfep-1f, 0x1.1cf0d6p-1f},
    {0x1.713744p-12f, 0x1.713744p-12f}, {0x1.713746p-12f, 0x1.713744p-12f},
    {0x1.dc9076p-4f, 0x1.da6cecp-4f}, {0x1.679054p+0f, 0x1.c5cd16p-1f},
    {0x1.a7dd4ep+1f, 0x1.fea3eap-1f}, {0x1.bcee74p-11f, 0x1.bcee6cp-11f},
    {0x1.92bb6ep-4f, 0x1.91707ap-4f}, {0x1.9c696p-7f, 0x1.9c63cep-7f},
    {0x1.c8dc56p-8f, 0x1.c8da70p-8f}, {0x1.2e57ccp-1f, 0x1.0f7ee2p-1f},
    {0x1.823616p-8f, 0x1.8234f0p-8f}, {0x1.f93eaep-10f, 0x1.f93e86p-10f},
    {0x1.2a19a8p-3f, 0x1.28033cp-3f}, {0x1.532884p-4f, 0x1.5262a0p-4f},
    {0x1.b46baap-7f, 0x1.b46510p-7f}, {0x1.78c0cap-10f, 0x1.78c0bap-10f},
    {0x1.e83fbp-10f, 0x1.e83f8ap-10f}, {0x1.64ba76p-1f, 0x1.345f86p-1f},
    {0x1.d9a7c2p-3f, 0x1.d16316p-3f}, {0x1.43d32p-6f, 0x1.43c854p-6f},
    {0x1.4f7476p-11f, 0x1.4f7472p-11f}, {0x1.00e12cp+2f, 0x1.ffaa78p-1f},
    {0x1.59a194p-5f, 0x1.596d1ep-5f}, {0x1.054fp-2f, 0x1.ff8f9ep-3f},
    {0x1.d9ff12p-2f, 0x1.bad010p-2f}, {0x1.6b4d58p-5f, 0x1.6b106ap-5f},
    {0x1.90a994p-6f, 0x1.909524p-6f}, {0x1.8db9cep-11f, 0x1.8db9c8p-11f},
    {0x1.a6b56p+2f, 0x1.ffff84p-1f}, {0x1.b94df8p-4f, 0x1.b79adcp-4f},
    {0x1.33c976p-2f, 0x1.2ad758p-2f},
};

TEST(TanhF32, HardInputsRoundCorrectly) {
  for (const HardInput& c : kHardInputs) {
    EXPECT_TRUE(near_midpoint(vb::tanh_core(c.x))) << "no longer hard: x = " << c.x;
    EXPECT_EQ(bits(vb::tanh_f32(c.x)), bits(c.want)) << "x = " << c.x;
    EXPECT_EQ(bits(vb::tanh_f32(-c.x)), bits(-c.want)) << "x = " << -c.x;
  }
}

// Every float argument of the double evaluation, [2^-12, 9.5): the ones near
// a midpoint are exactly the table above. About a second. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*HardInputsAreComplete*'.
TEST(TanhF32, DISABLED_HardInputsAreComplete) {
  std::vector<uint32_t> table;
  for (const HardInput& c : kHardInputs) table.push_back(bits(c.x));
  std::sort(table.begin(), table.end());
  std::vector<uint32_t> found;
  for (uint32_t u = bits(static_cast<float>(vb::kTanhTiny)); u < bits(9.5f); ++u) {
    if (near_midpoint(vb::tanh_core(from_bits(u)))) found.push_back(u);
  }
  EXPECT_EQ(found, table);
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

// ---------------------------------------------------------------------------
// The routine lists: every row against the scalar tangent, on the sample
// above (binade edges, shortcut bounds), the hard inputs, the special values
// and a few million random floats, in buffers that end at a page boundary.

VBT_ROW_SUITE(TanhArrayRows, vb::kTanhArrayRoutines);
VBT_ROW_SUITE(TanhRows, vb::kTanhRoutines);
VBT_ROW_SUITE(SigmoidRows, vb::kSigmoidRoutines);

std::vector<float> row_inputs() {
  std::vector<float> xs = sample_floats();
  for (const HardInput& c : kHardInputs) {
    xs.push_back(c.x);
    xs.push_back(-c.x);
  }
  const uint32_t specials[] = {0x7fc00000u, 0xffc00001u, 0x7f800001u, 0x7f800000u, 0xff800000u,
                               0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x7f7fffffu,
                               0xff7fffffu, 0x00800000u};
  for (uint32_t u : specials) xs.push_back(from_bits(u));
  vbt::Rng rng(0x5eed7a11);
  // Half any bit pattern, half the range where the tangent is computed.
  for (int i = 0; i < (1 << 21); ++i) {
    xs.push_back(i & 1 ? from_bits(rng.u32()) : rng.uniform(-10.0f, 10.0f));
  }
  return xs;
}

testing::AssertionResult same_floats(const float* got, const float* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float want = vb::tanh_f32(in[i]);
    if (bits(got[i]) != bits(want)) {
      return testing::AssertionFailure() << "index " << i << ": tanh(" << in[i] << " = 0x"
                                         << std::hex << bits(in[i]) << ") got 0x" << bits(got[i])
                                         << ", want 0x" << bits(want);
    }
  }
  return testing::AssertionSuccess();
}

TEST_P(TanhArrayRows, EqualsScalarTangent) {
  VBT_REQUIRE_ISA(GetParam().isa);
  const std::vector<float> xs = row_inputs();
  vbt::PageEndBuffer<float> in(xs.size()), out(xs.size());
  in.assign(xs);
  GetParam().fn(in.data(), out.data(), static_cast<int64_t>(xs.size()));
  EXPECT_TRUE(same_floats(out.data(), in.data(), xs.size()));
  // In place, and lengths around the vector width, each ending at a page.
  GetParam().fn(in.data(), in.data(), static_cast<int64_t>(xs.size()));
  EXPECT_TRUE(vbt::same_values(in.data(), out.data(), xs.size())) << "in place";
  for (int64_t n64 : vbt::lengths_for(GetParam().block, {40, 41, 63, 64, 65})) {
    const size_t n = size_t(n64);
    vbt::PageEndBuffer<float> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = xs[xs.size() - 1 - i];
    GetParam().fn(a.data(), b.data(), static_cast<int64_t>(n));
    EXPECT_TRUE(same_floats(b.data(), a.data(), n)) << "n=" << n;
  }
  // Blocks where every lane takes a shortcut but one, at each position.
  const float shortcut[] = {0.0f, -0.0f, 1e-5f, -20.0f, 9.5f, 1e30f, -INFINITY, NAN};
  for (size_t one = 0; one <= 64; ++one) {
    vbt::PageEndBuffer<float> a(64), b(64);
    for (size_t i = 0; i < 64; ++i) a[i] = shortcut[(i + one) % 8];
    if (one < 64) a[one] = 0.75f;
    GetParam().fn(a.data(), b.data(), 64);
    EXPECT_TRUE(same_floats(b.data(), a.data(), 64)) << "main-range lane " << one;
  }
}

// The scale classes: +-1, a power of two, one that float rounds (2^24 + 3
// becomes 2^24 + 4), the limits (INT32_MAX becomes 2^31, so S * tanh can
// reach 2^31 and convert to INT32_MIN), and a few random ones.
std::vector<int32_t> scales() {
  std::vector<int32_t> s = {1, -1, 1024, (1 << 24) + 3, INT32_MIN, INT32_MAX, 1000, -77};
  vbt::Rng rng(0x5ca1e);
  for (int i = 0; i < 3; ++i) s.push_back(rng.i32());
  return s;
}

// Values at the limits, small ones, and ones whose quotient x / S lands
// across the tangent's whole range, including both shortcuts.
std::vector<int32_t> scaled_inputs(vbt::Rng& rng, int32_t scale, size_t n) {
  std::vector<int32_t> v(n);
  const double s = scale;
  for (size_t i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0: v[i] = rng.edgy_i32(); break;
      case 1: v[i] = rng.range(-5000, 5000); break;
      default: {
        const double q = rng.uniform(-12.0f, 12.0f) * s;
        v[i] = q >= 2147483647.0 || q <= -2147483648.0 ? rng.i32() : static_cast<int32_t>(q);
      }
    }
  }
  return v;
}

int32_t ref_trunc(float p) {
  if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(p);
}

template <typename Row, typename List, typename Formula>
void check_scaled_row(const Row& row, const List& list, Formula formula) {
  vbt::Rng rng(0x5eed7a12);
  for (int32_t scale : scales()) {
    const float S = static_cast<float>(scale);
    const std::vector<int32_t> in = scaled_inputs(rng, scale, 100000);
    std::vector<int32_t> want = in;
    for (auto& x : want) x = formula(x, S);
    std::vector<int64_t> ns = vbt::lengths_for(row.block, {41, 65});
    ns.push_back(int64_t(in.size()));
    for (int64_t n64 : ns) {
      const size_t n = size_t(n64);
      vbt::PageEndBuffer<int32_t> generic(n), got(n);
      for (size_t i = 0; i < n; ++i) generic[i] = got[i] = in[i];
      vb::generic_routine(list).fn(generic.data(), static_cast<int64_t>(n), S);
      row.fn(got.data(), static_cast<int64_t>(n), S);
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), n)) << "generic, scale=" << scale;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), n))
          << "scale=" << scale << " n=" << n;
    }
  }
}

TEST_P(TanhRows, EqualsGenericAndFormula) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_scaled_row(GetParam(), vb::kTanhRoutines, [](int32_t x, float S) {
    return ref_trunc(S * vb::tanh_f32(static_cast<float>(x) / S));
  });
}

TEST_P(SigmoidRows, EqualsGenericAndFormula) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_scaled_row(GetParam(), vb::kSigmoidRoutines, [](int32_t x, float S) {
    const float t = vb::tanh_f32(static_cast<float>(x) / S);
    const float u = t + 1.0f;
    const float h = u * 0.5f;
    return ref_trunc(h * S);
  });
}

// The exported activations pick the same bits with and without the fast rows.
TEST(ScaledActivations, DispatchedEqualsGeneric) {
  vbt::Rng rng(0x5eed7a13);
  for (int32_t scale : scales()) {
    const std::vector<int32_t> in = scaled_inputs(rng, scale, 1000);
    std::vector<int32_t> t = in, s = in, tg = in, sg = in;
    activate_tanh(t.data(), static_cast<int32_t>(t.size()), scale);
    activate_sigmoid(s.data(), static_cast<int32_t>(s.size()), scale);
    vbt::IsaCap cap(vb::kIsaGeneric);
    activate_tanh(tg.data(), static_cast<int32_t>(tg.size()), scale);
    activate_sigmoid(sg.data(), static_cast<int32_t>(sg.size()), scale);
    EXPECT_TRUE(vbt::same_values(t.data(), tg.data(), t.size())) << "tanh, scale=" << scale;
    EXPECT_TRUE(vbt::same_values(s.data(), sg.data(), s.size())) << "logistic, scale=" << scale;
  }
}

}  // namespace
