// SPDX-License-Identifier: Apache-2.0
// The element-wise layers: the exported rectifiers, threshold, batch
// normalization and scale_data, each one selection from its list, and the
// generic kernels, the plain loops every fast row must equal.
//
// The float formulas are evaluated in single precision in exactly the order
// written (compiled without contraction), and float -> int32 goes through
// f32_to_i32: truncation toward zero, INT32_MIN for NaN and out of range.
#include "layers/eltwise.h"

#include <stddef.h>
#include <stdint.h>

#include "frame/arith.h"
#include "frame/divide.h"
#include "vorabase.h"

namespace vb {

void relu_generic(int32_t* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (values[i] < 0) values[i] = 0;
  }
}

void threshold_generic(int32_t* values, int64_t count, int32_t threshold, int32_t replacement) {
  for (int64_t i = 0; i < count; ++i) {
    if (values[i] < threshold) values[i] = replacement;
  }
}

void prelu_generic(int32_t* values, int64_t count, float slope) {
  for (int64_t i = 0; i < count; ++i) {
    // Truncation toward zero: -3 * 0.25 gives 0.
    if (values[i] < 0) values[i] = f32_to_i32(static_cast<float>(values[i]) * slope);
  }
}

// Product first (low 32 bits), truncating division, then the bias: no
// rounding term before the division.
void bn_generic(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d) {
  for (int64_t i = 0; i < count; ++i) {
    values[i] = wrap_add(div_trunc(wrap_mul(values[i], scale), d.divisor), bias);
  }
}

void bn_byte_generic(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                     const DivMagic& d) {
  for (int64_t i = 0; i < count; ++i) {
    out[i] = wrap_add(div_trunc(wrap_mul(in[i], scale), d.divisor), bias);
  }
}

void scale_generic(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d) {
  for (int64_t i = 0; i < count; ++i) {
    values[i] = div_trunc(wrap_mul(values[i], multiplier), d.divisor);
  }
}

// ---- The exported layers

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

VORABASE_API void activate_relu(int32_t* values, int32_t count) {
  if (count <= 0) return;
  vb::select_routine(vb::kReluRoutines).fn(values, count);
}

VORABASE_API void activate_prelu(int32_t* values, int32_t channels, int32_t per_channel,
                                 const float* slopes) {
  if (channels <= 0 || per_channel <= 0) return;
  const vb::PreluFn prelu = vb::select_routine(vb::kPreluRoutines).fn;
  for (int32_t c = 0; c < channels; ++c) {
    // 64-bit offset: channels * per_channel may pass 2^31 in int32.
    prelu(values + int64_t{c} * per_channel, per_channel, slopes[c]);
  }
}

VORABASE_API void activate_threshold(int32_t* values, int32_t count, int32_t threshold,
                                     int32_t replacement) {
  if (count <= 0) return;
  vb::select_routine(vb::kThresholdRoutines).fn(values, count, threshold, replacement);
}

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
