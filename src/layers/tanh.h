// SPDX-License-Identifier: Apache-2.0
// The library's own single-precision hyperbolic tangent.
//
// The platforms' tanhf differ in the last bit on millions of inputs, and a
// scaled activation truncated to an integer shows such a bit. This one is
// correctly rounded for every float input and uses only double-precision
// + - * / and conversions, so it gives the same bits on every target.
//
// The vector forms repeat the scalar operations in the same order with the
// same constants (below), so they give the same bits too. The scaled tangent
// and logistic activations are built on it; their routine lists are below.
#ifndef VORABASE_SRC_LAYERS_TANH_H
#define VORABASE_SRC_LAYERS_TANH_H

#include <stdint.h>

#include "frame/cpu.h"
#include "frame/routines.h"

namespace vb {

// |x| below this (2^-12): tanh(x) rounds to x.
inline constexpr double kTanhTiny = 2.44140625e-04;
// |x| from this on: tanh(x) rounds to +-1 (1 - tanh(9.5) < 2^-25).
inline constexpr double kTanhSaturate = 9.5;

// expm1(y) = 2^k expm1(r) + (2^k - 1) with y = k ln2 + r.
inline constexpr double kTanhInvLn2 = 1.44269504088896338700e+00;
// ln 2 split so that k * kTanhLn2Hi is exact for |k| < 2^21.
inline constexpr double kTanhLn2Hi = 6.93147180369123816490e-01;  // 0x3fe62e42fee00000
inline constexpr double kTanhLn2Lo = 1.90821492927058770002e-10;  // 0x3dea39ef35793c76

// 1/14!, 1/13!, ..., 1/2!: the Taylor coefficients of expm1(r) past r,
// highest first, in the order Horner's rule takes them.
inline constexpr int kTanhTerms = 13;
inline constexpr double kTanhCoef[kTanhTerms] = {
    1.0 / 14 / 13 / 12 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 13 / 12 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 12 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 7 / 6 / 5 / 4 / 3 / 2,
    1.0 / 6 / 5 / 4 / 3 / 2,
    1.0 / 5 / 4 / 3 / 2,
    1.0 / 4 / 3 / 2,
    1.0 / 3 / 2,
    1.0 / 2,
};

// tanh(a) in double for kTanhTiny <= a < kTanhSaturate, relative error
// below 2^-51; rounding it to float gives tanh_f32 there.
double tanh_core(double a);

// tanh(x) rounded to nearest float (ties to even). NaN gives a quiet NaN,
// +-0 keeps its sign, +-inf gives +-1.
float tanh_f32(float x);

// out[i] = tanh_f32(in[i]); out may be in.
using TanhArrayFn = void (*)(const float* in, float* out, int64_t count);
// In place, with S = float(scale) != 0 and trunc as f32_to_i32:
//   tangent:  x becomes trunc(S * tanh(float(x) / S));
//   logistic: x becomes trunc(((tanh(float(x) / S) + 1) * 0.5) * S),
//             each step rounded to float in this order.
using ScaledActivationFn = void (*)(int32_t* values, int64_t count, float S);

void tanh_array_generic(const float* in, float* out, int64_t count);
void tanh_generic(int32_t* values, int64_t count, float S);
void sigmoid_generic(int32_t* values, int64_t count, float S);

#if VB_HAVE_AVX2
// Eight floats at a time, the tangent in two vectors of four doubles; the
// tail through the generic kernel.
void tanh_array_avx2(const float* in, float* out, int64_t count);
void tanh_avx2(int32_t* values, int64_t count, float S);
void sigmoid_avx2(int32_t* values, int64_t count, float S);
#endif

#if VB_HAVE_NEON
// Four floats at a time, the tangent in two vectors of two doubles; the
// tail through the generic kernel.
void tanh_array_neon(const float* in, float* out, int64_t count);
void tanh_neon(int32_t* values, int64_t count, float S);
void sigmoid_neon(int32_t* values, int64_t count, float S);
#endif

// The routine lists; every row serves every call, most specific first, the
// generic routine last (frame/routines.h).
inline constexpr Routine<AnyCall, TanhArrayFn> kTanhArrayRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, tanh_array_avx2, "tanh_array_avx2", {8, 32, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, tanh_array_neon, "tanh_array_neon", {4, 4, 1}},
#endif
    {{}, kIsaGeneric, tanh_array_generic, "tanh_array_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, ScaledActivationFn> kTanhRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, tanh_avx2, "tanh_avx2", {8, 32, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, tanh_neon, "tanh_neon", {4, 4, 1}},
#endif
    {{}, kIsaGeneric, tanh_generic, "tanh_generic", kScalarBlock},
};

inline constexpr Routine<AnyCall, ScaledActivationFn> kSigmoidRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, sigmoid_avx2, "sigmoid_avx2", {8, 32, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, sigmoid_neon, "sigmoid_neon", {4, 4, 1}},
#endif
    {{}, kIsaGeneric, sigmoid_generic, "sigmoid_generic", kScalarBlock},
};

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_TANH_H
