// SPDX-License-Identifier: Apache-2.0
#include <stddef.h>

#include "frame/arith.h"
#include "vorabase.h"

namespace vb {

namespace {

// Elements per plane, or 0 when the shape is empty: any extent of zero or
// less means no work, also when two negative extents would multiply to a
// positive count. H * W < 2^62 cannot overflow.
int64_t plane_elems(const net_shape* shape) {
  if (shape->channels <= 0 || shape->height <= 0 || shape->width <= 0) return 0;
  return int64_t{shape->height} * shape->width;
}

// (x * s) / d + b: product first (low 32 bits), truncating division, then the
// bias, wrapping. No rounding term before the division.
inline int32_t bn_value(int32_t x, int32_t s, int32_t b, int32_t d) {
  return wrap_add(div_trunc(wrap_mul(x, s), d), b);
}

template <typename In>
void bn_planes(const In* in, int32_t* out, const net_shape* shape, const int16_t* scales,
               const int32_t* biases, int32_t divisor) {
  const int64_t plane = plane_elems(shape);
  if (plane == 0) return;
  for (int32_t c = 0; c < shape->channels; ++c) {
    const int32_t s = scales[c];
    const int32_t b = biases[c];
    const ptrdiff_t base = static_cast<ptrdiff_t>(c) * plane;
    for (int64_t i = 0; i < plane; ++i) out[base + i] = bn_value(in[base + i], s, b, divisor);
  }
}

}  // namespace

}  // namespace vb

extern "C" {

VORABASE_API void net_layer_bn(int32_t* map, const net_shape* shape, const int16_t* scales,
                               const int32_t* biases, int32_t divisor) {
  vb::bn_planes(map, map, shape, scales, biases, divisor);
}

VORABASE_API void net_layer_bn_byte(const uint8_t* input, int32_t* output,
                                    const net_shape* shape, const int16_t* scales,
                                    const int32_t* biases, int32_t divisor) {
  vb::bn_planes(input, output, shape, scales, biases, divisor);
}

VORABASE_API int32_t scale_data(int32_t* map, const net_shape* shape, int32_t divisor,
                                int32_t multiplier) {
  const int64_t plane = vb::plane_elems(shape);
  // The whole map is rescaled, plane by plane with 64-bit counts; only the
  // returned count is the 32-bit (wrapping) product C * H * W.
  for (int32_t c = 0; plane != 0 && c < shape->channels; ++c) {
    int32_t* p = map + static_cast<ptrdiff_t>(c) * plane;
    // Product first, wrapping, then the truncating division.
    for (int64_t i = 0; i < plane; ++i) p[i] = vb::div_trunc(vb::wrap_mul(p[i], multiplier), divisor);
  }
  return vb::wrap_mul(vb::wrap_mul(shape->channels, shape->height), shape->width);
}

}  // extern "C"
