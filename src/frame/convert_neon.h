// SPDX-License-Identifier: Apache-2.0
// Float -> int32 on four lanes with the rule of f32_to_i32. Include only
// from *_neon.cpp files.
#ifndef VORABASE_SRC_FRAME_CONVERT_NEON_H
#define VORABASE_SRC_FRAME_CONVERT_NEON_H

#include <arm_neon.h>
#include <stdint.h>

namespace vb {
namespace {

// Truncation toward zero where -2^31 <= p < 2^31, INT32_MIN elsewhere and
// for NaN. fcvtzs saturates: below -2^31 it already gives INT32_MIN, but
// from 2^31 on it gives INT32_MAX and for NaN 0, so those lanes (where the
// ordered p < 2^31 fails) take INT32_MIN.
inline int32x4_t f32_to_i32_neon(float32x4_t p) {
  const uint32x4_t ok = vcltq_f32(p, vdupq_n_f32(2147483648.0f));
  return vbslq_s32(ok, vcvtq_s32_f32(p), vdupq_n_s32(INT32_MIN));
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_FRAME_CONVERT_NEON_H
