// SPDX-License-Identifier: Apache-2.0
// Shared-weight convolution over 32-bit feature maps: the generic walk
// against an int64 reference, every plane row and every layer row against
// the generic walk, the choice of the 16-bit row, known values and limits.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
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
using Data = vbt::LayerData<int32_t>;

Data random_data(vbt::Rng& r, const ConvCase& p) {
  return {vbt::edgy_i32s(r, p.in_count()), vbt::edgy_i16s(r, size_t(p.K) * p.filter()),
          vbt::edgy_i32s(r, size_t(p.K))};
}

// Input values inside [-32768, 32767], the two limits drawn often.
Data i16_data(vbt::Rng& r, const ConvCase& p) {
  Data d = random_data(r, p);
  for (int32_t& v : d.in) {
    const uint64_t x = r.next();
    v = (x & 3) == 0 ? ((x & 4) ? 32767 : -32768) : int16_t(x >> 48);
  }
  return d;
}

// Inputs and weights of the 8-bit key, in one of its two input ranges.
Data i8_data(vbt::Rng& r, const ConvCase& p, bool unsigned_range) {
  Data d = random_data(r, p);
  d.in = vbt::edgy_i8_values(r, p.in_count(), unsigned_range);
  d.w = vbt::edgy_i8_weights(r, d.w.size());
  return d;
}

// The pure generic walk: every window through dot_window_i32.
int32_t* generic_walk(const int32_t* in, const vb::ConvLayer& L) {
  return vb::conv_i32_walk(in, L, vb::generic_routine(vb::kConvPlaneI32Routines).fn);
}

std::vector<int32_t> reference(const ConvCase& p, const Data& d) {
  return vbt::reference_conv(p, vbt::padded_reader(p, d.in, 0, [](int32_t v) { return v; }),
                             vbt::shared_weights(p, d.w), vbt::channel_bias(d.bias));
}

testing::AssertionResult same_output(const Map& got, const int32_t* want, const ConvCase& p) {
  if (got == nullptr) return testing::AssertionFailure() << "no output";
  return vbt::same_map(got.get(), want, p.K, p.outH(), p.outW());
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

TEST(ConvI32, GenericWalkAndExportedLayerMatchInt64Reference) {
  vbt::Rng r(0xc0417001);
  std::vector<ConvCase> cases(std::begin(kCases), std::end(kCases));
  for (int i = 0; i < 60; ++i) cases.push_back(vbt::random_kernel_case(r, 6, 9));
  for (const ConvCase& p : cases) {
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    const std::vector<int32_t> want = reference(p, d);
    EXPECT_TRUE(same_output(vbt::run_layer(generic_walk, p, d), want.data(), p));
    net_shape shape{-7, -7, -7};
    const Map exported =
        own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                  d.bias.data(), p.sx, p.sy, p.px, p.py, &shape, p.divisor));
    EXPECT_TRUE(same_output(exported, want.data(), p));
    EXPECT_EQ(shape.channels, p.K);
    EXPECT_EQ(shape.height, p.outH());
    EXPECT_EQ(shape.width, p.outW());
  }
}

VBT_ROW_SUITE(ConvI32Planes, vb::kConvPlaneI32Routines);

// Each plane row on the padded working map, against the generic plane row,
// on random geometries of the row's kernel size (any size for the generic).
TEST_P(ConvI32Planes, EqualsGenericPlane) {
  const ConvI32PlanesRow& row = GetParam();
  VBT_REQUIRE_ISA(row.isa);
  const bool any = row.key.kh == 0;
  vbt::Rng r(0xc0417002 + uint64_t(row.key.kh));
  for (int i = 0; i < 30; ++i) {
    const ConvCase p =
        vbt::random_case(r, any ? r.range(1, 7) : row.key.kh, any ? r.range(1, 9) : row.key.kw);
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    const std::vector<int32_t> want_layer = reference(p, d);
    int32_t* work = vb::copy_window_i32(d.in.data(), p.C, p.W, p.H, -p.px, -p.py, p.Wp(), p.Hp());
    ASSERT_NE(work, nullptr);
    const size_t n = size_t(p.outH()) * p.outW();
    std::vector<int32_t> want(n), got(n, 0x5a5a5a5a), via_dispatch(n, 0x5a5a5a5a);
    vb::generic_routine(vb::kConvPlaneI32Routines)
        .fn(work, p.C, p.Hp(), p.Wp(), want.data(), d.w.data(), p.kh, p.kw, d.bias[0], p.sx, p.sy,
            p.divisor);
    row.fn(work, p.C, p.Hp(), p.Wp(), got.data(), d.w.data(), p.kh, p.kw, d.bias[0], p.sx, p.sy,
           p.divisor);
    vb::conv_plane_i32(work, p.C, p.Hp(), p.Wp(), via_dispatch.data(), d.w.data(), p.kh, p.kw,
                       d.bias[0], p.sx, p.sy, p.divisor);
    freeMemory(work);
    EXPECT_TRUE(vbt::same_values(want.data(), want_layer.data(), n));
    EXPECT_TRUE(vbt::same_values(got.data(), want.data(), n));
    EXPECT_TRUE(vbt::same_values(via_dispatch.data(), want.data(), n));
  }
}

VBT_ROW_SUITE(ConvI32Layers, vb::kConvI32Routines);

// Every layer row against the generic walk on every call its key admits,
// with inputs at the 32-bit limits (or, for a 16-bit row, at the 16-bit
// ones; for an 8-bit row, at the limits of either 8-bit range, case by
// case) and weights at the 16-bit limits (or the 8-bit ones).
TEST_P(ConvI32Layers, EqualsGenericWalk) {
  const ConvI32LayersRow& row = GetParam();
  VBT_REQUIRE_ISA(row.isa);
  vbt::Rng r(0xc0417010);
  int served = 0;
  bool unsigned_range = false;
  for (const ConvCase& p : vbt::layer_cases(row.block)) {
    SCOPED_TRACE(p.str());
    unsigned_range = !unsigned_range;
    const Data d = row.key.needs_i8    ? i8_data(r, p, unsigned_range)
                   : row.key.needs_i16 ? i16_data(r, p)
                                       : random_data(r, p);
    const vb::ConvLayer L = vbt::layer_of(p, d.w.data(), d.bias.data(), nullptr, 0);
    if (!vbt::row_serves(row, vb::conv_call(L, d.in.data()))) continue;
    ++served;
    const Map want = vbt::run_layer(generic_walk, p, d);
    ASSERT_NE(want, nullptr);
    EXPECT_TRUE(same_output(vbt::run_layer(row.fn, p, d), want.get(), p));
  }
  EXPECT_GT(served, 40);
}

// Layers large enough that a row makes its working planes in several bands
// of output rows (a last band shorter than the others), both 8-bit ranges.
// A band starts with the rows the band before ended on: stride 2 on both
// axes, and a 7 x 7 kernel whose reach passes a one-row band, check them.
TEST_P(ConvI32Layers, EqualsGenericWalkOnLargeLayers) {
  const ConvI32LayersRow& row = GetParam();
  VBT_REQUIRE_ISA(row.isa);
  vbt::Rng r(0xc0417014);
  const ConvCase kLarge[] = {{64, 48, 47, 9, 3, 3, 1, 1, 1, 1, 7},
                             {40, 50, 45, 3, 3, 3, 2, 1, 1, 1, -9},
                             {64, 42, 37, 5, 3, 3, 2, 2, 1, 1, 5},
                             {64, 12, 30, 3, 7, 7, 1, 1, 3, 3, 3}};
  for (const ConvCase& p : kLarge) {
    for (bool unsigned_range : {false, true}) {
      SCOPED_TRACE(p.str());
      const Data d = row.key.needs_i8    ? i8_data(r, p, unsigned_range)
                     : row.key.needs_i16 ? i16_data(r, p)
                                         : random_data(r, p);
      const vb::ConvLayer L = vbt::layer_of(p, d.w.data(), d.bias.data(), nullptr, 0);
      ASSERT_TRUE(vbt::row_serves(row, vb::conv_call(L, d.in.data())));
      const Map want = vbt::run_layer(generic_walk, p, d);
      ASSERT_NE(want, nullptr);
      EXPECT_TRUE(same_output(vbt::run_layer(row.fn, p, d), want.get(), p));
    }
  }
}

// The 16-bit row is taken exactly when every input value fits in 16 bits:
// one value just outside (32768 or -32769) sends the call to the general
// row, and both give the generic walk's values.
TEST(ConvI32, SixteenBitRowIsChosenByTheInputValues) {
  const ConvCase p{5, 9, 10, 7, 3, 3, 1, 1, 1, 1, 7};
  vbt::Rng r(0xc0417011);
  const Data fits = i16_data(r, p);
  struct Variant {
    int32_t value;
    bool fits;
  };
  const Variant kVariants[] = {{32767, true}, {-32768, true}, {32768, false}, {-32769, false}};
  for (const Variant& v : kVariants) {
    for (size_t at : {size_t(0), fits.in.size() / 2, fits.in.size() - 1}) {
      Data d = fits;
      d.in[at] = v.value;
      const vb::ConvLayer L = vbt::layer_of(p, d.w.data(), d.bias.data(), nullptr, 0);
      EXPECT_EQ(vb::conv_call(L, d.in.data()).values_fit_i16(), v.fits) << v.value << " at " << at;
      for (const auto& fit_row : vb::kFitsI16Routines) {
        if (!vbt::cpu_has(fit_row.isa)) continue;
        // Lengths around the vector width see the value in every lane and tail.
        for (size_t n = at + 1; n <= d.in.size() && n <= at + 17; ++n) {
          vbt::PageEndBuffer<int32_t> buf(n);
          for (size_t i = 0; i < n; ++i) buf[i] = d.in[i];
          EXPECT_EQ(fit_row.fn(buf.data(), int64_t(n)), v.fits)
              << fit_row.name << " n=" << n << " value " << v.value << " at " << at;
        }
      }
      const std::string chosen = vb::select_routine(vb::kConvI32Routines, vb::conv_call(L, d.in.data())).name;
      const Map want = vbt::run_layer(generic_walk, p, d);
      const Map got =
          own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                    d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
      ASSERT_NE(want, nullptr);
      EXPECT_TRUE(same_output(got, want.get(), p)) << chosen;
    }
  }
}

// The 8-bit key admits a call exactly when every input lies in 0..255 or
// every one in -128..127, and every weight in -128..127; one value or weight
// just outside sends the call to another row, and every row chosen gives the
// generic walk's values.
TEST(ConvI32, EightBitKeyIsChosenByInputsAndWeights) {
  const ConvCase p{5, 9, 10, 9, 3, 3, 1, 1, 1, 1, 7};
  vbt::Rng r(0xc0417013);
  struct Variant {
    bool unsigned_range;
    int32_t value;   // put into the input, or 0 for none
    int16_t weight;  // put into the weights, or 0 for none
    bool fits;
  };
  const Variant kVariants[] = {
      {true, 255, 0, true},    {true, 256, 0, false},  {true, -1, 0, false},
      {false, -128, 0, true},  {false, -129, 0, false}, {false, 128, 0, false},
      {false, 32768, 0, false}, {true, 0, 127, true},   {true, 0, -128, true},
      {false, 0, 128, false},  {true, 0, -129, false},
  };
  for (const Variant& v : kVariants) {
    for (size_t at : {size_t(0), size_t(p.in_count() / 2), p.in_count() - 1}) {
      Data d = i8_data(r, p, v.unsigned_range);
      if (v.value != 0) d.in[at] = v.value;
      if (v.weight != 0) d.w[at % d.w.size()] = v.weight;
      SCOPED_TRACE(testing::Message() << "value " << v.value << " weight " << v.weight << " at "
                                      << at);
      const vb::ConvLayer L = vbt::layer_of(p, d.w.data(), d.bias.data(), nullptr, 0);
      EXPECT_EQ(vb::conv_call(L, d.in.data()).values_fit_i8(), v.fits);
      if (v.value > 255 || v.value < -128) {
        // Lengths around every vector width see a value outside both ranges
        // in each lane and tail.
        for (size_t n = at + 1; n <= d.in.size() && n <= at + 33; ++n) {
          vbt::PageEndBuffer<int32_t> buf(n);
          for (size_t i = 0; i < n; ++i) buf[i] = d.in[i];
          EXPECT_EQ(vb::values_range_i8(buf.data(), int64_t(n)) != vb::Int8Range::kNone,
                    v.fits) << "n=" << n;
        }
      }
      const auto& chosen = vb::select_routine(vb::kConvI32Routines, vb::conv_call(L, d.in.data()));
      EXPECT_EQ(chosen.key.needs_i8 && chosen.isa != vb::kIsaGeneric, v.fits &&
                    vbt::cpu_has(vb::kIsaNeon | vb::kIsaDotprod))
          << chosen.name;
      const Map want = vbt::run_layer(generic_walk, p, d);
      const Map got =
          own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                    d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
      ASSERT_NE(want, nullptr);
      EXPECT_TRUE(same_output(got, want.get(), p)) << chosen.name;
    }
  }
  // Both ranges at once (0..127) read as signed; the empty map as signed too.
  const std::vector<int32_t> both = {0, 127, 5};
  EXPECT_EQ(vb::values_range_i8(both.data(), 3), vb::Int8Range::kSigned);
  EXPECT_EQ(vb::values_range_i8(both.data(), 0), vb::Int8Range::kSigned);
  const std::vector<int32_t> high = {0, 128};
  EXPECT_EQ(vb::values_range_i8(high.data(), 2), vb::Int8Range::kUnsigned);
}

// Capped to the generic ISA, the exported layer takes the generic row and
// gives the values of the uncapped call.
TEST(ConvI32, IsaCapForcesTheGenericRow) {
  const ConvCase p{6, 12, 13, 7, 3, 3, 1, 1, 1, 1, 9};
  vbt::Rng r(0xc0417012);
  for (const Data& d : {random_data(r, p), i16_data(r, p)}) {
    const auto call = [&] {
      return own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                       d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
    };
    const Map fast = call();
    vbt::IsaCap cap(vb::kIsaGeneric);
    const Map slow = call();
    ASSERT_NE(slow, nullptr);
    EXPECT_TRUE(same_output(fast, slow.get(), p));
  }
}

// The exported layers send every call below kConvMinFastMacs products to
// the generic row without asking the rows, which is the choice only while
// no fast row of the three lists serves less work.
TEST(ConvI32, NoFastRowServesLessThanTheSmallCallBound) {
  const auto check = [](const auto& rows) {
    for (size_t i = 0; i + 1 < std::size(rows); ++i) {
      EXPECT_GE(rows[i].key.min_macs, vb::kConvMinFastMacs) << rows[i].name;
    }
  };
  check(vb::kConvI32Routines);
  check(vb::kConvU8Routines);
  check(vb::kConvlocalI32Routines);
}

// At the edges of every row's key (strides, products per call, 16-bit and
// 8-bit inputs), the dispatched call gives the bits of the generic-only call.
TEST(ConvI32, KeyEdgesAgreeWithTheGenericOnlyCall) {
  vbt::Rng r(0xc0417013);
  for (const auto& row : vb::kConvI32Routines) {
    for (const ConvCase& p : vbt::key_edge_cases(row.key)) {
      SCOPED_TRACE(p.str());
      for (const Data& d : {random_data(r, p), i16_data(r, p), i8_data(r, p, true)}) {
        const auto call = [&] {
          return own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh,
                                           p.kw, d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr,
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
    const Map out = own(net_layer_convolution(d.in.data(), row.p.C, row.p.H, row.p.W, row.p.K,
                                              d.w.data(), row.p.kh, row.p.kw, d.bias.data(),
                                              row.p.sx, row.p.sy, row.p.px, row.p.py, &s,
                                              row.p.divisor));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(s.channels, row.p.K);
    EXPECT_EQ(s.height, row.outH);
    EXPECT_EQ(s.width, row.outW);
    const std::vector<int32_t> want = reference(row.p, d);
    EXPECT_TRUE(same_output(out, want.data(), row.p));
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
    for (bool exported : {true, false}) {
      SCOPED_TRACE(p.str());
      net_shape s{-7, -7, -7};
      const Map out = own(
          exported ? net_layer_convolution(nullptr, p.C, p.H, p.W, p.K, nullptr, p.kh, p.kw,
                                           bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor)
                   : generic_walk(nullptr, vbt::layer_of(p, nullptr, bias.data(), &s, 0)));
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
