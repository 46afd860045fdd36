// SPDX-License-Identifier: Apache-2.0
// Convolution over 8-bit images, in the unsigned reading of the samples
// (0..255) or the shifted signed one (byte - 127, read as int8_t).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

// Sums one unsigned window, with win at its first sample in channel 0. plane_size(Wp, Hp) is the
// step from one channel to the next and Wp the step from one row to the next, so both must be the
// extents of the padded working image, not those of the input. Bias and divisor are not applied
// here; plane_walk receives those.
int32_t dot_window_u8(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw) {
  return static_cast<int32_t>(window_sum_generic(win, C, plane_size(Wp, Hp), Wp, w, kh, kw));
}

// Same sum over shifted bytes: the samples must already have gone through shift_to_signed, since
// reading raw bytes as int8_t would turn 200 into -56 instead of 73.
int32_t dot_window_s8(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw) {
  return static_cast<int32_t>(window_sum_generic(win, C, plane_size(Wp, Hp), Wp, w, kh, kw));
}

// The size is fixed by the template arguments and the last two parameters are ignored, so a call
// with any other kernel size would still sum 3x3. They stay in the signature so that it matches
// dot_window_u8.
int32_t dot_window_u8_3x3(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<3, 3>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_u8_4x4(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<4, 4>(win, C, plane_size(Wp, Hp), Wp, w));
}

// One channel contributes at most 25 * 255 * 32768 = 208,896,000 in magnitude, so ten channels fit
// int32_t whatever the weights, while eleven can exceed it with extreme ones.
int32_t dot_window_u8_5x5(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<5, 5>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_s8_2x2(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<2, 2>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_s8_3x3(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<3, 3>(win, C, plane_size(Wp, Hp), Wp, w));
}

int32_t dot_window_s8_4x4(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t, int32_t) {
  return static_cast<int32_t>(window_sum_fixed<4, 4>(win, C, plane_size(Wp, Hp), Wp, w));
}

// Reference walk for any kernel size. The weights reach the sum only through the lambda, which
// also carries the working extents; plane_walk itself gets the kernel size, strides, bias and
// divisor.
void conv_plane_generic_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, kh, kw, bias, sx, sy, divisor,
             [=](const uint8_t* win) { return dot_window_u8(win, C, Hp, Wp, w, kh, kw); });
}

// Unlike the larger sizes, 2x2 has no window function of its own here: conv_plane_fixed takes both
// kernel sides as template arguments.
void conv_plane_u8_2x2(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_fixed<uint8_t, 2, 2>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

// The window function is a template argument, so it is bound at compile time. The trailing 3 must
// agree with the size that function sums, and the caller must pass kh = kw = 3.
void conv_plane_u8_3x3(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_window<uint8_t, dot_window_u8_3x3, 3>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                   divisor);
}

void conv_plane_u8_4x4(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_window<uint8_t, dot_window_u8_4x4, 4>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                   divisor);
}

void conv_plane_u8_5x5(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_window<uint8_t, dot_window_u8_5x5, 5>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                   divisor);
}

void conv_plane_generic_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, kh, kw, bias, sx, sy, divisor,
             [=](const int8_t* win) { return dot_window_s8(win, C, Hp, Wp, w, kh, kw); });
}

void conv_plane_s8_2x2(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_window<int8_t, dot_window_s8_2x2, 2>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                  divisor);
}

void conv_plane_s8_3x3(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_window<int8_t, dot_window_s8_3x3, 3>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                  divisor);
}

void conv_plane_s8_4x4(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  conv_plane_window<int8_t, dot_window_s8_4x4, 4>(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy,
                                                  divisor);
}

// Looks the routine up on every call, which suits a single plane; conv_u8_planes does the lookup
// once and reuses the result for all K filters.
void conv_plane_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor) {
  select_routine(kConvPlaneU8Routines, KernelSize{kh, kw})
      .fn(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

void conv_plane_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor) {
  select_routine(kConvPlaneS8Routines, KernelSize{kh, kw})
      .fn(work, C, Hp, Wp, out, w, kh, kw, bias, sx, sy, divisor);
}

// Works in place and must run exactly once per buffer, as a second pass would subtract 127 again.
// Byte 127 becomes 0 and 128 becomes 1, but 255 becomes 128, which reads as -128 rather than +128.
void shift_to_signed(uint8_t* image, int64_t count) {
  // Unsigned arithmetic modulo 256: 0 - 127 becomes 129, read as int8_t -127.
  for (int64_t i = 0; i < count; ++i) image[i] = static_cast<uint8_t>(image[i] - 127u);
}

// Prepares one working image, then runs one plane routine per filter over it. Both routines are
// passed in, but L.mode decides which one is called. Returns null if an allocation fails, with
// nothing left held; otherwise the caller owns the result.
int32_t* conv_u8_walk(const uint8_t* input, const ConvLayer& L, PlaneFnU8 plane_u8,
                      PlaneFnS8 plane_s8) {
  const ConvExtents& e = L.e;
  // The caller's image is read in place only unpadded and unsigned; the
  // padded or shifted working image is private, made once per call.
  uint8_t* own = nullptr;
  // Padding on either axis takes this branch in both modes. The negative offsets start the copy px
  // columns and py rows before the image, so window positions later need no border tests.
  if (L.px > 0 || L.py > 0) {
    own = copy_window_u8(input, L.C, L.W, L.H, -L.px, -L.py, e.Wp, e.Hp);
    if (own == nullptr) return nullptr;
  } else if (L.mode != 0) {
    // Without padding the signed reading still needs a copy, because the shift overwrites its
    // buffer and input belongs to the caller.
    own = alloc_array<uint8_t>(e.work_count);
    if (own == nullptr) return nullptr;
    // memcpy must not be given a null pointer even for zero bytes, so an empty image skips the
    // call.
    if (e.work_count > 0) memcpy(own, input, static_cast<size_t>(e.work_count));
  }
  int32_t* out = alloc_output(e, L.K, L.shape);
  if (out == nullptr) {
    // own is still null here for an unpadded unsigned call.
    release(own);
    return nullptr;
  }

  // Weights per filter, widened before multiplying so the product is not formed in 32 bits. With C
  // = 3 and a 3x3 kernel it is 27, so filter k = 2 starts at weight 54.
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const int64_t out_plane = int64_t{e.outH} * e.outW;
  // A nonzero mode guarantees that own is set: one of the two branches above made it.
  if (L.mode != 0) {
    // Border included: a zero border cell reads -127.
    shift_to_signed(own, e.work_count);
    // uint8_t and int8_t may alias each other; the shifted bytes are read as int8_t.
    const int8_t* work = reinterpret_cast<const int8_t*>(own);
    // The shifted image is shared and only read; filter k writes its own plane of out.
    for (int32_t k = 0; k < L.K; ++k) {
      plane_s8(work, L.C, e.Hp, e.Wp, out + k * out_plane, L.weights + k * filter, L.kh, L.kw,
               L.bias[k], L.sx, L.sy, L.divisor);
    }
  } else {
    const uint8_t* work = own != nullptr ? own : input;
    for (int32_t k = 0; k < L.K; ++k) {
      plane_u8(work, L.C, e.Hp, e.Wp, out + k * out_plane, L.weights + k * filter, L.kh, L.kw,
               L.bias[k], L.sx, L.sy, L.divisor);
    }
  }
  release(own);
  return out;
}

// Portable path, also used by conv_u8_avx2 when its scratch block cannot be sized or allocated.
// Both readings are looked up, though conv_u8_walk calls just one.
int32_t* conv_u8_planes(const uint8_t* input, const ConvLayer& L) {
  const KernelSize size{L.kh, L.kw};
  return conv_u8_walk(input, L, select_routine(kConvPlaneU8Routines, size).fn,
                      select_routine(kConvPlaneS8Routines, size).fn);
}

}  // namespace vb

extern "C" VORABASE_API int32_t* net_layer_convolution_byte(
    const uint8_t* input, int32_t C, int32_t H, int32_t W, int32_t K, const int16_t* weights,
    int32_t kh, int32_t kw, const int32_t* bias, int32_t sx, int32_t sy, int32_t px, int32_t py,
    net_shape* shape, int32_t divisor, int32_t mode) {
  vb::ConvLayer L;
  if (!vb::conv_layer(C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape, divisor, mode,
                      &L)) {
    return nullptr;
  }
  return vb::select_conv_row(vb::kConvU8Routines, vb::conv_call(L, nullptr)).fn(input, L);
}
