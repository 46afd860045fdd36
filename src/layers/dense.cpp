// SPDX-License-Identifier: Apache-2.0
#include "layers/dense.h"

#include "conv/conv.h"
#include "frame/arith.h"
#include "frame/int8_key.h"
#include "vorabase.h"

namespace vb {

bool DenseCall::input_fits_i16() const {
  if (fits_i16 < 0) fits_i16 = select_routine(kFitsI16Routines).fn(input, n) ? 1 : 0;
  return fits_i16 != 0;
}

bool DenseCall::input_fits_i8() const {
  if (fits_i8 < 0) fits_i8 = values_range_i8(input, n) != Int8Range::kNone ? 1 : 0;
  return fits_i8 != 0;
}

int32_t dot_generic(const int32_t* a, const int16_t* b, int64_t count) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < count; ++i) sum = mac_u32(sum, b[i], a[i]);
  return static_cast<int32_t>(sum);
}

// Eight independent partial sums: every product and every sum is taken
// modulo 2^32, so regrouping the additions cannot change the result.
int32_t dot_unrolled(const int32_t* a, const int16_t* b, int64_t count) {
  if (count <= 0) return 0;
  const int64_t n8 = count & ~int64_t{7};
  uint32_t s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int64_t i = 0; i < n8; i += 8) {
    for (int j = 0; j < 8; ++j) s[j] = mac_u32(s[j], b[i + j], a[i + j]);
  }
  uint32_t sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (int64_t i = n8; i < count; ++i) sum = mac_u32(sum, b[i], a[i]);
  return static_cast<int32_t>(sum);
}

void linear_generic(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                    const int16_t* weights, const int32_t* biases, int32_t divisor) {
  for (int64_t i = 0; i < m; ++i) {
    output[i] = div_trunc(wrap_add(dot_generic(input, weights + i * n, n), biases[i]), divisor);
  }
}

}  // namespace vb

extern "C" {

VORABASE_API int32_t vector_cmul(const int32_t* a, const int16_t* b, int32_t count) {
  if (count <= 0) return 0;
  return vb::select_routine(vb::kDotRoutines).fn(a, b, count);
}

VORABASE_API void net_layer_linear(const int32_t* input, int32_t n, int32_t* output, int32_t m,
                                   const int16_t* weights, const int32_t* biases,
                                   int32_t divisor) {
  if (m <= 0) return;
  if (n <= 0) {
    // Every dot product is 0 and no weight is read, so a negative n never
    // offsets the weight pointer.
    for (int32_t i = 0; i < m; ++i) output[i] = vb::div_trunc(biases[i], divisor);
    return;
  }
  // The kernels take 64-bit extents: m * n may exceed 2^31.
  vb::select_routine(vb::kLinearRoutines, vb::DenseCall{input, n}).fn(input, n, output, m, weights, biases, divisor);
}

}  // extern "C"
