// SPDX-License-Identifier: Apache-2.0
// Element-wise layers: the kernels behind the rectifiers, the threshold,
// batch normalization and scale_data, and their routine lists.
//
// A kernel works on one contiguous run of count values (a whole map, or one
// channel's plane where a parameter changes per channel). Integer arithmetic
// wraps modulo 2^32 and divisions truncate toward zero; every row of a list
// gives the same bits as its generic row for every input.
#ifndef VORABASE_SRC_LAYERS_ELTWISE_H
#define VORABASE_SRC_LAYERS_ELTWISE_H

#include <stdint.h>

#include "frame/cpu.h"
#include "frame/divide.h"
#include "frame/routines.h"

namespace vb {

// x < 0 becomes 0.
using ReluFn = void (*)(int32_t* values, int64_t count);
// x < threshold becomes replacement.
using ThresholdFn = void (*)(int32_t* values, int64_t count, int32_t threshold,
                             int32_t replacement);
// x < 0 becomes f32_to_i32(float(x) * slope).
using PreluFn = void (*)(int32_t* values, int64_t count, float slope);
// x becomes (x * scale) / d + bias: wrapping product, truncating division,
// wrapping addition.
using BnFn = void (*)(int32_t* values, int64_t count, int32_t scale, int32_t bias,
                      const DivMagic& d);
// out[i] = (in[i] * scale) / d + bias, in[i] read as 0..255; scale is a
// sign-extended 16-bit weight (the fast rows rely on that range).
using BnByteFn = void (*)(const uint8_t* in, int32_t* out, int64_t count, int32_t scale,
                          int32_t bias, const DivMagic& d);
// x becomes (x * multiplier) / d.
using ScaleFn = void (*)(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d);

// Generic kernels: the reference of every list, one hardware division per
// element (div_trunc on d.divisor).
void relu_generic(int32_t* values, int64_t count);
void threshold_generic(int32_t* values, int64_t count, int32_t threshold, int32_t replacement);
void prelu_generic(int32_t* values, int64_t count, float slope);
void bn_generic(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d);
void bn_byte_generic(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                     const DivMagic& d);
void scale_generic(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d);

#if VB_HAVE_AVX2
// Eight lanes at a time, the tail through the generic kernel; the division
// by multiply-high (frame/divide_avx2.h).
void relu_avx2(int32_t* values, int64_t count);
void threshold_avx2(int32_t* values, int64_t count, int32_t threshold, int32_t replacement);
void prelu_avx2(int32_t* values, int64_t count, float slope);
void bn_avx2(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d);
void bn_byte_avx2(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                  const DivMagic& d);
void scale_avx2(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d);
#endif

#if VB_HAVE_NEON
// Four lanes per vector, sixteen values per step where the loop is short;
// the tail through the generic kernel, the division as on AVX2
// (frame/divide_neon.h).
void relu_neon(int32_t* values, int64_t count);
void threshold_neon(int32_t* values, int64_t count, int32_t threshold, int32_t replacement);
void prelu_neon(int32_t* values, int64_t count, float slope);
void bn_neon(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d);
void bn_byte_neon(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                  const DivMagic& d);
void scale_neon(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d);
#endif

// The routine lists; every row serves every call, most specific first, the
// generic routine last (frame/routines.h).
inline constexpr Routine<AnyCall, ReluFn> kReluRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, relu_avx2, "relu_avx2", {8, 32, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, relu_neon, "relu_neon", {4, 16, 1}},
#endif
    {{}, kIsaGeneric, relu_generic, "relu_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, ThresholdFn> kThresholdRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, threshold_avx2, "threshold_avx2", {8, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, threshold_neon, "threshold_neon", {4, 16, 1}},
#endif
    {{}, kIsaGeneric, threshold_generic, "threshold_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, PreluFn> kPreluRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, prelu_avx2, "prelu_avx2", {8, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, prelu_neon, "prelu_neon", {4, 16, 1}},
#endif
    {{}, kIsaGeneric, prelu_generic, "prelu_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, BnFn> kBnRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, bn_avx2, "bn_avx2", {8, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, bn_neon, "bn_neon", {4, 8, 1}},
#endif
    {{}, kIsaGeneric, bn_generic, "bn_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, BnByteFn> kBnByteRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, bn_byte_avx2, "bn_byte_avx2", {8, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, bn_byte_neon, "bn_byte_neon", {16, 16, 1}},
#endif
    {{}, kIsaGeneric, bn_byte_generic, "bn_byte_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, ScaleFn> kScaleRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, scale_avx2, "scale_avx2", {8, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, scale_neon, "scale_neon", {4, 8, 1}},
#endif
    {{}, kIsaGeneric, scale_generic, "scale_generic", kScalarBlock},
};

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_ELTWISE_H
