// SPDX-License-Identifier: Apache-2.0
#include "layers/tanh.h"

#include <stdint.h>
#include <string.h>

#include "frame/arith.h"
#include "vorabase.h"

namespace vb {

namespace {

// 2^k for 0 <= k <= 60, exact.
double pow2(int k) {
  const uint64_t bits = static_cast<uint64_t>(1023 + k) << 52;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// expm1(y) for 0 < y < 20: y = k ln2 + r with |r| <= ln2 / 2, then
// expm1(y) = 2^k expm1(r) + (2^k - 1). The Taylor series of expm1(r) up to
// r^14 / 14! leaves a truncation error below 2^-60.
double expm1_fast(double y) {
  const int k = f64_to_i32(y * kTanhInvLn2 + 0.5);  // y >= 0: truncation is floor
  const double kd = k;
  const double r = (y - kd * kTanhLn2Hi) - kd * kTanhLn2Lo;
  double q = kTanhCoef[0];
  for (int i = 1; i < kTanhTerms; ++i) q = kTanhCoef[i] + r * q;
  const double p = r + (r * r) * q;
  // k == 0 needs no branch: 1 * p + 0 is p exactly.
  const double t = pow2(k);
  return t * p + (t - 1.0);
}

}  // namespace

// Why rounding this double once gives the correctly rounded float: the
// quotient is within 2^-51 of tanh(a) (measured over every float argument
// against an 80-bit tanhl: at most 2^-51.25). A sweep of every float in
// [2^-12, 9.5) found 47 arguments whose quotient lies within 2^-46 of the
// midpoint between two floats; for all others the error cannot reach the
// midpoint. For those 47 the true tangent was evaluated with 300 bits: the
// closest lies 2^-50.28 from its midpoint, farther than the error, and each
// rounds the same way as the quotient. The unit test keeps them as a table,
// with the sweep that finds them (disabled: it takes seconds).
double tanh_core(double a) {
  const double e = expm1_fast(2.0 * a);
  return e / (e + 2.0);
}

float tanh_f32(float x) {
  const double a = x < 0.0f ? -static_cast<double>(x) : static_cast<double>(x);
  if (!(a < kTanhSaturate)) {
    if (x != x) return x + x;  // quiet NaN
    return x > 0.0f ? 1.0f : -1.0f;
  }
  // Below 2^-12, tanh(x) = x (1 - d) with d < x^2 / 3 < 2^-25: it rounds to x.
  // This also keeps +-0 and the subnormals.
  if (a < kTanhTiny) return x;
  const float r = static_cast<float>(tanh_core(a));
  return x < 0.0f ? -r : r;
}

void tanh_array_generic(const float* in, float* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) out[i] = tanh_f32(in[i]);
}

// The quotient is a float division; no factor enters the argument of the
// tangent.
void tanh_generic(int32_t* values, int64_t count, float S) {
  for (int64_t i = 0; i < count; ++i) {
    const float t = tanh_f32(static_cast<float>(values[i]) / S);
    values[i] = f32_to_i32(S * t);
  }
}

// The logistic of 2x / S. The order tangent, +1, *0.5, *S must not change;
// each step rounds to float.
void sigmoid_generic(int32_t* values, int64_t count, float S) {
  for (int64_t i = 0; i < count; ++i) {
    const float t = tanh_f32(static_cast<float>(values[i]) / S);
    const float u = t + 1.0f;
    const float h = u * 0.5f;
    values[i] = f32_to_i32(h * S);
  }
}

}  // namespace vb

// The exported scaled tangent and logistic, in place over int32 arrays.
extern "C" {

VORABASE_API void activate_tanh(int32_t* values, int32_t count, int32_t scale) {
  if (count <= 0) return;
  if (scale == 0) {
    // S * tanh(x / 0) is 0 for every x but 0, where 0 / 0 is NaN; the whole
    // array becomes 0 instead of dividing by zero.
    for (int32_t i = 0; i < count; ++i) values[i] = 0;
    return;
  }
  vb::select_routine(vb::kTanhRoutines).fn(values, count, static_cast<float>(scale));
}

VORABASE_API void activate_sigmoid(int32_t* values, int32_t count, int32_t scale) {
  if (count <= 0) return;
  if (scale == 0) {
    for (int32_t i = 0; i < count; ++i) values[i] = 0;
    return;
  }
  vb::select_routine(vb::kSigmoidRoutines).fn(values, count, static_cast<float>(scale));
}

}  // extern "C"
