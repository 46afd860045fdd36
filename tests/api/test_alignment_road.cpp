// SPDX-License-Identifier: Apache-2.0
// The road of one aligned image, through the shared library as a host walks
// it: detected landmarks and a template go in, an aligned byte window, the
// transform and the window corners come out; the host maps further points
// with the returned matrix and releases it.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "vorabase.h"

namespace {

TEST(AlignmentRoad, LandmarksToAlignedWindow) {
  const int32_t planes = 3, sw = 120, sh = 100, W = 32, H = 32;
  // Three planes: a bright square with a dark border, distinct per plane.
  std::vector<uint8_t> src(static_cast<size_t>(planes) * sw * sh, 10);
  for (int p = 0; p < planes; ++p)
    for (int y = 30; y < 70; ++y)
      for (int x = 40; x < 80; ++x) src[(static_cast<size_t>(p) * sh + y) * sw + x] = static_cast<uint8_t>(200 + 20 * p);

  // Landmarks: the square's corners, detected in the source; the template
  // puts them at a 4-pixel margin in the window (scale 40 / 24).
  const Point2f landmarks[4] = {{40, 30}, {80, 30}, {80, 70}, {40, 70}};
  const Point2f templ[4] = {{4, 4}, {28, 4}, {28, 28}, {4, 28}};
  std::vector<uint8_t> window(static_cast<size_t>(planes) * W * H, 0xAB);
  CornerQuad corners;
  AffineMatrix* m = imageNormByShape(src.data(), planes, sw, sh, landmarks, 4, window.data(), W,
                                     H, templ, &corners);
  ASSERT_NE(m, nullptr);

  const double k = 40.0 / 24.0;
  EXPECT_NEAR(m->a00, k, 1e-5);
  EXPECT_NEAR(m->a11, k, 1e-5);
  EXPECT_NEAR(m->a01, 0.0, 1e-5);
  EXPECT_NEAR(m->a10, 0.0, 1e-5);
  const double wx[4] = {0, 32, 32, 0}, wy[4] = {0, 0, 32, 32};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners.points[i].x, 40 + k * (wx[i] - 4), 1e-3) << i;
    EXPECT_NEAR(corners.points[i].y, 30 + k * (wy[i] - 4), 1e-3) << i;
  }

  // Inside the template square every plane shows its bright value, outside
  // the dark border.
  for (int p = 0; p < planes; ++p) {
    const uint8_t* w = window.data() + static_cast<size_t>(p) * W * H;
    EXPECT_EQ(w[16 * W + 16], 200 + 20 * p);
    EXPECT_EQ(w[6 * W + 6], 200 + 20 * p);
    EXPECT_EQ(w[26 * W + 26], 200 + 20 * p);
    EXPECT_EQ(w[1 * W + 1], 10);
    EXPECT_EQ(w[30 * W + 30], 10);
  }

  // The host maps the template back into the source with the matrix.
  for (int i = 0; i < 4; ++i) {
    Point2f r;
    pointTransformAffine(m, &templ[i], &r);
    EXPECT_NEAR(r.x, landmarks[i].x, 1e-3) << i;
    EXPECT_NEAR(r.y, landmarks[i].y, 1e-3) << i;
  }
  // And can resample one more plane through it directly.
  std::vector<uint8_t> again(static_cast<size_t>(W) * H);
  imageTransformAffine(m, src.data(), sw, sh, again.data(), W, H);
  EXPECT_EQ(0, memcmp(again.data(), window.data(), again.size()));

  // Step 7: the window is the input of the byte convolution, whose map feeds
  // the following layers. A 3 x 3 mean over all three planes (unsigned
  // samples) reads back the planes' average inside the square.
  std::vector<int16_t> ones(3 * 9, 1);
  const int32_t bias = 0;
  net_shape s = {-1, -1, -1};
  int32_t* map = net_layer_convolution_byte(window.data(), planes, H, W, 1, ones.data(), 3, 3,
                                            &bias, 1, 1, 1, 1, &s, 27, 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.height, H);
  EXPECT_EQ(s.width, W);
  EXPECT_EQ(map[16 * W + 16], (9 * (200 + 220 + 240) + 13) / 27);
  EXPECT_EQ(map[W + 1], 10);
  int32_t pooled[16 * 16];
  pooling_max(map, s.height, s.width, pooled, 2, 2, 2, 2);
  activate_threshold(pooled, 16 * 16, 100, 0);
  EXPECT_EQ(pooled[8 * 16 + 8], 220);
  EXPECT_EQ(pooled[0], 0);
  freeMemory(map);
  freeMemory(m);
}

TEST(AlignmentRoad, CropsReturnOwnedBuffers) {
  std::vector<uint8_t> src(100);
  for (int i = 0; i < 100; ++i) src[i] = static_cast<uint8_t>(i);
  uint8_t* out = cropImageFrom(src.data(), 1, 10, 10, 2, 3, 4, 4, 4, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 32);
  EXPECT_EQ(out[15], 65);
  freeMemory(out);
  std::vector<float> fsrc(src.begin(), src.end());
  float* fout = cropImageFloatFrom(fsrc.data(), 1, 10, 10, 2, 3, 4, 4, 4, 4);
  ASSERT_NE(fout, nullptr);
  EXPECT_EQ(fout[5], 43.0f);
  freeMemory(fout);
  AffineMatrix* z = findSimilarityTransform(nullptr, nullptr, 0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->a00, 0.0f);
  freeMemory(z);
}

}  // namespace
