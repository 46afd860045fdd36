// SPDX-License-Identifier: Apache-2.0
// Set-up shared by the three convolution layers: extents and argument
// limits, the working map, the output and its shape record.
#ifndef VORABASE_SRC_CONV_SETUP_H
#define VORABASE_SRC_CONV_SETUP_H

#include <stdint.h>

#include "frame/arith.h"
#include "frame/memory.h"
#include "frame/padding.h"
#include "vorabase.h"

namespace vb {

struct ConvExtents {
  int32_t Hp;          // H + 2 * py
  int32_t Wp;          // W + 2 * px
  int32_t outH;        // (Hp - kh) / sy + 1
  int32_t outW;        // (Wp - kw) / sx + 1
  int64_t work_count;  // C * Hp * Wp
  int64_t out_count;   // K * outH * outW
};

// Fills e and returns true when the arguments lie inside the layers' limits:
// C, K, H, W >= 0; kh, kw, sx, sy >= 1; px, py >= 0; kh <= Hp, kw <= Wp;
// divisor != 0; Hp and Wp representable in 32 bits; C * Hp * Wp and
// K * outH * outW below 2^31. Everything is computed in 64 bits, so no
// combination of arguments can overflow here. Returns false otherwise.
inline bool conv_extents(int32_t C, int32_t H, int32_t W, int32_t K, int32_t kh, int32_t kw,
                         int32_t sx, int32_t sy, int32_t px, int32_t py, int32_t divisor,
                         ConvExtents* e) {
  if (C < 0 || K < 0 || H < 0 || W < 0 || kh < 1 || kw < 1 || sx < 1 || sy < 1 || px < 0 ||
      py < 0 || divisor == 0) {
    return false;
  }
  const int64_t Hp = int64_t{H} + 2 * int64_t{py};
  const int64_t Wp = int64_t{W} + 2 * int64_t{px};
  if (Hp > INT32_MAX || Wp > INT32_MAX || kh > Hp || kw > Wp) return false;
  // The numerators are not negative here, so the truncating division is a
  // floor: a last window that would run past the padded input is dropped.
  // Both operands fit 32 bits here; the 32-bit division is the cheaper one,
  // and stride 1, the common case, needs none (small calls feel each one).
  auto windows = [](int64_t span, int32_t stride) -> int64_t {
    if (stride == 1) return span + 1;
    return static_cast<uint32_t>(span) / static_cast<uint32_t>(stride) + 1;
  };
  const int64_t outH = windows(Hp - kh, sy);
  const int64_t outW = windows(Wp - kw, sx);
  const int64_t work = checked_count({C, Hp, Wp});
  const int64_t out = checked_count({K, outH, outW});
  if (work < 0 || out < 0) return false;
  e->Hp = static_cast<int32_t>(Hp);
  e->Wp = static_cast<int32_t>(Wp);
  e->outH = static_cast<int32_t>(outH);
  e->outW = static_cast<int32_t>(outW);
  e->work_count = work;
  e->out_count = out;
  return true;
}

// The working map of a 32-bit layer: a private zero-bordered copy when
// px > 0 or py > 0 (stored in *own, released by the caller), otherwise the
// input itself (*own null). False only when the copy cannot be made.
inline bool working_map_i32(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t px,
                            int32_t py, const ConvExtents& e, const int32_t** work,
                            int32_t** own) {
  *own = nullptr;
  *work = input;
  if (px <= 0 && py <= 0) return true;
  *own = copy_window_i32(input, C, W, H, -px, -py, e.Wp, e.Hp);
  *work = *own;
  return *own != nullptr;
}

// The K x outH x outW output; the shape record, when given, is filled once
// the output exists and before any value is computed.
inline int32_t* alloc_output(const ConvExtents& e, int32_t K, net_shape* shape) {
  int32_t* out = alloc_array<int32_t>(e.out_count);
  if (out != nullptr && shape != nullptr) {
    shape->channels = K;
    shape->height = e.outH;
    shape->width = e.outW;
  }
  return out;
}

}  // namespace vb

#endif  // VORABASE_SRC_CONV_SETUP_H
