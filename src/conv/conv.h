// SPDX-License-Identifier: Apache-2.0
// Internal routines of the convolution layers.
//
// Three levels: the exported layer prepares the working map and the output;
// a plane routine computes one filter's output plane; a window routine
// computes the raw sum of one window. Window sums are taken modulo 2^32
// (products keep their low 32 bits, sums wrap), so every routine of one
// family returns the same bits for the same window, whatever its grouping.
//
// Common parameters: win points at the window's top-left sample in channel 0
// of a C x Hp x Wp working map (channel planes Hp * Wp samples apart, rows Wp
// apart); w holds the filter's C x kh x kw weights (channel, row, column).
// Plane routines write ((Hp - kh) / sy + 1) x ((Wp - kw) / sx + 1) values,
// each (S + bias + divisor / 2) / divisor. With C = 0 every S is 0 and the
// working map and weights, which hold nothing, may be null: they are neither
// read nor offset.
#ifndef VORABASE_SRC_CONV_CONV_H
#define VORABASE_SRC_CONV_CONV_H

#include <stddef.h>
#include <stdint.h>

namespace vb {

using WindowFnI32 = int32_t (*)(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp,
                                const int16_t* w, int32_t kh, int32_t kw);
using WindowFnU8 = int32_t (*)(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp,
                               const int16_t* w, int32_t kh, int32_t kw);
using WindowFnS8 = int32_t (*)(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp,
                               const int16_t* w, int32_t kh, int32_t kw);

using PlaneFnI32 = void (*)(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                            const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                            int32_t sy, int32_t divisor);
using PlaneFnU8 = void (*)(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);
using PlaneFnS8 = void (*)(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);

// ---- 32-bit feature maps (window routines shared with the locally connected layer)

// Any kh x kw: the generic walk every other window routine must equal.
int32_t dot_window_i32(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                       int32_t kh, int32_t kw);
// Fixed sizes; kh and kw are ignored. 1 x 1 and 2 x 2 serve the locally
// connected layer (the shared-weight layer unrolls those in its plane loop).
int32_t dot_window_i32_1x1(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_2x2(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_3x3(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_4x4(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_5x5(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);

// One output plane of the shared-weight layer, through the plane routine
// chosen for (kh, kw) by select_conv_plane_i32.
void conv_plane_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                    const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                    int32_t divisor);

// The one place where a kernel size picks its routine: each starts from the
// generic routine and takes a dedicated one where its table has the size.
PlaneFnI32 select_conv_plane_i32(int32_t kh, int32_t kw);
WindowFnI32 select_convlocal_window_i32(int32_t kh, int32_t kw);

// ---- 8-bit images

// Any kh x kw, samples read as 0..255 (u8) or as shifted signed bytes (s8).
int32_t dot_window_u8(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw);
int32_t dot_window_s8(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw);
int32_t dot_window_u8_3x3(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_u8_4x4(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_u8_5x5(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_s8_2x2(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_s8_3x3(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_s8_4x4(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);

void conv_plane_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor);
void conv_plane_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor);

PlaneFnU8 select_conv_plane_u8(int32_t kh, int32_t kw);
PlaneFnS8 select_conv_plane_s8(int32_t kh, int32_t kw);

// Signed reading of the byte layer: every byte b becomes (b - 127) mod 256,
// read afterwards as int8_t (0 -> -127, 127 -> 0, 254 -> 127, 255 -> -128).
// The subtrahend is 127, not 128.
void shift_to_signed(uint8_t* image, int64_t count);

}  // namespace vb

#endif  // VORABASE_SRC_CONV_CONV_H
