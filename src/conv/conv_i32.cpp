// SPDX-License-Identifier: Apache-2.0
// Shared-weight convolution over 32-bit feature maps, and the window routines
// that the locally connected layer reuses.
#include <stddef.h>
#include <stdint.h>

#include "conv/conv.h"
#include "conv/setup.h"
#include "conv/window.h"
#include "frame/memory.h"
#include "frame/padding.h"
#include "vorabase.h"

namespace vb {

namespace {

using conv_detail::conv_plane_fixed;
using conv_detail::conv_plane_window;
using conv_detail::plane_walk;
using conv_detail::window_sum_fixed;
using conv_detail::window_sum_generic;

}  // namespace

// Stops at the first value outside -32768..32767; both ends count as fitting. An empty range
// returns true, and values_fit_i16_avx2 relies on that: it passes on the 0 to 7 values left after
// its vector loops, so with 40 values this is called with a count of 0.
bool values_fit_i16_generic(const int32_t* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (values[i] < INT16_MIN || values[i] > INT16_MAX) return false;
  }
  return true;
}

// The window sum takes two steps through the map: plane_size(Wp, Hp) from one channel to the next
// and Wp from one row to the next. With Hp = 4 and Wp = 5 these are 20 and 5. Both are padded
// sizes, since win points into the working map. The result is the bare sum, without bias or
// division.
int32_t dot_window_i32(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                       int32_t kh, int32_t kw) {
  return static_cast<int32_t>(window_sum_generic(win, C, plane_size(Wp, Hp), Wp, w, kh, kw));
}

// The kernel size is fixed by the template arguments, so the last two parameters stay unnamed and
// are ignored. They keep the signature equal to that of dot_window_i32. The caller must pick the
// variant that matches its kernel, as nothing here checks it.
int32_t dot_window_i32_1x1(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<1, 1>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_i32_2x2(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<2, 2>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_i32_3x3(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<3, 3>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_i32_4x4(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<4, 4>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_i32_5x5(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<5, 5>(win, C, plane_size(Wp, Hp), Wp, w));
}

// Handles kernels of any size: the walk supplies each window's address, and the lambda adds the
// weights and sizes, captured by value. Bias, strides and divisor go to the walk, not to the
// window sum.
void conv_plane_generic_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                            const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                            int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, kh, kw, bias, sx, sy, divisor,
             [=](const int32_t* win) { return dot_window_i32(win, C, Hp, Wp, w, kh, kw); });
}

void conv_plane_i32_1x1(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor) {
  conv_plane_fixed<int32_t, 1, 1>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

void conv_plane_i32_2x2(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor) {
  conv_plane_fixed<int32_t, 2, 2>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

// From this size up the plane routine is built from a window routine plus the kernel size. The two
// template arguments must agree, so a new size has to change both.
void conv_plane_i32_3x3(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor) {
  conv_plane_window<int32_t, dot_window_i32_3x3, 3>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                    divisor);
}

void conv_plane_i32_4x4(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor) {
  conv_plane_window<int32_t, dot_window_i32_4x4, 4>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                    divisor);
}

void conv_plane_i32_5x5(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor) {
  conv_plane_window<int32_t, dot_window_i32_5x5, 5>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                    divisor);
}

// Looks up the routine on each call, which suits a single plane. For a whole layer,
// conv_i32_planes looks it up once for all K planes.
void conv_plane_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                    const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                    int32_t divisor) {
  select_routine(kConvPlaneI32Routines, KernelSize{kh, kw})
      .fn(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

// The plane routine must suit L.kh and L.kw, because it is applied to each filter unchecked.
// Returns null if either the working map or the output can't be had; otherwise the caller owns the
// returned block.
int32_t* conv_i32_walk(const int32_t* input, const ConvLayer& L, PlaneFnI32 plane) {
  // One zero-bordered copy per call, shared by all K planes; without padding
  // the caller's map is read in place.
  const int32_t* work;
  // Kept apart from work, which may be the caller's own input: only this pointer may be released.
  int32_t* padded;
  if (!working_map_i32(input, L.C, L.H, L.W, L.px, L.py, L.e, &work, &padded)) return nullptr;
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) {
    release(padded);
    return nullptr;
  }
  // The leading int64_t makes the products 64-bit, so the offsets below don't overflow in 32. With
  // C = 3 and a 5 x 5 kernel a filter has 75 weights, and filter 2 starts at weight 150.
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const int64_t out_plane = int64_t{L.e.outH} * L.e.outW;
  for (int32_t k = 0; k < L.K; ++k) {
    plane(work, L.C, L.e.Hp, L.e.Wp, out + k * out_plane, L.weights + k * filter, L.kh, L.kw,
          L.bias[k], L.sx, L.sy, L.divisor);
  }
  release(padded);
  return out;
}

// Also the fallback of conv_i32_wide when its scratch block is too large or can't be allocated.
int32_t* conv_i32_planes(const int32_t* input, const ConvLayer& L) {
  return conv_i32_walk(input, L, select_routine(kConvPlaneI32Routines, KernelSize{L.kh, L.kw}).fn);
}

}  // namespace vb

extern "C" VORABASE_API int32_t* net_layer_convolution(const int32_t* input, int32_t C, int32_t H,
                                                       int32_t W, int32_t K, const int16_t* weights,
                                                       int32_t kh, int32_t kw, const int32_t* bias,
                                                       int32_t sx, int32_t sy, int32_t px,
                                                       int32_t py, net_shape* shape,
                                                       int32_t divisor) {
  vb::ConvLayer L;
  if (!vb::conv_layer(C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape, divisor, 0, &L)) {
    return nullptr;
  }
  return vb::select_conv_row(vb::kConvI32Routines, vb::conv_call(L, input)).fn(input, L);
}
