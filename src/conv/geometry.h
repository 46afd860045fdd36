// SPDX-License-Identifier: Apache-2.0
// Extents and argument limits shared by the three convolution layers.
#ifndef VORABASE_SRC_CONV_GEOMETRY_H
#define VORABASE_SRC_CONV_GEOMETRY_H

#include <stdint.h>

#include "frame/arith.h"
#include "frame/memory.h"
#include "frame/padding.h"
#include "vorabase.h"

namespace vb {

struct ConvGeometry {
  int32_t Hp;          // H + 2 * py
  int32_t Wp;          // W + 2 * px
  int32_t outH;        // (Hp - kh) / sy + 1
  int32_t outW;        // (Wp - kw) / sx + 1
  int64_t work_count;  // C * Hp * Wp
  int64_t out_count;   // K * outH * outW
};

// Fills g and returns true when the arguments lie inside the layers' limits:
// C, K, H, W >= 0; kh, kw, sx, sy >= 1; px, py >= 0; kh <= Hp, kw <= Wp;
// divisor != 0; Hp and Wp representable in 32 bits; C * Hp * Wp and
// K * outH * outW below 2^31. Everything is computed in 64 bits, so no
// combination of arguments can overflow here. Returns false otherwise.
inline bool conv_geometry(int32_t C, int32_t H, int32_t W, int32_t K, int32_t kh, int32_t kw,
                          int32_t sx, int32_t sy, int32_t px, int32_t py, int32_t divisor,
                          ConvGeometry* g) {
  if (C < 0 || K < 0 || H < 0 || W < 0 || kh < 1 || kw < 1 || sx < 1 || sy < 1 || px < 0 ||
      py < 0 || divisor == 0) {
    return false;
  }
  const int64_t Hp = int64_t{H} + 2 * int64_t{py};
  const int64_t Wp = int64_t{W} + 2 * int64_t{px};
  if (Hp > INT32_MAX || Wp > INT32_MAX || kh > Hp || kw > Wp) return false;
  // The numerators are not negative here, so the truncating division is a
  // floor: a last window that would run past the padded input is dropped.
  const int64_t outH = (Hp - kh) / sy + 1;
  const int64_t outW = (Wp - kw) / sx + 1;
  const int64_t work = checked_count({C, Hp, Wp});
  const int64_t out = checked_count({K, outH, outW});
  if (work < 0 || out < 0) return false;
  g->Hp = static_cast<int32_t>(Hp);
  g->Wp = static_cast<int32_t>(Wp);
  g->outH = static_cast<int32_t>(outH);
  g->outW = static_cast<int32_t>(outW);
  g->work_count = work;
  g->out_count = out;
  return true;
}

// The working map of a 32-bit layer: a private zero-bordered copy when
// px > 0 or py > 0 (stored in *own, released by the caller), otherwise the
// input itself (*own null). False only when the copy cannot be made.
inline bool working_map_i32(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t px,
                            int32_t py, const ConvGeometry& g, const int32_t** work,
                            int32_t** own) {
  *own = nullptr;
  *work = input;
  if (px <= 0 && py <= 0) return true;
  *own = copy_window_i32(input, C, W, H, -px, -py, g.Wp, g.Hp);
  *work = *own;
  return *own != nullptr;
}

// The K x outH x outW output; the shape record, when given, is filled once
// the output exists and before any value is computed.
inline int32_t* alloc_output(const ConvGeometry& g, int32_t K, net_shape* shape) {
  int32_t* out = alloc_array<int32_t>(g.out_count);
  if (out != nullptr && shape != nullptr) {
    shape->channels = K;
    shape->height = g.outH;
    shape->width = g.outW;
  }
  return out;
}

}  // namespace vb

#endif  // VORABASE_SRC_CONV_GEOMETRY_H
