// SPDX-License-Identifier: Apache-2.0
// Padding layer and window copy: every sign of the four pads, both element
// sizes, the error line and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/padding.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

struct Pads { int32_t y1, y2, x1, x2; };

// Element-by-element definition of the padded map.
template <typename T>
std::vector<T> reference_pad(const std::vector<T>& in, int C, int H, int W, Pads p) {
  // 64-bit throughout: pads of -2^31 and 2^31 - 1 are among the cases.
  const int64_t Hn = int64_t{H} + p.y1 + p.y2, Wn = int64_t{W} + p.x1 + p.x2;
  std::vector<T> out(static_cast<size_t>(C * Hn * Wn), 0);
  for (int64_t c = 0; c < C; ++c)
    for (int64_t y = 0; y < Hn; ++y)
      for (int64_t x = 0; x < Wn; ++x) {
        const int64_t sy = y - p.y1, sx = x - p.x1;
        if (sy >= 0 && sy < H && sx >= 0 && sx < W)
          out[static_cast<size_t>((c * Hn + y) * Wn + x)] = in[static_cast<size_t>((c * H + sy) * W + sx)];
      }
  return out;
}

struct PadCase { int C, H, W; Pads p; };

const PadCase kPadCases[] = {
    {2, 3, 4, {0, 0, 0, 0}},      // plain copy
    {1, 2, 2, {1, 1, 1, 1}},      // zero border around the input
    {1, 3, 10, {0, 0, 3, -5}},    // shift right, cut the right side
    {1, 3, 10, {0, 0, -4, 2}},    // cut the left side, zeros on the right
    {2, 6, 3, {-2, -1, 0, 0}},    // rows 2 to 4 remain
    {1, 5, 4, {-10, 8, 0, 0}},    // window entirely above: all zero
    {1, 4, 10, {0, 0, -12, 5}},   // window entirely left: all zero
    {3, 5, 7, {2, -3, -1, 4}},    // mixed signs
    {0, 5, 7, {1, 1, 1, 1}},      // no planes: empty result
    {2, 1, 1, {0, 3, 4, 0}},
    // Pads at the 32-bit limits whose sums still fit: the negated leading
    // pad of -2^31 must not overflow.
    {1, 4, 10, {0, 0, INT32_MIN, INT32_MAX}},      // 1 x 4 x 9, all zero
    {1, 10, 4, {INT32_MIN, INT32_MAX, 0, 0}},      // 1 x 9 x 4, all zero
    {2, 3, 3, {INT32_MAX, INT32_MIN + 2, 0, 0}},   // 2 x 4 x 3, all zero
    {1, 3, 5, {0, 0, INT32_MIN + 3, INT32_MAX - 2}},
};

template <typename T, typename F>
void check_pad_cases(F pad, T (*draw)(vbt::Rng&)) {
  vbt::Rng rng(7);
  for (const PadCase& k : kPadCases) {
    SCOPED_TRACE(testing::Message() << "C=" << k.C << " H=" << k.H << " W=" << k.W << " pads "
                                    << k.p.y1 << "," << k.p.y2 << "," << k.p.x1 << "," << k.p.x2);
    std::vector<T> in(static_cast<size_t>(k.C) * k.H * k.W);
    for (auto& v : in) v = draw(rng);
    const std::vector<T> before = in;
    net_shape s = {k.C, k.H, k.W};
    T* out = pad(in.data(), &s, k.p.y1, k.p.y2, k.p.x1, k.p.x2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(s.channels, k.C);
    EXPECT_EQ(s.height, int64_t{k.H} + k.p.y1 + k.p.y2);
    EXPECT_EQ(s.width, int64_t{k.W} + k.p.x1 + k.p.x2);
    const std::vector<T> want = reference_pad(in, k.C, k.H, k.W, k.p);
    EXPECT_EQ(std::vector<T>(out, out + want.size()), want);
    EXPECT_EQ(in, before);
    freeMemory(out);
  }
}

int32_t draw_i32(vbt::Rng& r) { return r.edgy_i32() | 1; }  // never zero: a copied zero would hide
uint8_t draw_u8(vbt::Rng& r) { return static_cast<uint8_t>(r.u8() | 1); }

TEST(Padding, FeatureMapMatchesDefinitionForEverySignOfThePads) {
  check_pad_cases<int32_t>(net_layer_padding, draw_i32);
}

TEST(Padding, ByteImageMatchesDefinitionForEverySignOfThePads) {
  check_pad_cases<uint8_t>(net_layer_padding_byte, draw_u8);
}

TEST(Padding, SpotValues) {
  // 1 x 3 x 10 map with columns 0..9; padX1 = 3, padX2 = -5.
  std::vector<int32_t> row(30);
  for (int i = 0; i < 30; ++i) row[i] = i % 10 + 1;
  net_shape s = {1, 3, 10};
  int32_t* out = net_layer_padding(row.data(), &s, 0, 0, 3, -5);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(s.width, 8);
  const int32_t want[8] = {0, 0, 0, 1, 2, 3, 4, 5};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[16 + x], want[x]) << x;  // third row
  freeMemory(out);
}

struct ErrorCase { int C, H, W; Pads p; const char* line; };

TEST(Padding, InvalidSizePrintsOneLineAndLeavesShape) {
  const ErrorCase cases[] = {
      {1, 4, 6, {-2, -2, 0, 0},
       "Invalid Padding: height=4, width=6, padY1=-2, padY2=-2, padX1=0, padX2=0\n"},
      {2, 4, 6, {0, 0, -3, -4},
       "Invalid Padding: height=4, width=6, padY1=0, padY2=0, padX1=-3, padX2=-4\n"},
      {1, 1, 1, {INT32_MIN, 0, 0, 0},
       "Invalid Padding: height=1, width=1, padY1=-2147483648, padY2=0, padX1=0, padX2=0\n"},
  };
  std::vector<int32_t> map(48, 5);
  std::vector<uint8_t> img(48, 5);
  for (const ErrorCase& e : cases) {
    for (int byte = 0; byte < 2; ++byte) {
      net_shape s = {e.C, e.H, e.W};
      testing::internal::CaptureStdout();
      void* out = byte ? static_cast<void*>(net_layer_padding_byte(img.data(), &s, e.p.y1, e.p.y2,
                                                                    e.p.x1, e.p.x2))
                       : static_cast<void*>(net_layer_padding(map.data(), &s, e.p.y1, e.p.y2,
                                                               e.p.x1, e.p.x2));
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(printed, e.line);
      EXPECT_EQ(s.channels, e.C);
      EXPECT_EQ(s.height, e.H);
      EXPECT_EQ(s.width, e.W);
    }
  }
}

TEST(Padding, OversizedResultIsRefusedSilentlyWithoutWrapping) {
  std::vector<int32_t> map(4, 1);
  struct Case { net_shape s; Pads p; };
  const Case cases[] = {
      {{1, 2, 2}, {INT32_MAX, INT32_MAX, 0, 0}},  // a 32-bit sum would wrap to a small height
      {{4, 2, 2}, {1 << 15, 0, 1 << 15, 0}},      // fits each extent, not the product
      {{-1, 2, 2}, {0, 0, 0, 0}},                 // negative channel count
      // No planes: the count is 0, but the new extent does not fit the shape.
      {{0, 2, 2}, {INT32_MAX, INT32_MAX, 0, 0}},
      {{0, INT32_MAX, 2}, {1, 0, 0, 0}},
      {{0, 2, INT32_MAX}, {0, 0, 0, 1}},
  };
  std::vector<uint8_t> img(4, 1);
  for (const Case& c : cases) {
    for (int byte = 0; byte < 2; ++byte) {
      SCOPED_TRACE(testing::Message() << "C=" << c.s.channels << " H=" << c.s.height << " W="
                                      << c.s.width << (byte ? " byte" : " word"));
      net_shape s = c.s;
      testing::internal::CaptureStdout();
      void* out = byte ? static_cast<void*>(net_layer_padding_byte(img.data(), &s, c.p.y1, c.p.y2,
                                                                    c.p.x1, c.p.x2))
                       : static_cast<void*>(net_layer_padding(map.data(), &s, c.p.y1, c.p.y2,
                                                               c.p.x1, c.p.x2));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(out, nullptr);
      freeMemory(out);
      EXPECT_EQ(s.channels, c.s.channels);
      EXPECT_EQ(s.height, c.s.height);
      EXPECT_EQ(s.width, c.s.width);
    }
  }
  EXPECT_EQ(net_layer_padding(map.data(), nullptr, 0, 0, 0, 0), nullptr);
}

TEST(Padding, EmptyChannelsGiveNonNullBuffer) {
  net_shape s = {0, 3, 3};
  int32_t* out = net_layer_padding(nullptr, &s, 1, 1, 2, 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(s.height, 5);
  EXPECT_EQ(s.width, 7);
  freeMemory(out);
}

TEST(CopyWindow, ByteAndWordVersionsCutTheSameWindow) {
  vbt::Rng rng(11);
  const int C = 3, W = 9, H = 5;
  std::vector<int32_t> wide(C * W * H);
  std::vector<uint8_t> narrow(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) narrow[i] = static_cast<uint8_t>(wide[i] = rng.range(1, 255));
  const int32_t windows[][4] = {{-2, -1, 4, 8}, {3, 2, 10, 1}, {8, 4, 3, 3}, {9, 0, 2, 2},
                                {-5, 5, 4, 4}, {0, 0, 9, 5}, {-100, -100, 300, 200}};
  for (const auto& w : windows) {
    int32_t* a = vb::copy_window_i32(wide.data(), C, W, H, w[0], w[1], w[2], w[3]);
    uint8_t* b = vb::copy_window_u8(narrow.data(), C, W, H, w[0], w[1], w[2], w[3]);
    ASSERT_TRUE(a && b);
    for (int c = 0; c < C; ++c)
      for (int r = 0; r < w[3]; ++r)
        for (int q = 0; q < w[2]; ++q) {
          const int sy = w[1] + r, sx = w[0] + q;
          const int32_t want = sy >= 0 && sy < H && sx >= 0 && sx < W ? wide[(c * H + sy) * W + sx] : 0;
          const size_t i = (static_cast<size_t>(c) * w[3] + r) * w[2] + q;
          ASSERT_EQ(a[i], want) << "window " << w[0] << "," << w[1] << " c" << c << " r" << r << " q" << q;
          ASSERT_EQ(b[i], want);
        }
    freeMemory(a);
    freeMemory(b);
  }
}

TEST(FreeMemory, NullDoesNothing) { freeMemory(nullptr); }

}  // namespace
