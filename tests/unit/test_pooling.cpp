// SPDX-License-Identifier: Apache-2.0
// Pooling: fixed examples of each rule, every function against an int64
// reference on random data, and the calls outside the caller's limits.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "layers/pooling.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

using Vec = std::vector<int32_t>;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kSentinel = 0x5a5a5a5a;

Vec iota_plane(int32_t n) {
  Vec v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(Pooling, MaxWindowsAndStrides) {
  const Vec in = iota_plane(35);  // 5 rows of 7
  Vec out(7, kSentinel);
  pooling_max(in.data(), 5, 7, out.data(), 2, 3, 2, 2);
  EXPECT_EQ(out, (Vec{9, 11, 13, 23, 25, 27, kSentinel}));

  out.assign(7, kSentinel);
  pooling_max(in.data(), 5, 7, out.data(), 3, 2, 1, 3);
  EXPECT_EQ(out, (Vec{15, 18, 22, 25, 29, 32, kSentinel}));
}

TEST(Pooling, MaxStartsAtMinusOneBillion) {
  const Vec in = {-2000000000, -1500000000, -1000000001, -1999999999};
  int32_t out = 0;
  pooling_max(in.data(), 2, 2, &out, 2, 2, 1, 1);
  EXPECT_EQ(out, -1000000000);
  const Vec in2 = {-2000000000, -999999999};
  pooling_max(in2.data(), 1, 2, &out, 1, 2, 1, 1);
  EXPECT_EQ(out, -999999999);
}

TEST(Pooling, SumWrapsAndAveragesTruncate) {
  struct Case {
    Vec window;
    int32_t sum, avg;
  } const cases[] = {
      {{2147483647, 1}, INT32_MIN, -1073741824},
      {{-1, -2}, -3, -1},
      {{-7, 0, 0, 0}, -7, -1},
      {{5, 6}, 11, 5},
      {{INT32_MIN, INT32_MIN}, 0, 0},
  };
  for (const Case& c : cases) {
    const int32_t n = int32_t(c.window.size());
    int32_t s = 0, a = 0;
    pooling_sum(c.window.data(), 1, n, &s, 1, n, 1, 1);
    pooling_avg(c.window.data(), 1, n, &a, 1, n, 1, 1);
    EXPECT_EQ(s, c.sum) << "window of " << n << " from " << c.window[0];
    EXPECT_EQ(a, c.avg) << "window of " << n << " from " << c.window[0];
  }
}

TEST(Pooling, ByteMeansAreFloors) {
  const Bytes in = {1, 2, 3, 4, 250, 251};
  Vec out(3, kSentinel);
  Bytes out8(3, 0xee);
  pooling_avg_byte(in.data(), 2, 3, out.data(), 2, 2, 1, 1);
  pooling_avg_byte_byte(in.data(), 2, 3, out8.data(), 2, 2, 1, 1);
  EXPECT_EQ(out, (Vec{64, 126, kSentinel}));
  EXPECT_EQ(out8, (Bytes{64, 126, 0xee}));
}

// The per-window division of the int32 mean: wrapped sum over the exact
// count. Windows of 2^31 values or more need planes of 8 GiB, so they are
// checked here rather than through pooling_avg. A 32-bit count would make
// the first two -1 and 1.
TEST(Pooling, WindowMeanDividesByTheExactCount) {
  struct Case {
    int32_t sum;
    int64_t count;
    int32_t mean;
  } const cases[] = {
      {INT32_MAX, int64_t{46341} * 46341, 0},
      {INT32_MIN, int64_t{65536} * 32768, -1},
      {INT32_MIN, int64_t{65536} * 32768 + 1, 0},
      {INT32_MAX, int64_t{65536} * 32768, 0},
      {INT32_MIN, int64_t{46341} * 46341, 0},
      {INT32_MIN, 1, INT32_MIN},
      {INT32_MIN, 2, -1073741824},
      {INT32_MAX, 1, INT32_MAX},
      {-3, 2, -1},
      {-7, 4, -1},
      {11, 2, 5},
      {-1, int64_t{1} << 62, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vb::window_mean(c.sum, c.count), c.mean) << c.sum << " / " << c.count;
  }
}

// A window of 4105 x 4105 samples of 255 sums past 2^32: the mean is still
// exactly 255 (a 32-bit sum would wrap, an int32 one turn negative).
TEST(Pooling, ByteMeanOfHugeWindowIsExact) {
  const int32_t n = 4105;
  const Bytes in(size_t(n) * n, 255);
  int32_t out = 0;
  uint8_t out8 = 0;
  pooling_avg_byte(in.data(), n, n, &out, n, n, 1, 1);
  pooling_avg_byte_byte(in.data(), n, n, &out8, n, n, 1, 1);
  EXPECT_EQ(out, 255);
  EXPECT_EQ(out8, 255);
}

// Independent reference: int64 sums reduced modulo 2^32 at the end.
template <typename In>
std::vector<int64_t> reference(const std::vector<In>& in, int32_t h, int32_t w, int32_t kh,
                               int32_t kw, int32_t sy, int32_t sx, int mode) {
  std::vector<int64_t> out;
  for (int32_t i = 0; i + kh <= h; i += sy) {
    for (int32_t j = 0; j + kw <= w; j += sx) {
      int64_t sum = 0, m = -1000000000;
      for (int32_t r = 0; r < kh; ++r)
        for (int32_t c = 0; c < kw; ++c) {
          const int64_t v = in[size_t(i + r) * w + (j + c)];
          sum += v;
          if (v > m) m = v;
        }
      const int32_t wrapped = int32_t(uint32_t(uint64_t(sum)));
      const int64_t n = int64_t{kh} * kw;
      if (mode == 0) out.push_back(m);
      if (mode == 1) out.push_back(wrapped);
      if (mode == 2) out.push_back(wrapped / n);
      if (mode == 3) out.push_back(sum / n);
    }
  }
  return out;
}

TEST(Pooling, RandomPlanesMatchReference) {
  vbt::Rng rng(0x9001);
  struct Geometry {
    int32_t h, w, kh, kw, sy, sx;
  } const geos[] = {
      {1, 1, 1, 1, 1, 1},   {8, 8, 2, 2, 2, 2},  {9, 9, 3, 3, 2, 2},   {7, 13, 3, 3, 1, 1},
      {5, 17, 1, 5, 1, 3},  {6, 6, 6, 6, 1, 1},  {11, 4, 4, 1, 3, 1},  {15, 16, 5, 4, 4, 5},
      {33, 35, 7, 2, 5, 1}, {3, 70, 2, 3, 1, 2}, {10, 10, 3, 3, 7, 7},
  };
  for (const Geometry& g : geos) {
    const size_t n = size_t(g.h) * g.w;
    Vec in(n);
    for (auto& v : in) v = rng.edgy_i32();
    Bytes in8(n);
    for (auto& v : in8) v = rng.u8();
    const size_t out_n = size_t((g.h - g.kh) / g.sy + 1) * size_t((g.w - g.kw) / g.sx + 1);
    auto run = [&](auto fn, const auto& src, int mode) {
      Vec out(out_n + 1, kSentinel);
      fn(src.data(), g.h, g.w, out.data(), g.kh, g.kw, g.sy, g.sx);
      const std::vector<int64_t> want = reference(src, g.h, g.w, g.kh, g.kw, g.sy, g.sx, mode);
      ASSERT_EQ(want.size(), out_n);
      for (size_t k = 0; k < out_n; ++k)
        ASSERT_EQ(out[k], want[k]) << "mode " << mode << " h " << g.h << " w " << g.w << " k "
                                   << g.kh << "x" << g.kw << " s " << g.sy << "," << g.sx
                                   << " at " << k;
      EXPECT_EQ(out[out_n], kSentinel);
    };
    run(pooling_max, in, 0);
    run(pooling_sum, in, 1);
    run(pooling_avg, in, 2);
    run(pooling_avg_byte, in8, 3);
    Bytes out8(out_n + 1, 0xee);
    pooling_avg_byte_byte(in8.data(), g.h, g.w, out8.data(), g.kh, g.kw, g.sy, g.sx);
    const std::vector<int64_t> want = reference(in8, g.h, g.w, g.kh, g.kw, g.sy, g.sx, 3);
    for (size_t k = 0; k < out_n; ++k) ASSERT_EQ(out8[k], want[k]) << "byte_byte at " << k;
    EXPECT_EQ(out8[out_n], 0xee);
  }
}

// Empty kernels read nothing; strides below 1 and kernels larger than the
// plane give no window at all, where the size formula would give one
// reaching past the plane (height 2, kernel 3, stride 2).
TEST(Pooling, OutsideTheLimits) {
  const Vec in = iota_plane(6);  // 2 x 3
  const Bytes in8(6, 9);
  Vec out(8, kSentinel);
  pooling_max(in.data(), 2, 3, out.data(), 0, 2, 1, 1);
  EXPECT_EQ(out, (Vec{-1000000000, -1000000000, -1000000000, -1000000000, -1000000000,
                      -1000000000, kSentinel, kSentinel}));
  out.assign(8, kSentinel);
  pooling_sum(in.data(), 2, 3, out.data(), 1, -1, 2, 4);
  EXPECT_EQ(out, (Vec{0, 0, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel}));
  out.assign(8, kSentinel);
  pooling_avg(in.data(), 2, 3, out.data(), 0, 0, 2, 2);
  pooling_avg_byte(in8.data(), 2, 3, out.data() + 4, -1, -1, 2, 4);
  EXPECT_EQ(out, Vec(8, 0));

  struct Bad {
    int32_t kh, kw, sy, sx;
  } const bads[] = {{3, 1, 2, 1}, {1, 4, 1, 2}, {1, 1, 0, 1}, {1, 1, 1, 0}, {1, 1, -1, 1}};
  for (const Bad& b : bads) {
    Vec o(4, kSentinel);
    Bytes o8(4, 0xee);
    pooling_max(in.data(), 2, 3, o.data(), b.kh, b.kw, b.sy, b.sx);
    pooling_sum(in.data(), 2, 3, o.data(), b.kh, b.kw, b.sy, b.sx);
    pooling_avg(in.data(), 2, 3, o.data(), b.kh, b.kw, b.sy, b.sx);
    pooling_avg_byte(in8.data(), 2, 3, o.data(), b.kh, b.kw, b.sy, b.sx);
    pooling_avg_byte_byte(in8.data(), 2, 3, o8.data(), b.kh, b.kw, b.sy, b.sx);
    EXPECT_EQ(o, Vec(4, kSentinel)) << b.kh << "x" << b.kw << " s " << b.sy << "," << b.sx;
    EXPECT_EQ(o8, Bytes(4, 0xee)) << b.kh << "x" << b.kw << " s " << b.sy << "," << b.sx;
  }
}

TEST(Pooling, GroupMaximum) {
  struct Case {
    Vec in;
    int32_t count, groups;
    Vec want;
  } const cases[] = {
      {{1, 9, 3, 4, 5, 6, 7, 2, 8, 100, 42}, 10, 3, {7, 9, 8, 4, 5, 6, 7, 2, 8, 100, 42}},
      {{1, 9, 3, 4}, 4, 1, {1, 9, 3, 4}},
      {{1, 9, 3, 4}, 2, 3, {1, 9, 3, 4}},
      {{1, 9, 3, 4}, 4, 0, {1, 9, 3, 4}},
      {{1, 9, 3, 4}, 4, -2, {1, 9, 3, 4}},
      {{1, 9, 3, 4}, -4, -2, {1, 9, 3, 4}},
      {{INT32_MIN, -1, INT32_MAX, INT32_MIN}, 4, 2, {INT32_MAX, -1, INT32_MAX, INT32_MIN}},
      {{-5, -6, -7, -8}, 4, 4, {-5, -6, -7, -8}},
  };
  for (const Case& c : cases) {
    Vec v = c.in;
    fmpooling_max(v.data(), c.count, c.groups);
    EXPECT_EQ(v, c.want) << "count " << c.count << " groups " << c.groups;
  }
}

}  // namespace
