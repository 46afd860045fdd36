// SPDX-License-Identifier: Apache-2.0
#include <stddef.h>

#include "frame/arith.h"
#include "frame/divide.h"
#include "layers/eltwise.h"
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

// Planes one after another, each through the kernel chosen once per call
// with its channel's scale and bias.
template <typename In, typename Fn>
void bn_planes(const In* in, int32_t* out, const net_shape* shape, const int16_t* scales,
               const int32_t* biases, int32_t divisor, Fn kernel) {
  const int64_t plane = plane_elems(shape);
  if (plane == 0) return;
  const DivMagic d = div_magic(divisor);
  for (int32_t c = 0; c < shape->channels; ++c) {
    const ptrdiff_t base = static_cast<ptrdiff_t>(c) * plane;
    kernel(in + base, out + base, plane, scales[c], biases[c], d);
  }
}

}  // namespace

}  // namespace vb

extern "C" {

VORABASE_API void net_layer_bn(int32_t* map, const net_shape* shape, const int16_t* scales,
                               const int32_t* biases, int32_t divisor) {
  const vb::BnFn bn = vb::select_routine(vb::kBnRoutines).fn;
  vb::bn_planes(map, map, shape, scales, biases, divisor,
                [bn](const int32_t*, int32_t* out, int64_t n, int32_t s, int32_t b,
                     const vb::DivMagic& d) { bn(out, n, s, b, d); });
}

VORABASE_API void net_layer_bn_byte(const uint8_t* input, int32_t* output,
                                    const net_shape* shape, const int16_t* scales,
                                    const int32_t* biases, int32_t divisor) {
  vb::bn_planes(input, output, shape, scales, biases, divisor,
                vb::select_routine(vb::kBnByteRoutines).fn);
}

VORABASE_API int32_t scale_data(int32_t* map, const net_shape* shape, int32_t divisor,
                                int32_t multiplier) {
  const int64_t plane = vb::plane_elems(shape);
  // The whole map is rescaled in one run with a 64-bit count; only the
  // returned count is the 32-bit (wrapping) product C * H * W.
  if (plane != 0) {
    vb::select_routine(vb::kScaleRoutines)
        .fn(map, plane * shape->channels, multiplier, vb::div_magic(divisor));
  }
  return vb::wrap_mul(vb::wrap_mul(shape->channels, shape->height), shape->width);
}

}  // extern "C"
