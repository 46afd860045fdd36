// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "geometry/warp.h"
#include "support/isa.h"
#include "support/rng.h"
#include "unit/geometry_bits.h"
#include "vorabase.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Floats = std::vector<float>;

// The three warps on one plane: the byte plane itself, the plane copied into
// every channel of an interleaved image (each channel checked), and as floats.
struct Three {
  Bytes byte;
  std::vector<Bytes> rgb;  // per channel
  Floats flt;
};

Three run_all(const AffineMatrix& m, const Bytes& src, int32_t sw, int32_t sh, int32_t dw,
              int32_t dh) {
  Three r;
  const size_t n = static_cast<size_t>(dw) * dh;
  r.byte.assign(n, 0xAB);
  imageTransformAffine(&m, src.data(), sw, sh, r.byte.data(), dw, dh);
  Bytes isrc(src.size() * 3), idst(n * 3, 0xAB);
  for (size_t i = 0; i < src.size(); ++i) isrc[3 * i] = isrc[3 * i + 1] = isrc[3 * i + 2] = src[i];
  vb::warpAffineRGB(&m, isrc.data(), sw, sh, idst.data(), dw, dh);
  r.rgb.assign(3, Bytes(n));
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) r.rgb[c][i] = idst[3 * i + c];
  Floats fsrc(src.begin(), src.end());
  r.flt.assign(n, -1.0f);
  vb::warpAffineFloat(&m, fsrc.data(), 1, sw, sh, r.flt.data(), dw, dh);
  return r;
}

struct WarpCase {
  const char* name;
  AffineMatrix m;
  int32_t sw, sh;
  Bytes src;
  int32_t dw, dh;
  Bytes want_byte;   // imageTransformAffine
  Bytes want_rgb;    // every channel of warpAffineRGB
  Floats want_float;  // warpAffineFloat
};

const WarpCase kWarpCases[] = {
    // The last source row and column: nearest sample for the byte plane only.
    {"identity", {1, 0, 0, 1, 0, 0}, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 4,
     {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 0},
     {1, 2, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 2, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"half-pixel shift", {1, 0, 0, 1, 0.5f, 0.5f}, 3, 3, {0, 100, 200, 50, 150, 250, 0, 0, 0}, 3, 3,
     {75, 175, 200, 50, 100, 250, 0, 0, 0},
     {75, 175, 0, 50, 100, 0, 0, 0, 0},
     {75, 175, 0, 50, 100, 0, 0, 0, 0}},
    {"quarter turn", {0, -1, 1, 0, 3, 0}, 4, 4,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 4, 4,
     {4, 8, 12, 16, 3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13},
     {0, 0, 0, 0, 3, 7, 11, 0, 2, 6, 10, 0, 1, 5, 9, 0},
     {0, 0, 0, 0, 3, 7, 11, 0, 2, 6, 10, 0, 1, 5, 9, 0}},
    {"negative source columns are outside", {1, 0, 0, 1, -5, 0}, 8, 2,
     {10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27}, 8, 1,
     {0, 0, 0, 0, 0, 10, 11, 12}, {0, 0, 0, 0, 0, 10, 11, 12}, {0, 0, 0, 0, 0, 10, 11, 12}},
    // fix(1/3) = 21845: column 3 lies at 65535, just short of source column 1.
    {"truncated coefficient accumulates", {1.0f / 3.0f, 0, 0, 1, 0, 0}, 4, 2,
     {0, 255, 255, 255, 0, 0, 0, 0}, 7, 1,
     {0, 84, 169, 254, 255, 255, 255}, {0, 84, 169, 254, 255, 255, 255},
     {0, 84.66796875f, 169.3359375f, 254.00390625f, 255, 255, 255}},
    // x = -0.5: integer part 0, weight -128: extrapolated, then the low 8 bits.
    {"negative fraction 0 200", {1, 0, 0, 1, -0.5f, 0}, 2, 2, {0, 200, 0, 200}, 1, 1,
     {156}, {156}, {-100.0f}},
    {"negative fraction 200 0", {1, 0, 0, 1, -0.5f, 0}, 2, 2, {200, 0, 200, 0}, 1, 1,
     {44}, {44}, {300.0f}},
    {"negative fraction in y", {1, 0, 0, 1, 0, -0.25f}, 2, 2, {100, 100, 20, 20}, 1, 1,
     {120}, {120}, {120.0f}},
    // One source row: nothing interpolates, the byte plane takes the sample.
    {"one-row source", {1, 0, 0, 1, -0.5f, 0}, 2, 1, {0, 200}, 3, 1,
     {0, 0, 200}, {0, 0, 0}, {0, 0, 0}},
    {"empty source", {1, 0, 0, 1, 0, 0}, 0, 3, {}, 2, 1, {0, 0}, {0, 0}, {0, 0}},
};

TEST(Warp, ExamplesInAllThreeWarps) {
  for (const WarpCase& c : kWarpCases) {
    SCOPED_TRACE(c.name);
    Bytes src = c.src;
    if (src.empty()) src.push_back(0);
    const Three r = run_all(c.m, src, c.sw, c.sh, c.dw, c.dh);
    EXPECT_EQ(r.byte, c.want_byte);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(r.rgb[ch], c.want_rgb) << "channel " << ch;
    ASSERT_EQ(r.flt.size(), c.want_float.size());
    for (size_t i = 0; i < r.flt.size(); ++i) EXPECT_BITS(r.flt[i], c.want_float[i]) << i;
  }
}

// ---------------------------------------------------------------------------
// An independent reference: each position recomputed from its indices
// (modulo 2^32) instead of stepped, the coefficients converted by a
// double-precision range check, the blend in 64-bit integers.

int32_t ref_fix(float v) {
  const double p = static_cast<double>(v) * 65536.0;  // exact: a power-of-two scale
  if (!(p >= -2147483648.0 && p < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(p);
}

struct RefPos {
  int32_t ix, iy, wx, wy;
};

RefPos ref_pos(const AffineMatrix& m, int32_t k, int32_t j) {
  const uint32_t X = static_cast<uint32_t>(ref_fix(m.tx)) +
                     static_cast<uint32_t>(k) * static_cast<uint32_t>(ref_fix(m.a00)) +
                     static_cast<uint32_t>(j) * static_cast<uint32_t>(ref_fix(m.a01));
  const uint32_t Y = static_cast<uint32_t>(ref_fix(m.ty)) +
                     static_cast<uint32_t>(k) * static_cast<uint32_t>(ref_fix(m.a10)) +
                     static_cast<uint32_t>(j) * static_cast<uint32_t>(ref_fix(m.a11));
  const int64_t x = static_cast<int32_t>(X), y = static_cast<int32_t>(Y);
  RefPos p;
  p.ix = static_cast<int32_t>(x / 65536);
  p.iy = static_cast<int32_t>(y / 65536);
  p.wx = static_cast<int32_t>((x % 65536) / 256);
  p.wy = static_cast<int32_t>((y % 65536) / 256);
  return p;
}

AffineMatrix random_matrix(vbt::Rng& rng, int kind) {
  AffineMatrix m;
  if (kind < 6) {  // a similarity over the source, with a turn
    const float a = rng.uniform(-3.2f, 3.2f), s = rng.uniform(0.2f, 3.0f);
    m = {s * cosf(a), -s * sinf(a), s * sinf(a), s * cosf(a), rng.uniform(-8, 30),
         rng.uniform(-8, 30)};
  } else if (kind < 8) {  // general affine, small
    m = {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2),
         rng.uniform(-3, 3), rng.uniform(-3, 3)};
  } else {  // positions that wrap, coefficients that do not fit, NaN and infinity
    const float edge[] = {NAN, INFINITY, -INFINITY, 32768.0f, -32768.0f, 32767.99f, 1e9f,
                          -1e-9f, 16384.5f};
    float f[6];
    for (float& x : f) x = (rng.next() & 1) ? edge[rng.next() % 9] : rng.uniform(-9000, 9000);
    m = {f[0], f[1], f[2], f[3], f[4], f[5]};
  }
  return m;
}

// Through the dispatched path and with the choice capped to the generic rows.
class WarpPaths : public testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Paths, WarpPaths, testing::Values(vb::kIsaGeneric, vb::kIsaAll),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param == vb::kIsaGeneric ? "generic" : "dispatched");
                         });

TEST_P(WarpPaths, AllWarpsAgreeWithIndependentReference) {
  vbt::IsaCap cap(GetParam());
  vbt::Rng rng(0xa11f);
  for (int it = 0; it < 400; ++it) {
    const int32_t sw = rng.range(1, 24), sh = rng.range(1, 24);
    const int32_t dw = rng.range(1, 30), dh = rng.range(1, 30);
    const AffineMatrix m = random_matrix(rng, it % 10);
    std::vector<Bytes> planes(3);
    for (auto& p : planes) p = rng.fill<uint8_t>(static_cast<size_t>(sw) * sh, [](vbt::Rng& r) { return r.u8(); });
    Bytes inter(planes[0].size() * 3);
    Floats fsrc(planes[0].size() * 3);
    for (size_t i = 0; i < planes[0].size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        inter[3 * i + c] = planes[c][i];
        fsrc[c * planes[0].size() + i] = planes[c][i];
      }
    }
    const size_t n = static_cast<size_t>(dw) * dh;
    std::vector<Bytes> byte(3, Bytes(n, 0xAB));
    for (int c = 0; c < 3; ++c)
      imageTransformAffine(&m, planes[c].data(), sw, sh, byte[c].data(), dw, dh);
    Bytes rgb(n * 3, 0xAB);
    vb::warpAffineRGB(&m, inter.data(), sw, sh, rgb.data(), dw, dh);
    Floats flt(n * 3, -1.0f);
    vb::warpAffineFloat(&m, fsrc.data(), 3, sw, sh, flt.data(), dw, dh);

    for (int32_t j = 0; j < dh; ++j) {
      for (int32_t k = 0; k < dw; ++k) {
        const RefPos p = ref_pos(m, k, j);
        const size_t o = static_cast<size_t>(j) * dw + k;
        const bool inside = p.ix >= 0 && p.iy >= 0 && p.ix <= sw - 2 && p.iy <= sh - 2;
        const bool nearest = !inside && p.ix >= 0 && p.iy >= 0 && p.ix <= sw - 1 && p.iy <= sh - 1;
        for (int c = 0; c < 3; ++c) {
          const Bytes& s = planes[c];
          int want = 0;
          float want_f = 0.0f;
          if (inside) {
            const size_t a = static_cast<size_t>(p.iy) * sw + p.ix, b = a + sw;
            const int64_t top = int64_t{s[a]} * (256 - p.wx) + int64_t{s[a + 1]} * p.wx;
            const int64_t bot = int64_t{s[b]} * (256 - p.wx) + int64_t{s[b + 1]} * p.wx;
            want = static_cast<int>(((top * (256 - p.wy) + bot * p.wy) / 65536) & 0xff);
            const float ft = static_cast<float>(p.wx) * s[a + 1] + static_cast<float>(256 - p.wx) * s[a];
            const float fb = static_cast<float>(p.wx) * s[b + 1] + static_cast<float>(256 - p.wx) * s[b];
            want_f = (ft * static_cast<float>(256 - p.wy) + fb * static_cast<float>(p.wy)) *
                     0.00390625f * 0.00390625f;
            // With non-negative weights the float blend is exact: the byte is its floor.
            if (p.wx >= 0 && p.wy >= 0) {
              ASSERT_EQ(static_cast<int>(want_f), want);
            }
          }
          const int want_byte = nearest ? s[static_cast<size_t>(p.iy) * sw + p.ix] : want;
          ASSERT_EQ(byte[c][o], want_byte) << "it " << it << " (" << k << "," << j << ") c" << c;
          ASSERT_EQ(rgb[3 * o + c], want) << "it " << it << " (" << k << "," << j << ") c" << c;
          ASSERT_EQ(vbt::float_bits(flt[c * n + o]), vbt::float_bits(want_f))
              << "it " << it << " (" << k << "," << j << ") c" << c;
        }
      }
    }
  }
}

// The float blend on samples that are not small integers, where every
// product and sum rounds: the weights times the samples, top and bottom,
// then two multiplications by 1/256 (on subnormal samples one
// multiplication by 1/65536 would round differently).
TEST(Warp, FloatBlendRoundsInOrder) {
  vbt::Rng rng(0xf10a7);
  for (int it = 0; it < 300; ++it) {
    const int32_t sw = rng.range(2, 12), sh = rng.range(2, 12), dw = rng.range(1, 16),
                  dh = rng.range(1, 16);
    const AffineMatrix m = random_matrix(rng, it % 8);
    const float mag = (it % 3 == 0) ? 1e-41f : (it % 3 == 1) ? 1.0f : 1e30f;
    const Floats src = rng.fill<float>(static_cast<size_t>(sw) * sh,
                                       [mag](vbt::Rng& r) { return r.uniform(-mag, mag); });
    Floats dst(static_cast<size_t>(dw) * dh, -1.0f);
    vb::warpAffineFloat(&m, src.data(), 1, sw, sh, dst.data(), dw, dh);
    for (int32_t j = 0; j < dh; ++j) {
      for (int32_t k = 0; k < dw; ++k) {
        const RefPos p = ref_pos(m, k, j);
        float want = 0.0f;
        if (p.ix >= 0 && p.iy >= 0 && p.ix <= sw - 2 && p.iy <= sh - 2) {
          const float* a = &src[static_cast<size_t>(p.iy) * sw + p.ix];
          const float* b = a + sw;
          const float wx = static_cast<float>(p.wx), iwx = static_cast<float>(256 - p.wx);
          const float wy = static_cast<float>(p.wy), iwy = static_cast<float>(256 - p.wy);
          const float top = wx * a[1] + iwx * a[0], bottom = wx * b[1] + iwx * b[0];
          const float sum = top * iwy + bottom * wy;
          const float once = sum * 0.00390625f;
          want = once * 0.00390625f;
        }
        ASSERT_EQ(vbt::float_bits(dst[static_cast<size_t>(j) * dw + k]), vbt::float_bits(want))
            << "it " << it << " (" << k << "," << j << ")";
      }
    }
  }
}

// NaN, infinity and out-of-range coefficients all become INT32_MIN, and the
// positions wrap: INT32_MIN * (1 + k + j) is 0 for odd k + j, so those
// pixels sample (0, 0) and the others are outside. Defined, never UB.
TEST(Warp, NonFiniteMatrixWrapsPositions) {
  Bytes src(16, 99);
  src[0] = 42;
  for (float bad : {NAN, INFINITY, -INFINITY, 1e30f, -32768.0f}) {
    SCOPED_TRACE(bad);
    const AffineMatrix m = {bad, bad, bad, bad, bad, bad};
    const Three r = run_all(m, src, 4, 4, 3, 3);
    for (int i = 0; i < 9; ++i) {
      const int want = ((i / 3 + i % 3) % 2 == 1) ? 42 : 0;
      EXPECT_EQ(r.byte[i], want) << i;
      for (const Bytes& ch : r.rgb) EXPECT_EQ(ch[i], want) << i;
      EXPECT_BITS(r.flt[i], static_cast<float>(want));
    }
  }
}

// The sizes are refused before a row is chosen, so windows wide enough for
// the vector rows (16 pixels) are refused alike.
TEST(Warp, EmptyOrOversizedImagesWriteNothing) {
  const AffineMatrix id = {1, 0, 0, 1, 0, 0};
  const Bytes src(16, 7);
  const size_t room = 3 * 16 * 16;
  Bytes dst(room, 0xAB);
  Floats fdst(room, -1.0f);
  const Floats fsrc(16, 7.0f);
  const struct {
    int32_t sw, sh, dw, dh;
  } cases[] = {{4, 4, 0, 4}, {4, 4, 4, 0}, {4, 4, -3, -3}, {4, 4, INT32_MIN, INT32_MIN},
               {4, 4, 0, 16}, {4, 4, 16, -1},
               // beyond 2^31 samples: refused, never wrapped into a short size
               {65536, 65536, 4, 4}, {4, 4, 65536, 65536}, {4, 4, 46341, 46341},
               {65536, 65536, 16, 16}, {46341, 46341, 16, 1}, {INT32_MAX, 2, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    imageTransformAffine(&id, src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh);
    vb::warpAffineRGB(&id, src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh);
    vb::warpAffineFloat(&id, fsrc.data(), 1, c.sw, c.sh, fdst.data(), c.dw, c.dh);
    EXPECT_EQ(dst, Bytes(room, 0xAB));
    EXPECT_EQ(fdst, Floats(room, -1.0f));
  }
  for (int32_t planes : {0, -1, INT32_MIN}) {
    vb::warpAffineFloat(&id, fsrc.data(), planes, 4, 4, fdst.data(), 16, 16);
    EXPECT_EQ(fdst, Floats(room, -1.0f));
  }
  // 3 x 27000^2 does not fit for the interleaved image, 27000^2 does for a plane.
  vb::warpAffineRGB(&id, src.data(), 27000, 27000, dst.data(), 16, 16);
  EXPECT_EQ(dst, Bytes(room, 0xAB));
  imageTransformAffine(nullptr, src.data(), 4, 4, dst.data(), 16, 16);
  imageTransformAffine(&id, nullptr, 4, 4, dst.data(), 16, 16);
  EXPECT_EQ(dst, Bytes(room, 0xAB));
}

TEST(Warp, FloatPlanesRestartAtRowZero) {
  // Two 2 x 2 planes through a shift by (0.5, 0): each plane on its own.
  const AffineMatrix m = {1, 0, 0, 1, 0.5f, 0};
  const Floats src = {0, 10, 0, 10, 100, 300, 100, 300};
  Floats dst(4, -1);
  vb::warpAffineFloat(&m, src.data(), 2, 2, 2, dst.data(), 2, 1);
  const float want[4] = {5, 0, 200, 0};
  for (int i = 0; i < 4; ++i) EXPECT_BITS(dst[i], want[i]);
}

TEST(PointTransformAffine, SeparateAndSharedRecord) {
  const AffineMatrix swap = {0, 1, 1, 0, 0, 0};
  const Point2f p = {1, 2};
  Point2f r = {0, 0};
  pointTransformAffine(&swap, &p, &r);
  EXPECT_BITS(r.x, 2.0f);
  EXPECT_BITS(r.y, 1.0f);
  Point2f q = {1, 2};
  pointTransformAffine(&swap, &q, &q);  // y is formed from the stored x
  EXPECT_BITS(q.x, 2.0f);
  EXPECT_BITS(q.y, 2.0f);
  // Operation order: (a00 x + a01 y) + tx in single precision. 2^24 + 1
  // rounds back to 2^24 at each step; the other grouping, 2^24 + (1 + 1),
  // would give 2^24 + 2.
  const AffineMatrix m = {1, 1, 1, 1, 1, 1};
  const Point2f big = {16777216.0f, 1.0f};
  pointTransformAffine(&m, &big, &r);
  EXPECT_BITS(r.x, 16777216.0f);
  EXPECT_BITS(r.y, 16777216.0f);
}

}  // namespace
