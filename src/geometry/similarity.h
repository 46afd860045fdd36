// SPDX-License-Identifier: Apache-2.0
// Least-squares similarity between two landmark shapes (Umeyama): centroids,
// cross-covariance, its decomposition, a reflection correction, the scale
// from the singular values and the translation from the centroids.
#ifndef VORABASE_SRC_GEOMETRY_SIMILARITY_H
#define VORABASE_SRC_GEOMETRY_SIMILARITY_H

#include <stdint.h>

#include "vorabase.h"

namespace vb {

// c = a x b, 2 x 2 row-major; each element is (0 + a[i][0] b[0][j]) +
// a[i][1] b[1][j] in single precision (the leading 0 turns a -0 into +0).
void matmul2x2(const float* a, const float* b, float* c);

// A new record mapping src onto dst, from the heap (null when it refuses).
// count 1: the identity, no shape read. SHAPE_MODE_TWO_POINTS: four points
// per shape built from the first two (a null shape gives the zero matrix).
// Any other count goes to findSimilarityTransform as an unsigned count.
AffineMatrix* estimateShapeTransform(const Point2f* src, const Point2f* dst, int32_t count);

}  // namespace vb

#endif  // VORABASE_SRC_GEOMETRY_SIMILARITY_H
