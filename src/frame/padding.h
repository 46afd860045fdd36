// SPDX-License-Identifier: Apache-2.0
// Window copy behind the padding layer.
#ifndef VORABASE_SRC_FRAME_PADDING_H
#define VORABASE_SRC_FRAME_PADDING_H

#include <stdint.h>

namespace vb {

// New zero-filled map of C planes of Wh rows of Ww elements whose element
// (c, r, q) is source element (c, y0 + r, x0 + q) wherever that lies inside
// the C x H x W source. Horizontal quantities come before vertical ones.
// Null when an extent is negative, the result holds 2^31 elements or more,
// or the heap refuses.
int32_t* copy_window_i32(const int32_t* src, int32_t C, int32_t W, int32_t H,
                         int32_t x0, int32_t y0, int32_t Ww, int32_t Wh);
uint8_t* copy_window_u8(const uint8_t* src, int32_t C, int32_t W, int32_t H,
                        int32_t x0, int32_t y0, int32_t Ww, int32_t Wh);

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_PADDING_H
