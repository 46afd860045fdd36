// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include <vector>

#include "frame/memory.h"
#include "support/rng.h"
#include "unit/geometry_bits.h"
#include "vorabase.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes iota_plane(int n, int first = 0) {
  Bytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return b;
}

void expect_matrix(const AffineMatrix* m, const float (&want)[6]) {
  ASSERT_NE(m, nullptr);
  const float got[6] = {m->a00, m->a01, m->a10, m->a11, m->tx, m->ty};
  for (int i = 0; i < 6; ++i) EXPECT_BITS(got[i], want[i]) << "field " << i;
}

void expect_corners(const CornerQuad& q, const float (&want)[8]) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_BITS(q.points[i].x, want[2 * i]) << "corner " << i;
    EXPECT_BITS(q.points[i].y, want[2 * i + 1]) << "corner " << i;
  }
}

struct NormCase {
  const char* name;
  int32_t planes, sw, sh;
  Bytes src;
  std::vector<Point2f> templ, landmarks;
  int32_t count, dw, dh;
  Bytes want;
  float matrix[6];
  float corners[8];
};

const NormCase kNormCases[] = {
    {"count 1: identity", 1, 4, 4, iota_plane(16, 1), {}, {}, 1, 3, 2,
     {1, 2, 3, 5, 6, 7}, {1, 0, 0, 1, 0, 0}, {0, 0, 3, 0, 3, 2, 0, 2}},
    {"count 2: scale and shift", 0, 20, 30, {}, {{0, 0}, {1, 0}},
     {{10, 20}, {12, 20}}, 2, 3, 2, {}, {2, 0, 0, 2, 10, 20}, {10, 20, 16, 20, 16, 24, 10, 24}},
    {"two planes share the matrix", 2, 4, 4, iota_plane(32), {{0, 0}, {1, 0}}, {{0, 0}, {2, 0}}, 2,
     2, 2, {0, 2, 8, 10, 16, 18, 24, 26}, {2, 0, 0, 2, 0, 0}, {0, 0, 4, 0, 4, 4, 0, 4}},
    {"two-point mode", 0, 4, 4, {}, {{30, 40}, {70, 40}}, {{130, 150}, {170, 150}},
     SHAPE_MODE_TWO_POINTS, 4, 4, {}, {1, 0, 0, 1, 100, 110},
     {100, 110, 104, 110, 104, 114, 100, 114}},
    {"count 0: zero matrix samples (0, 0)", 1, 3, 3, {7, 1, 2, 3, 4, 5, 6, 8, 9}, {{1, 1}},
     {{2, 2}}, 0, 2, 2, {7, 7, 7, 7}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(ImageNormByShape, Examples) {
  for (const NormCase& c : kNormCases) {
    SCOPED_TRACE(c.name);
    Bytes src = c.src;
    if (src.empty()) src.resize(static_cast<size_t>(c.sw) * c.sh);
    Bytes dst(c.want.empty() ? 1 : c.want.size(), 0xAB);
    CornerQuad q;
    AffineMatrix* m = imageNormByShape(src.data(), c.planes, c.sw, c.sh,
                                       c.landmarks.empty() ? nullptr : c.landmarks.data(),
                                       c.count, dst.data(), c.dw, c.dh,
                                       c.templ.empty() ? nullptr : c.templ.data(), &q);
    expect_matrix(m, c.matrix);
    expect_corners(q, c.corners);
    if (!c.want.empty()) {
      EXPECT_EQ(dst, c.want);
    }
    freeMemory(m);
  }
}

// The RGB and float variants take the same matrix and corners, and sample
// as their warps do (no nearest-sample band on the last row and column).
TEST(ImageNormByShape, VariantsAgree) {
  vbt::Rng rng(7);
  const int32_t sw = 40, sh = 30, dw = 16, dh = 12;
  std::vector<Bytes> planes(3);
  for (auto& p : planes) p = rng.fill<uint8_t>(sw * sh, [](vbt::Rng& r) { return r.u8(); });
  Bytes inter(3 * sw * sh);
  std::vector<float> fsrc(3 * sw * sh);
  Bytes planar(3 * sw * sh);
  for (int i = 0; i < sw * sh; ++i) {
    for (int c = 0; c < 3; ++c) {
      inter[3 * i + c] = planes[c][i];
      fsrc[c * sw * sh + i] = planes[c][i];
      planar[c * sw * sh + i] = planes[c][i];
    }
  }
  const Point2f templ[3] = {{3, 3}, {12, 4}, {7, 10}};
  const Point2f lm[3] = {{10, 8}, {29, 12}, {17, 25}};
  Bytes out_planar(3 * dw * dh), out_inter(3 * dw * dh);
  std::vector<float> out_f(3 * dw * dh);
  CornerQuad q1, q2, q3;
  AffineMatrix* m1 = imageNormByShape(planar.data(), 3, sw, sh, lm, 3, out_planar.data(), dw, dh, templ, &q1);
  AffineMatrix* m2 = imageNormByShapeRGB(inter.data(), sw, sh, lm, 3, out_inter.data(), dw, dh, templ, &q2);
  AffineMatrix* m3 = imageNormByShapeFloat(fsrc.data(), 3, sw, sh, lm, 3, out_f.data(), dw, dh, templ, &q3);
  ASSERT_TRUE(m1 && m2 && m3);
  EXPECT_EQ(memcmp(m1, m2, sizeof *m1), 0);
  EXPECT_EQ(memcmp(m1, m3, sizeof *m1), 0);
  EXPECT_EQ(memcmp(&q1, &q2, sizeof q1), 0);
  EXPECT_EQ(memcmp(&q1, &q3, sizeof q1), 0);
  // The landmarks map well inside the source: no pixel reaches the last row
  // or column, so all three agree sample for sample (floats by their floor).
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < dw * dh; ++i) {
      ASSERT_EQ(out_planar[c * dw * dh + i], out_inter[3 * i + c]) << c << " " << i;
      ASSERT_EQ(static_cast<int>(out_f[c * dw * dh + i]), out_planar[c * dw * dh + i]) << c << " " << i;
    }
  }
  freeMemory(m1);
  freeMemory(m2);
  freeMemory(m3);
}

TEST(ImageNormByShape, NullCornersAndNullImages) {
  const Bytes src = iota_plane(16, 1);
  Bytes dst(6, 0xAB);
  AffineMatrix* m = imageNormByShape(src.data(), 1, 4, 4, nullptr, 1, dst.data(), 3, 2, nullptr, nullptr);
  expect_matrix(m, {1, 0, 0, 1, 0, 0});
  EXPECT_EQ(dst, (Bytes{1, 2, 3, 5, 6, 7}));
  freeMemory(m);
  // A missing image warps nothing; the matrix and corners are still made.
  CornerQuad q;
  m = imageNormByShape(nullptr, 1, 4, 4, nullptr, 1, nullptr, 3, 2, nullptr, &q);
  expect_matrix(m, {1, 0, 0, 1, 0, 0});
  expect_corners(q, {0, 0, 3, 0, 3, 2, 0, 2});
  freeMemory(m);
  // A null shape in the two-point mode: the zero matrix, no read through null.
  m = imageNormByShapeRGB(nullptr, 4, 4, nullptr, SHAPE_MODE_TWO_POINTS, nullptr, 3, 2, nullptr, &q);
  expect_matrix(m, {0, 0, 0, 0, 0, 0});
  freeMemory(m);
}

// Round trip as a host uses it: a smooth pattern defined on a 48 x 40 window
// is rendered into a 160 x 140 image by a known similarity (turn, scale,
// shift); imageNormByShape given the landmark positions under that
// similarity must bring the pattern back within a pixel and report the
// window corners where the similarity puts them.
double pattern(double u, double v) {
  return 128.0 + 90.0 * sin(u * 0.21) * cos(v * 0.17) + 20.0 * cos((u + v) * 0.09);
}

TEST(ImageNormByShape, RoundTripRecoversPattern) {
  const int32_t W = 48, H = 40, sw = 160, sh = 140;
  const double ang = 0.35, k = 1.7, tx = 60.0, ty = 15.0;  // window -> source
  const double c = cos(ang) * k, s = sin(ang) * k;
  Bytes src(static_cast<size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      // Inverse similarity: source -> window.
      const double dx = x - tx, dy = y - ty;
      const double u = (c * dx + s * dy) / (k * k), v = (-s * dx + c * dy) / (k * k);
      src[static_cast<size_t>(y) * sw + x] = static_cast<uint8_t>(lround(pattern(u, v)));
    }
  }
  const Point2f templ[5] = {{12, 14}, {36, 14}, {24, 24}, {15, 32}, {33, 32}};
  Point2f lm[5];
  for (int i = 0; i < 5; ++i) {
    lm[i] = {static_cast<float>(c * templ[i].x - s * templ[i].y + tx),
             static_cast<float>(s * templ[i].x + c * templ[i].y + ty)};
  }
  Bytes win(static_cast<size_t>(W) * H);
  CornerQuad q;
  AffineMatrix* m = imageNormByShape(src.data(), 1, sw, sh, lm, 5, win.data(), W, H, templ, &q);
  ASSERT_NE(m, nullptr);
  EXPECT_NEAR(m->a00, c, 1e-4);
  EXPECT_NEAR(m->a10, s, 1e-4);
  EXPECT_NEAR(m->tx, tx, 1e-3);
  EXPECT_NEAR(m->ty, ty, 1e-3);
  const double cx[4] = {0, double(W), double(W), 0}, cy[4] = {0, 0, double(H), double(H)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(q.points[i].x, c * cx[i] - s * cy[i] + tx, 1e-3) << i;
    EXPECT_NEAR(q.points[i].y, s * cx[i] + c * cy[i] + ty, 1e-3) << i;
  }
  // Within a pixel: each window sample lies between the pattern's extremes
  // over the pixel's neighbourhood (radius 1), give or take the rounding and
  // the truncation of the blend.
  for (int j = 1; j < H - 1; ++j) {
    for (int i = 1; i < W - 1; ++i) {
      double lo = 1e9, hi = -1e9;
      for (double dv = -1; dv <= 1; dv += 0.25) {
        for (double du = -1; du <= 1; du += 0.25) {
          lo = std::min(lo, pattern(i + du, j + dv));
          hi = std::max(hi, pattern(i + du, j + dv));
        }
      }
      const int got = win[static_cast<size_t>(j) * W + i];
      ASSERT_GE(got, lo - 2.0) << i << "," << j;
      ASSERT_LE(got, hi + 1.0) << i << "," << j;
    }
  }
  // And far better than a pixel on average.
  double err = 0;
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) err += fabs(win[static_cast<size_t>(j) * W + i] - pattern(i, j));
  EXPECT_LT(err / (W * H), 1.5);
  freeMemory(m);
}

TEST(CropImageFrom, Examples) {
  const Bytes src = iota_plane(100);
  uint8_t* out = cropImageFrom(src.data(), 1, 10, 10, 2, 3, 4, 4, 4, 4);
  ASSERT_NE(out, nullptr);
  const Bytes want = {32, 33, 34, 35, 42, 43, 44, 45, 52, 53, 54, 55, 62, 63, 64, 65};
  EXPECT_EQ(Bytes(out, out + 16), want);
  freeMemory(out);

  std::vector<float> fsrc(src.begin(), src.end());
  float* fout = cropImageFloatFrom(fsrc.data(), 1, 10, 10, 2, 3, 4, 4, 4, 4);
  ASSERT_NE(fout, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_BITS(fout[i], static_cast<float>(want[i]));
  freeMemory(fout);

  // An empty rectangle at (2.5, 3): zero linear part, every pixel the
  // truncated mean of 32 and 33.
  out = cropImageFrom(src.data(), 1, 10, 10, 2.5f, 3, 0, 0, 3, 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, out + 6), Bytes(6, 32));
  freeMemory(out);
}

// The crop scale is (w W + h H) / (W^2 + H^2), uniform: a 2:1 rectangle in
// a square window is not stretched.
TEST(CropImageFrom, UniformScaleNotStretched) {
  std::vector<float> src(300 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) src[static_cast<size_t>(y) * 300 + x] = static_cast<float>(x + 1000 * y);
  float* out = cropImageFloatFrom(src.data(), 1, 300, 200, 10, 20, 200, 100, 100, 100);
  ASSERT_NE(out, nullptr);
  // Matrix 1.5, 0, 0, 1.5, 35, -5: pixel (k, j) samples (1.5 k + 35, 1.5 j - 5).
  for (int j = 4; j < 100; j += 7) {
    for (int k = 0; k < 100; k += 9) {
      const double x = 1.5 * k + 35, y = 1.5 * j - 5;
      EXPECT_NEAR(out[j * 100 + k], x + 1000 * y, 1e-2 * 1000) << k << "," << j;
    }
  }
  // Rows above the rectangle's first row map to negative source rows.
  EXPECT_BITS(out[0], 0.0f);
  freeMemory(out);
}

// More than three planes: the buffer holds every plane (ASan checks the
// bound), and each plane is cropped like a single one.
TEST(CropImageFrom, MorePlanesThanThreeFit) {
  const int planes = 5;
  Bytes src(static_cast<size_t>(planes) * 100);
  for (int p = 0; p < planes; ++p)
    for (int i = 0; i < 100; ++i) src[p * 100 + i] = static_cast<uint8_t>(i + 40 * p);
  uint8_t* out = cropImageFrom(src.data(), planes, 10, 10, 2, 3, 4, 4, 4, 4);
  ASSERT_NE(out, nullptr);
  for (int p = 0; p < planes; ++p) {
    uint8_t* one = cropImageFrom(src.data() + p * 100, 1, 10, 10, 2, 3, 4, 4, 4, 4);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Bytes(out + 16 * p, out + 16 * (p + 1)), Bytes(one, one + 16)) << p;
    freeMemory(one);
  }
  freeMemory(out);
}

TEST(CropImageFrom, RefusedSizes) {
  const Bytes src(16, 1);
  const std::vector<float> fsrc(16, 1.0f);
  const struct {
    int32_t planes, dw, dh;
  } bad[] = {{1, -1, 4}, {1, 4, -1}, {1, 0, -1}, {1, 65536, 32768},
             {1, INT32_MIN, -1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.planes << " " << b.dw << "x" << b.dh);
    EXPECT_EQ(cropImageFrom(src.data(), b.planes, 4, 4, 0, 0, 4, 4, b.dw, b.dh), nullptr);
    EXPECT_EQ(cropImageFloatFrom(fsrc.data(), b.planes, 4, 4, 0, 0, 4, 4, b.dw, b.dh), nullptr);
  }
  // The byte crop has room for three planes: 3 x 30000^2 bytes do not fit.
  EXPECT_EQ(cropImageFrom(src.data(), 1, 4, 4, 0, 0, 4, 4, 30000, 30000), nullptr);
  EXPECT_EQ(cropImageFloatFrom(fsrc.data(), -1, 4, 4, 0, 0, 4, 4, 2, 2), nullptr);
  EXPECT_EQ(cropImageFloatFrom(fsrc.data(), 3, 4, 4, 0, 0, 4, 4, 30000, 30000), nullptr);
  EXPECT_EQ(cropImageFrom(nullptr, 1, 4, 4, 0, 0, 4, 4, 2, 2), nullptr);
  // Empty windows and zero planes are valid, non-NULL results.
  uint8_t* e = cropImageFrom(src.data(), 1, 4, 4, 0, 0, 4, 4, 0, 4);
  EXPECT_NE(e, nullptr);
  freeMemory(e);
  float* f = cropImageFloatFrom(nullptr, 0, 4, 4, 0, 0, 4, 4, 2, 2);
  EXPECT_NE(f, nullptr);
  freeMemory(f);
}

}  // namespace

// A source or window the warps refuse (2^31 samples or more) gives NULL
// rather than a result that claims pixels were written. Refused before any
// pixel is read, so small stand-in buffers serve as the huge images.
TEST(Alignment, SizesTheWarpRefusesGiveNull) {
  const Bytes small(64, 9);
  const std::vector<float> fsmall(64, 1.0f);
  Bytes dst(64);
  std::vector<float> fdst(64);
  const Point2f tpl[2] = {{0, 0}, {1, 0}};
  const Point2f lm[2] = {{0, 0}, {2, 0}};
  const struct {
    int32_t sw, sh, dw, dh;
  } bad[] = {{46341, 46341, 2, 2},  // source of 2^31 samples and more
             {INT32_MAX, 2, 2, 2},
             {2, 2, 46341, 46341},  // window of 2^31 samples and more
             {4, 4, 65536, 32768}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.sw << "x" << b.sh << " -> " << b.dw << "x" << b.dh);
    EXPECT_EQ(imageNormByShape(small.data(), 1, b.sw, b.sh, lm, 2, dst.data(), b.dw, b.dh, tpl,
                               nullptr),
              nullptr);
    EXPECT_EQ(imageNormByShapeFloat(fsmall.data(), 1, b.sw, b.sh, lm, 2, fdst.data(), b.dw, b.dh,
                                    tpl, nullptr),
              nullptr);
    EXPECT_EQ(imageNormByShapeRGB(small.data(), b.sw, b.sh, lm, 2, dst.data(), b.dw, b.dh, tpl,
                                  nullptr),
              nullptr);
    if (b.dw == 2) {  // windows the crops can allocate
      EXPECT_EQ(cropImageFrom(small.data(), 1, b.sw, b.sh, 0, 0, 4, 4, b.dw, b.dh), nullptr);
      EXPECT_EQ(cropImageFloatFrom(fsmall.data(), 1, b.sw, b.sh, 0, 0, 4, 4, b.dw, b.dh), nullptr);
    }
  }
  // Three interleaved samples per pixel: 26755^2 pixels pass for one plane
  // but not for the RGB warp.
  EXPECT_EQ(imageNormByShapeRGB(small.data(), 26755, 26755, lm, 2, dst.data(), 2, 2, tpl, nullptr),
            nullptr);
  // With no planes nothing is warped: the matrix is still returned.
  AffineMatrix* m =
      imageNormByShape(small.data(), 0, 46341, 46341, lm, 2, dst.data(), 2, 2, tpl, nullptr);
  EXPECT_NE(m, nullptr);
  freeMemory(m);
}
