// SPDX-License-Identifier: Apache-2.0
// Every row of the element-wise routine lists: the generic row against a
// plain int64 / float reference, every other row against the generic one,
// on lengths around the vector width (8 lanes), values at the 32-bit limits
// and every class of divisor, in buffers that end at a page boundary.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "frame/divide.h"
#include "layers/eltwise.h"
#include "support/compare.h"
#include "support/isa.h"
#include "support/page_buffer.h"
#include "support/rng.h"

namespace {

// Lengths at the edges of the row's block, and two long runs.
std::vector<int64_t> lengths(const vb::Block& b) { return vbt::lengths_for(b, {63, 257, 1031}); }

// The generator is local with a fixed seed, so each call returns the same list and the three
// suites that divide use identical divisors. Zero belongs here because ref_div defines its result
// as 0.
std::vector<int32_t> divisors() {
  std::vector<int32_t> d = {1, -1, 2, -2, 3, -7, 8, 1024, -(1 << 20), INT32_MIN, INT32_MAX, 0};
  vbt::Rng rng(0xd1);
  for (int i = 0; i < 4; ++i) d.push_back(rng.i32());
  return d;
}

std::vector<int32_t> edgy(vbt::Rng& rng, int64_t n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = rng.edgy_i32();
  return v;
}

// Keeps the low 32 bits: going through unsigned types makes the reduction modulo 2^32 explicit, so
// 2^31 becomes INT32_MIN and 2^32 becomes 0.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Truncating division of the wrapped product, from int64 operands.
int32_t ref_div(int32_t n, int32_t d) { return d == 0 ? 0 : wrap32(int64_t{n} / d); }

// The test is written negated so that NaN, which fails both comparisons, also gives INT32_MIN. The
// upper bound is strict because 2^31 is a float value but not an int32_t one, and casting it would
// be undefined.
int32_t ref_trunc(float p) {
  if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(p);
}

// Runs row on a page-end copy of in and returns the result.
template <typename F>
std::vector<int32_t> on_page_end(const std::vector<int32_t>& in, F f) {
  // The routines work in place, so each call gets a fresh copy and the input stays intact for the
  // next row. The result is copied out before the buffer goes away.
  vbt::PageEndBuffer<int32_t> buf(in.size());
  buf.assign(in);
  f(buf.data(), static_cast<int64_t>(in.size()));
  return std::vector<int32_t>(buf.data(), buf.data() + in.size());
}

VBT_ROW_SUITE(ReluRows, vb::kReluRoutines);
VBT_ROW_SUITE(ThresholdRows, vb::kThresholdRoutines);
VBT_ROW_SUITE(PreluRows, vb::kPreluRoutines);
VBT_ROW_SUITE(BnRows, vb::kBnRoutines);
VBT_ROW_SUITE(BnByteRows, vb::kBnByteRoutines);
VBT_ROW_SUITE(ScaleRows, vb::kScaleRoutines);

TEST_P(ReluRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(1);
  for (int64_t n : lengths(GetParam().block)) {
    const std::vector<int32_t> in = edgy(rng, n);
    std::vector<int32_t> want = in;
    for (auto& x : want) x = x < 0 ? 0 : x;
    const auto generic = on_page_end(in, vb::generic_routine(vb::kReluRoutines).fn);
    const auto got = on_page_end(in, GetParam().fn);
    ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size())) << "generic, n=" << n;
    ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size())) << "n=" << n;
  }
}

TEST_P(ThresholdRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(2);
  const int32_t thresholds[] = {INT32_MIN, -1, 0, 5, INT32_MAX};
  for (int64_t n : lengths(GetParam().block)) {
    for (int32_t t : thresholds) {
      const int32_t r = rng.edgy_i32();
      const std::vector<int32_t> in = edgy(rng, n);
      std::vector<int32_t> want = in;
      for (auto& x : want) x = x < t ? r : x;
      const auto generic = on_page_end(in, [&](int32_t* v, int64_t c) {
        vb::generic_routine(vb::kThresholdRoutines).fn(v, c, t, r);
      });
      const auto got = on_page_end(in, [&](int32_t* v, int64_t c) { GetParam().fn(v, c, t, r); });
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size())) << "generic, n=" << n;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size()))
          << "n=" << n << " threshold=" << t;
    }
  }
}

TEST_P(PreluRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(3);
  // Slopes whose products leave the int32 range, NaN and infinities among
  // them, and both sides of 0.5 (a fast row may rely on slopes up to half).
  const float slopes[] = {0.25f, -2.0f, 1e10f, -1e10f, 0.0f, -0.0f, 1.0f / 3.0f, 0.5f,
                          0.50000006f, __builtin_nanf(""),
                          __builtin_inff(), -__builtin_inff(), 1.0f};
  for (int64_t n : lengths(GetParam().block)) {
    for (float s : slopes) {
      const std::vector<int32_t> in = edgy(rng, n);
      std::vector<int32_t> want = in;
      for (auto& x : want) x = x < 0 ? ref_trunc(static_cast<float>(x) * s) : x;
      const auto generic = on_page_end(
          in, [&](int32_t* v, int64_t c) { vb::generic_routine(vb::kPreluRoutines).fn(v, c, s); });
      const auto got = on_page_end(in, [&](int32_t* v, int64_t c) { GetParam().fn(v, c, s); });
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size())) << "generic, n=" << n;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size()))
          << "n=" << n << " slope=" << s;
    }
  }
}

TEST_P(BnRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(4);
  for (int32_t d : divisors()) {
    const vb::DivMagic m = vb::div_magic(d);
    for (int64_t n : lengths(GetParam().block)) {
      const int32_t s = rng.edgy_i16(), b = rng.edgy_i32();
      const std::vector<int32_t> in = edgy(rng, n);
      std::vector<int32_t> want = in;
      for (auto& x : want) x = wrap32(int64_t{ref_div(wrap32(int64_t{x} * s), d)} + b);
      const auto generic = on_page_end(in, [&](int32_t* v, int64_t c) {
        vb::generic_routine(vb::kBnRoutines).fn(v, c, s, b, m);
      });
      const auto got = on_page_end(in, [&](int32_t* v, int64_t c) { GetParam().fn(v, c, s, b, m); });
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size())) << "generic, n=" << n;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size()))
          << "n=" << n << " divisor=" << d << " scale=" << s;
    }
  }
}

TEST_P(BnByteRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(5);
  for (int32_t d : divisors()) {
    const vb::DivMagic m = vb::div_magic(d);
    for (int64_t n : lengths(GetParam().block)) {
      const int32_t s = rng.edgy_i16(), b = rng.edgy_i32();
      vbt::PageEndBuffer<uint8_t> in(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i % 3 == 0 ? 255 : rng.u32());
      std::vector<int32_t> want(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) want[i] = wrap32(int64_t{ref_div(in[i] * s, d)} + b);
      vbt::PageEndBuffer<int32_t> generic(static_cast<size_t>(n)), got(static_cast<size_t>(n));
      vb::generic_routine(vb::kBnByteRoutines).fn(in.data(), generic.data(), n, s, b, m);
      GetParam().fn(in.data(), got.data(), n, s, b, m);
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size())) << "generic, n=" << n;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size()))
          << "n=" << n << " divisor=" << d << " scale=" << s;
    }
  }
}

TEST_P(ScaleRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(6);
  for (int32_t d : divisors()) {
    const vb::DivMagic m = vb::div_magic(d);
    for (int64_t n : lengths(GetParam().block)) {
      const int32_t mul = rng.edgy_i32();
      const std::vector<int32_t> in = edgy(rng, n);
      std::vector<int32_t> want = in;
      for (auto& x : want) x = ref_div(wrap32(int64_t{x} * mul), d);
      const auto generic = on_page_end(in, [&](int32_t* v, int64_t c) {
        vb::generic_routine(vb::kScaleRoutines).fn(v, c, mul, m);
      });
      const auto got = on_page_end(in, [&](int32_t* v, int64_t c) { GetParam().fn(v, c, mul, m); });
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size())) << "generic, n=" << n;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size()))
          << "n=" << n << " divisor=" << d << " multiplier=" << mul;
    }
  }
}

}  // namespace
