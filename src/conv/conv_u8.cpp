// SPDX-License-Identifier: Apache-2.0
// Convolution over 8-bit images, in the unsigned reading of the samples
// (0..255) or the shifted signed one (byte - 127, read as int8_t).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

int32_t dot_window_u8(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw) {
  return static_cast<int32_t>(window_sum_generic(win, C, plane_size(Hp, Wp), Wp, w, kh, kw));
}

int32_t dot_window_s8(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw) {
  return static_cast<int32_t>(window_sum_generic(win, C, plane_size(Hp, Wp), Wp, w, kh, kw));
}

#define VB_DOT_WINDOW_FIXED(T, SUFFIX, N)                                                   \
  int32_t dot_window_##SUFFIX##_##N##x##N(const T* win, int32_t C, int32_t Hp, int32_t Wp,  \
                                          const int16_t* w, int32_t, int32_t) {             \
    return static_cast<int32_t>(window_sum_fixed<N, N>(win, C, plane_size(Hp, Wp), Wp, w)); \
  }
VB_DOT_WINDOW_FIXED(uint8_t, u8, 3)
VB_DOT_WINDOW_FIXED(uint8_t, u8, 4)
VB_DOT_WINDOW_FIXED(uint8_t, u8, 5)
VB_DOT_WINDOW_FIXED(int8_t, s8, 2)
VB_DOT_WINDOW_FIXED(int8_t, s8, 3)
VB_DOT_WINDOW_FIXED(int8_t, s8, 4)
#undef VB_DOT_WINDOW_FIXED

void conv_plane_generic_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, kh, kw, bias, sx, sy, divisor,
             [=](const uint8_t* win) { return dot_window_u8(win, C, Hp, Wp, w, kh, kw); });
}

void conv_plane_generic_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, kh, kw, bias, sx, sy, divisor,
             [=](const int8_t* win) { return dot_window_s8(win, C, Hp, Wp, w, kh, kw); });
}

const RoutineEntry<PlaneFnU8> kConvPlanesU8[kConvPlanesU8Count] = {
    {2, 2, conv_plane_fixed<uint8_t, 2, 2>, "conv_plane_u8 2x2 unrolled"},
    {3, 3, conv_plane_window<uint8_t, dot_window_u8_3x3, 3>, "conv_plane_u8 dot_window_u8_3x3"},
    {4, 4, conv_plane_window<uint8_t, dot_window_u8_4x4, 4>, "conv_plane_u8 dot_window_u8_4x4"},
    {5, 5, conv_plane_window<uint8_t, dot_window_u8_5x5, 5>, "conv_plane_u8 dot_window_u8_5x5"},
};

const RoutineEntry<PlaneFnS8> kConvPlanesS8[kConvPlanesS8Count] = {
    {2, 2, conv_plane_window<int8_t, dot_window_s8_2x2, 2>, "conv_plane_s8 dot_window_s8_2x2"},
    {3, 3, conv_plane_window<int8_t, dot_window_s8_3x3, 3>, "conv_plane_s8 dot_window_s8_3x3"},
    {4, 4, conv_plane_window<int8_t, dot_window_s8_4x4, 4>, "conv_plane_s8 dot_window_s8_4x4"},
};

PlaneFnU8 select_conv_plane_u8(int32_t kh, int32_t kw) {
  return select_routine(kConvPlanesU8, PlaneFnU8{conv_plane_generic_u8}, kh, kw);
}

PlaneFnS8 select_conv_plane_s8(int32_t kh, int32_t kw) {
  return select_routine(kConvPlanesS8, PlaneFnS8{conv_plane_generic_s8}, kh, kw);
}

void conv_plane_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor) {
  select_conv_plane_u8(kh, kw)(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

void conv_plane_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor) {
  select_conv_plane_s8(kh, kw)(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

void shift_to_signed(uint8_t* image, int64_t count) {
  // Unsigned arithmetic modulo 256: 0 - 127 becomes 129, read as int8_t -127.
  for (int64_t i = 0; i < count; ++i) image[i] = static_cast<uint8_t>(image[i] - 127u);
}

int32_t* convolution_u8(const uint8_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                        const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                        int32_t sx, int32_t sy, int32_t px, int32_t py, net_shape* shape,
                        int32_t divisor, int32_t signed_mode, ConvPath path) {
  ConvGeometry g;
  if (!conv_geometry(C, H, W, K, kh, kw, sx, sy, px, py, divisor, &g)) return nullptr;

  // The caller's image is read in place only unpadded and unsigned; the
  // padded or shifted working image is private, made once per call.
  uint8_t* own = nullptr;
  if (px > 0 || py > 0) {
    own = copy_window_u8(input, C, W, H, -px, -py, g.Wp, g.Hp);
    if (own == nullptr) return nullptr;
  } else if (signed_mode != 0) {
    own = alloc_array<uint8_t>(g.work_count);
    if (own == nullptr) return nullptr;
    if (g.work_count > 0) memcpy(own, input, static_cast<size_t>(g.work_count));
  }
  int32_t* out = alloc_output(g, K, shape);
  if (out == nullptr) {
    release(own);
    return nullptr;
  }

  const int64_t filter = int64_t{C} * kh * kw;
  const int64_t out_plane = int64_t{g.outH} * g.outW;
  if (signed_mode != 0) {
    // Border included: a zero border cell reads -127.
    shift_to_signed(own, g.work_count);
    // uint8_t and int8_t may alias each other; the shifted bytes are read as int8_t.
    const int8_t* work = reinterpret_cast<const int8_t*>(own);
    const PlaneFnS8 plane =
        path == ConvPath::kGeneric ? conv_plane_generic_s8 : select_conv_plane_s8(kh, kw);
    for (int32_t k = 0; k < K; ++k) {
      plane(work, C, g.Hp, g.Wp, out + k * out_plane, weights + k * filter, kh, kw, bias[k], sx, sy,
            divisor);
    }
  } else {
    const uint8_t* work = own != nullptr ? own : input;
    const PlaneFnU8 plane =
        path == ConvPath::kGeneric ? conv_plane_generic_u8 : select_conv_plane_u8(kh, kw);
    for (int32_t k = 0; k < K; ++k) {
      plane(work, C, g.Hp, g.Wp, out + k * out_plane, weights + k * filter, kh, kw, bias[k], sx, sy,
            divisor);
    }
  }
  release(own);
  return out;
}

}  // namespace vb

extern "C" VORABASE_API int32_t* net_layer_convolution_byte(
    const uint8_t* input, int32_t C, int32_t H, int32_t W, int32_t K, const int16_t* weights,
    int32_t kh, int32_t kw, const int32_t* bias, int32_t sx, int32_t sy, int32_t px, int32_t py,
    net_shape* shape, int32_t divisor, int32_t mode) {
  return vb::convolution_u8(input, C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape,
                            divisor, mode, vb::ConvPath::kSelected);
}
