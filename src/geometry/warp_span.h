// SPDX-License-Identifier: Apache-2.0
// Row planning of the vector warps, ISA-free: each destination row gets an
// interior span, the columns whose positions, taken exactly in 64 bits as
// row start + k * coefficient, lie in
// [0, (W - 1) * 65536 - 1] x [0, (H - 1) * 65536 - 1]. A linear function
// that lies in a range inside int32 at both ends of an interval lies in it
// in between, so there the wrapped positions equal the exact ones, nothing
// wraps, every integer part interpolates and no weight is negative: a
// vector row may skip the classification there and use plain shifts. The
// span is checked against the wrapped positions at its ends before it is
// used.
#ifndef VORABASE_SRC_GEOMETRY_WARP_SPAN_H
#define VORABASE_SRC_GEOMETRY_WARP_SPAN_H

#include <stdint.h>

#include "frame/arith.h"
#include "geometry/warp.h"

namespace vb {

// The largest exact positions of the span, per source.
struct SpanLimits {
  int64_t x, y;
};

inline SpanLimits span_limits(int32_t W, int32_t H) {
  const int64_t x = int64_t{W - 1} * 65536 - 1, y = int64_t{H - 1} * 65536 - 1;
  return {x < INT32_MAX ? x : INT32_MAX, y < INT32_MAX ? y : INT32_MAX};
}

// The interior span [from, to) of a row starting at (row_x, row_y), empty
// as from = to = 0; blocks_to ends its whole steps of step pixels.
struct RowSpan {
  int32_t from, blocks_to, to;
};

// The columns [lo, hi) of a row, narrowed to those k where x0 + k * a,
// exact in 64 bits, lies in [0, limit]; an empty result may leave hi < lo.
[[gnu::always_inline]] inline void clip_span(int64_t x0, int64_t a, int64_t limit, int64_t& lo,
                                             int64_t& hi) {
  auto floor_div = [](int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
  auto ceil_div = [&](int64_t n, int64_t d) { return -floor_div(-n, d); };
  if (a == 0) {
    if (x0 < 0 || x0 > limit) hi = lo;
  } else if (a > 0) {
    const int64_t from = ceil_div(-x0, a), to = floor_div(limit - x0, a) + 1;
    if (from > lo) lo = from;
    if (to < hi) hi = to;
  } else {
    const int64_t from = ceil_div(x0 - limit, -a), to = floor_div(x0, -a) + 1;
    if (from > lo) lo = from;
    if (to < hi) hi = to;
  }
}

// Always inlined, so that each vector row plans its rows without a call and
// with its step as a constant (measured: out of line, the 112 x 112 gray
// warp took 10 % longer).
[[gnu::always_inline]] inline RowSpan interior_span(const FixedMatrix& f, const SpanLimits& lim,
                                                    int32_t dstWidth, int32_t row_x, int32_t row_y,
                                                    int32_t step) {
  int64_t lo = 0, hi = dstWidth;
  // A row inside at both ends is inside throughout; the divisions of
  // clip_span are needed only for the others.
  const int64_t end_x = row_x + int64_t{dstWidth - 1} * f.a00;
  const int64_t end_y = row_y + int64_t{dstWidth - 1} * f.a10;
  if (!(row_x >= 0 && row_x <= lim.x && end_x >= 0 && end_x <= lim.x && row_y >= 0 &&
        row_y <= lim.y && end_y >= 0 && end_y <= lim.y)) {
    clip_span(row_x, f.a00, lim.x, lo, hi);
    clip_span(row_y, f.a10, lim.y, lo, hi);
    if (hi <= lo) lo = hi = 0;
  }
  // Checked against the wrapped positions the blocks will use: at both
  // ends of the span they must equal the exact ones and lie inside.
  if (hi > lo) {
    auto inside = [&](int64_t k) {
      const int32_t x = wrap_add(row_x, wrap_mul(static_cast<int32_t>(k), f.a00));
      const int32_t y = wrap_add(row_y, wrap_mul(static_cast<int32_t>(k), f.a10));
      return x == row_x + k * f.a00 && y == row_y + k * f.a10 && x >= 0 && x <= lim.x && y >= 0 &&
             y <= lim.y;
    };
    if (!inside(lo) || !inside(hi - 1)) lo = hi = 0;
  }
  const int32_t from = static_cast<int32_t>(lo);
  return {from, from + (static_cast<int32_t>(hi - lo) / step) * step, static_cast<int32_t>(hi)};
}

}  // namespace vb

#endif  // VORABASE_SRC_GEOMETRY_WARP_SPAN_H
