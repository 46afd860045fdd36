// SPDX-License-Identifier: Apache-2.0
// Convolution over 8-bit images, unsigned and shifted-signed readings.
#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <string>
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
  std::vector<uint8_t> in;
  std::vector<int32_t> bias;
  std::vector<int16_t> w;
};

Data random_data(vbt::Rng& r, const ConvCase& p) {
  return {vbt::edgy_u8s(r, p.in_count()), vbt::edgy_i32s(r, size_t(p.K)),
          vbt::edgy_i16s(r, size_t(p.K) * p.filter())};
}

Map run(const ConvCase& p, const Data& d, int32_t mode, vb::ConvPath path,
        net_shape* shape = nullptr) {
  return own(vb::convolution_u8(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                d.bias.data(), p.sx, p.sy, p.px, p.py, shape, p.divisor, mode,
                                path));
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

const int32_t kModes[] = {0, 1, -3};  // any non-zero flag selects the signed reading

TEST(ConvU8, GenericAndExportedLayerMatchInt64ReferenceInBothModes) {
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
      const Map generic = run(p, d, mode, vb::ConvPath::kGeneric);
      ASSERT_NE(generic, nullptr);
      EXPECT_EQ(vbt::first_mismatch(generic.get(), want), -1)
          << vbt::mismatch_text(generic.get(), want);
      net_shape s{-7, -7, -7};
      const Map exported = own(
          net_layer_convolution_byte(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                     d.bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor, mode));
      ASSERT_NE(exported, nullptr);
      EXPECT_EQ(vbt::first_mismatch(exported.get(), want), -1)
          << vbt::mismatch_text(exported.get(), want);
      EXPECT_EQ(s.channels, p.K);
      EXPECT_EQ(s.height, p.outH());
      EXPECT_EQ(s.width, p.outW());
    }
  }
}

// Each dedicated plane routine on the working image (padded, and shifted for
// the signed table), against the generic walk; then the layer both ways.
template <typename T, typename Entry, typename Generic, typename Select>
void check_table(const Entry& table, Generic generic, Select select, int32_t mode, uint64_t seed) {
  vbt::Rng r(seed);
  for (const auto& e : table) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(select(e.kh, e.kw), e.fn);
    for (int i = 0; i < 40; ++i) {
      const ConvCase p = vbt::random_case(r, e.kh, e.kw);
      SCOPED_TRACE(p.str());
      const Data d = random_data(r, p);
      uint8_t* work = vb::copy_window_u8(d.in.data(), p.C, p.W, p.H, -p.px, -p.py, p.Wp(), p.Hp());
      ASSERT_NE(work, nullptr);
      if (mode != 0) vb::shift_to_signed(work, int64_t(p.C) * p.Hp() * p.Wp());
      const T* w8 = reinterpret_cast<const T*>(work);
      const size_t n = size_t(p.outH()) * p.outW();
      std::vector<int32_t> want(n), got(n, 0x5a5a5a5a);
      generic(w8, p.C, p.Hp(), p.Wp(), want.data(), d.w.data(), p.kh, p.kw, d.bias[0], p.sx, p.sy,
              p.divisor);
      e.fn(w8, p.C, p.Hp(), p.Wp(), got.data(), d.w.data(), p.kh, p.kw, d.bias[0], p.sx, p.sy,
           p.divisor);
      freeMemory(work);
      EXPECT_EQ(got, want);
      const Map fast = run(p, d, mode, vb::ConvPath::kSelected);
      const Map slow = run(p, d, mode, vb::ConvPath::kGeneric);
      ASSERT_TRUE(fast && slow);
      const std::vector<int32_t> slow_v(slow.get(), slow.get() + p.out_count());
      EXPECT_EQ(vbt::first_mismatch(fast.get(), slow_v), -1)
          << vbt::mismatch_text(fast.get(), slow_v);
    }
  }
}

TEST(ConvU8, EveryDedicatedUnsignedPlaneEqualsGenericWalk) {
  check_table<uint8_t>(vb::kConvPlanesU8, vb::conv_plane_generic_u8, vb::select_conv_plane_u8, 0,
                       0xc0480002);
  // conv_plane_u8 dispatches through the same table.
  EXPECT_EQ(vb::select_conv_plane_u8(1, 1), &vb::conv_plane_generic_u8);
  EXPECT_EQ(vb::select_conv_plane_u8(3, 2), &vb::conv_plane_generic_u8);
}

TEST(ConvU8, EveryDedicatedSignedPlaneEqualsGenericWalk) {
  check_table<int8_t>(vb::kConvPlanesS8, vb::conv_plane_generic_s8, vb::select_conv_plane_s8, 1,
                      0xc0480003);
  // 5 x 5 has no dedicated signed routine.
  EXPECT_EQ(vb::select_conv_plane_s8(5, 5), &vb::conv_plane_generic_s8);
  EXPECT_EQ(vb::select_conv_plane_s8(1, 1), &vb::conv_plane_generic_s8);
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
  // read -127 like the zero input, so every value is 9 * -127 + 10.
  const std::vector<uint8_t> zeros(5 * 6, 0);
  const std::vector<int16_t> ones(9, 1);
  const int32_t ten = 10;
  out = own(net_layer_convolution_byte(zeros.data(), 1, 5, 6, 1, ones.data(), 3, 3, &ten, 1, 1, 1,
                                       1, nullptr, 1, 1));
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out.get()[i], -1133) << i;
  // The unsigned reading of the same call: the border adds nothing.
  out = own(net_layer_convolution_byte(zeros.data(), 1, 5, 6, 1, ones.data(), 3, 3, &ten, 1, 1, 1,
                                       1, nullptr, 1, 0));
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out.get()[i], 10) << i;
}

TEST(ConvU8, CallersImageIsNeverModified) {
  vbt::Rng r(0xc0480004);
  // clang-format off
  const ConvCase kCases[] = {
      {2, 6, 7, 2, 3, 3, 1, 1, 0, 0, 3},
      {2, 6, 7, 2, 3, 3, 2, 1, 1, 2, -5},
      {1, 4, 4, 1, 2, 2, 1, 1, 0, 0, 1},
  };
  // clang-format on
  for (const ConvCase& p : kCases) {
    const Data d = random_data(r, p);
    for (int32_t mode : kModes) {
      const std::vector<uint8_t> before = d.in;
      const Map out = run(p, d, mode, vb::ConvPath::kSelected);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(d.in, before) << p.str() << " mode " << mode;
    }
  }
}

TEST(ConvU8, NoChannelsReadNothingInBothModesOnEveryPath) {
  const std::vector<int32_t> bias = {INT32_MIN, 17};
  for (const ConvCase& p : vbt::kNoChannelCases) {
    for (int32_t mode : kModes) {
      for (vb::ConvPath path : {vb::ConvPath::kSelected, vb::ConvPath::kGeneric}) {
        SCOPED_TRACE(p.str() + " mode " + std::to_string(mode));
        net_shape s{-7, -7, -7};
        const Map out = own(vb::convolution_u8(nullptr, p.C, p.H, p.W, p.K, nullptr, p.kh, p.kw,
                                               bias.data(), p.sx, p.sy, p.px, p.py, &s, p.divisor,
                                               mode, path));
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
