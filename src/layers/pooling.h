// SPDX-License-Identifier: Apache-2.0
// Window pooling over one plane and the maximum across groups of an array.
#ifndef VORABASE_SRC_LAYERS_POOLING_H
#define VORABASE_SRC_LAYERS_POOLING_H

#include <stdint.h>

namespace vb {

// Mean of an int32 window: its sum (wrapped to 32 bits) over the number of
// values, truncating toward zero. The count is taken in 64 bits: a window of
// 2^31 values or more would wrap a 32-bit count into a wrong, even negative,
// divisor. count >= 1, so the quotient always fits in int32.
inline int32_t window_mean(int32_t sum, int64_t count) {
  return static_cast<int32_t>(int64_t{sum} / count);
}

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_POOLING_H
