// SPDX-License-Identifier: Apache-2.0
// Singular value decomposition of a 2 x 2 single-precision matrix
// (Golub-Reinsch: Householder bidiagonalisation, then implicitly shifted QR
// sweeps). The similarity estimator builds its rotation from U and V, so the
// signs and the order of the singular vectors are part of the result: every
// operation keeps its order and precision and the output is bit-exact.
#ifndef VORABASE_SRC_GEOMETRY_SVD_H
#define VORABASE_SRC_GEOMETRY_SVD_H

#include <stdint.h>

namespace vb {

// Passes per singular value before the decomposition gives up.
constexpr int kSvdMaxPasses = 300;

// |r| when f >= 0, -|r| when f < 0. -0 and NaN in f count as non-negative,
// so this is not copysign.
float transfer_sign(float r, float f);

// sqrt(p^2 + q^2) without overflow: the ratio and its square in single, the
// final 1 + t^2, square root and product in double, rounded once.
float stable_hypot(float p, float q);

// a: 4 floats row-major, A on entry, U on return (column k belongs to w[k]).
// w: the two singular values, unsorted. v: V itself (not transposed),
// row-major. e: 2 floats of scratch. Returns 1 when both values converged,
// 0 when a value reached the pass limit (the arrays then hold the state of
// the interrupted pass). Non-finite input gives NaN everywhere and 0.
int32_t svd2x2(float* a, float* w, float* v, float* e);

}  // namespace vb

#endif  // VORABASE_SRC_GEOMETRY_SVD_H
