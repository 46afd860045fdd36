// SPDX-License-Identifier: Apache-2.0
// Affine resampling with 16.16 fixed-point positions and bilinear weights.
// The matrix maps destination (column, row) onto the source. Positions are
// stepped from coefficients converted once, never recomputed from floats, so
// every warp of the library samples the same positions on every platform.
#ifndef VORABASE_SRC_GEOMETRY_WARP_H
#define VORABASE_SRC_GEOMETRY_WARP_H

#include <stdint.h>

#include "frame/arith.h"
#include "vorabase.h"

namespace vb {

// Sizes the warps accept: an image of W x H pixels of channels samples each
// must hold fewer than 2^31 samples. An empty one (W or H <= 0) is accepted:
// it is never read, or never written. The warps do nothing for a refused
// size, and the alignment and crop functions refuse it before any warp.
inline bool warp_size_fits(int64_t channels, int32_t W, int32_t H) {
  return W <= 0 || H <= 0 || checked_count({channels, W, H}) >= 0;
}

// One interleaved image of three bytes per pixel; no nearest-sample case:
// an integer part on the last source column or row is outside (0, 0, 0).
void warpAffineRGB(const AffineMatrix* matrix, const uint8_t* src, int32_t srcWidth,
                   int32_t srcHeight, uint8_t* dst, int32_t dstWidth, int32_t dstHeight);

// planes float planes, each pass restarting at row 0; outside is 0.0 and
// there is no nearest-sample case. Note the plane count after src.
void warpAffineFloat(const AffineMatrix* matrix, const float* src, int32_t planes,
                     int32_t srcWidth, int32_t srcHeight, float* dst, int32_t dstWidth,
                     int32_t dstHeight);

}  // namespace vb

#endif  // VORABASE_SRC_GEOMETRY_WARP_H
