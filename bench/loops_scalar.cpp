// SPDX-License-Identifier: Apache-2.0
// Plain scalar loops, compiled -O2 -fno-tree-vectorize (bench/CMakeLists.txt):
// one element at a time, as a straightforward C implementation would run.
// Wrapping arithmetic goes through uint32_t.
#include <math.h>
#include <stdint.h>

#include "loops.h"

namespace vbb {

namespace {

// A divisor of -1 is negated through uint32_t because INT32_MIN / -1 overflows; here it wraps back
// to INT32_MIN. A zero divisor gives 0 instead of trapping.
int32_t div_trunc(int32_t x, int32_t d) {
  if (d == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(x));
  return d == 0 ? 0 : x / d;
}

// The range is tested first because casting an out-of-range float is undefined. NaN fails both
// comparisons and so also gives INT32_MIN.
int32_t trunc_f32(float f) {
  return (f >= -2147483648.0f && f < 2147483648.0f) ? static_cast<int32_t>(f) : INT32_MIN;
}

}  // namespace

int32_t dot_i32_i16_scalar(const int32_t* a, const int16_t* b, int64_t n) {
  uint32_t s = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Sign extension comes before the unsigned multiply, so the low 32 bits equal those of the
    // signed product.
    s += static_cast<uint32_t>(a[i]) * static_cast<uint32_t>(static_cast<int32_t>(b[i]));
  }
  return static_cast<int32_t>(s);
}

void linear_scalar(const int32_t* input, int32_t n, int32_t* output, int32_t m,
                   const int16_t* weights, const int32_t* bias, int32_t divisor) {
  for (int32_t i = 0; i < m; ++i) {
    const uint32_t s =
        static_cast<uint32_t>(dot_i32_i16_scalar(input, weights + int64_t{i} * n, n));
    output[i] = div_trunc(static_cast<int32_t>(s + static_cast<uint32_t>(bias[i])), divisor);
  }
}

void tanhf_scalar(int32_t* values, int64_t count, int32_t scale) {
  const float S = static_cast<float>(scale);
  for (int64_t i = 0; i < count; ++i) {
    // With scale 1000, a value of 1000 gives 1000 * tanh(1) = 761.59..., stored as 761.
    values[i] = trunc_f32(S * tanhf(static_cast<float>(values[i]) / S));
  }
}

void convlocal_scalar(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                      const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                      int32_t divisor, int32_t* output) {
  const int32_t outH = H - kh + 1, outW = W - kw + 1;
  const int64_t filter = int64_t{C} * kh * kw;
  // Added before the truncating division: a sum of 10 with divisor 4 becomes 12 / 4 = 3.
  const uint32_t half = static_cast<uint32_t>(divisor / 2);
  for (int32_t oy = 0; oy < outH; ++oy) {
    for (int32_t ox = 0; ox < outW; ++ox) {
      for (int32_t k = 0; k < K; ++k) {
        // Every output position has its own K filters. The c, r, q loops must keep this order,
        // since w simply advances through the filter.
        const int16_t* w = weights + ((int64_t{oy} * outW + ox) * K + k) * filter;
        uint32_t s = 0;
        for (int32_t c = 0; c < C; ++c) {
          for (int32_t r = 0; r < kh; ++r) {
            const int32_t* row = input + (int64_t{c} * H + oy + r) * W + ox;
            for (int32_t q = 0; q < kw; ++q) {
              s +=
                  static_cast<uint32_t>(row[q]) * static_cast<uint32_t>(static_cast<int32_t>(*w++));
            }
          }
        }
        // Output and bias are laid out channel first, unlike the weights, which go by position
        // first.
        const int64_t o = (int64_t{k} * outH + oy) * outW + ox;
        output[o] =
            div_trunc(static_cast<int32_t>(s + static_cast<uint32_t>(bias[o]) + half), divisor);
      }
    }
  }
}

}  // namespace vbb
