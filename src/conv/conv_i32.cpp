// SPDX-License-Identifier: Apache-2.0
// Shared-weight convolution over 32-bit feature maps, and the window routines
// that the locally connected layer reuses.
#include <stddef.h>
#include <stdint.h>

#include "conv/conv.h"
#include "conv/conv_testing.h"
#include "conv/geometry.h"
#include "conv/window.h"
#include "frame/memory.h"
#include "frame/padding.h"
#include "vorabase.h"

namespace vb {

namespace {

using conv_detail::conv_plane_fixed;
using conv_detail::conv_plane_window;
using conv_detail::plane_size;
using conv_detail::plane_walk;
using conv_detail::window_sum_fixed;
using conv_detail::window_sum_generic;

}  // namespace

int32_t dot_window_i32(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                       int32_t kh, int32_t kw) {
  return static_cast<int32_t>(window_sum_generic(win, C, plane_size(Hp, Wp), Wp, w, kh, kw));
}

#define VB_DOT_WINDOW_I32_FIXED(N)                                                          \
  int32_t dot_window_i32_##N##x##N(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp,   \
                                   const int16_t* w, int32_t, int32_t) {                    \
    return static_cast<int32_t>(window_sum_fixed<N, N>(win, C, plane_size(Hp, Wp), Wp, w)); \
  }
VB_DOT_WINDOW_I32_FIXED(1)
VB_DOT_WINDOW_I32_FIXED(2)
VB_DOT_WINDOW_I32_FIXED(3)
VB_DOT_WINDOW_I32_FIXED(4)
VB_DOT_WINDOW_I32_FIXED(5)
#undef VB_DOT_WINDOW_I32_FIXED

void conv_plane_generic_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                            const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                            int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, kh, kw, bias, sx, sy, divisor,
             [=](const int32_t* win) { return dot_window_i32(win, C, Hp, Wp, w, kh, kw); });
}

const RoutineEntry<PlaneFnI32> kConvPlanesI32[kConvPlanesI32Count] = {
    {1, 1, conv_plane_fixed<int32_t, 1, 1>, "conv_plane_i32 1x1 unrolled"},
    {2, 2, conv_plane_fixed<int32_t, 2, 2>, "conv_plane_i32 2x2 unrolled"},
    {3, 3, conv_plane_window<int32_t, dot_window_i32_3x3, 3>, "conv_plane_i32 dot_window_i32_3x3"},
    {4, 4, conv_plane_window<int32_t, dot_window_i32_4x4, 4>, "conv_plane_i32 dot_window_i32_4x4"},
    {5, 5, conv_plane_window<int32_t, dot_window_i32_5x5, 5>, "conv_plane_i32 dot_window_i32_5x5"},
};

PlaneFnI32 select_conv_plane_i32(int32_t kh, int32_t kw) {
  return select_routine(kConvPlanesI32, PlaneFnI32{conv_plane_generic_i32}, kh, kw);
}

void conv_plane_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                    const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                    int32_t divisor) {
  select_conv_plane_i32(kh, kw)(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

int32_t* convolution_i32(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                         const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                         int32_t sx, int32_t sy, int32_t px, int32_t py, net_shape* shape,
                         int32_t divisor, ConvPath path) {
  ConvGeometry g;
  if (!conv_geometry(C, H, W, K, kh, kw, sx, sy, px, py, divisor, &g)) return nullptr;

  // One zero-bordered copy per call, shared by all K planes; without padding
  // the caller's map is read in place.
  const int32_t* work;
  int32_t* padded;
  if (!working_map_i32(input, C, H, W, px, py, g, &work, &padded)) return nullptr;
  int32_t* out = alloc_output(g, K, shape);
  if (out == nullptr) {
    release(padded);
    return nullptr;
  }

  const PlaneFnI32 plane =
      path == ConvPath::kGeneric ? conv_plane_generic_i32 : select_conv_plane_i32(kh, kw);
  const int64_t filter = int64_t{C} * kh * kw;
  const int64_t out_plane = int64_t{g.outH} * g.outW;
  for (int32_t k = 0; k < K; ++k) {
    plane(work, C, g.Hp, g.Wp, out + k * out_plane, weights + k * filter, kh, kw, bias[k], sx, sy,
          divisor);
  }
  release(padded);
  return out;
}

}  // namespace vb

extern "C" VORABASE_API int32_t* net_layer_convolution(const int32_t* input, int32_t C, int32_t H,
                                                       int32_t W, int32_t K, const int16_t* weights,
                                                       int32_t kh, int32_t kw, const int32_t* bias,
                                                       int32_t sx, int32_t sy, int32_t px,
                                                       int32_t py, net_shape* shape,
                                                       int32_t divisor) {
  return vb::convolution_i32(input, C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape,
                             divisor, vb::ConvPath::kSelected);
}
