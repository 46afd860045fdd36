// SPDX-License-Identifier: Apache-2.0
// Every row of the warp routine lists against the generic row, exactly, on
// random sources and destinations of every width from 1 to a few vector
// widths, over the matrix classes that stress the fixed-point positions:
// turns and scales, general affine maps, near-identity maps that land on the
// last source column and row, coefficients that convert to -2^31, positions
// that wrap within a row and between rows. Source and destination end at a
// page boundary, so a read past the source or a write past the window
// faults. (The generic rows themselves are checked against an independent
// reference in test_warp.cpp, through both the dispatched and the generic
// path.)
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "geometry/warp.h"
#include "support/compare.h"
#include "support/isa.h"
#include "support/page_buffer.h"
#include "support/rng.h"
#include "unit/geometry_bits.h"
#include "vorabase.h"

namespace {

struct MatrixCase {
  const char* kind;
  AffineMatrix m;
};

float pick(vbt::Rng& rng, const float* values, size_t n) { return values[rng.next() % n]; }

// One matrix of the given class for a source of sw x sh pixels.
MatrixCase matrix_of_class(vbt::Rng& rng, int kind, int32_t sw, int32_t sh) {
  const float cx = 0.5f * static_cast<float>(sw), cy = 0.5f * static_cast<float>(sh);
  switch (kind) {
    case 0: {  // a turn and a scale about the source centre, reaching past it
      const float a = rng.uniform(-3.2f, 3.2f), s = rng.uniform(0.1f, 3.0f);
      const float c = s * cosf(a), d = s * sinf(a);
      const float ox = rng.uniform(-4.0f, 4.0f), oy = rng.uniform(-4.0f, 4.0f);
      return {"turn and scale", {c, -d, d, c, cx + ox - c * 8.0f + d * 4.0f, cy + oy - d * 8.0f - c * 4.0f}};
    }
    case 1:  // general affine
      return {"general affine",
              {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2),
               rng.uniform(-3, cx + 3), rng.uniform(-3, cy + 3)}};
    case 2: {  // near identity: integer and slightly negative positions, the last column
      const float tiny[] = {0.0f, 1e-6f, -1e-6f, 1.0f / 65536.0f, -1.0f / 65536.0f, 0.003f};
      const float shift[] = {0.0f, -0.3f, -0.999f, 0.5f, 1.0f, -1.0f, 0.25f};
      return {"near identity",
              {1.0f + pick(rng, tiny, 6), pick(rng, tiny, 6), pick(rng, tiny, 6),
               1.0f + pick(rng, tiny, 6), pick(rng, shift, 7) + static_cast<float>(rng.range(-2, 2)),
               pick(rng, shift, 7) + static_cast<float>(rng.range(-2, 2))}};
    }
    case 3: {  // coefficients converting to -2^31: too large, NaN, infinite
      const float bad[] = {32768.0f, -32768.0f, 1e9f, -1e30f, NAN, INFINITY, -INFINITY, 65536.0f};
      float f[6] = {rng.uniform(-1.5f, 1.5f), rng.uniform(-1.5f, 1.5f), rng.uniform(-1.5f, 1.5f),
                    rng.uniform(-1.5f, 1.5f), rng.uniform(0, cx), rng.uniform(0, cy)};
      const int n = rng.range(1, 3);
      for (int i = 0; i < n; ++i) f[rng.next() % 6] = pick(rng, bad, 8);
      return {"coefficient -2^31", {f[0], f[1], f[2], f[3], f[4], f[5]}};
    }
    case 4: {  // 2^30 + r per column: the position wraps every 4 columns and
               // comes back r further on, so wrapped positions sample inside
      const float r = rng.uniform(0.0f, 1.5f);
      const float sign = (rng.next() & 1) ? 1.0f : -1.0f;
      return {"wrap within a row",
              {sign * (16384.0f + r), rng.uniform(-0.5f, 0.5f), rng.uniform(-0.3f, 0.3f),
               rng.uniform(0.5f, 1.5f), rng.uniform(0, cx), rng.uniform(0, cy)}};
    }
    case 5: {  // the row start wraps every 8 rows; columns step normally
      const float r = rng.uniform(0.0f, 2.0f);
      return {"wrap between rows",
              {rng.uniform(0.3f, 1.5f), 8192.0f + r, rng.uniform(-0.3f, 0.3f), -(8192.0f + r),
               rng.uniform(-2, cx), rng.uniform(-2, cy)}};
    }
    default: {  // positions near +-32768 pixels that wrap to the far side
      const float edge[] = {32767.0f, 32767.99f, -32767.5f, 32766.0f};
      return {"wrap at 32768 pixels",
              {rng.uniform(0.5f, 3.0f), rng.uniform(-1, 1), rng.uniform(-0.2f, 0.2f),
               rng.uniform(0.5f, 1.5f), pick(rng, edge, 4), rng.uniform(0, cy)}};
    }
  }
}
constexpr int kMatrixClasses = 7;

// Destination widths 1 to eight vector widths and one more, heights 1 and 3,
// and the edges of the row's block.
const int32_t kWidths[] = {1,  2,  3,  5,  7,  8,  9,  12, 15, 16, 17,
                           23, 24, 25, 31, 32, 33, 40, 47, 63, 64, 65};

std::vector<int32_t> widths_for(const vb::Block& b) {
  std::vector<int32_t> w = vbt::block_sizes(b.lanes, b.step);
  w.insert(w.end(), std::begin(kWidths), std::end(kWidths));
  for (int32_t d : {-1, 0, 1}) w.push_back(8 * b.step + d);
  std::sort(w.begin(), w.end());
  w.erase(std::unique(w.begin(), w.end()), w.end());
  return w;
}

std::vector<uint8_t> random_bytes(vbt::Rng& rng, size_t n) {
  return rng.fill<uint8_t>(n, [](vbt::Rng& r) { return r.u8(); });
}

float from_bits(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// Floats with infinities and NaNs of two payloads among them (where NaNs
// meet, the rule decides which passes on), large and subnormal magnitudes.
std::vector<float> random_floats(vbt::Rng& rng, size_t n, bool special) {
  const float edge[] = {INFINITY, -INFINITY, from_bits(0x7fc01234u), from_bits(0xffc00005u),
                        3e38f, -3e38f, 1e-40f, -0.0f};
  return rng.fill<float>(n, [&](vbt::Rng& r) {
    if (special && r.next() % 6 == 0) return edge[r.next() % 8];
    return r.uniform(-300.0f, 300.0f);
  });
}

// Every row against the generic one for one source and one matrix over
// every destination width; the outputs are page-end buffers, filled with a
// marker first so that an unwritten element shows too.
template <typename T, typename Row, typename Generic>
void compare_rows(const Row& row, Generic generic, const vb::FixedMatrix& f, const T* src,
                  int32_t sw, int32_t sh, int channels, const char* what) {
  for (int32_t dw : widths_for(row.block)) {
    for (int32_t dh : {1, 3}) {
      const size_t n = static_cast<size_t>(channels) * dw * dh;
      vbt::PageEndBuffer<T> got(n), want(n);
      memset(got.data(), 0x5a, n * sizeof(T));
      memset(want.data(), 0x5a, n * sizeof(T));
      generic(f, src, sw, sh, want.data(), dw, dh);
      row.fn(f, src, sw, sh, got.data(), dw, dh);
      ASSERT_TRUE(vbt::same_map(got.data(), want.data(), 1, dh, int64_t{channels} * dw))
          << row.name << ", " << what << ", source " << sw << "x" << sh << ", window " << dw << "x"
          << dh << ", fixed matrix " << f.a00 << " " << f.a01 << " " << f.a10 << " " << f.a11
          << " " << f.tx << " " << f.ty;
    }
  }
}

// Source sizes: 1 x 1 and other degenerate ones, small, wider than a block,
// and rows or columns past 2^15 samples (three-byte pixels: 10923 pixels),
// where a row's sample index no longer fits a 16-bit word.
struct Size {
  int32_t w, h;
};
const Size kSources[] = {{1, 1},  {2, 2},  {1, 5},     {5, 1},     {3, 4},
                         {9, 7},  {17, 13}, {40, 31}, {10923, 3}, {32768, 2}, {3, 32769}};

template <typename T, typename Row, typename Generic, typename Fill>
void sweep(const Row& row, Generic generic, int channels, uint64_t seed, Fill fill) {
  vbt::Rng rng(seed);
  for (const Size& s : kSources) {
    for (int kind = 0; kind < kMatrixClasses; ++kind) {
      for (int rep = 0; rep < 2; ++rep) {
        const MatrixCase mc = matrix_of_class(rng, kind, s.w, s.h);
        const std::vector<T> values = fill(rng, static_cast<size_t>(channels) * s.w * s.h);
        vbt::PageEndBuffer<T> src(values.size());
        src.assign(values);
        compare_rows(row, generic, vb::to_fixed(&mc.m), src.data(), s.w, s.h, channels, mc.kind);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

VBT_ROW_SUITE(WarpGrayRows, vb::kWarpGrayRoutines);
VBT_ROW_SUITE(WarpRgbRows, vb::kWarpRgbRoutines);
VBT_ROW_SUITE(WarpFloatRows, vb::kWarpFloatRoutines);

TEST_P(WarpGrayRows, EqualsGeneric) {
  VBT_REQUIRE_ISA(GetParam().isa);
  sweep<uint8_t>(GetParam(), vb::generic_routine(vb::kWarpGrayRoutines).fn, 1, 0x6a11,
                 random_bytes);
}

TEST_P(WarpRgbRows, EqualsGeneric) {
  VBT_REQUIRE_ISA(GetParam().isa);
  sweep<uint8_t>(GetParam(), vb::generic_routine(vb::kWarpRgbRoutines).fn, 3, 0x36b, random_bytes);
}

TEST_P(WarpFloatRows, EqualsGeneric) {
  VBT_REQUIRE_ISA(GetParam().isa);
  sweep<float>(GetParam(), vb::generic_routine(vb::kWarpFloatRoutines).fn, 1, 0xf1,
               [](vbt::Rng& r, size_t n) { return random_floats(r, n, true); });
}

// A NaN of the caller's own passes through the float blend unchanged (no
// weight is NaN), in every row.
TEST_P(WarpFloatRows, CallerNanPassesThrough) {
  VBT_REQUIRE_ISA(GetParam().isa);
  const uint32_t bits = 0x7fc01234u;
  float nan;
  memcpy(&nan, &bits, sizeof nan);
  std::vector<float> values(12 * 12, 1.5f);
  values[5 * 12 + 5] = nan;
  const AffineMatrix m = {0.9f, 0.1f, -0.1f, 0.9f, 1.25f, 2.5f};
  std::vector<float> out(16 * 16, 0.0f);
  GetParam().fn(vb::to_fixed(&m), values.data(), 12, 12, out.data(), 16, 16);
  int nans = 0;
  for (float v : out) {
    if (v != v) {
      EXPECT_EQ(vbt::float_bits(v), bits);
      ++nans;
    }
  }
  EXPECT_GT(nans, 0);
}

// Infinite samples without a NaN: every NaN the blend makes (0 * inf,
// inf - inf) carries the one canonical pattern, in every row and on every
// target.
TEST_P(WarpFloatRows, InfiniteSamplesMakeCanonicalNan) {
  VBT_REQUIRE_ISA(GetParam().isa);
  std::vector<float> values(12 * 12, 2.0f);
  values[4 * 12 + 4] = INFINITY;
  values[4 * 12 + 5] = -INFINITY;
  values[8 * 12 + 7] = INFINITY;
  const AffineMatrix m = {0.75f, 0.0f, 0.0f, 0.75f, 0.5f, 0.25f};
  std::vector<float> out(16 * 16, 0.0f);
  GetParam().fn(vb::to_fixed(&m), values.data(), 12, 12, out.data(), 16, 16);
  int nans = 0;
  for (float v : out) {
    if (v != v) {
      EXPECT_EQ(vbt::float_bits(v), 0xffc00000u);
      ++nans;
    }
  }
  EXPECT_GT(nans, 0);
}

// A large turn over a large source: long interior spans, blocks on both
// sides of them, and a window that ends at a page boundary.
TEST_P(WarpGrayRows, LargeTurnEqualsGeneric) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(0x1a7);
  const int32_t sw = 301, sh = 203, dw = 257, dh = 190;
  vbt::PageEndBuffer<uint8_t> src(static_cast<size_t>(sw) * sh);
  src.assign(random_bytes(rng, src.size()));
  for (float deg : {0.0f, 10.0f, 15.0f, 90.0f, 180.0f, 200.0f, -35.0f}) {
    const float a = deg * 3.14159265f / 180.0f, s = 1.1f;
    const AffineMatrix m = {s * cosf(a), -s * sinf(a), s * sinf(a), s * cosf(a), 150.0f, 100.0f};
    const vb::FixedMatrix f = vb::to_fixed(&m);
    vbt::PageEndBuffer<uint8_t> got(static_cast<size_t>(dw) * dh), want(got.size());
    vb::generic_routine(vb::kWarpGrayRoutines).fn(f, src.data(), sw, sh, want.data(), dw, dh);
    GetParam().fn(f, src.data(), sw, sh, got.data(), dw, dh);
    ASSERT_TRUE(vbt::same_map(got.data(), want.data(), 1, dh, dw)) << deg << " degrees";
  }
}

// At the edge of every row's minimum width, the exported warps give the
// bits of the call with every fast path capped away.
template <typename T, typename List, typename Call>
void check_width_edges(const List& rows, int channels, Call call, uint64_t seed) {
  vbt::Rng rng(seed);
  const int32_t sw = 37, sh = 29;
  std::vector<T> src(size_t(channels) * sw * sh);
  for (T& v : src) v = T(rng.u8());
  const AffineMatrix m = {0.9f, -0.2f, 0.25f, 1.1f, 3.5f, 2.25f};
  for (const auto& row : rows) {
    for (int32_t d : {-1, 0, 1}) {
      const int32_t dw = row.key.min_width + d, dh = 3;
      if (dw < 1) continue;
      std::vector<T> fast(size_t(channels) * dw * dh), slow(fast.size());
      call(&m, src.data(), sw, sh, fast.data(), dw, dh);
      vbt::IsaCap cap(vb::kIsaGeneric);
      call(&m, src.data(), sw, sh, slow.data(), dw, dh);
      EXPECT_TRUE(vbt::same_map(fast.data(), slow.data(), 1, dh, int64_t{channels} * dw))
          << testing::PrintToString(row) << " width " << dw;
    }
  }
}

TEST(WarpDispatch, WidthEdgesAgreeWithTheGenericOnlyCall) {
  check_width_edges<uint8_t>(vb::kWarpGrayRoutines, 1, imageTransformAffine, 0x1a8);
  check_width_edges<uint8_t>(vb::kWarpRgbRoutines, 3, vb::warpAffineRGB, 0x1a9);
  check_width_edges<float>(
      vb::kWarpFloatRoutines, 1,
      [](const AffineMatrix* m, const float* src, int32_t sw, int32_t sh, float* dst, int32_t dw,
         int32_t dh) { vb::warpAffineFloat(m, src, 1, sw, sh, dst, dw, dh); },
      0x1aa);
}

}  // namespace
