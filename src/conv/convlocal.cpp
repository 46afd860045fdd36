// SPDX-License-Identifier: Apache-2.0
// Locally connected convolution: the windows of the shared-weight layer, with
// a filter and a bias of its own for every output value.
#include <stddef.h>
#include <stdint.h>

#include "conv/conv.h"
#include "conv/setup.h"
#include "frame/arith.h"
#include "frame/memory.h"
#include "vorabase.h"

namespace vb {

int32_t* convlocal_i32_walk(const int32_t* input, const ConvLayer& L, WindowFnI32 window) {
  const ConvExtents& e = L.e;
  const int32_t* work;
  int32_t* padded;
  if (!working_map_i32(input, L.C, L.H, L.W, L.px, L.py, e, &work, &padded)) return nullptr;
  int32_t* out = alloc_output(e, L.K, L.shape);
  if (out == nullptr) {
    release(padded);
    return nullptr;
  }

  const int32_t half = half_of(L.divisor);
  const ptrdiff_t filter = static_cast<ptrdiff_t>(L.C) * L.kh * L.kw;
  const ptrdiff_t outH = e.outH;
  const ptrdiff_t outW = e.outW;
  // Weights are position-major (output row, column, channel), biases and
  // outputs channel-major (channel, row, column). With C = 0 every window sum
  // is 0 and the map, which holds no sample and may be null, is never offset.
  for (ptrdiff_t k = 0; k < L.K; ++k) {
    for (ptrdiff_t oy = 0; oy < outH; ++oy) {
      for (ptrdiff_t ox = 0; ox < outW; ++ox) {
        const ptrdiff_t o = (k * outH + oy) * outW + ox;
        int32_t s = 0;
        if (L.C > 0) {
          const int16_t* f = L.weights + ((oy * outW + ox) * L.K + k) * filter;
          s = window(work + oy * L.sy * e.Wp + ox * L.sx, L.C, e.Hp, e.Wp, f, L.kh, L.kw);
        }
        out[o] = div_trunc(wrap_add(wrap_add(s, L.bias[o]), half), L.divisor);
      }
    }
  }
  release(padded);
  return out;
}

int32_t* convlocal_i32_windows(const int32_t* input, const ConvLayer& L) {
  // Chosen once per call, not per output value.
  return convlocal_i32_walk(
      input, L, select_routine(kConvlocalWindowI32Routines, KernelSize{L.kh, L.kw}).fn);
}

}  // namespace vb

extern "C" VORABASE_API int32_t* net_layer_convlocal(const int32_t* input, int32_t C, int32_t H,
                                                     int32_t W, int32_t K, const int16_t* weights,
                                                     int32_t kh, int32_t kw, const int32_t* bias,
                                                     int32_t sx, int32_t sy, int32_t px, int32_t py,
                                                     net_shape* shape, int32_t divisor) {
  vb::ConvLayer L;
  if (!vb::conv_layer(C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape, divisor, 0, &L)) {
    return nullptr;
  }
  // The weight array holds one C x kh x kw filter per output value.
  if (vb::checked_count({L.e.out_count, C, kh, kw}) < 0) return nullptr;
  return vb::select_conv_row(vb::kConvlocalI32Routines, vb::conv_call(L, input)).fn(input, L);
}
