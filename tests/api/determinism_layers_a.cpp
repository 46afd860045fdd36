// SPDX-License-Identifier: Apache-2.0
// Golden hashes of the dense, normalization and head layers on fixed
// pseudo-random inputs; the Windows DLL must reproduce the Linux values bit
// for bit (floats are hashed by their bits).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <vector>

#include "support/golden.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

float from_bits(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

TEST(DeterminismLayersA, Dense) {
  vbt::Rng rng(0xde7e0301);
  vbt::Hash h;
  for (int32_t count = -2; count <= 70; ++count) {
    const int32_t n = count > 0 ? count : 0;
    std::vector<int32_t> a(n);
    std::vector<int16_t> b(n);
    for (auto& v : a) v = rng.edgy_i32();
    for (auto& v : b) v = rng.edgy_i16();
    h.value(vector_cmul(a.data(), b.data(), count));
  }
  const int32_t n = 53, m = 9;
  std::vector<int32_t> input(n), biases(m), out(m);
  std::vector<int16_t> weights(n * m);
  for (auto& v : input) v = rng.edgy_i32();
  for (auto& v : weights) v = rng.edgy_i16();
  for (auto& v : biases) v = rng.edgy_i32();
  for (int32_t divisor : {1, -1, 7, -1000, 65536, INT32_MIN}) {
    net_layer_linear(input.data(), n, out.data(), m, weights.data(), biases.data(), divisor);
    h.values(out.data(), out.size());
  }
  EXPECT_GOLDEN(h, 0x30669d32efe8e5d6ull);
}

TEST(DeterminismLayersA, NormalizationAndRescaling) {
  vbt::Rng rng(0xde7e0302);
  vbt::Hash h;
  const net_shape shape = {3, 7, 11};
  const size_t total = 3 * 7 * 11;
  std::vector<int16_t> scales(3);
  std::vector<int32_t> biases(3), map(total), out(total);
  std::vector<uint8_t> bytes(total);
  for (int32_t divisor : {1, -1, 4, -7, 12345, INT32_MIN}) {
    for (auto& v : scales) v = rng.edgy_i16();
    for (auto& v : biases) v = rng.edgy_i32();
    for (auto& v : map) v = rng.edgy_i32();
    for (auto& v : bytes) v = rng.u8();
    net_layer_bn(map.data(), &shape, scales.data(), biases.data(), divisor);
    h.values(map.data(), total);
    net_layer_bn_byte(bytes.data(), out.data(), &shape, scales.data(), biases.data(), divisor);
    h.values(out.data(), total);
    h.value(scale_data(map.data(), &shape, divisor, rng.edgy_i32()));
    h.values(map.data(), total);
  }
  const net_shape odd = {-65537, 65537, 1};
  h.value(scale_data(map.data(), &odd, 3, 5));
  EXPECT_GOLDEN(h, 0x009981b051f73b10ull);
}

TEST(DeterminismLayersA, Normalize1D2) {
  vbt::Rng rng(0xde7e0303);
  vbt::Hash h;
  for (int32_t count = 1; count <= 70; ++count) {
    std::vector<int32_t> v(count);
    const bool small = count % 2 == 0;
    for (auto& x : v) x = small ? rng.range(-100000, 100000) : rng.edgy_i32();
    const int32_t addend = count % 5 == 0 ? rng.range(-10, 1000) : 0;
    const int32_t scale = count % 3 == 0 ? rng.edgy_i32() : rng.range(1, 4096);
    const int32_t out_scale = count % 7 == 0 ? rng.edgy_i32() : rng.range(-1000, 100000);
    normalize1D2(v.data(), count, addend, scale, out_scale);
    h.values(v.data(), v.size());
  }
  EXPECT_GOLDEN(h, 0x7a34c620fe17b8b4ull);
}

// The exponential comes from the platform's math library: a sweep over the
// whole range where exp(x) rounded to single is neither 1 nor 0 shows any
// difference between the libraries in the returned bits.
TEST(DeterminismLayersA, SoftmaxExpSweep) {
  vbt::Hash h;
  // Negative floats from -0 down to below -104 (where exp underflows), about
  // 2^20 bit patterns.
  for (uint32_t u = 0x80000000u; u < 0xc2e00000u; u += 1091) {
    const float x = from_bits(u);
    h.value(fv2_softmax(x, 0.0f));
    h.value(fv2_softmax(0.0f, x));
  }
  EXPECT_GOLDEN(h, 0x61dbdd8269fedad3ull);
}

TEST(DeterminismLayersA, SoftmaxScoresAndSpecialValues) {
  vbt::Rng rng(0xde7e0305);
  vbt::Hash h;
  for (int i = 0; i < 20000; ++i) {
    const int32_t scores[2] = {rng.edgy_i32(), i % 2 ? rng.range(-200000, 200000) : rng.edgy_i32()};
    const int32_t scale = i % 3 ? rng.range(1, 10000) : rng.edgy_i32();
    h.value(v2_softmax(scores, scale));
    // The second score is drawn first: the order the golden hash was recorded in.
    const float b = rng.uniform(-150.0f, 150.0f);
    const float a = rng.uniform(-150.0f, 150.0f);
    h.value(fv2_softmax(a, b));
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 1.0f, -1.0f,
                            3.4028235e38f, -3.4028235e38f, inf, -inf};
  for (float a : specials) {
    for (float b : specials) h.value(fv2_softmax(a, b));
  }
  EXPECT_GOLDEN(h, 0x020725e22bfb888eull);
}

// Not-a-number inputs (a zero scale, NaN scores) propagate; the NaN bits
// must not depend on the math library either.
TEST(DeterminismLayersA, SoftmaxNotANumber) {
  vbt::Hash h;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float others[] = {0.0f, 1.0f, -1.0f, nan, -nan, std::numeric_limits<float>::infinity()};
  for (float a : others) {
    h.value(fv2_softmax(nan, a));
    h.value(fv2_softmax(a, nan));
    h.value(fv2_softmax(-nan, a));
  }
  const int32_t zeros[2] = {0, 0};
  const int32_t ones[2] = {1, -1};
  h.value(v2_softmax(zeros, 0));
  h.value(v2_softmax(ones, 0));
  EXPECT_GOLDEN(h, 0x3678d7c4c5e55145ull);
}

}  // namespace
