// SPDX-License-Identifier: Apache-2.0
// normalize1D2, v2_softmax and fv2_softmax against their written float
// formulas, bit for bit (every row of the rescaling list too); a NaN the
// arithmetic makes is 0xffc00000.
#include <math.h>

#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Subtracting the larger score makes one exponent 0, so for finite scores neither exponential
// overflows. Scores 2 and 0 give 1 / (0.135 + 1), about 0.881. The subtraction is done in float
// and exp in double, then rounded back; changing either step could change the last bits.
float softmax_ref(float x0, float x1) {
  const float m = x1 > x0 ? x1 : x0;
  const float e0 = static_cast<float>(exp(static_cast<double>(x0 - m)));
  const float e1 = static_cast<float>(exp(static_cast<double>(x1 - m)));
  return e0 / (e1 + e0);
}

// Equal bits, except that a NaN result is checked for being one: with no NaN
// among the inputs it must be the canonical one.
void check_softmax(float got, float want, bool nan_input) {
  if (isnan(want)) {
    VBF_CHECK(isnan(got));
    if (!nan_input) VBF_CHECK(vbf::bits_of(got) == 0xffc00000u);
  } else {
    VBF_CHECK(vbf::bits_of(got) == vbf::bits_of(want));
  }
}

float score(FuzzedDataProvider& in) {
  // Pairs of these reach the limits of the formula: two equal infinities subtract to a NaN, and 0
  // against -104 rounds the smaller exponential to 0, giving exactly 1.
  static const float kEdges[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, -NAN, 88.0f, -104.0f, 1e38f};
  return in.ConsumeBool() ? in.PickValueInArray(kEdges) : vbf::any_f32(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, 40);
      const int32_t addend = vbf::edgy_i32(in), scale = vbf::edgy_i32(in), out = vbf::edgy_i32(in);
      const std::vector<int32_t> v = vbf::fill<int32_t>(count, [&] { return vbf::edgy_i32(in); });
      // The function works in place, so v stays untouched as the input to the reference.
      std::vector<int32_t> got = v, gen = v;
      normalize1D2(got.empty() ? nullptr : got.data(), count, addend, scale, out);
      vbf::on_generic_path([&] { normalize1D2(gen.empty() ? nullptr : gen.data(), count, addend, scale, out); });
      VBF_CHECK(got == gen);
      const float S = static_cast<float>(scale);
      float sum = 0.0f;
      for (int32_t x : v) {
        // Each value is divided before squaring and summed in index order, since float rounding
        // depends on both.
        const float t = static_cast<float>(x) / S;
        sum = sum + t * t;
      }
      // The small constant keeps the root above zero when addend and all values are 0.
      const float norm = sqrtf((static_cast<float>(addend) + sum) + 1e-10f);
      for (size_t i = 0; i < v.size(); ++i) {
        // The product wraps in 32 bits before it becomes a float. For values 3 and 4 with scale 1,
        // addend 0 and out 100, norm is 5, so the results are 60 + 50 = 110 and 80 + 50 = 130.
        const float q = (static_cast<float>(vbf::wrap_mul(out, v[i])) / norm) / S;
        VBF_CHECK(got[i] == vbf::trunc_ref(q + static_cast<float>(out / 2)));
      }
      // Rows cover only the rescaling step, so they receive the norm already computed.
      vbf::for_each_row(vb::kNormRescaleRoutines, [&](const auto& row) {
        std::vector<int32_t> r = v;
        row.fn(r.data(), static_cast<int64_t>(r.size()), out, norm, S, static_cast<float>(out / 2));
        VBF_CHECK(r == got);
      });
      break;
    }
    case 1: {
      const int32_t scores[2] = {vbf::edgy_i32(in), vbf::edgy_i32(in)};
      const int32_t scale = vbf::edgy_i32(in);
      const float S = static_cast<float>(scale);
      const float got = v2_softmax(scores, scale);
      // The flag is false because the inputs are integers: a NaN can only come from the
      // arithmetic, such as 0 / 0 with a scale of 0, and must be the canonical one.
      check_softmax(got, softmax_ref(static_cast<float>(scores[0]) / S, static_cast<float>(scores[1]) / S), false);
      VBF_CHECK(vbf::bits_of(got) == vbf::bits_of(vbf::on_generic_path([&] { return v2_softmax(scores, scale); })));
      break;
    }
    default: {
      const float a = score(in), b = score(in);
      const float got = fv2_softmax(a, b);
      check_softmax(got, softmax_ref(a, b), isnan(a) || isnan(b));
      VBF_CHECK(vbf::bits_of(got) == vbf::bits_of(vbf::on_generic_path([&] { return fv2_softmax(a, b); })));
      break;
    }
  }
  return 0;
}
