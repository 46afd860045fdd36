// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "support/rng.h"
#include "vorabase.h"

namespace {

// Independent reference of (x * s) / d + b in 64-bit arithmetic, reduced
// modulo 2^32 where the layer wraps.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int32_t div_ref(int32_t a, int32_t d) { return low32(int64_t{a} / d); }
int32_t bn_ref(int32_t x, int32_t s, int32_t b, int32_t d) {
  return low32(int64_t{div_ref(low32(int64_t{x} * s), d)} + b);
}

TEST(NetLayerBn, TruncatesProductThenAddsBias) {
  std::vector<int32_t> map = {-7, 7, 100, 0, 50000, 1, -1, 4};
  const net_shape shape = {2, 2, 2};
  const int16_t scales[2] = {3, -20000};
  const int32_t biases[2] = {10, -1};
  net_layer_bn(map.data(), &shape, scales, biases, 4);
  // -21 / 4 = -5 (toward zero, no half-divisor term), + 10 = 5.
  // 50000 * -20000 = -10^9 / 4 - 1 = -250000001; -1 * -20000 / 4 - 1 = 4999.
  const std::vector<int32_t> want = {5, 15, 85, 10, -250000001, -5001, 4999, -20001};
  EXPECT_EQ(map, want);
}

TEST(NetLayerBnByte, SamplesAreUnsigned) {
  const std::vector<uint8_t> input = {255, 1, 2, 0, 250, 128};
  const std::vector<uint8_t> before = input;
  const net_shape shape = {2, 1, 3};
  const int16_t scales[2] = {3, -200};
  const int32_t biases[2] = {10, -1};
  std::vector<int32_t> out(6, 99);
  net_layer_bn_byte(input.data(), out.data(), &shape, scales, biases, 4);
  const std::vector<int32_t> want = {201, 10, 11, -1, -12501, -6401};
  EXPECT_EQ(out, want);
  EXPECT_EQ(input, before);
}

// Random maps at the limits, against the reference element by element: each
// plane uses its own scale and bias, and the wrapping product and the
// INT32_MIN / -1 quotient show up.
TEST(NetLayerBn, MatchesReferencePerChannel) {
  vbt::Rng rng(0x5eed0321);
  const net_shape shapes[] = {{1, 1, 1}, {3, 5, 7}, {4, 1, 70}, {2, 9, 1}};
  for (const net_shape& shape : shapes) {
    const size_t plane = static_cast<size_t>(shape.height) * shape.width;
    const size_t n = plane * shape.channels;
    std::vector<int16_t> scales(shape.channels);
    std::vector<int32_t> biases(shape.channels), map(n), out(n);
    std::vector<uint8_t> bytes(n);
    for (auto& v : scales) v = rng.edgy_i16();
    for (auto& v : biases) v = rng.edgy_i32();
    for (auto& v : map) v = rng.edgy_i32();
    for (auto& v : bytes) v = rng.u8();
    for (int32_t divisor : {1, -1, 4, -7, 65537, INT32_MIN}) {
      std::vector<int32_t> m = map;
      net_layer_bn(m.data(), &shape, scales.data(), biases.data(), divisor);
      net_layer_bn_byte(bytes.data(), out.data(), &shape, scales.data(), biases.data(), divisor);
      for (size_t i = 0; i < n; ++i) {
        const size_t c = i / plane;
        ASSERT_EQ(m[i], bn_ref(map[i], scales[c], biases[c], divisor))
            << "shape " << shape.channels << "x" << shape.height << "x" << shape.width
            << " divisor " << divisor << " at " << i;
        ASSERT_EQ(out[i], bn_ref(bytes[i], scales[c], biases[c], divisor))
            << "byte, divisor " << divisor << " at " << i;
      }
    }
  }
}

TEST(ScaleData, ProductFirstThenTruncate) {
  std::vector<int32_t> map = {7, -7, -5, 1 << 30, INT32_MIN, INT32_MAX};
  const net_shape shape = {1, 2, 3};
  EXPECT_EQ(scale_data(map.data(), &shape, 4, 3), 6);
  // 2^30 * 3 wraps to -2^30 before the division; INT32_MIN * 3 = INT32_MIN
  // modulo 2^32; INT32_MAX * 3 = 2^32 + (2^31 - 3) wraps to INT32_MAX - 2.
  const std::vector<int32_t> want = {5, -5, -3, -(1 << 28), INT32_MIN / 4, (INT32_MAX - 2) / 4};
  EXPECT_EQ(map, want);

  // The divisor comes before the multiplier; INT32_MIN / -1 wraps.
  std::vector<int32_t> m2 = {INT32_MIN, 10, -9};
  const net_shape s2 = {3, 1, 1};
  EXPECT_EQ(scale_data(m2.data(), &s2, -1, 1), 3);
  EXPECT_EQ(m2, (std::vector<int32_t>{INT32_MIN, -10, 9}));
  EXPECT_EQ(scale_data(m2.data(), &s2, 2, -1), 3);
  EXPECT_EQ(m2, (std::vector<int32_t>{INT32_MIN / 2, 5, -4}));
}

TEST(ScaleData, MatchesReferenceOnRandomMaps) {
  vbt::Rng rng(0x5eed0322);
  for (int32_t w = 1; w <= 70; ++w) {
    const net_shape shape = {2, 1, w};
    std::vector<int32_t> map(2 * w);
    for (auto& v : map) v = rng.edgy_i32();
    const int32_t divisor = rng.edgy_i32() | 1;  // never zero
    const int32_t multiplier = rng.edgy_i32();
    std::vector<int32_t> m = map;
    EXPECT_EQ(scale_data(m.data(), &shape, divisor, multiplier), 2 * w);
    for (int32_t i = 0; i < 2 * w; ++i) {
      ASSERT_EQ(m[i], div_ref(low32(int64_t{map[i]} * multiplier), divisor))
          << "w " << w << " divisor " << divisor << " multiplier " << multiplier << " at " << i;
    }
  }
}

// A shape with any extent of zero or less changes nothing and reads no
// scale or bias; scale_data still returns the wrapping product.
TEST(NormalizationLayers, EmptyShapesChangeNothing) {
  struct Case {
    net_shape shape;
    int32_t product;
  };
  const Case cases[] = {
      {{0, 2, 3}, 0},          {{2, 0, 3}, 0},     {{2, 3, 0}, 0},
      {{-1, 2, 3}, -6},        {{2, -3, 1}, -6},   {{1, 2, -3}, -6},
      // Two negative extents multiply to a positive count: still nothing.
      {{-1, -2, 3}, 6},        {{2, -1, -3}, 6},   {{-1, -1, -1}, -1},
      // Products past 2^31 wrap in the result without overflowing.
      {{-65536, 65536, -1}, 0}, {{-65537, 65537, 1}, -131073},
      {{INT32_MIN, INT32_MIN, -1}, 0}, {{INT32_MAX, INT32_MAX, -1}, -1},
  };
  const int16_t* no_scales = nullptr;
  const int32_t* no_biases = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape.channels << "x" << c.shape.height << "x"
                                    << c.shape.width);
    std::vector<int32_t> map(8, 42);
    const std::vector<uint8_t> bytes(8, 7);
    std::vector<int32_t> out(8, 99);
    net_layer_bn(map.data(), &c.shape, no_scales, no_biases, 3);
    net_layer_bn_byte(bytes.data(), out.data(), &c.shape, no_scales, no_biases, 3);
    EXPECT_EQ(scale_data(map.data(), &c.shape, 3, 5), c.product);
    EXPECT_EQ(map, std::vector<int32_t>(8, 42));
    EXPECT_EQ(out, std::vector<int32_t>(8, 99));
  }
}

}  // namespace
