// SPDX-License-Identifier: Apache-2.0
// The rescaling pass of normalize1D2 and its routine list.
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
    {{}, kIsaAvx2, norm_rescale_avx2, "norm_rescale_avx2"},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, norm_rescale_neon, "norm_rescale_neon"},
#endif
    {{}, kIsaGeneric, norm_rescale_generic, "norm_rescale_generic"},
};

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_HEADS_H
