// SPDX-License-Identifier: Apache-2.0
// Element-wise activations, in place over int32 arrays.
//
// The float formulas are evaluated in single precision in exactly the order
// written (compiled without contraction), and float -> int32 goes through
// f32_to_i32: truncation toward zero, INT32_MIN for NaN and out of range.
#include <stdint.h>

#include "frame/arith.h"
#include "layers/eltwise.h"
#include "layers/tanh.h"
#include "vorabase.h"

extern "C" {

VORABASE_API void activate_relu(int32_t* values, int32_t count) {
  if (count <= 0) return;
  vb::select_routine(vb::kReluRoutines).fn(values, count);
}

VORABASE_API void activate_prelu(int32_t* values, int32_t channels, int32_t per_channel,
                                 const float* slopes) {
  if (channels <= 0 || per_channel <= 0) return;
  const vb::PreluFn prelu = vb::select_routine(vb::kPreluRoutines).fn;
  for (int32_t c = 0; c < channels; ++c) {
    // 64-bit offset: channels * per_channel may pass 2^31 in int32.
    prelu(values + int64_t{c} * per_channel, per_channel, slopes[c]);
  }
}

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

VORABASE_API void activate_threshold(int32_t* values, int32_t count, int32_t threshold,
                                     int32_t replacement) {
  if (count <= 0) return;
  vb::select_routine(vb::kThresholdRoutines).fn(values, count, threshold, replacement);
}

}  // extern "C"
