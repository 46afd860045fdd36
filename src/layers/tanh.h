// SPDX-License-Identifier: Apache-2.0
// The library's own single-precision hyperbolic tangent.
//
// The platforms' tanhf differ in the last bit on millions of inputs, and a
// scaled activation truncated to an integer shows such a bit. This one is
// correctly rounded for every float input and uses only double-precision
// + - * / and conversions, so it gives the same bits on every target.
#ifndef VORABASE_SRC_LAYERS_TANH_H
#define VORABASE_SRC_LAYERS_TANH_H

namespace vb {

// tanh(x) rounded to nearest float (ties to even). NaN gives a quiet NaN,
// +-0 keeps its sign, +-inf gives +-1.
float tanh_f32(float x);

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_TANH_H
