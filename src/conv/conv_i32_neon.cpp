// SPDX-License-Identifier: Apache-2.0
// NEON rows of the shared-weight convolution over 32-bit feature maps, on
// the NEON tap engine (conv/tapconv.h): any values by MLA by element, and
// under the 8-bit key four channels' bytes a word by SDOT.
#include <stdint.h>

#include "conv/conv.h"
#include "conv/tapconv.h"
#include "frame/int8_key.h"

namespace vb {

int32_t* conv_i32_neon(const int32_t* input, const ConvLayer& L) {
  return tapconv_i32(input, L, TapProduct::kLow32, tap_engine_neon());
}

int32_t* conv_i32_dot_neon(const int32_t* input, const ConvLayer& L) {
  const Int8Range range = values_range_i8(input, int64_t{L.C} * L.H * L.W);
  if (range == Int8Range::kNone) return conv_i32_neon(input, L);
  return tapconv_i32(input, L, TapProduct::kQuads, tap_engine_neon(), int8_offset(range));
}

}  // namespace vb
