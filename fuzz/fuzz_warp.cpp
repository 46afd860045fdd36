// SPDX-License-Identifier: Apache-2.0
// The warps: imageTransformAffine against the written 16.16 fixed-point
// sampling, the interleaved and float warps against theirs, and every row of
// their routine lists that serves the window against the exported result;
// sources and windows of exactly the stated size, so that any read outside
// the source or write outside the window is seen.
#include <math.h>

#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Warps random images through random matrices and compares each output sample with a slow
// reference that computes every position from scratch. matrix draws the coefficients, position
// turns them into a source cell with weights in 1/256 steps, and byte_ref or float_ref blends the
// four neighbours. The entry point picks gray bytes, interleaved bytes or float planes (op 0, 1,
// 2), then runs the exported warp, a generic-path repeat and the routine rows that serve the
// window, all on the same source.
struct Pos {
  int32_t ix, iy, wx, wy;
};

// Truncation drops small parts: 0.00001 becomes 0 and adds nothing however wide the window is.
// 40000 times 65536 does not fit, so it becomes INT32_MIN.
int32_t fix(float v) { return vbf::trunc_ref(v * 65536.0f); }

// Position of window pixel (k, j): coefficients converted once, stepped in
// wrapping 32-bit arithmetic.
Pos position(const AffineMatrix& m, int32_t k, int32_t j) {
  // Modulo 2^32, multiplying by k equals adding the step k times, so this matches a routine that
  // steps along the row, wrap-around included.
  const uint32_t X = static_cast<uint32_t>(fix(m.tx)) + static_cast<uint32_t>(k) * static_cast<uint32_t>(fix(m.a00)) +
                     static_cast<uint32_t>(j) * static_cast<uint32_t>(fix(m.a01));
  const uint32_t Y = static_cast<uint32_t>(fix(m.ty)) + static_cast<uint32_t>(k) * static_cast<uint32_t>(fix(m.a10)) +
                     static_cast<uint32_t>(j) * static_cast<uint32_t>(fix(m.a11));
  Pos p;
  // Division truncates toward zero where a shift would round down: X = -32768 (-0.5) gives ix = 0
  // and wx = -128, not ix = -1.
  p.ix = static_cast<int32_t>(X) / 65536;
  p.iy = static_cast<int32_t>(Y) / 65536;
  p.wx = (static_cast<int32_t>(X) - p.ix * 65536) / 256;
  p.wy = (static_cast<int32_t>(Y) - p.iy * 65536) / 256;
  return p;
}

float coefficient(FuzzedDataProvider& in, float range) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return vbf::any_f32(in);
    // Sixteenths are exact in 16.16 (1/16 is 4096), so positions can land exactly on samples and
    // on the image border.
    case 1: return static_cast<float>(in.ConsumeIntegralInRange<int32_t>(-64, 64)) / 16.0f;
    default: return in.ConsumeFloatingPointInRange<float>(-range, range);
  }
}

AffineMatrix matrix(FuzzedDataProvider& in) {
  AffineMatrix m;
  m.a00 = coefficient(in, 3.0f);
  m.a01 = coefficient(in, 3.0f);
  m.a10 = coefficient(in, 3.0f);
  m.a11 = coefficient(in, 3.0f);
  m.tx = coefficient(in, 24.0f);
  m.ty = coefficient(in, 24.0f);
  return m;
}

int32_t extent(FuzzedDataProvider& in, int32_t hi) {
  return in.ConsumeIntegralInRange<int>(0, 9) == 0 ? in.ConsumeIntegralInRange<int32_t>(-2, 0)
                                                   : in.ConsumeIntegralInRange<int32_t>(1, hi);
}

int64_t area(int32_t w, int32_t h) { return w > 0 && h > 0 ? int64_t{w} * h : 0; }

uint8_t byte_ref(const AffineMatrix& m, const std::vector<uint8_t>& s, int32_t W, int32_t H,
                 int32_t k, int32_t j, int ch, int step, bool nearest) {
  if (W <= 0 || H <= 0) return 0;
  const Pos p = position(m, k, j);
  // A coordinate between -1 and 0 has integer part 0 and passes this test; it is blended with a
  // negative weight.
  if (p.ix < 0 || p.iy < 0) return 0;
  // The bound is W - 2 because the blend also reads the next column and row; a source one pixel
  // wide is never blended.
  if (p.ix <= W - 2 && p.iy <= H - 2) {
    const int64_t at = (int64_t{p.iy} * W + p.ix) * step + ch;
    const int64_t down = int64_t{W} * step;
    // Weights run from -255 to 255, so 256 - wx can reach 511; the blended sums still stay below
    // 2^27 and fit an int32.
    const int32_t top = s[at] * (256 - p.wx) + s[at + step] * p.wx;
    const int32_t bottom = s[at + down] * (256 - p.wx) + s[at + down + step] * p.wx;
    // The cast keeps the low 8 bits and does not clamp. Samples 0 and 200 in both rows give 50 at
    // wx = 64, but -50 at wx = -64, stored as 206.
    return static_cast<uint8_t>((top * (256 - p.wy) + bottom * p.wy) / 65536);
  }
  if (nearest && p.ix <= W - 1 && p.iy <= H - 1) return s[(int64_t{p.iy} * W + p.ix) * step + ch];
  return 0;
}

float float_ref(const AffineMatrix& m, const float* s, int32_t W, int32_t H, int32_t k, int32_t j) {
  if (W <= 0 || H <= 0) return 0.0f;
  const Pos p = position(m, k, j);
  if (p.ix < 0 || p.iy < 0 || p.ix > W - 2 || p.iy > H - 2) return 0.0f;
  const float* a = s + int64_t{p.iy} * W + p.ix;
  const float* b = a + W;
  const float wx = static_cast<float>(p.wx), iwx = static_cast<float>(256 - p.wx);
  const float wy = static_cast<float>(p.wy), iwy = static_cast<float>(256 - p.wy);
  const float top = wx * a[1] + iwx * a[0];
  const float bottom = wx * b[1] + iwx * b[0];
  // The order of operations is part of the result: regrouping could round differently, and the
  // caller compares bits.
  return (top * iwy + bottom * wy) * (1.0f / 256.0f) * (1.0f / 256.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, 2);
  const AffineMatrix m = matrix(in);
  const int32_t sw = extent(in, 12), sh = extent(in, 12), dw = extent(in, 12), dh = extent(in, 12);

  if (op == 2) {
    const int32_t planes = in.ConsumeIntegralInRange<int32_t>(-1, 3);
    // A negative plane count sizes the buffers as zero, while the warp itself still receives the
    // raw value.
    const int64_t np = planes > 0 ? planes : 0;
    const std::vector<float> src = vbf::fill<float>(np * area(sw, sh), [&] {
      return in.ConsumeIntegralInRange<int>(0, 15) == 0 ? vbf::any_f32(in)
                                                        : static_cast<float>(in.ConsumeIntegral<uint8_t>());
    });
    const std::vector<float> before = src;
    std::vector<float> dst(np * area(dw, dh), -7.0f), gen = dst;
    // An empty source still has to produce a window of zeros, whereas a null one would leave the
    // window unwritten; hence a non-null pointer.
    const float* sp = vbf::data_or_empty(src);
    vb::warpAffineFloat(&m, sp, planes, sw, sh, vbf::data_or_empty(dst), dw, dh);
    vbf::on_generic_path([&] { vb::warpAffineFloat(&m, sp, planes, sw, sh, vbf::data_or_empty(gen), dw, dh); });
    VBF_CHECK(vbf::same(src, before) && vbf::same(dst, gen));
    for (int64_t p = 0; p < np; ++p) {
      for (int32_t j = 0; j < dh; ++j) {
        for (int32_t k = 0; k < dw; ++k) {
          const float want = float_ref(m, sp + p * area(sw, sh), sw, sh, k, j);
          const float got = dst[p * area(dw, dh) + int64_t{j} * dw + k];
          // Any NaN matches any NaN here, since plain C++ arithmetic in the reference does not fix
          // the NaN's bits. The comparisons between library paths stay bit-wise.
          VBF_CHECK(vbf::bits_of(got) == vbf::bits_of(want) || (isnan(got) && isnan(want)));
        }
      }
    }
    if (np > 0 && dw > 0 && dh > 0) {
      const vb::FixedMatrix f = vb::to_fixed(&m);
      vbf::for_each_row(vb::kWarpFloatRoutines, vb::WarpCall{dw}, [&](const auto& row) {
        std::vector<float> r(dst.size(), -5.0f);
        for (int64_t p = 0; p < np; ++p) {
          // A row handles one plane per call, so the plane offsets that the exported warp applies
          // are repeated here.
          row.fn(f, sp + p * area(sw, sh), sw, sh, r.data() + p * area(dw, dh), dw, dh);
        }
        VBF_CHECK(vbf::same(r, dst));
      });
    }
    return 0;
  }

  const int step = op == 1 ? 3 : 1;
  const std::vector<uint8_t> src =
      vbf::fill<uint8_t>(step * area(sw, sh), [&] { return in.ConsumeIntegral<uint8_t>(); });
  const std::vector<uint8_t> before = src;
  std::vector<uint8_t> dst(step * area(dw, dh), 0xa5), gen = dst;
  const uint8_t* sp = vbf::data_or_empty(src);
  auto warp = [&](std::vector<uint8_t>& d) {
    uint8_t* dp = vbf::data_or_empty(d);
    if (op == 1) {
      vb::warpAffineRGB(&m, sp, sw, sh, dp, dw, dh);
    } else {
      imageTransformAffine(&m, sp, sw, sh, dp, dw, dh);
    }
  };
  warp(dst);
  vbf::on_generic_path([&] { warp(gen); });
  VBF_CHECK(vbf::same(src, before) && dst == gen);
  for (int32_t j = 0; j < dh; ++j) {
    for (int32_t k = 0; k < dw; ++k) {
      for (int ch = 0; ch < step; ++ch) {
        // Only the gray warp takes the nearest sample on the last column and row; the interleaved
        // one gives 0 there.
        const uint8_t want = byte_ref(m, src, sw, sh, k, j, ch, step, op == 0);
        VBF_CHECK(dst[(int64_t{j} * dw + k) * step + ch] == want);
      }
    }
  }
  // Rows run only for a window with pixels, but the source may still be empty, and they must then
  // write zeros as the exported call does.
  if (dw > 0 && dh > 0) {
    const vb::FixedMatrix f = vb::to_fixed(&m);
    auto check_row = [&](const auto& row) {
      // A filler other than dst's 0xa5 exposes a pixel that both the exported call and the row
      // skip.
      std::vector<uint8_t> r(dst.size(), 0x3c);
      row.fn(f, sp, sw, sh, r.data(), dw, dh);
      VBF_CHECK(r == dst);
    };
    if (op == 1) {
      vbf::for_each_row(vb::kWarpRgbRoutines, vb::WarpCall{dw}, check_row);
    } else {
      vbf::for_each_row(vb::kWarpGrayRoutines, vb::WarpCall{dw}, check_row);
    }
  }
  return 0;
}
