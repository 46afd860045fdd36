// SPDX-License-Identifier: Apache-2.0
// NEON rescaling pass of normalize1D2: mul keeps the low 32 bits of
// outScale * v as the scalar wrap_mul does, scvtf rounds to nearest like the
// scalar conversion, and the divisions and the addition are the same
// single-precision steps in the same order.
#include <arm_neon.h>
#include <stdint.h>

#include "frame/arith_neon.h"
#include "frame/convert_neon.h"
#include "layers/heads.h"

namespace vb {

void norm_rescale_neon(int32_t* values, int64_t count, int32_t outScale, float norm, float S,
                       float half) {
  const int32x4_t o = vdupq_n_s32(outScale);
  const float32x4_t n = vdupq_n_f32(norm), s = vdupq_n_f32(S), h = vdupq_n_f32(half);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t p = vcvtq_f32_s32(wrap_mulq(o, vld1q_s32(values + i)));
    vst1q_s32(values + i, f32_to_i32_neon(vaddq_f32(vdivq_f32(vdivq_f32(p, n), s), h)));
  }
  norm_rescale_generic(values + i, count - i, outScale, norm, S, half);
}

}  // namespace vb
