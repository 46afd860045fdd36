// SPDX-License-Identifier: Apache-2.0
// The activations: relu, prelu and threshold against plain formulas, tanh and
// sigmoid against the library's tangent in the written order and within
// their bounds; the dispatched calls against the generic path, and every row
// of the element-wise, tangent and logistic lists (the vector tangent on any
// floats) against the exported result.
#include <math.h>

#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Keeps the written order of the float operations, since regrouping could change the last bit and
// the comparison is exact. For x = scale = 1000, about 761.59 goes into trunc_ref.
int32_t tanh_ref(int32_t x, int32_t scale) {
  if (scale == 0) return 0;
  const float S = static_cast<float>(scale);
  return vbf::trunc_ref(S * vb::tanh_f32(static_cast<float>(x) / S));
}

// (tanh(z) + 1) / 2 equals the logistic function of 2z. For x = 0 and scale = 100 the result is
// 0.5 * 100 = 50.
int32_t sigmoid_ref(int32_t x, int32_t scale) {
  if (scale == 0) return 0;
  const float S = static_cast<float>(scale);
  const float t = vb::tanh_f32(static_cast<float>(x) / S);
  return vbf::trunc_ref(((t + 1.0f) * 0.5f) * S);
}

// About half the slopes come from the list, so signed zeros, huge values, infinities and NaN turn
// up often.
float slope_value(FuzzedDataProvider& in) {
  static const float kSlopes[] = {0.0f, -0.0f, 0.25f, -1.0f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN};
  return in.ConsumeBool() ? in.PickValueInArray(kSlopes) : vbf::any_f32(in);
}

}  // namespace

// Each input exercises one operation: 0 is relu, 1 threshold, 2 prelu, 3 tanh and 4 sigmoid. got
// takes the dispatched result and gen the generic one, and the shared check at the end compares
// them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, 4);
  // Counts of -2 to 0 are passed on as they are, so empty calls are tested too.
  const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, 70);
  const std::vector<int32_t> v = vbf::fill<int32_t>(count, [&] { return vbf::edgy_i32(in); });
  std::vector<int32_t> got = v, gen = v;
  // data() of an empty vector may or may not be null; this makes it null each time.
  auto ptr = [](std::vector<int32_t>& x) { return x.empty() ? nullptr : x.data(); };

  if (op == 0) {
    activate_relu(ptr(got), count);
    vbf::on_generic_path([&] { activate_relu(ptr(gen), count); });
    for (size_t i = 0; i < v.size(); ++i) VBF_CHECK(got[i] == (v[i] < 0 ? 0 : v[i]));
    vbf::for_each_row(vb::kReluRoutines, [&](const auto& row) {
      std::vector<int32_t> r = v;
      row.fn(ptr(r), static_cast<int64_t>(r.size()));
      VBF_CHECK(r == got);
    });
  } else if (op == 1) {
    const int32_t threshold = vbf::edgy_i32(in), repl = vbf::edgy_i32(in);
    activate_threshold(ptr(got), count, threshold, repl);
    vbf::on_generic_path([&] { activate_threshold(ptr(gen), count, threshold, repl); });
    for (size_t i = 0; i < v.size(); ++i) VBF_CHECK(got[i] == (v[i] < threshold ? repl : v[i]));
    vbf::for_each_row(vb::kThresholdRoutines, [&](const auto& row) {
      std::vector<int32_t> r = v;
      row.fn(ptr(r), static_cast<int64_t>(r.size()), threshold, repl);
      VBF_CHECK(r == got);
    });
  } else if (op == 2) {
    const int32_t channels = in.ConsumeIntegralInRange<int32_t>(-1, 5);
    const int32_t per = in.ConsumeIntegralInRange<int32_t>(-1, 14);
    // n is 0 unless both sizes are positive, which also keeps per = 0 out of the division i / per.
    const int64_t n = channels > 0 && per > 0 ? int64_t{channels} * per : 0;
    const std::vector<int32_t> base = vbf::fill<int32_t>(n, [&] { return vbf::edgy_i32(in); });
    const std::vector<float> slopes = vbf::fill<float>(channels, [&] { return slope_value(in); });
    got = base;
    gen = base;
    const float* sp = slopes.empty() ? nullptr : slopes.data();
    activate_prelu(ptr(got), channels, per, sp);
    vbf::on_generic_path([&] { activate_prelu(ptr(gen), channels, per, sp); });
    for (int64_t i = 0; i < n; ++i) {
      const int32_t x = base[i];
      // Channels lie one after another, so i / per is the channel: with per = 4, element 9 uses
      // slopes[2].
      VBF_CHECK(got[i] == (x < 0 ? vbf::trunc_ref(static_cast<float>(x) * slopes[i / per]) : x));
    }
    for (int32_t c = 0; c < (n > 0 ? channels : 0); ++c) {
      vbf::for_each_row(vb::kPreluRoutines, [&](const auto& row) {
        // A row handles one channel with one slope, so it gets a copy of that slice alone.
        std::vector<int32_t> r(base.begin() + c * per, base.begin() + (c + 1) * per);
        row.fn(r.data(), per, slopes[c]);
        VBF_CHECK(memcmp(r.data(), got.data() + c * per, per * sizeof(int32_t)) == 0);
      });
    }
  } else {
    const int32_t scale = vbf::edgy_i32(in);
    auto act = op == 3 ? activate_tanh : activate_sigmoid;
    act(ptr(got), count, scale);
    vbf::on_generic_path([&] { act(ptr(gen), count, scale); });
    // The rows take the scale as a float and are skipped for 0, the case the references settle
    // before dividing.
    if (scale != 0) {
      vbf::for_each_row(op == 3 ? vb::kTanhRoutines : vb::kSigmoidRoutines, [&](const auto& row) {
        std::vector<int32_t> r = v;
        row.fn(ptr(r), static_cast<int64_t>(r.size()), static_cast<float>(scale));
        VBF_CHECK(r == got);
      });
    }
    // The tangent itself on any floats, NaN and infinities included.
    const std::vector<float> f = vbf::fill<float>(count, [&] { return vbf::any_f32(in); });
    std::vector<float> want(f.size());
    for (size_t i = 0; i < f.size(); ++i) want[i] = vb::tanh_f32(f[i]);
    vbf::for_each_row(vb::kTanhArrayRoutines, [&](const auto& row) {
      // tanh never reaches -3, so an element the row failed to write shows up.
      std::vector<float> r(f.size(), -3.0f);
      row.fn(f.data(), r.data(), static_cast<int64_t>(f.size()));
      VBF_CHECK(vbf::same(r, want));
    });
    // For large scales the bound is the rounded float: 2147483647 becomes 2147483648.
    const float S = fabsf(static_cast<float>(scale));
    for (size_t i = 0; i < v.size(); ++i) {
      VBF_CHECK(got[i] == (op == 3 ? tanh_ref(v[i], scale) : sigmoid_ref(v[i], scale)));
      // |result| <= |float(scale)|, and sigmoid's lies on the side of scale.
      VBF_CHECK(got[i] != INT32_MIN || S >= 2147483648.0f);
      // Negation happens in 64 bits because -INT32_MIN doesn't fit in 32.
      VBF_CHECK(static_cast<float>(got[i] < 0 ? -int64_t{got[i]} : got[i]) <= S);
    }
  }
  VBF_CHECK(got == gen);
  return 0;
}
