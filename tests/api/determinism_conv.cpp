// SPDX-License-Identifier: Apache-2.0
// The convolution layers give the same bits on every platform: each layer
// runs every kernel size with a routine of its own, and a few without, on
// fixed pseudo-random data near the 32-bit limits; the outputs and the
// reported shapes are hashed against committed values.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "support/golden.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

// The kernel is stored height first (kh, kw) but strides and padding x first (sx, sy, px, py). The
// table fills its rows by position, so swapping two members here would silently change the
// geometries and with them the golden values.
struct Geometry {
  int32_t C, H, W, K, kh, kw, sx, sy, px, py, divisor;
};

// clang-format off
const Geometry kGeometries[] = {
    // C   H   W  K kh kw sx sy px py divisor
    {3, 9, 10, 2, 1, 1, 1, 1, 0, 0, 3},
    {2, 9, 10, 2, 2, 2, 2, 1, 1, 0, -5},
    {2, 11, 9, 3, 3, 3, 1, 2, 1, 1, 7},
    {2, 10, 10, 2, 4, 4, 2, 2, 0, 2, 256},
    {3, 12, 11, 2, 5, 5, 1, 1, 2, 2, -1},
    {1, 10, 12, 2, 3, 1, 1, 1, 0, 0, INT32_MIN},
    {2, 6, 21, 2, 2, 11, 3, 1, 1, 1, 1000},
    {2, 8, 8, 2, 6, 6, 1, 1, 0, 0, 2},
};
// clang-format on

int32_t edgy(vbt::Rng& r) { return r.edgy_i32(); }

// The shape goes in before the data, so equal values under different extents still hash
// differently. ASSERT_NE returns from this helper only; the calling test goes on to its freeMemory
// and golden check.
void hash_result(vbt::Hash& h, const int32_t* out, const net_shape& s) {
  ASSERT_NE(out, nullptr);
  h.value(s.channels);
  h.value(s.height);
  h.value(s.width);
  h.values(out, size_t(s.channels) * s.height * s.width);
}

// Kernel positions along one axis, padded at both ends; a leftover shorter than the stride adds
// none. It needs n + 2 * pad >= k, which holds for the whole table. With n = 21, pad = 1, k = 11,
// stride = 3: (21 + 2 - 11) / 3 + 1 = 5.
int32_t out_extent(int32_t n, int32_t pad, int32_t k, int32_t stride) {
  return (n + 2 * pad - k) / stride + 1;
}

// One generator and one hash run through all rows, so adding, removing or reordering rows changes
// the data of later rows and the golden value.
TEST(DeterminismConv, Convolution) {
  vbt::Rng r(0xde7c0001);
  vbt::Hash h;
  for (const Geometry& g : kGeometries) {
    const auto in = r.fill<int32_t>(size_t(g.C) * g.H * g.W, edgy);
    const auto w =
        r.fill<int16_t>(size_t(g.K) * g.C * g.kh * g.kw, [](vbt::Rng& x) { return x.edgy_i16(); });
    const auto b = r.fill<int32_t>(size_t(g.K), edgy);
    net_shape s{};
    int32_t* out = net_layer_convolution(in.data(), g.C, g.H, g.W, g.K, w.data(), g.kh, g.kw,
                                         b.data(), g.sx, g.sy, g.px, g.py, &s, g.divisor);
    hash_result(h, out, s);
    freeMemory(out);
  }
  EXPECT_GOLDEN(h, 0x616775d4a7e9698dull);
}

TEST(DeterminismConv, Convlocal) {
  vbt::Rng r(0xde7c0002);
  vbt::Hash h;
  for (const Geometry& g : kGeometries) {
    // Each output position has its own weights and biases, so the output size must be known before
    // the call. The 11 x 9 input with a 3 x 3 kernel gives 6 * 9 = 54 positions: 54 * 3 * 2 * 3 *
    // 3 = 2916 weights and 54 * 3 = 162 biases.
    const size_t positions =
        size_t(out_extent(g.H, g.py, g.kh, g.sy)) * out_extent(g.W, g.px, g.kw, g.sx);
    const auto in = r.fill<int32_t>(size_t(g.C) * g.H * g.W, edgy);
    const auto w = r.fill<int16_t>(positions * g.K * g.C * g.kh * g.kw,
                                   [](vbt::Rng& x) { return x.edgy_i16(); });
    const auto b = r.fill<int32_t>(positions * g.K, edgy);
    net_shape s{};
    int32_t* out = net_layer_convlocal(in.data(), g.C, g.H, g.W, g.K, w.data(), g.kh, g.kw,
                                       b.data(), g.sx, g.sy, g.px, g.py, &s, g.divisor);
    hash_result(h, out, s);
    freeMemory(out);
  }
  EXPECT_GOLDEN(h, 0xa1f49ee13487523dull);
}

TEST(DeterminismConv, ConvolutionByteBothModes) {
  // Generator and hash start afresh for each mode, so both modes see identical data and only the
  // mode can make their golden values differ.
  for (int32_t mode : {0, 1}) {
    vbt::Rng r(0xde7c0003);
    vbt::Hash h;
    for (const Geometry& g : kGeometries) {
      const auto in = r.fill<uint8_t>(size_t(g.C) * g.H * g.W, [](vbt::Rng& x) { return x.u8(); });
      const auto w = r.fill<int16_t>(size_t(g.K) * g.C * g.kh * g.kw,
                                     [](vbt::Rng& x) { return x.edgy_i16(); });
      const auto b = r.fill<int32_t>(size_t(g.K), edgy);
      net_shape s{};
      int32_t* out =
          net_layer_convolution_byte(in.data(), g.C, g.H, g.W, g.K, w.data(), g.kh, g.kw, b.data(),
                                     g.sx, g.sy, g.px, g.py, &s, g.divisor, mode);
      hash_result(h, out, s);
      freeMemory(out);
    }
    if (mode == 0)
      EXPECT_GOLDEN(h, 0x995bc7d5f39c9ad5ull);
    else
      EXPECT_GOLDEN(h, 0x57bb9b02433500e4ull);
  }
}

}  // namespace
