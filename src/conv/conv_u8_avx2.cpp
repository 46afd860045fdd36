// SPDX-License-Identifier: Apache-2.0
// AVX2 row of the convolution over 8-bit images, both readings, on the
// AVX2 tap engine (conv/tapconv.h) with 16-bit sample pairs.
#include <stdint.h>

#include "conv/conv.h"
#include "conv/tapconv.h"

namespace vb {

int32_t* conv_u8_avx2(const uint8_t* input, const ConvLayer& L) {
  return tapconv_u8(input, L, TapProduct::kPairs, tap_engine_avx2());
}

}  // namespace vb
