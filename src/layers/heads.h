// SPDX-License-Identifier: Apache-2.0
// The heads: the layers that end a network and turn its last feature vector
// into the host's answer. normalize1D2 scales an embedding to unit L2 norm
// in fixed point (a face descriptor, say); v2_softmax and fv2_softmax give
// the probability of class 0 of a two-class classifier. Their exported
// functions live in heads.cpp; this header holds the one pass with a fast
// row, the rescaling pass of normalize1D2, and its routine list.
//
// Only the second pass has one: the sum of squares is a chain of float
// additions in index order, which no regrouping may change, while every
// rescaled value depends on its own element alone.
#ifndef VORABASE_SRC_LAYERS_HEADS_H
#define VORABASE_SRC_LAYERS_HEADS_H

#include <stdint.h>

#include "frame/cpu.h"
#include "frame/routines.h"

namespace vb {

// v becomes trunc(((float(outScale * v) / norm) / S) + half): the product
// wraps in 32 bits before it becomes a float, each float step rounds in this
// order, and trunc is f32_to_i32.
using NormRescaleFn = void (*)(int32_t* values, int64_t count, int32_t outScale, float norm,
                               float S, float half);

void norm_rescale_generic(int32_t* values, int64_t count, int32_t outScale, float norm, float S,
                          float half);

#if VB_HAVE_AVX2
// Eight values at a time, the tail through the generic kernel.
void norm_rescale_avx2(int32_t* values, int64_t count, int32_t outScale, float norm, float S,
                       float half);
#endif

#if VB_HAVE_NEON
// Four values at a time, the tail through the generic kernel.
void norm_rescale_neon(int32_t* values, int64_t count, int32_t outScale, float norm, float S,
                       float half);
#endif

// Most specific first, the generic routine last (frame/routines.h).
inline constexpr Routine<AnyCall, NormRescaleFn> kNormRescaleRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, norm_rescale_avx2, "norm_rescale_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, norm_rescale_neon, "norm_rescale_neon", {4, 4, 1}},
#endif
    {{}, kIsaGeneric, norm_rescale_generic, "norm_rescale_generic", kScalarBlock},
};

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_HEADS_H
