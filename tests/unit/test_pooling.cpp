// SPDX-License-Identifier: Apache-2.0
// Pooling: fixed examples of each rule, every function against an int64
// reference on random data, the calls outside the caller's limits, and every
// row of the routine lists against its generic row (and that one against the
// reference) on planes sized around the vector widths, in page-end buffers.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "layers/pooling.h"
#include "support/compare.h"
#include "support/isa.h"
#include "support/page_buffer.h"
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
std::vector<int64_t> reference(const In* in, int32_t h, int32_t w, int32_t kh,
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
      const std::vector<int64_t> want =
          reference(src.data(), g.h, g.w, g.kh, g.kw, g.sy, g.sx, mode);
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
    const std::vector<int64_t> want =
        reference(in8.data(), g.h, g.w, g.kh, g.kw, g.sy, g.sx, 3);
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

// ---- Routine lists -------------------------------------------------------

struct Window {
  int32_t kh, kw, sy, sx;
};

// The fast windows, their stride-1 neighbours (served by the generic row
// only) and some general shapes.
const Window kWindows[] = {{2, 2, 2, 2}, {3, 3, 2, 2}, {2, 2, 1, 1}, {3, 3, 1, 1},
                           {2, 3, 2, 2}, {3, 2, 2, 2}, {1, 5, 1, 3}, {5, 4, 4, 5},
                           {1, 1, 1, 1}, {4, 4, 2, 2}};


// Output heights; spare rows/columns below and right of the last window,
// 0 meaning the last window reaches the last row or column.
struct Extent {
  int64_t out;
  int32_t spare;
};
const Extent kOutHeights[] = {{1, 0}, {3, 1}, {4, 0}};

std::string describe(const vb::PoolPlane& p, int32_t h) {
  return "plane " + std::to_string(h) + "x" + std::to_string(p.width) + ", window " +
         std::to_string(p.kh) + "x" + std::to_string(p.kw) + " stride " + std::to_string(p.sy) +
         "," + std::to_string(p.sx);
}

// Rows wider than the fast kernels' row buffers (2048 int32, 4096 byte
// outputs), which then go in chunks or keep partial sums elsewhere.
const int64_t kWideOutWidth = 4113;

// Calls f(plane, height) for every test plane whose window the key serves,
// with output widths at the edges of the row's block.
template <typename F>
void for_each_plane(const vb::PoolKey& key, const vb::Block& block, F f) {
  for (const Window& win : kWindows) {
    auto run = [&](int64_t ow, int32_t spare_col, const Extent& eh) {
      const int32_t h = int32_t((eh.out - 1) * win.sy + win.kh + eh.spare);
      const int32_t w = int32_t((ow - 1) * win.sx + win.kw + spare_col);
      vb::PoolPlane p;
      ASSERT_TRUE(vb::pool_plane(h, w, win.kh, win.kw, win.sy, win.sx, &p));
      if (key.matches(p)) f(p, h);
    };
    for (int64_t ow : vbt::block_sizes(block.lanes, block.step)) {
      for (int32_t spare_col = 0; spare_col < 2; ++spare_col) {
        for (const Extent& eh : kOutHeights) {
          run(ow, spare_col, eh);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
    run(kWideOutWidth, 0, Extent{3, 1});
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Int32 planes: limit values, or values around the maximum's start value
// (windows entirely below it yield the start value).
void fill_i32(vbt::PageEndBuffer<int32_t>& in, vbt::Rng& rng, bool near_start) {
  static const int32_t kNear[] = {-1000000000, -1000000001, -999999999, INT32_MIN, -2000000000};
  for (size_t k = 0; k < in.size(); ++k) {
    in[k] = near_start ? kNear[rng.u32() % 5] : rng.edgy_i32();
  }
}

// Byte planes: uniform, or mostly 255 (the largest sums, a mean of 255).
void fill_u8(vbt::PageEndBuffer<uint8_t>& in, vbt::Rng& rng, bool bright) {
  for (size_t k = 0; k < in.size(); ++k) {
    const uint8_t r = rng.u8();
    in[k] = bright && r > 16 ? 255 : r;
  }
}

template <typename Out>
std::vector<Out> narrow(const std::vector<int64_t>& v) {
  return std::vector<Out>(v.begin(), v.end());
}

// Runs a row and the generic row of its list on the same plane: the generic
// row must equal the int64 reference (mode as in reference()), the row the
// generic one.
template <typename In, typename Out, typename Row>
void check_row(const Row& row, const Row& generic, int mode, uint64_t seed) {
  vbt::Rng rng(seed);
  bool alt = false;
  for_each_plane(row.key, row.block, [&](const vb::PoolPlane& p, int32_t h) {
    const size_t n = size_t(h) * size_t(p.width), out_n = size_t(p.out_h * p.out_w);
    vbt::PageEndBuffer<In> in(n);
    // Alternate the value mix; wide planes get the plain one, whose every
    // output tells a misplaced chunk.
    alt = !alt && p.out_w != kWideOutWidth;
    if constexpr (sizeof(In) == 1) {
      fill_u8(in, rng, alt);
    } else {
      fill_i32(in, rng, alt && mode == 0);
    }
    vbt::PageEndBuffer<Out> got(out_n), want(out_n);
    for (size_t k = 0; k < out_n; ++k) got[k] = want[k] = Out(0x5a);
    generic.fn(in.data(), want.data(), p);
    row.fn(in.data(), got.data(), p);
    const std::vector<Out> ref = narrow<Out>(
        reference(in.data(), h, int32_t(p.width), p.kh, p.kw, p.sy, p.sx, mode));
    ASSERT_EQ(ref.size(), out_n) << describe(p, h);
    ASSERT_TRUE(vbt::same_map(want.data(), ref.data(), 1, p.out_h, p.out_w))
        << "generic, " << describe(p, h) << ", seed " << seed;
    ASSERT_TRUE(vbt::same_map(got.data(), want.data(), 1, p.out_h, p.out_w))
        << describe(p, h) << ", seed " << seed;
  });
}

VBT_ROW_SUITE(PoolMaxRows, vb::kPoolMaxRoutines);
VBT_ROW_SUITE(PoolSumRows, vb::kPoolSumRoutines);
VBT_ROW_SUITE(PoolAvgRows, vb::kPoolAvgRoutines);
VBT_ROW_SUITE(PoolAvgByteRows, vb::kPoolAvgByteRoutines);
VBT_ROW_SUITE(PoolAvgByteByteRows, vb::kPoolAvgByteByteRoutines);
VBT_ROW_SUITE(GroupMaxRows, vb::kGroupMaxRoutines);

TEST_P(PoolMaxRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_row<int32_t, int32_t>(GetParam(), vb::generic_routine(vb::kPoolMaxRoutines), 0, 0x51);
}

TEST_P(PoolSumRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_row<int32_t, int32_t>(GetParam(), vb::generic_routine(vb::kPoolSumRoutines), 1, 0x52);
}

TEST_P(PoolAvgRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_row<int32_t, int32_t>(GetParam(), vb::generic_routine(vb::kPoolAvgRoutines), 2, 0x53);
}

TEST_P(PoolAvgByteRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_row<uint8_t, int32_t>(GetParam(), vb::generic_routine(vb::kPoolAvgByteRoutines), 3,
                              0x54);
}

TEST_P(PoolAvgByteByteRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  check_row<uint8_t, uint8_t>(GetParam(), vb::generic_routine(vb::kPoolAvgByteByteRoutines), 3,
                              0x55);
}

// Block sizes around 8 and 32 values, group counts with and without a fast
// shape; two values after the last block must keep their contents.
TEST_P(GroupMaxRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(0x56);
  const std::vector<int64_t> sizes = vbt::lengths_for(GetParam().block, {65});
  const int32_t group_counts[] = {2, 3, 4, 9, 17};
  for (int64_t size : sizes) {
    for (int32_t groups : group_counts) {
      const size_t n = size_t(size) * size_t(groups) + 2;
      std::vector<int32_t> in(n);
      for (auto& v : in) v = rng.edgy_i32();
      std::vector<int32_t> want = in;
      for (int64_t i = 0; i < size; ++i) {
        for (int32_t g = 1; g < groups; ++g) want[i] = std::max(want[i], in[g * size + i]);
      }
      vbt::PageEndBuffer<int32_t> generic(n), got(n);
      generic.assign(in);
      got.assign(in);
      vb::generic_routine(vb::kGroupMaxRoutines).fn(generic.data(), size, groups);
      GetParam().fn(got.data(), size, groups);
      ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), n))
          << "generic, size " << size << ", groups " << groups;
      ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), n))
          << "size " << size << ", groups " << groups;
    }
  }
}

// Every field of every window key at, one below and one above its value,
// the other fields at theirs; then the test windows.
template <typename... Lists>
std::vector<Window> key_edge_windows(const Lists&... lists) {
  std::vector<Window> out;
  auto add = [&](const auto& rows) {
    for (const auto& row : rows) {
      const vb::PoolKey k = row.key;
      const int32_t v[4] = {k.kh, k.kw, k.sy, k.sx};
      for (int f = 0; f < 4; ++f) {
        if (v[f] == 0) continue;  // a wildcard has no edge
        for (int32_t d : {-1, 0, 1}) {
          int32_t w[4] = {v[0], v[1], v[2], v[3]};
          w[f] += d;
          for (int g = 0; g < 4; ++g) w[g] = w[g] == 0 ? 2 : w[g];
          if (w[2] < 1 || w[3] < 1) continue;
          out.push_back({w[0], w[1], w[2], w[3]});
        }
      }
    }
  };
  (add(lists), ...);
  out.insert(out.end(), std::begin(kWindows), std::end(kWindows));
  return out;
}

// The exported functions give the results of the call with every fast
// path capped away, at the edges of every key on planes wide enough for
// the fast rows: each list's keys send each window to a row that serves it.
TEST(PoolingDispatch, ExportedEqualCappedToGeneric) {
  vbt::Rng rng(0x57);
  const int32_t h = 23, w = 70;
  std::vector<int32_t> in(size_t(h) * w);
  for (auto& v : in) v = rng.edgy_i32();
  std::vector<uint8_t> in8(in.size());
  for (auto& v : in8) v = rng.u8();
  auto both = [&](auto run) {
    const auto fast = run();
    vbt::IsaCap cap(vb::kIsaGeneric);
    return fast == run();
  };
  const std::vector<Window> windows =
      key_edge_windows(vb::kPoolMaxRoutines, vb::kPoolSumRoutines, vb::kPoolAvgRoutines,
                       vb::kPoolAvgByteRoutines, vb::kPoolAvgByteByteRoutines);
  for (const Window& win : windows) {
    const size_t out_n = size_t((h - win.kh) / win.sy + 1) * size_t((w - win.kw) / win.sx + 1);
    auto pool = [&](auto fn, const auto& src, auto zero) {
      using Out = decltype(zero);
      return [&, fn] {
        std::vector<Out> out(out_n);
        fn(src.data(), h, w, out.data(), win.kh, win.kw, win.sy, win.sx);
        return out;
      };
    };
    const std::string at = std::to_string(win.kh) + "x" + std::to_string(win.kw) + " stride " +
                           std::to_string(win.sy) + "," + std::to_string(win.sx);
    EXPECT_TRUE(both(pool(pooling_max, in, int32_t{}))) << "pooling_max " << at;
    EXPECT_TRUE(both(pool(pooling_sum, in, int32_t{}))) << "pooling_sum " << at;
    EXPECT_TRUE(both(pool(pooling_avg, in, int32_t{}))) << "pooling_avg " << at;
    EXPECT_TRUE(both(pool(pooling_avg_byte, in8, int32_t{}))) << "pooling_avg_byte " << at;
    EXPECT_TRUE(both(pool(pooling_avg_byte_byte, in8, uint8_t{}))) << "pooling_avg_byte_byte "
                                                                    << at;
  }
  for (int32_t groups : {2, 4, 9}) {
    EXPECT_TRUE(both([&] {
      std::vector<int32_t> v = in;
      fmpooling_max(v.data(), int32_t(v.size()) - 3, groups);
      return v;
    })) << "fmpooling_max, groups " << groups;
  }
}

}  // namespace
