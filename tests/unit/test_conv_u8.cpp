// SPDX-License-Identifier: Apache-2.0
// Convolution over 8-bit images, unsigned and shifted-signed readings: the
// generic walk against an int64 reference, every plane row and every layer
// row against the generic walk, the shift, and the caller's image kept.
#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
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
using Data = vbt::LayerData<uint8_t>;

Data random_data(vbt::Rng& r, const ConvCase& p) {
  return {vbt::edgy_u8s(r, p.in_count()), vbt::edgy_i16s(r, size_t(p.K) * p.filter()),
          vbt::edgy_i32s(r, size_t(p.K))};
}

int32_t* generic_walk(const uint8_t* in, const vb::ConvLayer& L) {
  return vb::conv_u8_walk(in, L, vb::generic_routine(vb::kConvPlaneU8Routines).fn,
                          vb::generic_routine(vb::kConvPlaneS8Routines).fn);
}

// The sample values as documented: unsigned 0..255 with a zero border, or
// v - 127 for v = 0..254, -128 for 255, and -127 for a border cell.
int64_t signed_sample(uint8_t v) { return v == 255 ? -128 : int64_t{v} - 127; }

std::vector<int32_t> reference(const ConvCase& p, const Data& d, bool is_signed) {
  const auto w = vbt::shared_weights(p, d.w);
  const auto b = vbt::channel_bias(d.bias);
  if (is_signed)
    return vbt::reference_conv(p, vbt::padded_reader(p, d.in, -127, signed_sample), w, b);
  return vbt::reference_conv(
      p, vbt::padded_reader(p, d.in, 0, [](uint8_t v) { return int64_t{v}; }), w, b);
}

testing::AssertionResult same_output(const Map& got, const int32_t* want, const ConvCase& p) {
  if (got == nullptr) return testing::AssertionFailure() << "no output";
  return vbt::same_map(got.get(), want, p.K, p.outH(), p.outW());
}

const int32_t kModes[] = {0, 1, -3};  // any non-zero flag selects the signed reading

TEST(ConvU8, GenericWalkAndExportedLayerMatchInt64ReferenceInBothModes) {
  vbt::Rng r(0xc0480001);
  // clang-format off
  std::vector<ConvCase> cases = {
      // C   H   W  K kh kw sx sy px py divisor
      {3, 6, 7, 2, 1, 1, 1, 1, 0, 0, 3},
      {1, 10, 12, 2, 3, 1, 1, 1, 0, 0, -5},
      {2, 8, 8, 2, 3, 3, 1, 2, 0, 0, 1},     // outH = 3
      {2, 5, 20, 2, 2, 11, 1, 1, 1, 1, 7},   // 8 + 2 + 1 per row
      {2, 9, 9, 2, 5, 5, 2, 2, 2, 2, INT32_MIN},
  };
  // clang-format on
  for (int i = 0; i < 50; ++i) cases.push_back(vbt::random_kernel_case(r, 6, 9));
  for (const ConvCase& p : cases) {
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    for (int32_t mode : kModes) {
      SCOPED_TRACE(mode);
      const std::vector<int32_t> want = reference(p, d, mode != 0);
      EXPECT_TRUE(same_output(vbt::run_layer(generic_walk, p, d, mode), want.data(), p));
      net_shape s{-7, -7, -7};
      const Map exported = own(
          net_layer_convolution_byte(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                     d.bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor, mode));
      EXPECT_TRUE(same_output(exported, want.data(), p));
      EXPECT_EQ(s.channels, p.K);
      EXPECT_EQ(s.height, p.outH());
      EXPECT_EQ(s.width, p.outW());
    }
  }
}

// Each plane row on the working image (padded, and shifted for the signed
// list) against the generic plane row of its list.
template <typename T, typename List>
void check_plane_row(const List& list, const typename std::decay_t<decltype(list[0])>& row,
                     int32_t mode) {
  const bool any = row.key.kh == 0;
  vbt::Rng r(0xc0480002 + uint64_t(row.key.kh) + uint64_t(mode));
  for (int i = 0; i < 30; ++i) {
    const ConvCase p =
        vbt::random_case(r, any ? r.range(1, 7) : row.key.kh, any ? r.range(1, 9) : row.key.kw);
    SCOPED_TRACE(p.str());
    const Data d = random_data(r, p);
    uint8_t* work = vb::copy_window_u8(d.in.data(), p.C, p.W, p.H, -p.px, -p.py, p.Wp(), p.Hp());
    ASSERT_NE(work, nullptr);
    if (mode != 0) vb::shift_to_signed(work, int64_t(p.C) * p.Hp() * p.Wp());
    const T* w8 = reinterpret_cast<const T*>(work);
    const size_t n = size_t(p.outH()) * p.outW();
    std::vector<int32_t> want(n), got(n, 0x5a5a5a5a);
    vb::generic_routine(list).fn(w8, p.C, p.Hp(), p.Wp(), want.data(), d.w.data(), p.kh, p.kw,
                                 d.bias[0], p.sx, p.sy, p.divisor);
    row.fn(w8, p.C, p.Hp(), p.Wp(), got.data(), d.w.data(), p.kh, p.kw, d.bias[0], p.sx, p.sy,
           p.divisor);
    freeMemory(work);
    const std::vector<int32_t> ref = reference(p, d, mode != 0);
    EXPECT_TRUE(vbt::same_values(want.data(), ref.data(), n));
    EXPECT_TRUE(vbt::same_values(got.data(), want.data(), n));
  }
}

VBT_ROW_SUITE(ConvU8Planes, vb::kConvPlaneU8Routines);
TEST_P(ConvU8Planes, EqualsGenericPlane) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_plane_row<uint8_t>(vb::kConvPlaneU8Routines, GetParam(), 0);
}

VBT_ROW_SUITE(ConvS8Planes, vb::kConvPlaneS8Routines);
TEST_P(ConvS8Planes, EqualsGenericPlane) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_plane_row<int8_t>(vb::kConvPlaneS8Routines, GetParam(), 1);
}

VBT_ROW_SUITE(ConvU8Layers, vb::kConvU8Routines);

// Every layer row against the generic walk in both readings, with the bytes
// 0, 127, 128 and 255 drawn often (255 is the byte whose signed reading is
// -128, the border cell reads -127).
TEST_P(ConvU8Layers, EqualsGenericWalkInBothModes) {
  const ConvU8LayersRow& row = GetParam();
  VBT_REQUIRE_ISA(row.isa);
  vbt::Rng r(0xc0480010);
  int served = 0;
  for (const ConvCase& p : vbt::layer_cases(row.block)) {
    SCOPED_TRACE(p.str());
    Data d = random_data(r, p);
    if (row.key.needs_i8) d.w = vbt::edgy_i8_weights(r, d.w.size());
    const vb::ConvLayer L = vbt::layer_of(p, d.w.data(), d.bias.data(), nullptr, 0);
    if (!vbt::row_serves(row, vb::conv_call(L, nullptr))) continue;
    ++served;
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(mode);
      const Map want = vbt::run_layer(generic_walk, p, d, mode);
      ASSERT_NE(want, nullptr);
      EXPECT_TRUE(same_output(vbt::run_layer(row.fn, p, d, mode), want.get(), p));
    }
  }
  EXPECT_GT(served, 40);
  // Images of a single byte value: the signed correction and the border at
  // their extremes (every weight at a limit of the row's weights).
  const ConvCase p{3, 7, 19, 7, 3, 3, 1, 1, 1, 1, 1};
  const int16_t lo = row.key.needs_i8 ? -128 : -32768, hi = row.key.needs_i8 ? 127 : 32767;
  for (uint8_t v : {0, 127, 128, 255}) {
    for (int16_t wv : {lo, hi}) {
      Data d{std::vector<uint8_t>(p.in_count(), v), std::vector<int16_t>(size_t(p.K) * p.filter(), wv),
             std::vector<int32_t>(size_t(p.K), INT32_MAX)};
      for (int32_t mode : {0, 1}) {
        const Map want = vbt::run_layer(generic_walk, p, d, mode);
        ASSERT_NE(want, nullptr);
        EXPECT_TRUE(same_output(vbt::run_layer(row.fn, p, d, mode), want.get(), p))
            << "byte " << int(v) << " weight " << wv << " mode " << mode;
      }
    }
  }
}

// Capped to the generic ISA, the exported layer takes the generic row and
// gives the values of the uncapped call, in both readings.
TEST(ConvU8, IsaCapForcesTheGenericRow) {
  const ConvCase p{3, 20, 21, 7, 3, 3, 1, 1, 1, 1, 9};
  vbt::Rng r(0xc0480012);
  const Data d = random_data(r, p);
  for (int32_t mode : {0, 1}) {
    const auto call = [&] {
      return own(net_layer_convolution_byte(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh,
                                            p.kw, d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr,
                                            p.divisor, mode));
    };
    const Map fast = call();
    vbt::IsaCap cap(vb::kIsaGeneric);
    const Map slow = call();
    ASSERT_NE(slow, nullptr);
    EXPECT_TRUE(same_output(fast, slow.get(), p)) << "mode " << mode;
  }
}

// A byte image always fits the 8-bit key, so the weights decide: every one
// in -128..127 takes the 8-bit row where the CPU has it, one of 128 or -129
// another. Capped below the dot products, the call takes the next row. Each
// gives the generic walk's values in both readings.
TEST(ConvU8, EightBitKeyIsChosenByTheWeights) {
  const ConvCase p{3, 20, 21, 9, 3, 3, 1, 1, 1, 1, 9};
  vbt::Rng r(0xc0480013);
  Data d = random_data(r, p);
  d.w = vbt::edgy_i8_weights(r, d.w.size());
  for (int16_t outside : {int16_t(0), int16_t(128), int16_t(-129)}) {
    for (bool capped : {false, true}) {
      Data v = d;
      if (outside != 0) v.w[v.w.size() / 2] = outside;
      const bool dot = outside == 0 && !capped && vbt::cpu_has(vb::kIsaNeon | vb::kIsaDotprod);
      vbt::IsaCap cap(capped ? vb::kIsaAll & ~vb::kIsaDotprod : vb::kIsaAll);
      for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "weight " << outside << " capped " << capped
                                        << " mode " << mode);
        const vb::ConvLayer L = vbt::layer_of(p, v.w.data(), v.bias.data(), nullptr, mode);
        const vb::ConvCall call = vb::conv_call(L, nullptr);
        EXPECT_EQ(call.values_fit_i8(), outside == 0);
        const auto& chosen = vb::select_routine(vb::kConvU8Routines, call);
        EXPECT_EQ(chosen.key.needs_i8, dot) << chosen.name;
        const Map want = vbt::run_layer(generic_walk, p, v, mode);
        const Map got = own(net_layer_convolution_byte(
            v.in.data(), p.C, p.H, p.W, p.K, v.w.data(), p.kh, p.kw, v.bias.data(), p.sx, p.sy,
            p.px, p.py, nullptr, p.divisor, mode));
        ASSERT_NE(want, nullptr);
        EXPECT_TRUE(same_output(got, want.get(), p)) << chosen.name;
      }
    }
  }
}

// At the edges of every row's key (strides, products per call, 8-bit
// weights), the dispatched call gives the bits of the generic-only call in
// both readings.
TEST(ConvU8, KeyEdgesAgreeWithTheGenericOnlyCall) {
  vbt::Rng r(0xc0480013);
  for (const auto& row : vb::kConvU8Routines) {
    for (const ConvCase& p : vbt::key_edge_cases(row.key)) {
      SCOPED_TRACE(p.str());
      Data d8 = random_data(r, p);
      d8.w = vbt::edgy_i8_weights(r, d8.w.size());
      for (const Data& d : {random_data(r, p), d8}) {
        for (int32_t mode : {0, 1}) {
          const auto call = [&] {
            return own(net_layer_convolution_byte(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(),
                                                  p.kh, p.kw, d.bias.data(), p.sx, p.sy, p.px,
                                                  p.py, nullptr, p.divisor, mode));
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
}

TEST(ConvU8, ShiftIsBy127AndCoversTheBorder) {
  // The shift itself, every byte value.
  std::vector<uint8_t> all(256);
  for (int v = 0; v < 256; ++v) all[size_t(v)] = uint8_t(v);
  vb::shift_to_signed(all.data(), 256);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(int8_t(all[size_t(v)]), signed_sample(uint8_t(v))) << v;

  // 1 x 1, weight 3: 127 -> 0, 128 -> +3, 0 -> -381, 255 -> -384.
  const uint8_t in[4] = {127, 128, 0, 255};
  const int16_t w = 3;
  const int32_t bias = 0;
  Map out =
      own(net_layer_convolution_byte(in, 1, 2, 2, 1, &w, 1, 1, &bias, 1, 1, 0, 0, nullptr, 1, 1));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<int32_t>(out.get(), out.get() + 4),
            (std::vector<int32_t>{0, 3, -381, -384}));

  // Zero bytes, 3 x 3 ones, bias 10, divisor 1, padded by one: border cells
  // read -127 like the zero input, so every value is 9 * -127 + 10. Large
  // enough for the fast rows too.
  const std::vector<uint8_t> zeros(15 * 16, 0);
  const std::vector<int16_t> ones(9, 1);
  const int32_t ten = 10;
  out = own(net_layer_convolution_byte(zeros.data(), 1, 15, 16, 1, ones.data(), 3, 3, &ten, 1, 1,
                                       1, 1, nullptr, 1, 1));
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 15 * 16; ++i) ASSERT_EQ(out.get()[i], -1133) << i;
  // The unsigned reading of the same call: the border adds nothing.
  out = own(net_layer_convolution_byte(zeros.data(), 1, 15, 16, 1, ones.data(), 3, 3, &ten, 1, 1,
                                       1, 1, nullptr, 1, 0));
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 15 * 16; ++i) ASSERT_EQ(out.get()[i], 10) << i;
}

TEST(ConvU8, CallersImageIsNeverModified) {
  vbt::Rng r(0xc0480004);
  // clang-format off
  const ConvCase kCases[] = {
      {2, 6, 7, 2, 3, 3, 1, 1, 0, 0, 3},
      {2, 6, 7, 2, 3, 3, 2, 1, 1, 2, -5},
      {1, 4, 4, 1, 2, 2, 1, 1, 0, 0, 1},
      {3, 20, 21, 8, 3, 3, 1, 1, 1, 1, 3},
      {3, 20, 21, 8, 5, 5, 2, 2, 0, 0, 3},
  };
  // clang-format on
  for (const ConvCase& p : kCases) {
    const Data d = random_data(r, p);
    for (int32_t mode : kModes) {
      const std::vector<uint8_t> before = d.in;
      const Map out = own(net_layer_convolution_byte(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(),
                                                     p.kh, p.kw, d.bias.data(), p.sx, p.sy, p.px,
                                                     p.py, nullptr, p.divisor, mode));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(d.in, before) << p.str() << " mode " << mode;
    }
  }
}

TEST(ConvU8, NoChannelsReadNothingInBothModesOnEveryPath) {
  const std::vector<int32_t> bias = {INT32_MIN, 17};
  for (const ConvCase& p : vbt::kNoChannelCases) {
    for (int32_t mode : kModes) {
      for (bool exported : {true, false}) {
        SCOPED_TRACE(p.str() + " mode " + std::to_string(mode));
        net_shape s{-7, -7, -7};
        const Map out = own(
            exported
                ? net_layer_convolution_byte(nullptr, p.C, p.H, p.W, p.K, nullptr, p.kh, p.kw,
                                             bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor,
                                             mode)
                : generic_walk(nullptr, vbt::layer_of(p, nullptr, bias.data(), &s, mode)));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(s.height, p.outH());
        EXPECT_EQ(s.width, p.outW());
        const std::vector<int32_t> want = vbt::no_channel_reference(p, vbt::channel_bias(bias));
        EXPECT_EQ(vbt::mismatch_text(out.get(), want), "equal");
      }
    }
  }
}

TEST(ConvU8, EmptyLayersAndRefusedArguments) {
  const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  for (int32_t mode : kModes) {
    net_shape s{-7, -7, -7};
    Map out = own(net_layer_convolution_byte(in, 1, 2, 3, 0, nullptr, 2, 2, nullptr, 1, 1, 0, 0, &s,
                                             3, mode));
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(s.channels, 0);
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.width, 2);

    const int32_t bias[2] = {17, -17};
    out = own(net_layer_convolution_byte(nullptr, 0, 3, 4, 2, nullptr, 2, 2, bias, 1, 1, 1, 0,
                                         nullptr, -5, mode));
    ASSERT_NE(out, nullptr);  // 2 x 2 x 5
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out.get()[i], (17 - 2) / -5);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(out.get()[i], (-17 - 2) / -5);

    const int16_t w[9] = {};
    // clang-format off
    const ConvCase kBad[] = {
        // C   H   W  K kh kw sx sy px py divisor
        {1, 2, 3, 1, 1, 1, 0, 1, 0, 0, 1},
        {1, 2, 3, 1, 1, 1, 1, 1, -1, 0, 1},
        {1, 2, 3, 1, 3, 1, 1, 1, 0, 0, 1},
        {1, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0},
        {1 << 11, 1 << 10, 1 << 10, 1, 1, 1, 1, 1, 0, 0, 1},
    };
    // clang-format on
    for (const ConvCase& p : kBad) {
      net_shape kept{-1, -2, -3};
      EXPECT_EQ(net_layer_convolution_byte(in, p.C, p.H, p.W, p.K, w, p.kh, p.kw, bias, p.sx, p.sy,
                                           p.px, p.py, &kept, p.divisor, mode),
                nullptr)
          << p.str();
      EXPECT_EQ(kept.channels, -1);
      EXPECT_EQ(kept.height, -2);
      EXPECT_EQ(kept.width, -3);
    }
  }
}

}  // namespace
