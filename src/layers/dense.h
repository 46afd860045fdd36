// SPDX-License-Identifier: Apache-2.0
// Dot product of int32 values with int16 weights, behind vector_cmul and the
// fully connected layer.
#ifndef VORABASE_SRC_LAYERS_DENSE_H
#define VORABASE_SRC_LAYERS_DENSE_H

#include <stdint.h>

namespace vb {

// Sum of a[i] * b[i] for i < count, modulo 2^32; 0 when count <= 0.
// The generic path adds one product at a time in index order; the unrolled
// path keeps eight partial sums. Both are the same modular sum.
int32_t dot_i32_i16_generic(const int32_t* a, const int16_t* b, int32_t count);
int32_t dot_i32_i16_unrolled(const int32_t* a, const int16_t* b, int32_t count);

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_DENSE_H
