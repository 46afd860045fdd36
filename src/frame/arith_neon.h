// SPDX-License-Identifier: Apache-2.0
// Wrapping int32 lane arithmetic for the NEON kernels. GCC's arm_neon.h
// spells vaddq_s32, vsubq_s32, vmulq_s32, vmlaq_laneq_s32 and vnegq_s32 as
// C operators on signed vectors, so a lane that passes INT32_MAX is
// undefined behaviour to the compiler (and to the sanitizer), although the
// instruction wraps. These do the same on unsigned lanes, where the wrap
// modulo 2^32 is defined; the instructions are the same ones. (The tap
// engine's MLA by element works on unsigned lanes itself, its operands
// reinterpreted once per tap.) Include only from *_neon.cpp files.
#ifndef VORABASE_SRC_FRAME_ARITH_NEON_H
#define VORABASE_SRC_FRAME_ARITH_NEON_H

#include <arm_neon.h>

namespace vb {
namespace {

inline uint32x4_t as_u32(int32x4_t v) { return vreinterpretq_u32_s32(v); }
inline int32x4_t as_s32(uint32x4_t v) { return vreinterpretq_s32_u32(v); }

inline int32x4_t wrap_addq(int32x4_t a, int32x4_t b) { return as_s32(vaddq_u32(as_u32(a), as_u32(b))); }
inline int32x4_t wrap_subq(int32x4_t a, int32x4_t b) { return as_s32(vsubq_u32(as_u32(a), as_u32(b))); }
inline int32x4_t wrap_mulq(int32x4_t a, int32x4_t b) { return as_s32(vmulq_u32(as_u32(a), as_u32(b))); }
inline int32x4_t wrap_negq(int32x4_t a) { return as_s32(vsubq_u32(vdupq_n_u32(0), as_u32(a))); }

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_FRAME_ARITH_NEON_H
