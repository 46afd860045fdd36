// SPDX-License-Identifier: Apache-2.0
#include "frame/int8_key.h"

#include <stdint.h>

namespace vb {

// One pass without an early exit: a min/max reduction the compiler
// vectorizes for the baseline of every target.
Int8Range values_range_i8(const int32_t* values, int64_t count) {
  int32_t lo = 0, hi = 0;
  for (int64_t i = 0; i < count; ++i) {
    lo = values[i] < lo ? values[i] : lo;
    hi = values[i] > hi ? values[i] : hi;
  }
  if (lo >= -128 && hi <= 127) return Int8Range::kSigned;
  if (lo >= 0 && hi <= 255) return Int8Range::kUnsigned;
  return Int8Range::kNone;
}

bool weights_fit_i8(const int16_t* weights, int64_t count) {
  int32_t lo = 0, hi = 0;
  for (int64_t i = 0; i < count; ++i) {
    lo = weights[i] < lo ? weights[i] : lo;
    hi = weights[i] > hi ? weights[i] : hi;
  }
  return lo >= -128 && hi <= 127;
}

}  // namespace vb
