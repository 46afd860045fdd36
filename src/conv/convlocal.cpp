// SPDX-License-Identifier: Apache-2.0
// Locally connected convolution: the windows of the shared-weight layer, with
// a filter and a bias of its own for every output value.
#include <stddef.h>
#include <stdint.h>

#include "conv/conv.h"
#include "conv/conv_testing.h"
#include "conv/geometry.h"
#include "frame/arith.h"
#include "frame/memory.h"
#include "frame/padding.h"
#include "vorabase.h"

namespace vb {

const RoutineEntry<WindowFnI32> kConvlocalWindowsI32[kConvlocalWindowsI32Count] = {
    {1, 1, dot_window_i32_1x1, "dot_window_i32_1x1"},
    {2, 2, dot_window_i32_2x2, "dot_window_i32_2x2"},
    {3, 3, dot_window_i32_3x3, "dot_window_i32_3x3"},
    {4, 4, dot_window_i32_4x4, "dot_window_i32_4x4"},
};

WindowFnI32 select_convlocal_window_i32(int32_t kh, int32_t kw) {
  return select_routine(kConvlocalWindowsI32, WindowFnI32{dot_window_i32}, kh, kw);
}

int32_t* convlocal_i32(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                       const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                       int32_t sx, int32_t sy, int32_t px, int32_t py, net_shape* shape,
                       int32_t divisor, ConvPath path) {
  ConvGeometry g;
  if (!conv_geometry(C, H, W, K, kh, kw, sx, sy, px, py, divisor, &g)) return nullptr;
  // The weight array holds one C x kh x kw filter per output value.
  if (checked_count({g.out_count, C, kh, kw}) < 0) return nullptr;

  const int32_t* work;
  int32_t* padded;
  if (!working_map_i32(input, C, H, W, px, py, g, &work, &padded)) return nullptr;
  int32_t* out = alloc_output(g, K, shape);
  if (out == nullptr) {
    release(padded);
    return nullptr;
  }

  // Chosen once per call, not per output value.
  const WindowFnI32 window =
      path == ConvPath::kGeneric ? dot_window_i32 : select_convlocal_window_i32(kh, kw);
  const int32_t half = half_of(divisor);
  const ptrdiff_t filter = static_cast<ptrdiff_t>(C) * kh * kw;
  const ptrdiff_t outH = g.outH;
  const ptrdiff_t outW = g.outW;
  // Weights are position-major (output row, column, channel), biases and
  // outputs channel-major (channel, row, column). With C = 0 every window sum
  // is 0 and the map, which holds no sample and may be null, is never offset.
  for (ptrdiff_t k = 0; k < K; ++k) {
    for (ptrdiff_t oy = 0; oy < outH; ++oy) {
      for (ptrdiff_t ox = 0; ox < outW; ++ox) {
        const ptrdiff_t o = (k * outH + oy) * outW + ox;
        int32_t s = 0;
        if (C > 0) {
          const int16_t* f = weights + ((oy * outW + ox) * K + k) * filter;
          s = window(work + oy * sy * g.Wp + ox * sx, C, g.Hp, g.Wp, f, kh, kw);
        }
        out[o] = div_trunc(wrap_add(wrap_add(s, bias[o]), half), divisor);
      }
    }
  }
  release(padded);
  return out;
}

}  // namespace vb

extern "C" VORABASE_API int32_t* net_layer_convlocal(const int32_t* input, int32_t C, int32_t H,
                                                     int32_t W, int32_t K, const int16_t* weights,
                                                     int32_t kh, int32_t kw, const int32_t* bias,
                                                     int32_t sx, int32_t sy, int32_t px, int32_t py,
                                                     net_shape* shape, int32_t divisor) {
  return vb::convlocal_i32(input, C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape, divisor,
                           vb::ConvPath::kSelected);
}
