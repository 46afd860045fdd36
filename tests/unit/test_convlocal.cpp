// SPDX-License-Identifier: Apache-2.0
// Locally connected convolution: its own weight and bias orders, its window
// rows and layer rows, and its agreement with the shared-weight layer.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "conv/conv.h"
#include "frame/padding.h"
#include "support/compare.h"
#include "support/isa.h"
#include "support/rng.h"
#include "unit/test_conv_support.h"
#include "vorabase.h"

namespace {

using vbt::ConvCase;
using vbt::Map;
using vbt::own;
using Data = vbt::LayerData<int32_t>;  // bias: K x outH x outW; w: outH x outW x K x C x kh x kw

// One filter of p.filter() weights and one bias are drawn for each output value, hence out_count()
// in both sizes; the shared-weight layer needs just K of each.
Data random_data(vbt::Rng& r, const ConvCase& p) {
  return {vbt::edgy_i32s(r, p.in_count()), vbt::edgy_i16s(r, p.out_count() * p.filter()),
          vbt::edgy_i32s(r, p.out_count())};
}

// Naming the generic window routine here keeps the walk independent of which row the CPU would
// select. The signature is that of a layer row, so run_layer accepts either and both see the same
// inputs.
int32_t* generic_walk(const int32_t* in, const vb::ConvLayer& L) {
  return vb::convlocal_i32_walk(in, L, vb::generic_routine(vb::kConvlocalWindowI32Routines).fn);
}

// Written from the documented orders: weights position-major, biases
// channel-major.
std::vector<int32_t> reference(const ConvCase& p, const Data& d) {
  const auto weight = [&](int32_t k, int32_t oy, int32_t ox, size_t i) -> int64_t {
    // The position counts slowest, then the output channel, then the element inside the filter.
    // With K = 2 and outW = 2, output (k 0, oy 1, ox 0) uses filter (1 * 2 + 0) * 2 + 0 = 4. The
    // size_t cast comes first so that the whole product is computed in the wide type.
    return d.w[((size_t(oy) * p.outW() + ox) * p.K + k) * p.filter() + i];
  };
  const auto bias = [&](int32_t k, int32_t oy, int32_t ox) {
    // Here the channel counts slowest. With outH = outW = 2, output (k 1, oy 1, ox 0) takes bias
    // (1 * 2 + 1) * 2 + 0 = 6, which is also the index of that value in the output map.
    return d.bias[(size_t(k) * p.outH() + oy) * p.outW() + ox];
  };
  return vbt::reference_conv(p, vbt::padded_reader(p, d.in, 0, [](int32_t v) { return v; }), weight,
                             bias);
}

testing::AssertionResult same_output(const Map& got, const int32_t* want, const ConvCase& p) {
  // A refused call returns null, so this has to be caught before same_map is handed the pointer;
  // the caller then gets an ordinary test failure.
  if (got == nullptr) return testing::AssertionFailure() << "no output";
  return vbt::same_map(got.get(), want, p.K, p.outH(), p.outW());
}

TEST(Convlocal, GenericWalkAndExportedLayerMatchInt64Reference) {
  vbt::Rng r(0xc0410001);
  // clang-format off
  std::vector<ConvCase> cases = {
      // C   H   W  K kh kw sx sy px py divisor
      {2, 4, 4, 2, 3, 3, 1, 1, 0, 0, 1},      // K = 2, outH = outW = 2
      {2, 10, 12, 2, 3, 1, 1, 1, 0, 0, -5},   // non-square
      {2, 5, 5, 3, 5, 5, 1, 1, 0, 0, 7},      // one window: a dense layer
      {1, 3, 12, 2, 2, 9, 1, 1, 1, 0, 3},     // eight products at a time
      {3, 8, 8, 2, 2, 2, 3, 2, 1, 1, INT32_MIN},
  };
  // clang-format on
  for (int i = 0; i < 40; ++i) cases.push_back(vbt::random_kernel_case(r, 5, 9));
  for (const ConvCase& p : cases) {
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    const std::vector<int32_t> want = reference(p, d);
    EXPECT_TRUE(same_output(vbt::run_layer(generic_walk, p, d), want.data(), p));
    // No valid result has negative sizes, so the shape checks below pass only if the call wrote
    // all three fields.
    net_shape s{-7, -7, -7};
    const Map exported =
        own(net_layer_convlocal(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                d.bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor));
    EXPECT_TRUE(same_output(exported, want.data(), p));
    EXPECT_EQ(s.channels, p.K);
    EXPECT_EQ(s.height, p.outH());
    EXPECT_EQ(s.width, p.outW());
  }
}

VBT_ROW_SUITE(ConvlocalWindows, vb::kConvlocalWindowI32Routines);

// Every window of the padded map through the row, against dot_window_i32.
TEST_P(ConvlocalWindows, EqualsGenericWindow) {
  const ConvlocalWindowsRow& row = GetParam();
  VBT_REQUIRE_ISA(row.isa);
  const bool any = row.key.kh == 0;
  vbt::Rng r(0xc0410002 + uint64_t(row.key.kh));
  for (int i = 0; i < 30; ++i) {
    const ConvCase p =
        vbt::random_case(r, any ? r.range(1, 7) : row.key.kh, any ? r.range(1, 9) : row.key.kw);
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    int32_t* work = vb::copy_window_i32(d.in.data(), p.C, p.W, p.H, -p.px, -p.py, p.Wp(), p.Hp());
    ASSERT_NE(work, nullptr);
    for (int32_t y = 0; y + p.kh <= p.Hp(); ++y) {
      for (int32_t x = 0; x + p.kw <= p.Wp(); ++x) {
        const int32_t* win = work + size_t(y) * p.Wp() + x;
        ASSERT_EQ(row.fn(win, p.C, p.Hp(), p.Wp(), d.w.data(), p.kh, p.kw),
                  vb::dot_window_i32(win, p.C, p.Hp(), p.Wp(), d.w.data(), p.kh, p.kw))
            << "window at y=" << y << " x=" << x;
      }
    }
    freeMemory(work);
  }
}

VBT_ROW_SUITE(ConvlocalLayers, vb::kConvlocalI32Routines);

TEST_P(ConvlocalLayers, EqualsGenericWalk) {
  const ConvlocalLayersRow& row = GetParam();
  VBT_REQUIRE_ISA(row.isa);
  vbt::Rng r(0xc0410010);
  int served = 0;
  for (const ConvCase& p : vbt::layer_cases(row.block)) {
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    const vb::ConvLayer L = vbt::layer_of(p, d.w.data(), d.bias.data(), nullptr, 0);
    if (!vbt::row_serves(row, vb::conv_call(L, d.in.data()))) continue;
    ++served;
    const Map want = vbt::run_layer(generic_walk, p, d);
    ASSERT_NE(want, nullptr);
    EXPECT_TRUE(same_output(vbt::run_layer(row.fn, p, d), want.get(), p));
  }
  EXPECT_GT(served, 40);
}

// Capped to the generic ISA, the exported layer takes the generic row and
// gives the values of the uncapped call.
TEST(Convlocal, IsaCapForcesTheGenericRow) {
  const ConvCase p{6, 9, 10, 9, 3, 3, 1, 1, 1, 1, 9};
  vbt::Rng r(0xc0410012);
  const Data d = random_data(r, p);
  const auto call = [&] {
    return own(net_layer_convlocal(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                   d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
  };
  const Map fast = call();
  vbt::IsaCap cap(vb::kIsaGeneric);
  const Map slow = call();
  ASSERT_NE(slow, nullptr);
  EXPECT_TRUE(same_output(fast, slow.get(), p));
}

// At the edges of every row's key (products per call and per position),
// the dispatched call gives the bits of the generic-only call.
TEST(Convlocal, KeyEdgesAgreeWithTheGenericOnlyCall) {
  vbt::Rng r(0xc0410013);
  for (const auto& row : vb::kConvlocalI32Routines) {
    for (const ConvCase& p : vbt::key_edge_cases(row.key)) {
      SCOPED_TRACE(p.str());
      const Data d = random_data(r, p);
      const auto call = [&] {
        return own(net_layer_convlocal(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                       d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr,
                                       p.divisor));
      };
      const Map fast = call();
      vbt::IsaCap cap(vb::kIsaGeneric);
      const Map slow = call();
      ASSERT_NE(slow, nullptr);
      EXPECT_TRUE(same_output(fast, slow.get(), p)) << testing::PrintToString(row);
    }
  }
}

TEST(Convlocal, RepeatedFiltersEqualTheSharedWeightLayer) {
  vbt::Rng r(0xc0410003);
  for (int i = 0; i < 30; ++i) {
    const ConvCase p = vbt::random_kernel_case(r, 5, 5);
    SCOPED_TRACE(p.str());
    const std::vector<int32_t> in = vbt::edgy_i32s(r, p.in_count());
    const std::vector<int16_t> w = vbt::edgy_i16s(r, size_t(p.K) * p.filter());
    const std::vector<int32_t> bias = vbt::edgy_i32s(r, size_t(p.K));
    std::vector<int16_t> local_w;
    // Weights are position-major, so the complete block of K filters is appended once per output
    // position.
    for (int32_t pos = 0; pos < p.outH() * p.outW(); ++pos)
      local_w.insert(local_w.end(), w.begin(), w.end());
    std::vector<int32_t> local_b;
    // Biases are channel-major, so each one is repeated in a run: K = 2 with a 2 x 2 output gives
    // b0 b0 b0 b0 b1 b1 b1 b1.
    for (int32_t k = 0; k < p.K; ++k)
      local_b.insert(local_b.end(), size_t(p.outH()) * p.outW(), bias[size_t(k)]);
    const Map shared =
        own(net_layer_convolution(in.data(), p.C, p.H, p.W, p.K, w.data(), p.kh, p.kw, bias.data(),
                                  p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
    const Map local =
        own(net_layer_convlocal(in.data(), p.C, p.H, p.W, p.K, local_w.data(), p.kh, p.kw,
                                local_b.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(same_output(local, shared.get(), p));
  }
}

// K = 2, outH = outW = 2: the filter of output (1, 0, 1) starts at weight
// element 3 * C * kh * kw (position 1, channel 1), its bias is element 5
// (channel 1, row 0, column 1). Changing either moves output 5 alone, on
// the generic walk and on the exported layer (any row).
TEST(Convlocal, WeightsArePositionMajorAndBiasesChannelMajor) {
  const ConvCase p{2, 3, 3, 2, 2, 2, 1, 1, 0, 0, 1};
  vbt::Rng r(0xc0410004);
  Data d;
  // Small ranges keep the sums far from overflow: eight products of at most 50 * 9 plus a bias of
  // at most 99 stay within 3699. With divisor 1, no change is lost to rounding.
  d.in = r.fill<int32_t>(p.in_count(), [](vbt::Rng& g) { return g.range(-50, 50); });
  d.w = r.fill<int16_t>(p.out_count() * p.filter(), [](vbt::Rng& g) { return g.range(-9, 9); });
  d.bias = r.fill<int32_t>(p.out_count(), [](vbt::Rng& g) { return g.range(-99, 99); });
  const Map base = vbt::run_layer(generic_walk, p, d);
  ASSERT_NE(base, nullptr);

  Data wd = d;
  // Adding 1 to all eight weights moves the output by the sum of the eight inputs under its
  // window. The check on output 5 needs that sum to be non-zero, so it depends on the seed and the
  // ranges above.
  for (size_t i = 0; i < p.filter(); ++i)
    wd.w[3 * p.filter() + i] = int16_t(wd.w[3 * p.filter() + i] + 1);
  Data bd = d;
  bd.bias[5] += 1000;
  for (const Data* changed : {&wd, &bd}) {
    const Map out = vbt::run_layer(generic_walk, p, *changed);
    ASSERT_NE(out, nullptr);
    for (size_t i = 0; i < p.out_count(); ++i) {
      if (i == 5)
        EXPECT_NE(out.get()[i], base.get()[i]);
      else
        EXPECT_EQ(out.get()[i], base.get()[i]) << "output " << i;
    }
  }
}

TEST(Convlocal, NoChannelsReadNothingOnEveryPath) {
  for (const ConvCase& p : vbt::kNoChannelCases) {
    // One bias per output value, the limits among them.
    std::vector<int32_t> bias(p.out_count());
    // The pattern starts INT32_MAX, INT32_MIN, -38, INT32_MAX, INT32_MIN, -35. Neighbours differ,
    // so a bias taken from the position next to the right one shows up.
    for (size_t i = 0; i < bias.size(); ++i)
      bias[i] = i % 3 == 0 ? INT32_MAX : i % 3 == 1 ? INT32_MIN : int32_t(i) - 40;
    for (bool exported : {true, false}) {
      SCOPED_TRACE(p.str());
      net_shape s{-7, -7, -7};
      // Input and weights are null because zero channels leave no products to form; the biases are
      // the only data the layer may read.
      const Map out = own(
          exported ? net_layer_convlocal(nullptr, p.C, p.H, p.W, p.K, nullptr, p.kh, p.kw,
                                         bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor)
                   : generic_walk(nullptr, vbt::layer_of(p, nullptr, bias.data(), &s, 0)));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(s.height, p.outH());
      EXPECT_EQ(s.width, p.outW());
      const std::vector<int32_t> want =
          vbt::no_channel_reference(p, [&p, &bias](int32_t k, int32_t oy, int32_t ox) {
            return bias[(size_t(k) * p.outH() + oy) * p.outW() + ox];
          });
      EXPECT_EQ(vbt::mismatch_text(out.get(), want), "equal");
    }
  }
}

TEST(Convlocal, EmptyLayersAndRefusedCounts) {
  // C = 0: (bias + divisor / 2) / divisor with each position's own bias.
  const int32_t bias[4] = {10, 11, -12, 13};
  // A 2 x 2 kernel on a 2 x 3 image gives 1 x 2 positions, so two channels make four values. The
  // first is (10 + 2) / 4 = 3 and the second 13 / 4, also 3.
  Map out =
      own(net_layer_convlocal(nullptr, 0, 2, 3, 2, nullptr, 2, 2, bias, 1, 1, 0, 0, nullptr, 4));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out.get()[0], 3);
  EXPECT_EQ(out.get()[1], 3);
  EXPECT_EQ(out.get()[2], -2);  // -10 / 4 truncates toward zero
  EXPECT_EQ(out.get()[3], 3);

  net_shape s{-7, -7, -7};
  // Zero output channels is a valid empty layer, not a refusal: the pointer is non-null and the
  // shape is still filled in.
  out = own(net_layer_convlocal(nullptr, 0, 2, 3, 0, nullptr, 1, 1, nullptr, 1, 1, 0, 0, &s, 1));
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(s.channels, 0);
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.width, 3);

  // outH * outW * K * C * kh * kw = 2^16 * 2^4 * 2^12 = 2^32 weights, while
  // the input (2^28) and the output (2^20) would fit: refused, shape kept.
  const int32_t dummy = 0;
  // Three different values show which field was touched if a refused call writes to the shape. The
  // buffers hold a single element or are null, so the refusal must come before any data is read.
  net_shape kept{-1, -2, -3};
  EXPECT_EQ(net_layer_convlocal(&dummy, 1 << 12, 1 << 8, 1 << 8, 1 << 4, nullptr, 1, 1, &dummy, 1,
                                1, 0, 0, &kept, 1),
            nullptr);
  EXPECT_EQ(kept.channels, -1);
  EXPECT_EQ(kept.height, -2);
  EXPECT_EQ(kept.width, -3);
  // All counts are 1 here, so size can't be the cause: the refusal comes from the vertical stride
  // of 0.
  EXPECT_EQ(net_layer_convlocal(&dummy, 1, 1, 1, 1, nullptr, 1, 1, &dummy, 1, 0, 0, 0, &kept, 1),
            nullptr);
  EXPECT_EQ(kept.channels, -1);
}

}  // namespace
