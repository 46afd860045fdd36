// SPDX-License-Identifier: Apache-2.0
// Window sums shared by the three convolution layers, as inline templates
// over the sample type (int32_t feature values, uint8_t unsigned samples,
// int8_t shifted samples), so every named routine and every plane walk is
// built from the same two loops.
//
// A window sum is the sum over channels c, kernel rows r and kernel columns q
// of weight[c][r][q] * sample[c][r][q], taken modulo 2^32: each product keeps
// its low 32 bits and the running sums wrap. Since addition modulo 2^32 is
// associative and commutative, any grouping or order of the products gives
// the same bits; the unrolled and split forms below rely on that.
#ifndef VORABASE_SRC_CONV_WINDOW_H
#define VORABASE_SRC_CONV_WINDOW_H

#include <stddef.h>
#include <stdint.h>

#include "frame/arith.h"

namespace vb {
namespace conv_detail {

// Plain row walk for any kh x kw: channel planes lie plane values apart, rows
// Wp values apart, weights are consumed strictly in order. Rows of eight or
// more products are summed eight at a time into two groups of four partial
// sums; the rest of the row one or two at a time.
template <typename T>
inline uint32_t window_sum_generic(const T* win, int32_t C, ptrdiff_t plane, ptrdiff_t Wp,
                                   const int16_t* w, int32_t kh, int32_t kw) {
  uint32_t acc = 0;
  for (int32_t c = 0; c < C; ++c) {
    const T* pc = win + c * plane;
    for (int32_t r = 0; r < kh; ++r) {
      const T* row = pc + r * Wp;
      int32_t q = 0;
      if (kw >= 8) {
        uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        for (; q + 8 <= kw; q += 8) {
          a0 = mac_u32(a0, w[q + 0], row[q + 0]);
          a1 = mac_u32(a1, w[q + 1], row[q + 1]);
          a2 = mac_u32(a2, w[q + 2], row[q + 2]);
          a3 = mac_u32(a3, w[q + 3], row[q + 3]);
          b0 = mac_u32(b0, w[q + 4], row[q + 4]);
          b1 = mac_u32(b1, w[q + 5], row[q + 5]);
          b2 = mac_u32(b2, w[q + 6], row[q + 6]);
          b3 = mac_u32(b3, w[q + 7], row[q + 7]);
        }
        acc += (a0 + a1 + a2 + a3) + (b0 + b1 + b2 + b3);
      }
      for (; q + 2 <= kw; q += 2) {
        acc = mac_u32(acc, w[q], row[q]);
        acc = mac_u32(acc, w[q + 1], row[q + 1]);
      }
      if (q < kw) acc = mac_u32(acc, w[q], row[q]);
      w += kw;
    }
  }
  return acc;
}

// One channel's KH x KW window fully unrolled, then the next channel plane.
template <int KH, int KW, typename T>
inline uint32_t window_sum_fixed(const T* win, int32_t C, ptrdiff_t plane, ptrdiff_t Wp,
                                 const int16_t* w) {
  uint32_t acc = 0;
  for (int32_t c = 0; c < C; ++c) {
    const T* pc = win + c * plane;
    const int16_t* wc = w + static_cast<ptrdiff_t>(c) * (KH * KW);
#pragma GCC unroll 8
    for (int r = 0; r < KH; ++r) {
#pragma GCC unroll 8
      for (int q = 0; q < KW; ++q) acc = mac_u32(acc, wc[r * KW + q], pc[r * Wp + q]);
    }
  }
  return acc;
}

// Output plane of one filter: every window of the C x Hp x Wp working map at
// strides (sx, sy), rescaled as (S + bias + d / 2) / d. sum(win) returns the
// raw window sum; it is a template parameter so that fixed-size sums are
// inlined into the walk.
template <typename T, typename Sum>
inline void plane_walk(const T* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                       int32_t divisor, Sum sum) {
  const int32_t rows = (Hp - kh) / sy + 1;
  const int32_t cols = (Wp - kw) / sx + 1;
  const int32_t half = half_of(divisor);
  if (C == 0) {
    // Every window sum is 0. The working map holds no sample and may be null,
    // so no window pointer is formed from it.
    const int32_t v = div_trunc(wrap_add(bias, half), divisor);
    const ptrdiff_t n = static_cast<ptrdiff_t>(rows) * cols;
    for (ptrdiff_t i = 0; i < n; ++i) out[i] = v;
    return;
  }
  for (int32_t oy = 0; oy < rows; ++oy) {
    const T* row = work + static_cast<ptrdiff_t>(oy) * sy * Wp;
    int32_t* dst = out + static_cast<ptrdiff_t>(oy) * cols;
    for (int32_t ox = 0; ox < cols; ++ox) {
      const int32_t s = static_cast<int32_t>(sum(row + static_cast<ptrdiff_t>(ox) * sx));
      dst[ox] = div_trunc(wrap_add(wrap_add(s, bias), half), divisor);
    }
  }
}

// Plane loop with a KH x KW window unrolled inside it (the 1 x 1 and 2 x 2
// plane routines); kh and kw are implied by the template.
template <typename T, int KH, int KW>
void conv_plane_fixed(const T* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                      const int16_t* w, int32_t /*kh*/, int32_t /*kw*/, int32_t bias, int32_t sx,
                      int32_t sy, int32_t divisor) {
  const ptrdiff_t plane = static_cast<ptrdiff_t>(plane_size(Wp, Hp));
  plane_walk(work, C, Hp, Wp, out, KH, KW, bias, sx, sy, divisor,
             [=](const T* win) { return window_sum_fixed<KH, KW>(win, C, plane, Wp, w); });
}

// Plane loop over a K x K window routine (Fn is a compile-time constant, so
// the call is inlined).
template <typename T,
          int32_t (*Fn)(const T*, int32_t, int32_t, int32_t, const int16_t*, int32_t, int32_t),
          int K>
void conv_plane_window(const T* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t /*kh*/, int32_t /*kw*/, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor) {
  plane_walk(work, C, Hp, Wp, out, K, K, bias, sx, sy, divisor,
             [=](const T* win) { return Fn(win, C, Hp, Wp, w, K, K); });
}

}  // namespace conv_detail
}  // namespace vb

#endif  // VORABASE_SRC_CONV_WINDOW_H
