// SPDX-License-Identifier: Apache-2.0
// Cross-platform determinism of the geometry and alignment functions: fixed
// pseudo-random inputs, every output hashed (floats by their bits), compared
// with values recorded on Linux; the Windows build must give the same.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "support/golden.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

// The braces matter: a braced list is evaluated left to right, so x is drawn before y with every
// compiler. Function arguments have no such fixed order, and a swap would change the golden
// values.
std::vector<Point2f> random_shape(vbt::Rng& rng, int n, float lo, float hi) {
  std::vector<Point2f> s(static_cast<size_t>(n));
  for (auto& p : s) p = {rng.uniform(lo, hi), rng.uniform(lo, hi)};
  return s;
}

// Reads six consecutive floats starting at a00, so the hash follows the member order of
// AffineMatrix. A null matrix ends only this helper, not the test that called it.
void hash_matrix(vbt::Hash& h, const AffineMatrix* m) {
  ASSERT_NE(m, nullptr);
  h.values(&m->a00, 6);
}

// Even rounds fit two unrelated point sets, odd rounds a noisy similarity. The target set d is
// drawn in odd rounds too, although it is overwritten there; skipping that draw would shift the
// data of all later rounds.
TEST(DeterminismGeometry, FindSimilarityTransform) {
  vbt::Rng rng(1001);
  vbt::Hash h;
  for (int it = 0; it < 500; ++it) {
    const int n = rng.range(1, 30);
    const auto s = random_shape(rng, n, -300, 300);
    auto d = random_shape(rng, n, -300, 300);
    if (it % 2) {  // a noisy similarity, mirrored every fourth time
      // A rational rotation: no libm call whose bits differ between platforms.
      const float t = rng.uniform(-1, 1), k = rng.uniform(0.1f, 4);
      // For any t these satisfy c * c + sn * sn = 1, so they are a cosine and a sine: t = 0.5
      // gives c = 0.75 / 1.25 = 0.6 and sn = 1 / 1.25 = 0.8. With t in [-1, 1] the angle stays
      // within 90 degrees either way.
      const float c = (1 - t * t) / (1 + t * t), sn = 2 * t / (1 + t * t);
      for (int i = 0; i < n; ++i) {
        const float y = (it % 4 == 1) ? -s[i].y : s[i].y;
        // Scale k, rotation, shift by (20, -7), then noise of up to 1 per coordinate, so that no
        // exact fit exists in general. The noise for x is drawn before that for y.
        d[i] = {k * (c * s[i].x - sn * y) + 20 + rng.uniform(-1, 1),
                k * (sn * s[i].x + c * y) - 7 + rng.uniform(-1, 1)};
      }
    }
    AffineMatrix* m = findSimilarityTransform(s.data(), d.data(), static_cast<uint32_t>(n));
    hash_matrix(h, m);
    freeMemory(m);
  }
  EXPECT_GOLDEN(h, 0x5f56c3c108259224ull);
}

TEST(DeterminismGeometry, PointTransformAffine) {
  vbt::Rng rng(1002);
  vbt::Hash h;
  for (int it = 0; it < 2000; ++it) {
    const AffineMatrix m = {rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5),
                            rng.uniform(-5, 5), rng.uniform(-1e4f, 1e4f), rng.uniform(-1e4f, 1e4f)};
    Point2f p = {rng.uniform(-1e5f, 1e5f), rng.uniform(-1e5f, 1e5f)}, r;
    pointTransformAffine(&m, &p, &r);
    h.value(r);
    // Source and destination are the same point here. An implementation that stored x before
    // computing y from the old x would give another p than r, and the hash would change.
    pointTransformAffine(&m, &p, &p);
    h.value(p);
  }
  EXPECT_GOLDEN(h, 0x2cb47f91f61cce92ull);
}

// Most transforms are ordinary; every tenth round puts a NaN, an infinity, a very large or a tiny
// value into one coefficient, 20 rounds of the 200.
TEST(DeterminismGeometry, ImageTransformAffine) {
  vbt::Rng rng(1003);
  vbt::Hash h;
  const float edge[] = {NAN, INFINITY, -INFINITY, 40000.0f, -32768.0f, 1e-8f};
  for (int it = 0; it < 200; ++it) {
    const int32_t sw = rng.range(1, 50), sh = rng.range(1, 50);
    const int32_t dw = rng.range(1, 40), dh = rng.range(1, 40);
    const auto src = rng.fill<uint8_t>(static_cast<size_t>(sw) * sh, [](vbt::Rng& r) { return r.u8(); });
    float f[6];
    for (float& x : f) x = rng.uniform(-2, 2);
    // The loop above has already drawn values for f[4] and f[5]. They are replaced by offsets from
    // a wider range, but those draws still advance the generator and so belong to the recorded
    // sequence.
    f[4] = rng.uniform(-10, 50);
    f[5] = rng.uniform(-10, 50);
    // Since C++17 the right side of an assignment is evaluated first, so the edge value is drawn
    // before the position it goes to.
    if (it % 10 == 9) f[rng.range(0, 5)] = edge[rng.range(0, 5)];
    const AffineMatrix m = {f[0], f[1], f[2], f[3], f[4], f[5]};
    // The vector starts as zeros, so a pixel the call leaves alone hashes as 0 and not as leftover
    // memory.
    std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh);
    imageTransformAffine(&m, src.data(), sw, sh, dst.data(), dw, dh);
    h.values(dst.data(), dst.size());
  }
  EXPECT_GOLDEN(h, 0x8f911ecb7f4b0f31ull);
}

// count is what the library receives, not the length of the vectors: it can be the constant
// SHAPE_MODE_TWO_POINTS. Both vectors hold the same number of points.
struct AlignInput {
  int32_t sw, sh, dw, dh, count;
  std::vector<Point2f> landmarks, templ;
};

// The round number picks the case: it % 4 == 0 passes a single point, 1 the two-point mode, 2 and
// 3 a general set of 2 to 7 points. The sizes are drawn first because the point ranges depend on
// them.
AlignInput random_align(vbt::Rng& rng, int it) {
  AlignInput a;
  a.sw = rng.range(8, 60);
  a.sh = rng.range(8, 60);
  a.dw = rng.range(1, 24);
  a.dh = rng.range(1, 24);
  const int mode = it % 4;
  a.count = mode == 0 ? 1 : mode == 1 ? SHAPE_MODE_TWO_POINTS : rng.range(2, 7);
  // The two-point mode needs two real points whatever the value of its constant.
  const int n = mode == 1 ? 2 : (a.count > 1 ? a.count : 1);
  a.templ = random_shape(rng, n, 0, static_cast<float>(a.dw));
  // Both coordinates are bounded by the shorter side, which keeps the landmarks inside the source:
  // for 50 x 20 they lie in 0 to 20. The template uses dw for both, so its y can exceed dh.
  a.landmarks = random_shape(rng, n, 0, static_cast<float>(a.sw < a.sh ? a.sw : a.sh));
  return a;
}

// The matrix, the corners and the pixels all enter the hash, so a difference in any of the three
// outputs shows.
TEST(DeterminismGeometry, ImageNormByShape) {
  vbt::Rng rng(1004);
  vbt::Hash h;
  for (int it = 0; it < 120; ++it) {
    const AlignInput a = random_align(rng, it);
    const int32_t planes = rng.range(1, 3);
    const auto src = rng.fill<uint8_t>(static_cast<size_t>(planes) * a.sw * a.sh, [](vbt::Rng& r) { return r.u8(); });
    std::vector<uint8_t> dst(static_cast<size_t>(planes) * a.dw * a.dh);
    CornerQuad q;
    AffineMatrix* m = imageNormByShape(src.data(), planes, a.sw, a.sh, a.landmarks.data(), a.count,
                                       dst.data(), a.dw, a.dh, a.templ.data(), &q);
    hash_matrix(h, m);
    h.value(q);
    h.values(dst.data(), dst.size());
    freeMemory(m);
  }
  EXPECT_GOLDEN(h, 0x66d01623f0103329ull);
}

// The channel count is fixed at three, so no plane count is drawn and the buffers hold 3 * width *
// height bytes.
TEST(DeterminismGeometry, ImageNormByShapeRGB) {
  vbt::Rng rng(1005);
  vbt::Hash h;
  for (int it = 0; it < 120; ++it) {
    const AlignInput a = random_align(rng, it);
    const auto src = rng.fill<uint8_t>(static_cast<size_t>(3) * a.sw * a.sh, [](vbt::Rng& r) { return r.u8(); });
    std::vector<uint8_t> dst(static_cast<size_t>(3) * a.dw * a.dh);
    CornerQuad q;
    AffineMatrix* m = imageNormByShapeRGB(src.data(), a.sw, a.sh, a.landmarks.data(), a.count,
                                          dst.data(), a.dw, a.dh, a.templ.data(), &q);
    hash_matrix(h, m);
    h.value(q);
    h.values(dst.data(), dst.size());
    freeMemory(m);
  }
  EXPECT_GOLDEN(h, 0x0c164b03b80ce2f6ull);
}

// Samples here are floats, negative ones included, so the hash also catches rounding differences
// that conversion to bytes could hide.
TEST(DeterminismGeometry, ImageNormByShapeFloat) {
  vbt::Rng rng(1006);
  vbt::Hash h;
  for (int it = 0; it < 120; ++it) {
    const AlignInput a = random_align(rng, it);
    const int32_t planes = rng.range(1, 3);
    const auto src = rng.fill<float>(static_cast<size_t>(planes) * a.sw * a.sh, [](vbt::Rng& r) { return r.uniform(-1000, 1000); });
    std::vector<float> dst(static_cast<size_t>(planes) * a.dw * a.dh);
    CornerQuad q;
    AffineMatrix* m = imageNormByShapeFloat(src.data(), planes, a.sw, a.sh, a.landmarks.data(),
                                            a.count, dst.data(), a.dw, a.dh, a.templ.data(), &q);
    hash_matrix(h, m);
    h.value(q);
    h.values(dst.data(), dst.size());
    freeMemory(m);
  }
  EXPECT_GOLDEN(h, 0xb8e2038866cf3980ull);
}

// The rectangle may start before the source or lie wholly beyond it, such as x = 40 with sw = 4,
// and may be almost empty. A buffer is still expected every time.
TEST(DeterminismGeometry, CropImageFrom) {
  vbt::Rng rng(1007);
  vbt::Hash h;
  for (int it = 0; it < 150; ++it) {
    const int32_t planes = rng.range(1, 3), sw = rng.range(4, 60), sh = rng.range(4, 60);
    const int32_t dw = rng.range(1, 30), dh = rng.range(1, 30);
    const auto src = rng.fill<uint8_t>(static_cast<size_t>(planes) * sw * sh, [](vbt::Rng& r) { return r.u8(); });
    const float x = rng.uniform(-5, 40), y = rng.uniform(-5, 40);
    const float w = rng.uniform(0, 50), hh = rng.uniform(0, 50);
    uint8_t* out = cropImageFrom(src.data(), planes, sw, sh, x, y, w, hh, dw, dh);
    // Placed in the test body itself, this assertion ends the whole test, so the hash below never
    // reads through null.
    ASSERT_NE(out, nullptr);
    h.values(out, static_cast<size_t>(planes) * dw * dh);  // the written planes only
    freeMemory(out);
  }
  EXPECT_GOLDEN(h, 0xea17666a68362757ull);
}

// Takes the same ranges of sizes and rectangles as the byte crop, but with a seed of its own and
// float samples in [-1, 1].
TEST(DeterminismGeometry, CropImageFloatFrom) {
  vbt::Rng rng(1008);
  vbt::Hash h;
  for (int it = 0; it < 150; ++it) {
    const int32_t planes = rng.range(1, 3), sw = rng.range(4, 60), sh = rng.range(4, 60);
    const int32_t dw = rng.range(1, 30), dh = rng.range(1, 30);
    const auto src = rng.fill<float>(static_cast<size_t>(planes) * sw * sh, [](vbt::Rng& r) { return r.uniform(-1, 1); });
    const float x = rng.uniform(-5, 40), y = rng.uniform(-5, 40);
    const float w = rng.uniform(0, 50), hh = rng.uniform(0, 50);
    float* out = cropImageFloatFrom(src.data(), planes, sw, sh, x, y, w, hh, dw, dh);
    ASSERT_NE(out, nullptr);
    h.values(out, static_cast<size_t>(planes) * dw * dh);
    freeMemory(out);
  }
  EXPECT_GOLDEN(h, 0x3033562f41e9eb00ull);
}

}  // namespace
