// SPDX-License-Identifier: Apache-2.0
#include "frame/padding.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "frame/arith.h"
#include "frame/memory.h"
#include "vorabase.h"

namespace vb {

namespace {

template <typename T>
T* copy_window(const T* src, int32_t C, int32_t W, int32_t H, int32_t x0, int32_t y0,
               int32_t Ww, int32_t Wh) {
  const int64_t count = checked_count({C, Wh, Ww});
  T* dst = alloc_zeroed_array<T>(count);
  if (dst == nullptr || count == 0) return dst;

  // Column range, once for every row and plane; 64-bit so that extreme
  // offsets cannot overflow.
  const int64_t d = std::max<int64_t>(0, -int64_t{x0});
  const int64_t a = std::max<int64_t>(0, x0);
  const int64_t n = std::min<int64_t>(Ww - d, int64_t{W} - a);
  if (n <= 0) return dst;

  const int64_t row_first = std::max<int64_t>(y0, 0);
  const int64_t row_end = std::min<int64_t>(H, int64_t{y0} + Wh);
  const int64_t src_plane = int64_t{H} * W;
  const int64_t dst_plane = int64_t{Wh} * Ww;
  for (int64_t c = 0; c < C; ++c) {
    for (int64_t j = row_first; j < row_end; ++j) {
      memcpy(dst + c * dst_plane + (j - y0) * Ww + d, src + c * src_plane + j * W + a,
             static_cast<size_t>(n) * sizeof(T));
    }
  }
  return dst;
}

inline int32_t negate_saturated(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

template <typename T>
T* pad_layer(const T* map, net_shape* shape, int32_t padY1, int32_t padY2, int32_t padX1,
             int32_t padX2) {
  if (shape == nullptr) return nullptr;
  const int32_t C = shape->channels;
  const int32_t H = shape->height;
  const int32_t W = shape->width;
  // New extents without wrap-around: a sum past 2^31 is refused below
  // rather than wrapped into a small window.
  const int64_t Hn = int64_t{H} + padY1 + padY2;
  const int64_t Wn = int64_t{W} + padX1 + padX2;
  if (Hn <= 0 || Wn <= 0) {
    char line[160];
    snprintf(line, sizeof line,
             "Invalid Padding: height=%d, width=%d, padY1=%d, padY2=%d, padX1=%d, padX2=%d\n",
             H, W, padY1, padY2, padX1, padX2);
    // Flushed at once: a host whose own runtime buffers stdout differently
    // still sees the line where it happened.
    fputs(line, stdout);
    fflush(stdout);
    return nullptr;
  }
  // Refused as well when an extent alone does not fit in 32 bits: with no
  // planes the element count is 0, but the shape could not hold the size.
  if (Hn > INT32_MAX || Wn > INT32_MAX || checked_count({C, Hn, Wn}) < 0) return nullptr;
  // The window starts at (-padX1, -padY1). A leading pad of -2^31 has no
  // int32 negation; 2^31 - 1 gives the same window, all outside the source.
  T* out = copy_window(map, C, W, H, negate_saturated(padX1), negate_saturated(padY1),
                       static_cast<int32_t>(Wn), static_cast<int32_t>(Hn));
  // The shape changes only once the result exists.
  if (out != nullptr) {
    shape->height = static_cast<int32_t>(Hn);
    shape->width = static_cast<int32_t>(Wn);
  }
  return out;
}

}  // namespace

int32_t* copy_window_i32(const int32_t* src, int32_t C, int32_t W, int32_t H, int32_t x0,
                         int32_t y0, int32_t Ww, int32_t Wh) {
  return copy_window(src, C, W, H, x0, y0, Ww, Wh);
}

uint8_t* copy_window_u8(const uint8_t* src, int32_t C, int32_t W, int32_t H, int32_t x0,
                        int32_t y0, int32_t Ww, int32_t Wh) {
  return copy_window(src, C, W, H, x0, y0, Ww, Wh);
}

}  // namespace vb

extern "C" {

VORABASE_API int32_t* net_layer_padding(const int32_t* map, net_shape* shape, int32_t padY1,
                                        int32_t padY2, int32_t padX1, int32_t padX2) {
  return vb::pad_layer(map, shape, padY1, padY2, padX1, padX2);
}

VORABASE_API uint8_t* net_layer_padding_byte(const uint8_t* image, net_shape* shape,
                                             int32_t padY1, int32_t padY2, int32_t padX1,
                                             int32_t padX2) {
  return vb::pad_layer(image, shape, padY1, padY2, padX1, padX2);
}

}  // extern "C"
