// SPDX-License-Identifier: Apache-2.0
#include "layers/dense.h"

#include <stddef.h>

#include "frame/arith.h"
#include "vorabase.h"

namespace vb {

int32_t dot_i32_i16_generic(const int32_t* a, const int16_t* b, int32_t count) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum = mac_u32(sum, b[i], a[i]);
  return static_cast<int32_t>(sum);
}

// Eight independent partial sums: every product and every sum is taken
// modulo 2^32, so regrouping the additions cannot change the result.
int32_t dot_i32_i16_unrolled(const int32_t* a, const int16_t* b, int32_t count) {
  if (count <= 0) return 0;
  const int32_t n8 = count & ~7;
  uint32_t s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < n8; i += 8) {
    for (int j = 0; j < 8; ++j) s[j] = mac_u32(s[j], b[i + j], a[i + j]);
  }
  uint32_t sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (int32_t i = n8; i < count; ++i) sum = mac_u32(sum, b[i], a[i]);
  return static_cast<int32_t>(sum);
}

}  // namespace vb

extern "C" {

VORABASE_API int32_t vector_cmul(const int32_t* a, const int16_t* b, int32_t count) {
  return vb::dot_i32_i16_unrolled(a, b, count);
}

VORABASE_API void net_layer_linear(const int32_t* input, int32_t n, int32_t* output, int32_t m,
                                   const int16_t* weights, const int32_t* biases,
                                   int32_t divisor) {
  for (int32_t i = 0; i < m; ++i) {
    // An empty input row gives a dot product of 0; no weight row is formed
    // then, so a negative n never offsets the weight pointer. The row offset
    // is 64-bit: m * n may exceed 2^31.
    const int32_t dot =
        n > 0 ? vb::dot_i32_i16_unrolled(input, weights + static_cast<ptrdiff_t>(i) * n, n) : 0;
    // (dot + bias) / divisor: the addition wraps, the division truncates, and
    // no rounding term is added.
    output[i] = vb::div_trunc(vb::wrap_add(dot, biases[i]), divisor);
  }
}

}  // extern "C"
