// SPDX-License-Identifier: Apache-2.0
// The heads (layers/heads.h): normalize1D2, v2_softmax and fv2_softmax.
#include <math.h>

#include "frame/arith.h"
#include "frame/floatbits.h"
#include "layers/heads.h"
#include "vorabase.h"

namespace vb {

namespace {

// The single-precision constant nearest to 1e-10 (1.00000001e-10).
constexpr float kNormEpsilon = 1e-10f;

// exp of a single-precision difference: widened to double, the double
// exponential, rounded back to single. (float)exp(double) was measured
// identical with glibc and msvcrt for every float input.
inline float exp_via_double(float x) { return static_cast<float>(exp(static_cast<double>(x))); }

// The softmax of a result that came out NaN, again with the NaN's bits fixed
// at each step (floatbits.h): one that equal infinite scores make
// (inf - inf) is canonical, a NaN score passes on; exp keeps the payload.
[[gnu::cold, gnu::noinline]] float softmax2_nan(float x0, float x1, float m) {
  const float e0 = exp_via_double(sub_nan_ordered(x0, m));
  const float e1 = exp_via_double(sub_nan_ordered(x1, m));
  return div_nan_ordered(e0, add_nan_ordered(e1, e0));
}

// Probability of the first class. For finite scores one exponential is
// exactly 1, so the denominator is at least 1. A NaN anywhere in the
// formula reaches the result, so only a NaN result takes the slow path.
float softmax2(float x0, float x1) {
  const float m = x1 > x0 ? x1 : x0;
  const float e0 = exp_via_double(x0 - m);
  const float e1 = exp_via_double(x1 - m);
  const float p = e0 / (e1 + e0);
  return std::isnan(p) ? softmax2_nan(x0, x1, m) : p;
}

}  // namespace

void norm_rescale_generic(int32_t* values, int64_t count, int32_t outScale, float norm, float S,
                          float half) {
  for (int64_t i = 0; i < count; ++i) {
    const float q = (static_cast<float>(wrap_mul(outScale, values[i])) / norm) / S;
    values[i] = f32_to_i32(q + half);
  }
}

}  // namespace vb

extern "C" {

VORABASE_API void normalize1D2(int32_t* values, int32_t count, int32_t addend, int32_t scale,
                               int32_t outScale) {
  if (count <= 0) return;
  const float S = static_cast<float>(scale);
  // Sum of squares strictly in index order: float addition is not
  // associative, so this pass must not be split or reordered.
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(values[i]) / S;
    sum = sum + t * t;
  }
  const float norm = sqrtf((static_cast<float>(addend) + sum) + vb::kNormEpsilon);
  // The integer half of outScale (truncated toward zero) shifts every result;
  // it is not a rounding term.
  const float half = static_cast<float>(vb::half_of(outScale));
  // outScale * v wraps in 32 bits before it becomes a float; divide by norm
  // first, then by S. Each value depends on its own element only.
  vb::select_routine(vb::kNormRescaleRoutines).fn(values, count, outScale, norm, S, half);
}

VORABASE_API float v2_softmax(const int32_t* scores, int32_t scale) {
  const float s = static_cast<float>(scale);
  // Integer scores: a NaN here (zero scale) was made by the arithmetic.
  return vb::canonical_if_nan(
      vb::softmax2(static_cast<float>(scores[0]) / s, static_cast<float>(scores[1]) / s));
}

VORABASE_API float fv2_softmax(float score0, float score1) {
  return vb::softmax2(score0, score1);
}

}  // extern "C"
