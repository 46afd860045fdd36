// SPDX-License-Identifier: Apache-2.0
// NEON rows of the convolution over 8-bit images, both readings, on the
// NEON tap engine (conv/tapconv.h) with the kernel rows folded into
// channels: one 32-bit sample a word by MLA by element for any int16
// weights, or, when every weight fits in a byte, four samples a word as
// signed bytes by SDOT. Both readings cost the same.
#include <stdint.h>

#include "conv/conv.h"
#include "conv/tapconv.h"

namespace vb {

int32_t* conv_u8_neon(const uint8_t* input, const ConvLayer& L) {
  return tapconv_u8(input, L, TapProduct::kLow32, tap_engine_neon());
}

int32_t* conv_u8_dot_neon(const uint8_t* input, const ConvLayer& L) {
  return tapconv_u8(input, L, TapProduct::kQuads, tap_engine_neon());
}

}  // namespace vb
