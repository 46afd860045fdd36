// SPDX-License-Identifier: Apache-2.0
// NEON rows of the shared-weight convolution over 32-bit feature maps, on
// the engine of conv/wide_neon.h: any values by MLA by element, and
// under the 8-bit key four byte products a lane by SDOT.
#include <stdint.h>

#include "conv/conv.h"
#include "conv/wide_neon.h"
#include "frame/int8_key.h"

namespace vb {

int32_t* conv_i32_neon(const int32_t* input, const ConvLayer& L) {
  return panel_conv<1>(
      input, L, [](int32_t x) { return static_cast<uint32_t>(x); }, 0, panel_run_mla,
      conv_i32_planes);
}

int32_t* conv_i32_dot_neon(const int32_t* input, const ConvLayer& L) {
  const Int8Range range = values_range_i8(input, int64_t{L.C} * L.H * L.W);
  if (range == Int8Range::kNone) return conv_i32_neon(input, L);
  // Each value x is kept as the signed byte x - offset.
  const uint32_t offset = static_cast<uint32_t>(int8_offset(range));
  return panel_conv<4>(
      input, L, [offset](int32_t x) { return static_cast<uint32_t>(x) - offset; }, offset,
      panel_run_dot, conv_i32_planes);
}

}  // namespace vb
