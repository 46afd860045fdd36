// SPDX-License-Identifier: Apache-2.0
// Dot product of int32 values with int16 weights, behind vector_cmul and the
// fully connected layer, and the routine lists of both.
//
// Every product keeps its low 32 bits and every sum wraps modulo 2^32, so
// the order in which products are added never changes the result: every row
// of a list gives the bits of its generic row for every input.
#ifndef VORABASE_SRC_LAYERS_DENSE_H
#define VORABASE_SRC_LAYERS_DENSE_H

#include <stdint.h>

#include "frame/cpu.h"
#include "frame/routines.h"

namespace vb {

// Sum of a[i] * b[i] for i < count, modulo 2^32 (b sign-extended); 0 when
// count <= 0.
using DotFn = int32_t (*)(const int32_t* a, const int16_t* b, int64_t count);

// The whole layer: for i < m, output[i] = (dot(input, row i, n) + biases[i])
// / divisor, the addition wrapping and the division truncating (no rounding
// term; INT32_MIN / -1 wraps). Row i of the weights starts at i * n. The
// caller passes n > 0, m > 0 and divisor != 0.
using LinearFn = void (*)(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                          const int16_t* weights, const int32_t* biases, int32_t divisor);

// What a row of the layer is chosen by. The value-range condition costs one
// pass over the input (n values against n * m products), asked only of a row
// whose ISA is usable, and once. The weights are not scanned: a pass over
// them costs about as much as the products (one weight per product), so the
// 8-bit row checks them as it narrows them.
struct DenseCall {
  const int32_t* input;
  int64_t n;
  mutable int32_t fits_i16 = -1;  // -1: not asked yet
  mutable int32_t fits_i8 = -1;

  bool input_fits_i16() const;
  bool input_fits_i8() const;
};

// needs_i16: the row multiplies 16-bit halves and serves only inputs that
// all lie in [-32768, 32767]; needs_i8: only inputs that all lie in 0..255
// or all in -128..127 (frame/int8_key.h).
struct DenseKey {
  bool needs_i16;
  bool needs_i8 = false;
  static constexpr bool kScansData = true;
  bool matches(const DenseCall& c) const {
    return (!needs_i16 || c.input_fits_i16()) && (!needs_i8 || c.input_fits_i8());
  }
};

// Inputs the 8-bit row narrows at a time, into a buffer on its stack.
inline constexpr int64_t kDenseI8Chunk = 4096;

// Generic kernels: one product at a time in index order, one row at a time.
int32_t dot_generic(const int32_t* a, const int16_t* b, int64_t count);
void linear_generic(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                    const int16_t* weights, const int32_t* biases, int32_t divisor);

// Eight partial sums in plain C++, for targets without a vector row.
int32_t dot_unrolled(const int32_t* a, const int16_t* b, int64_t count);

#if VB_HAVE_AVX2
// Eight products per vpmulld on sign-extended weights; the linear row reads
// four weight rows against each load of the input.
int32_t dot_avx2(const int32_t* a, const int16_t* b, int64_t count);
void linear_avx2(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                 const int16_t* weights, const int32_t* biases, int32_t divisor);
#endif

#if VB_HAVE_NEON
// Four int32 x int16 products per mla on sign-extended weights; the linear
// rows read four weight rows against each load of the input, the 16-bit row
// with smlal on the input narrowed once for the four.
int32_t dot_neon(const int32_t* a, const int16_t* b, int64_t count);
void linear_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                 const int16_t* weights, const int32_t* biases, int32_t divisor);
void linear_i16_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                     const int16_t* weights, const int32_t* biases, int32_t divisor);
// Inputs in 8 bits: SDOT on the input narrowed to bytes kDenseI8Chunk at a
// time and the weights narrowed as they are loaded, four rows at once. The
// weights' narrowing saturates; if any weight lies outside -128..127 the
// row gives the call to linear_i16_neon, so it serves any weights.
void linear_i8_dot_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                        const int16_t* weights, const int32_t* biases, int32_t divisor);
#endif

// The routine lists; every row serves every call, most specific first, the
// generic routine last (frame/routines.h).
inline constexpr Routine<AnyCall, DotFn> kDotRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, dot_avx2, "dot_avx2", {8, 32, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, dot_neon, "dot_neon", {4, 16, 1}},
#endif
    {{}, kIsaGeneric, dot_unrolled, "dot_unrolled", {1, 8, 1}},
    {{}, kIsaGeneric, dot_generic, "dot_generic", kScalarBlock},
};

inline constexpr Routine<DenseKey, LinearFn> kLinearRoutines[] = {
#if VB_HAVE_AVX2
    {{false}, kIsaAvx2, linear_avx2, "linear_avx2", {8, 16, 4}},
#endif
#if VB_HAVE_NEON
    {{false, true}, kIsaNeon | kIsaDotprod, linear_i8_dot_neon, "linear_i8_dot_neon",
     {16, 16, 4}},
    {{true}, kIsaNeon, linear_i16_neon, "linear_i16_neon", {8, 16, 4}},
    {{false}, kIsaNeon, linear_neon, "linear_neon", {4, 8, 4}},
#endif
    {{false}, kIsaGeneric, linear_generic, "linear_generic", kScalarBlock},
};

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_DENSE_H
