// SPDX-License-Identifier: Apache-2.0
// Generic element-wise kernels: the plain loops every fast row must equal.
#include "layers/eltwise.h"

#include <stdint.h>

#include "frame/arith.h"

namespace vb {

void relu_generic(int32_t* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (values[i] < 0) values[i] = 0;
  }
}

void threshold_generic(int32_t* values, int64_t count, int32_t threshold, int32_t replacement) {
  for (int64_t i = 0; i < count; ++i) {
    if (values[i] < threshold) values[i] = replacement;
  }
}

void prelu_generic(int32_t* values, int64_t count, float slope) {
  for (int64_t i = 0; i < count; ++i) {
    // Truncation toward zero: -3 * 0.25 gives 0.
    if (values[i] < 0) values[i] = f32_to_i32(static_cast<float>(values[i]) * slope);
  }
}

// Product first (low 32 bits), truncating division, then the bias: no
// rounding term before the division.
void bn_generic(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d) {
  for (int64_t i = 0; i < count; ++i) {
    values[i] = wrap_add(div_trunc(wrap_mul(values[i], scale), d.divisor), bias);
  }
}

void bn_byte_generic(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                     const DivMagic& d) {
  for (int64_t i = 0; i < count; ++i) {
    out[i] = wrap_add(div_trunc(wrap_mul(in[i], scale), d.divisor), bias);
  }
}

void scale_generic(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d) {
  for (int64_t i = 0; i < count; ++i) {
    values[i] = div_trunc(wrap_mul(values[i], multiplier), d.divisor);
  }
}

}  // namespace vb
