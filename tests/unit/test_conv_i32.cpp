// SPDX-License-Identifier: Apache-2.0
// Shared-weight convolution over 32-bit feature maps.
#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "conv/conv.h"
#include "conv/conv_testing.h"
#include "frame/padding.h"
#include "support/rng.h"
#include "unit/test_conv_support.h"
#include "vorabase.h"

namespace {

using vbt::ConvCase;

using Map = std::unique_ptr<int32_t, decltype(&freeMemory)>;
Map own(int32_t* p) { return Map(p, &freeMemory); }

struct Data {
  std::vector<int32_t> in, bias;
  std::vector<int16_t> w;
};

Data random_data(vbt::Rng& r, const ConvCase& p) {
  return {vbt::edgy_i32s(r, p.in_count()), vbt::edgy_i32s(r, size_t(p.K)),
          vbt::edgy_i16s(r, size_t(p.K) * p.filter())};
}

Map run(const ConvCase& p, const Data& d, vb::ConvPath path, net_shape* shape = nullptr) {
  return own(vb::convolution_i32(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                 d.bias.data(), p.sx, p.sy, p.px, p.py, shape, p.divisor, path));
}

std::vector<int32_t> reference(const ConvCase& p, const Data& d) {
  return vbt::reference_conv(p, vbt::padded_reader(p, d.in, 0, [](int32_t v) { return v; }),
                             vbt::shared_weights(p, d.w), vbt::channel_bias(d.bias));
}

// Fixed cases: every window routine, rows of eight products and more with
// each kind of remainder, non-square kernels, strides that drop windows.
// clang-format off
const ConvCase kCases[] = {
    // C   H   W  K kh  kw sx sy px py divisor
    {3, 7, 9, 2, 1, 1, 1, 1, 0, 0, 3},
    {2, 5, 6, 3, 2, 2, 1, 1, 1, 0, -2},
    {2, 8, 8, 2, 3, 3, 2, 2, 1, 1, -5},
    {2, 9, 11, 2, 3, 3, 2, 1, 1, 2, 4},
    {3, 9, 9, 2, 4, 4, 1, 2, 1, 0, 2},
    {2, 12, 12, 2, 5, 5, 3, 3, 2, 2, INT32_MIN},
    {1, 10, 12, 2, 3, 1, 1, 1, 0, 0, 1},
    {1, 6, 6, 2, 6, 2, 1, 1, 0, 0, 3},
    {2, 4, 4, 1, 4, 4, 1, 1, 0, 0, -1},
    {2, 6, 20, 2, 2, 8, 1, 2, 0, 1, 7},
    {2, 3, 13, 2, 2, 10, 1, 1, 1, 1, -7},
    {1, 3, 14, 2, 1, 11, 2, 1, 0, 0, 5},
    {1, 5, 30, 1, 1, 17, 3, 1, 2, 0, INT32_MAX},
    {2, 7, 7, 2, 7, 7, 1, 1, 0, 0, 1},
};
// clang-format on

TEST(ConvI32, GenericAndExportedLayerMatchInt64Reference) {
  vbt::Rng r(0xc0417001);
  std::vector<ConvCase> cases(std::begin(kCases), std::end(kCases));
  for (int i = 0; i < 60; ++i) cases.push_back(vbt::random_kernel_case(r, 6, 9));
  for (const ConvCase& p : cases) {
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    const std::vector<int32_t> want = reference(p, d);
    const Map generic = run(p, d, vb::ConvPath::kGeneric);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(vbt::first_mismatch(generic.get(), want), -1)
        << vbt::mismatch_text(generic.get(), want);

    net_shape shape{-7, -7, -7};
    const Map exported =
        own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                  d.bias.data(), p.sx, p.sy, p.px, p.py, &shape, p.divisor));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(vbt::first_mismatch(exported.get(), want), -1)
        << vbt::mismatch_text(exported.get(), want);
    EXPECT_EQ(shape.channels, p.K);
    EXPECT_EQ(shape.height, p.outH());
    EXPECT_EQ(shape.width, p.outW());
  }
}

TEST(ConvI32, EveryDedicatedPlaneEqualsGenericWalk) {
  vbt::Rng r(0xc0417002);
  for (const auto& e : vb::kConvPlanesI32) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(vb::select_conv_plane_i32(e.kh, e.kw), e.fn);
    for (int i = 0; i < 40; ++i) {
      const ConvCase p = vbt::random_case(r, e.kh, e.kw);
      SCOPED_TRACE(p.str());
      const Data d = random_data(r, p);
      // The routines on the padded working map directly...
      int32_t* work = vb::copy_window_i32(d.in.data(), p.C, p.W, p.H, -p.px, -p.py, p.Wp(), p.Hp());
      ASSERT_NE(work, nullptr);
      const size_t n = size_t(p.outH()) * p.outW();
      std::vector<int32_t> want(n), got(n, 0x5a5a5a5a), via_dispatch(n, 0x5a5a5a5a);
      vb::conv_plane_generic_i32(work, p.C, p.Hp(), p.Wp(), want.data(), d.w.data(), p.kh, p.kw,
                                 d.bias[0], p.sx, p.sy, p.divisor);
      e.fn(work, p.C, p.Hp(), p.Wp(), got.data(), d.w.data(), p.kh, p.kw, d.bias[0], p.sx, p.sy,
           p.divisor);
      vb::conv_plane_i32(work, p.C, p.Hp(), p.Wp(), via_dispatch.data(), d.w.data(), p.kh, p.kw,
                         d.bias[0], p.sx, p.sy, p.divisor);
      freeMemory(work);
      EXPECT_EQ(got, want);
      EXPECT_EQ(via_dispatch, want);
      // ...and the whole layer, selected path against forced generic path.
      const Map fast = run(p, d, vb::ConvPath::kSelected);
      const Map slow = run(p, d, vb::ConvPath::kGeneric);
      ASSERT_TRUE(fast && slow);
      const std::vector<int32_t> slow_v(slow.get(), slow.get() + p.out_count());
      EXPECT_EQ(vbt::first_mismatch(fast.get(), slow_v), -1)
          << vbt::mismatch_text(fast.get(), slow_v);
    }
  }
}

TEST(ConvI32, SizesWithoutDedicatedRoutineUseGenericWalk) {
  const int32_t kSizes[][2] = {{1, 2}, {2, 1}, {3, 5}, {5, 3}, {6, 6}, {3, 1}, {1, 9}};
  for (const auto& s : kSizes)
    EXPECT_EQ(vb::select_conv_plane_i32(s[0], s[1]), &vb::conv_plane_generic_i32)
        << s[0] << "x" << s[1];
}

TEST(ConvI32, KnownValues) {
  // Zero border: a 3 x 3 kernel of ones over ones, padded by one.
  {
    const std::vector<int32_t> in(4 * 5, 1);
    const std::vector<int16_t> w(9, 1);
    const int32_t bias = 0;
    net_shape s{};
    const Map out =
        own(net_layer_convolution(in.data(), 1, 4, 5, 1, w.data(), 3, 3, &bias, 1, 1, 1, 1, &s, 1));
    const std::vector<int32_t> want = {4, 6, 6, 6, 4, 6, 9, 9, 9, 6, 6, 9, 9, 9, 6, 4, 6, 6, 6, 4};
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<int32_t>(out.get(), out.get() + 20), want);
  }
  // 1 x 1 kernel, one value per case: weight, input, bias, divisor -> output.
  struct Row {
    int16_t w;
    int32_t x, bias, d, want;
  };
  // clang-format off
  const Row kRows[] = {
      {-32768, INT32_MAX, 0, 1, 32768},                 // low 32 bits of the product
      {1, INT32_MAX, 1, 2, -1073741823},                // S + b + half wraps before the division
      {1, INT32_MIN, 0, -1, INT32_MIN},                 // INT32_MIN / -1 wraps, no trap
      {1, 10, 0, 4, 3}, {1, -10, 0, 4, -2}, {1, -11, 0, 4, -2}, {1, 9, 0, 4, 2},
      {1, 12, 0, -5, -2},                               // 12 - 2 = 10, / -5
      {1, -13, 0, -5, 3},                               // -13 - 2 = -15, / -5
      {3, 7, 5, 1, 26},                                 // divisor 1: S + b
  };
  // clang-format on
  for (const Row& row : kRows) {
    const Map out = own(net_layer_convolution(&row.x, 1, 1, 1, 1, &row.w, 1, 1, &row.bias, 1, 1, 0,
                                              0, nullptr, row.d));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out.get()[0], row.want)
        << row.w << " * " << row.x << " + " << row.bias << " / " << row.d;
  }
}

TEST(ConvI32, ExtentsAndEmptyLayers) {
  struct Row {
    ConvCase p;
    int32_t outH, outW;
  };
  // clang-format off
  const Row kRows[] = {
      {{1, 8, 8, 1, 3, 3, 1, 2, 0, 0, 1}, 3, 6},    // sy = 2 drops the last partial window
      {{1, 9, 11, 1, 3, 3, 2, 1, 1, 2, 1}, 11, 6},
      {{1, 6, 7, 1, 3, 3, 1, 1, 1, 0, 1}, 4, 7},    // px only
      {{1, 10, 12, 1, 3, 1, 1, 1, 0, 0, 1}, 8, 12},
      {{1, 10, 12, 1, 1, 3, 3, 2, 0, 0, 1}, 5, 4},
      {{2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 2},    // an empty input with a border
  };
  // clang-format on
  vbt::Rng r(0xc0417003);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.p.str());
    const Data d = random_data(r, row.p);
    net_shape s{-7, -7, -7};
    const Map out = run(row.p, d, vb::ConvPath::kSelected, &s);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(s.channels, row.p.K);
    EXPECT_EQ(s.height, row.outH);
    EXPECT_EQ(s.width, row.outW);
    const std::vector<int32_t> want = reference(row.p, d);
    EXPECT_EQ(vbt::first_mismatch(out.get(), want), -1);
  }

  // K = 0: an empty, non-null map and 0 channels.
  const int32_t in[6] = {1, 2, 3, 4, 5, 6};
  net_shape s{-7, -7, -7};
  Map empty = own(net_layer_convolution(in, 1, 2, 3, 0, nullptr, 1, 2, nullptr, 1, 1, 0, 0, &s, 3));
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(s.channels, 0);
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.width, 2);

  // C = 0: (bias + divisor / 2) / divisor everywhere; the input is never read.
  const int32_t bias[2] = {17, -17};
  Map no_input =
      own(net_layer_convolution(nullptr, 0, 3, 4, 2, nullptr, 2, 2, bias, 1, 1, 0, 0, nullptr, -5));
  ASSERT_NE(no_input, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(no_input.get()[i], (17 - 2) / -5);
  for (int i = 6; i < 12; ++i) EXPECT_EQ(no_input.get()[i], (-17 - 2) / -5);
}

TEST(ConvI32, NoChannelsReadNothingOnEveryPath) {
  const std::vector<int32_t> bias = {INT32_MAX, -17};
  for (const ConvCase& p : vbt::kNoChannelCases) {
    for (vb::ConvPath path : {vb::ConvPath::kSelected, vb::ConvPath::kGeneric}) {
      SCOPED_TRACE(p.str());
      net_shape s{-7, -7, -7};
      const Map out = own(vb::convolution_i32(nullptr, p.C, p.H, p.W, p.K, nullptr, p.kh, p.kw,
                                              bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor,
                                              path));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(s.height, p.outH());
      EXPECT_EQ(s.width, p.outW());
      const std::vector<int32_t> want = vbt::no_channel_reference(p, vbt::channel_bias(bias));
      EXPECT_EQ(vbt::mismatch_text(out.get(), want), "equal");
    }
  }
}

TEST(ConvI32, ArgumentsOutsideTheLimitsGiveNullAndLeaveTheShape) {
  const std::vector<int32_t> in(64, 1);
  const std::vector<int16_t> w(64, 1);
  const std::vector<int32_t> bias(4, 0);
  // clang-format off
  const ConvCase kBad[] = {
      // C   H   W  K kh kw sx  sy px  py divisor
      {1, 4, 4, 1, 3, 3, 0, 1, 0, 0, 1},     // zero stride
      {1, 4, 4, 1, 3, 3, 1, -1, 0, 0, 1},    // negative stride
      {1, 4, 4, 1, 3, 3, 1, 1, -1, 0, 1},    // negative pad
      {1, 4, 4, 1, 3, 3, 1, 1, 0, -1, 1},
      {1, 4, 4, 1, 0, 3, 1, 1, 0, 0, 1},     // empty kernel
      {1, 4, 4, 1, 5, 3, 1, 1, 0, 0, 1},     // kernel taller than the input
      {1, 4, 4, 1, 3, 7, 1, 1, 1, 1, 1},     // wider than the padded input
      {1, 4, 4, 1, 3, 3, 1, 1, 0, 0, 0},     // zero divisor
      {-1, 4, 4, 1, 3, 3, 1, 1, 0, 0, 1},    // negative counts
      {1, 4, 4, -1, 3, 3, 1, 1, 0, 0, 1},
      {1, -4, 4, 1, 1, 1, 1, 1, 3, 3, 1},
      {1, 4, 4, 1, 1, 1, 1, 1, INT32_MAX, 0, 1},  // Wp does not fit 32 bits
      {1 << 11, 1 << 10, 1 << 10, 1, 1, 1, 1, 1, 0, 0, 1},  // C * Hp * Wp = 2^31
      {0, 1 << 8, 1 << 8, 1 << 15, 1, 1, 1, 1, 0, 0, 1},    // K * outH * outW = 2^31
  };
  // clang-format on
  for (const ConvCase& p : kBad) {
    SCOPED_TRACE(p.str());
    net_shape s{-7, -8, -9};
    EXPECT_EQ(net_layer_convolution(in.data(), p.C, p.H, p.W, p.K, w.data(), p.kh, p.kw,
                                    bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor),
              nullptr);
    EXPECT_EQ(s.channels, -7);
    EXPECT_EQ(s.height, -8);
    EXPECT_EQ(s.width, -9);
  }
}

}  // namespace
