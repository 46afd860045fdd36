// SPDX-License-Identifier: Apache-2.0
// The alignment and crop functions: their windows equal the warp of the
// matrix they return (or of the crop's similarity), their corners that
// matrix applied to the window corners, the same bits on the generic path;
// sources and windows of exactly the stated sizes.
#include <math.h>

#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// One draw in eight comes from vbf::any_f32; the rest lie in -4 to 20, which covers sources of up
// to 12 a side and reaches past their edges on every side.
float coordinate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return vbf::any_f32(in);
    default: return in.ConsumeFloatingPointInRange<float>(-4.0f, 20.0f);
  }
}

// A negative or zero n gives an empty vector and consumes nothing. The braces fix the order of the
// draws, x before y, so an input replays to the same points.
std::vector<Point2f> points(FuzzedDataProvider& in, int32_t n) {
  std::vector<Point2f> s(n > 0 ? n : 0);
  for (Point2f& p : s) p = {coordinate(in), coordinate(in)};
  return s;
}

// One draw in ten is -2, -1 or 0. Callers size their buffers through area(), so such an extent
// reaches the library beside an empty buffer.
int32_t extent(FuzzedDataProvider& in, int32_t hi) {
  return in.ConsumeIntegralInRange<int>(0, 9) == 0 ? in.ConsumeIntegralInRange<int32_t>(-2, 0)
                                                   : in.ConsumeIntegralInRange<int32_t>(1, hi);
}

// The sign test comes before the product because two negative sides would multiply to a positive
// size: -2 by -2 gives 0 here, not 4.
int64_t area(int32_t w, int32_t h) { return w > 0 && h > 0 ? int64_t{w} * h : 0; }

// A zero length returns before memcmp, since data() of an empty vector may be null. Comparing
// bytes tells -0 from 0 and lets a NaN match itself, which == on floats would not.
bool same_bits(const void* a, const void* b, size_t n) { return n == 0 || memcmp(a, b, n) == 0; }

// The corners run clockwise from the origin and use the full extents, not the last pixel: a 10 by
// 4 window ends at (10, 4), not (9, 3). The order must match that of CornerQuad::points.
void check_corners(const AffineMatrix* m, int32_t dw, int32_t dh, const CornerQuad& c) {
  const float W = static_cast<float>(dw), H = static_cast<float>(dh);
  const Point2f window[4] = {{0.0f, 0.0f}, {W, 0.0f}, {W, H}, {0.0f, H}};
  for (int i = 0; i < 4; ++i) {
    Point2f want;
    pointTransformAffine(m, &window[i], &want);
    VBF_CHECK(same_bits(&want, &c.points[i], sizeof want));
  }
}

// Every window: the returned matrix, the warp of it, the corners, and the
// same bits again on the generic path.
template <typename T, typename Call, typename Warp>
void align_case(FuzzedDataProvider& in, int32_t planes, int step, Call call, Warp warp) {
  static const int32_t kCounts[] = {0, 1, 2, 3, 4, 5, 7, SHAPE_MODE_TWO_POINTS, -1};
  const int32_t count = in.PickValueInArray(kCounts);
  const int32_t sw = extent(in, 12), sh = extent(in, 12), dw = extent(in, 10), dh = extent(in, 10);
  // Only the counts that use landmarks get buffers. A count of 1 draws no points, so both pointers
  // are null for it; the two-point mode gets exactly two.
  const int32_t n_points = count == SHAPE_MODE_TWO_POINTS ? 2 : (count == 1 || count < 0 ? 0 : count);
  const std::vector<Point2f> marks = points(in, n_points), tmpl = points(in, n_points);
  const bool null_marks = count != 1 && in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const Point2f* mp = null_marks || marks.empty() ? nullptr : marks.data();
  const Point2f* tp = tmpl.empty() ? nullptr : tmpl.data();
  if (count < 0 && (mp != nullptr || tp != nullptr)) return;  // an unsigned count that large reads 2^32 points
  const int64_t np = planes > 0 ? planes : 0;
  // Size is planes times step times area: two planes of 4 by 3 hold 24 elements, one interleaved
  // RGB image of that size holds 36. The float variant also gets whole values from 0 to 255.
  const std::vector<T> src = vbf::fill<T>(np * step * area(sw, sh), [&] { return static_cast<T>(in.ConsumeIntegral<uint8_t>()); });
  const std::vector<T> before = src;
  // dst and gen start from the same fill, so an element that neither call writes still compares
  // equal.
  std::vector<T> dst(np * step * area(dw, dh), T(0x5a)), gen = dst;
  CornerQuad corners, gen_corners;
  // Both quads start from the same bytes, so the whole-struct comparison below stays meaningful
  // even for bytes the call leaves alone.
  memset(&corners, 0x77, sizeof corners);
  gen_corners = corners;
  const T* sp = vbf::data_or_empty(src);
  AffineMatrix* m = call(sp, sw, sh, mp, count, vbf::data_or_empty(dst), dw, dh, tp, &corners);
  AffineMatrix* g = vbf::on_generic_path([&] {
    return call(sp, sw, sh, mp, count, vbf::data_or_empty(gen), dw, dh, tp, &gen_corners);
  });
  // A matrix is required even for null landmarks and empty windows; everything below dereferences
  // it.
  VBF_CHECK(m != nullptr && g != nullptr);
  VBF_CHECK(vbf::same(src, before) && vbf::same(dst, gen));
  VBF_CHECK(same_bits(m, g, sizeof *m) && same_bits(&corners, &gen_corners, sizeof corners));
  if (count != 1 && count != SHAPE_MODE_TWO_POINTS) {
    // The template comes first because the matrix leads from window to source, the direction the
    // warp and the corners use. Null points or a count of 0 must give the all-zero matrix. A count
    // of 1 and the two-point mode skip this comparison but still go through the warp and corner
    // checks.
    AffineMatrix* want = (mp == nullptr || tp == nullptr || count == 0)
        ? nullptr : findSimilarityTransform(tp, mp, static_cast<uint32_t>(count));
    const AffineMatrix zero = {0, 0, 0, 0, 0, 0};
    VBF_CHECK(same_bits(m, want ? want : &zero, sizeof *m));
    freeMemory(want);
  }
  // The same fill as dst, so pixels that the warp does not touch must also be untouched by the
  // call.
  std::vector<T> warped(dst.size(), T(0x5a));
  warp(m, sp, planes, sw, sh, vbf::data_or_empty(warped), dw, dh);
  VBF_CHECK(vbf::same(dst, warped));
  check_corners(m, dw, dh, corners);
  freeMemory(m);
  freeMemory(g);
}

// Planes lie one after another, so plane 2 of a 4 by 3 source starts at element 24. With planes at
// 0 or below nothing is called.
void byte_planes(const AffineMatrix* m, const uint8_t* s, int32_t planes, int32_t sw, int32_t sh,
                 uint8_t* d, int32_t dw, int32_t dh) {
  for (int32_t p = 0; p < planes; ++p) {
    imageTransformAffine(m, s + p * area(sw, sh), sw, sh, d + p * area(dw, dh), dw, dh);
  }
}

template <typename T, typename Crop, typename Warp>
void crop_case(FuzzedDataProvider& in, Crop crop, Warp warp) {
  const int32_t planes = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  const int32_t sw = extent(in, 12), sh = extent(in, 12), dw = extent(in, 10), dh = extent(in, 10);
  const float x = coordinate(in), y = coordinate(in), w = coordinate(in), h = coordinate(in);
  const int64_t np = planes > 0 ? planes : 0;
  const std::vector<T> src = vbf::fill<T>(np * area(sw, sh), [&] { return static_cast<T>(in.ConsumeIntegral<uint8_t>()); });
  // Now and then no source at all, which is refused when there are planes.
  const T* sp = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : vbf::data_or_empty(src);
  T* got = crop(sp, planes, sw, sh, x, y, w, h, dw, dh);
  T* gen = vbf::on_generic_path([&] { return crop(sp, planes, sw, sh, x, y, w, h, dw, dh); });
  // The byte crop accepts a negative plane count and the float crop refuses it; sizeof(T) tells
  // them apart. A zero window side is no refusal: the result must be non-null although nothing is
  // compared.
  const bool refused =
      dw < 0 || dh < 0 || (sizeof(T) == 4 && planes < 0) || (sp == nullptr && planes > 0);
  VBF_CHECK((got == nullptr) == refused && (gen == nullptr) == refused);
  if (!refused) {
    const size_t written = static_cast<size_t>(np * area(dw, dh));
    VBF_CHECK(same_bits(got, gen, written * sizeof(T)));
    const float W = static_cast<float>(dw), H = static_cast<float>(dh);
    const Point2f window[4] = {{0.0f, 0.0f}, {W, 0.0f}, {W, H}, {0.0f, H}};
    // The same corner order as window, so the fit pairs them up. With x=2, y=3, w=4, h=5 and an 8
    // by 10 window, the matrix scales by 0.5 and shifts by (2, 3), taking (8, 0) to (6, 3).
    const Point2f rect[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    AffineMatrix* m = findSimilarityTransform(window, rect, 4);
    // The vector starts at zero, so any element the warp leaves alone must be zero in the crop as
    // well.
    std::vector<T> want(written);
    warp(m, sp, planes, sw, sh, vbf::data_or_empty(want), dw, dh);
    VBF_CHECK(same_bits(got, want.data(), written * sizeof(T)));
    freeMemory(m);
  }
  freeMemory(got);
  freeMemory(gen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: {
      const int32_t planes = in.ConsumeIntegralInRange<int32_t>(-1, 3);
      align_case<uint8_t>(
          in, planes, 1,
          [planes](const uint8_t* s, int32_t sw, int32_t sh, const Point2f* l, int32_t c, uint8_t* d,
                   int32_t dw, int32_t dh, const Point2f* t, CornerQuad* q) {
            return imageNormByShape(s, planes, sw, sh, l, c, d, dw, dh, t, q);
          },
          byte_planes);
      break;
    }
    case 1:
      // One plane with a step of 3 sizes the buffers for interleaved pixels. The warp lambda
      // ignores the plane count, which warpAffineRGB does not take.
      align_case<uint8_t>(in, 1, 3, imageNormByShapeRGB,
                          [](const AffineMatrix* m, const uint8_t* s, int32_t, int32_t sw, int32_t sh,
                             uint8_t* d, int32_t dw, int32_t dh) { vb::warpAffineRGB(m, s, sw, sh, d, dw, dh); });
      break;
    case 2: {
      const int32_t planes = in.ConsumeIntegralInRange<int32_t>(-1, 3);
      align_case<float>(
          in, planes, 1,
          [planes](const float* s, int32_t sw, int32_t sh, const Point2f* l, int32_t c, float* d,
                   int32_t dw, int32_t dh, const Point2f* t, CornerQuad* q) {
            return imageNormByShapeFloat(s, planes, sw, sh, l, c, d, dw, dh, t, q);
          },
          vb::warpAffineFloat);
      break;
    }
    case 3: crop_case<uint8_t>(in, cropImageFrom, byte_planes); break;
    default: crop_case<float>(in, cropImageFloatFrom, vb::warpAffineFloat); break;
  }
  return 0;
}
