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

RowSpan interior_span(const FixedMatrix& f, const SpanLimits& lim, int32_t dstWidth, int32_t row_x,
                      int32_t row_y, int32_t step);

}  // namespace vb

#endif  // VORABASE_SRC_GEOMETRY_WARP_SPAN_H
