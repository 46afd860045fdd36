// SPDX-License-Identifier: Apache-2.0
// NEON rows of the convolution over 8-bit images, both readings, on the
// engine of conv/wide_neon.h.
//
// With any int16 weights every sample is kept as the 32-bit value of its
// reading (the signed one int8_t((v - 127) mod 256), a border cell -127)
// and multiplied by MLA by element. When every weight fits in a byte, SDOT
// takes four samples a lane as signed bytes: the signed reading is already
// one, and an unsigned sample v is kept as v - 128 with 128 x (sum of the
// filter's weights) added back to the filter's sum. Both readings cost the
// same.
#include <stdint.h>

#include "conv/conv.h"
#include "conv/wide_neon.h"

namespace vb {

int32_t* conv_u8_neon(const uint8_t* input, const ConvLayer& L) {
  if (L.mode != 0) {
    const auto reading = [](uint8_t v) {
      return static_cast<uint32_t>(int32_t{static_cast<int8_t>(static_cast<uint8_t>(v - 127u))});
    };
    return panel_conv<1>(input, L, reading, 0, panel_run_mla, conv_u8_planes);
  }
  return panel_conv<1>(
      input, L, [](uint8_t v) { return static_cast<uint32_t>(v); }, 0, panel_run_mla,
      conv_u8_planes);
}

int32_t* conv_u8_dot_neon(const uint8_t* input, const ConvLayer& L) {
  if (L.mode != 0) {
    return panel_conv<4>(
        input, L, [](uint8_t v) { return static_cast<uint32_t>(v) - 127u; }, 0, panel_run_dot,
        conv_u8_planes);
  }
  return panel_conv<4>(
      input, L, [](uint8_t v) { return static_cast<uint32_t>(v) ^ 0x80u; }, 128,
      panel_run_dot, conv_u8_planes);
}

}  // namespace vb
