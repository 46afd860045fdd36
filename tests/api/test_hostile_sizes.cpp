// SPDX-License-Identifier: Apache-2.0
// Sizes whose computation would overflow, for every allocating function:
// each is refused with NULL before anything is read, allocated or written,
// the shape record unchanged, never turned into a short buffer. The inputs
// are a few bytes long: a function that went ahead would read past them.
// Cases marked "wraps" are those whose 32-bit product or sum comes out as a
// small positive size (or zero), which a 32-bit computation would have
// accepted.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "vorabase.h"

namespace {

constexpr int32_t kMax = INT32_MAX;

// A few elements of every type; large enough for no valid call here.
struct Dummy {
  int32_t map[16] = {};
  uint8_t bytes[16] = {};
  float floats[16] = {};
  int16_t weights[16] = {};
  int32_t bias[16] = {};
};

struct PadCase {
  const char* what;
  net_shape shape;
  int32_t y1, y2, x1, x2;
};

const PadCase kPadCases[] = {
    {"C x H' x W' = 2^31", {1, 65536, 32767}, 0, 0, 0, 1},
    {"C x H x W = 2^31, no pads", {2, 32768, 32768}, 0, 0, 0, 0},
    {"C x H' x W' = 3 x 26755^2 > 2^31", {3, 26755, 26755}, 0, 0, 0, 0},
    {"C x H x W = 2^32 (wraps to 0)", {4, 32768, 32768}, 0, 0, 0, 0},
    {"C x H x W = 3 x 65536 x 21846 (wraps to 131072)", {3, 65536, 21846}, 0, 0, 0, 0},
    {"H' = 2^31", {1, kMax, 1}, 0, 1, 0, 0},
    {"W' = 2^31 with no planes", {0, 1, kMax}, 0, 0, 1, 0},
    {"padY1 + padY2 = 2^32 - 2 (H' wraps to 8)", {1, 10, 10}, kMax, kMax, 0, 0},
    {"padX1 + padX2 (W' wraps to 4)", {1, 10, 10}, 0, 0, kMax, kMax - 5},
    {"pads of 2^30 on both axes", {1, 1 << 30, 2}, 1 << 30, 0, 1 << 30, 1 << 30},
};

TEST(HostileSizes, PaddingRefusesEveryOverflowingSize) {
  Dummy d;
  for (const PadCase& c : kPadCases) {
    SCOPED_TRACE(c.what);
    net_shape s = c.shape;
    EXPECT_EQ(net_layer_padding(d.map, &s, c.y1, c.y2, c.x1, c.x2), nullptr);
    EXPECT_TRUE(s.channels == c.shape.channels && s.height == c.shape.height && s.width == c.shape.width);
    s = c.shape;
    EXPECT_EQ(net_layer_padding_byte(d.bytes, &s, c.y1, c.y2, c.x1, c.x2), nullptr);
    EXPECT_TRUE(s.channels == c.shape.channels && s.height == c.shape.height && s.width == c.shape.width);
  }
}

struct ConvCase {
  const char* what;
  int32_t C, H, W, K, kh, kw, sx, sy, px, py;
  bool local_only;  // the weight count of the locally connected layer
};

const ConvCase kConvCases[] = {
    {"Hp = H + 2 py > 2^31 - 1", 1, kMax, 1, 1, 1, 1, 1, 1, 0, 1, false},
    {"Wp = W + 2 px, px = 2^31 - 1 (wraps to 8)", 1, 1, 10, 1, 1, 1, 1, 1, kMax, 0, false},
    {"py = 2^30: 2 py = 2^31", 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 << 30, false},
    {"C x Hp x Wp = 2^31, no padding", 2, 32768, 32768, 1, 1, 1, 1, 1, 0, 0, false},
    {"C x Hp x Wp = 2^32 with padding (wraps to 0)", 4, 32766, 32766, 1, 1, 1, 1, 1, 1, 1, false},
    {"K x outH x outW = 2^31", 1, 32768, 32768, 2, 1, 1, 1, 1, 0, 0, false},
    {"K x outH x outW = 3 x 65536 x 21846 (wraps to 131072)", 1, 65536, 21846, 3, 1, 1, 1, 1, 0, 0, false},
    {"K x outH x outW = 2^32 through a stride of 1 (wraps to 0)", 0, 65536, 65536, 1, 1, 1, 1, 1, 0, 0, false},
    {"weights outH x outW x K x C x kh x kw = 2^32 (wraps to 0)", 1024, 64, 64, 1024, 1, 1, 1, 1, 0, 0, true},
    {"weights = 4065^2 x 32^2 > 2^31 through the kernel", 1, 4096, 4096, 1, 32, 32, 1, 1, 0, 0, true},
};

TEST(HostileSizes, ConvolutionsRefuseEveryOverflowingSize) {
  Dummy d;
  for (const ConvCase& c : kConvCases) {
    SCOPED_TRACE(c.what);
    for (int layer = 0; layer < 4; ++layer) {
      if (c.local_only && layer != 1) continue;
      SCOPED_TRACE("layer " + std::to_string(layer));
      net_shape s = {-3, -4, -5};
      int32_t* out = nullptr;
      if (layer == 0) {
        out = net_layer_convolution(d.map, c.C, c.H, c.W, c.K, d.weights, c.kh, c.kw, d.bias,
                                    c.sx, c.sy, c.px, c.py, &s, 1);
      } else if (layer == 1) {
        out = net_layer_convlocal(d.map, c.C, c.H, c.W, c.K, d.weights, c.kh, c.kw, d.bias,
                                  c.sx, c.sy, c.px, c.py, &s, 1);
      } else {
        out = net_layer_convolution_byte(d.bytes, c.C, c.H, c.W, c.K, d.weights, c.kh, c.kw,
                                         d.bias, c.sx, c.sy, c.px, c.py, &s, 1, layer - 2);
      }
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(s.channels == -3 && s.height == -4 && s.width == -5);
      freeMemory(out);
    }
  }
}

struct AlignCase {
  const char* what;
  int32_t planes, sw, sh, dw, dh;
};

// Per plane sizes: a plane of 2^31 samples or more in the source or the window.
const AlignCase kAlignCases[] = {
    {"source 46341 x 46341", 1, 46341, 46341, 4, 4},
    {"source 65536 x 65537 (wraps to 65536)", 2, 65536, 65537, 4, 4},
    {"window 65536 x 32768", 1, 4, 4, 65536, 32768},
    {"window 2^31 - 1 x 2", 1, 4, 4, kMax, 2},
    {"window 65537 x 65536 (wraps to 65536)", 3, 4, 4, 65537, 65536},
};

TEST(HostileSizes, AlignmentRefusesSourcesAndWindowsBeforeAnyWarp) {
  Dummy d;
  const Point2f marks[3] = {{1, 1}, {2, 1}, {1, 2}};
  for (const AlignCase& c : kAlignCases) {
    SCOPED_TRACE(c.what);
    CornerQuad corners;
    memset(&corners, 0x5a, sizeof corners);
    const CornerQuad before = corners;
    EXPECT_EQ(imageNormByShape(d.bytes, c.planes, c.sw, c.sh, marks, 3, d.bytes, c.dw, c.dh, marks, &corners), nullptr);
    EXPECT_EQ(imageNormByShapeFloat(d.floats, c.planes, c.sw, c.sh, marks, 3, d.floats, c.dw, c.dh, marks, &corners), nullptr);
    EXPECT_EQ(imageNormByShapeRGB(d.bytes, c.sw, c.sh, marks, 3, d.bytes, c.dw, c.dh, marks, &corners), nullptr);
    EXPECT_EQ(memcmp(&corners, &before, sizeof corners), 0);
  }
  // The interleaved image counts three samples per pixel.
  CornerQuad corners;
  EXPECT_EQ(imageNormByShapeRGB(d.bytes, 26755, 26755, marks, 3, d.bytes, 4, 4, marks, &corners), nullptr);
  EXPECT_EQ(imageNormByShapeRGB(d.bytes, 4, 4, marks, 3, d.bytes, 37837, 18919, marks, &corners), nullptr);
  for (uint8_t b : d.bytes) EXPECT_EQ(b, 0);
}

struct CropCase {
  const char* what;
  int32_t planes, sw, sh, dw, dh;
  bool bytes, floats;  // which of the two crops must refuse it
};

const CropCase kCropCases[] = {
    {"3 x window bytes = 3 x 26755^2 > 2^31", 1, 4, 4, 26755, 26755, true, false},
    {"window 65536 x 65537 (wraps to 65536)", 1, 4, 4, 65536, 65537, true, true},
    {"window 2^31 - 1 x 1, three planes of room", 1, 4, 4, kMax, 1, true, false},
    {"planes x window = 4 x 2^29 = 2^31", 4, 4, 4, 32768, 16384, true, true},
    {"planes x window = 8 x 2^29 = 2^32 (wraps to 0)", 8, 4, 4, 32768, 16384, true, true},
    {"planes x window = 2 x 32768^2 = 2^31", 2, 4, 4, 32768, 32768, true, true},
    {"source 46341 x 46341", 1, 46341, 46341, 4, 4, true, true},
};

TEST(HostileSizes, CropsRefuseEveryOverflowingSize) {
  Dummy d;
  for (const CropCase& c : kCropCases) {
    SCOPED_TRACE(c.what);
    if (c.bytes) {
      uint8_t* out = cropImageFrom(d.bytes, c.planes, c.sw, c.sh, 0, 0, 2, 2, c.dw, c.dh);
      EXPECT_EQ(out, nullptr);
      freeMemory(out);
    }
    if (c.floats) {
      float* out = cropImageFloatFrom(d.floats, c.planes, c.sw, c.sh, 0, 0, 2, 2, c.dw, c.dh);
      EXPECT_EQ(out, nullptr);
      freeMemory(out);
    }
  }
}

}  // namespace
