// SPDX-License-Identifier: Apache-2.0
// Every routine list of the library in one place, for the code that walks
// all of them: the list-invariant test, the fuzz harnesses and the
// benchmark's per-row entries. Internal, never exported; nothing in the
// library itself includes it (each family selects from its own list).
//
// visit(family, list_name, rows) is called once per list. family is the
// name the benchmark's goal rows use for the layer the list serves, so that
// several lists (the plane lists beside a layer list) report as one family.
// A list added to a header is added here too.
#ifndef VORABASE_SRC_FRAME_REGISTRY_H
#define VORABASE_SRC_FRAME_REGISTRY_H

#include "conv/conv.h"
#include "frame/routines.h"
#include "geometry/warp.h"
#include "layers/dense.h"
#include "layers/eltwise.h"
#include "layers/heads.h"
#include "layers/pooling.h"
#include "layers/tanh.h"

namespace vb {

template <typename Visit>
void for_each_list(Visit&& visit) {
  visit("relu", "kReluRoutines", kReluRoutines);
  visit("threshold", "kThresholdRoutines", kThresholdRoutines);
  visit("prelu", "kPreluRoutines", kPreluRoutines);
  visit("bn", "kBnRoutines", kBnRoutines);
  visit("bn_byte", "kBnByteRoutines", kBnByteRoutines);
  visit("scale", "kScaleRoutines", kScaleRoutines);
  visit("heads", "kNormRescaleRoutines", kNormRescaleRoutines);
  visit("dense", "kDotRoutines", kDotRoutines);
  visit("dense", "kLinearRoutines", kLinearRoutines);
  visit("tanh", "kTanhArrayRoutines", kTanhArrayRoutines);
  visit("tanh", "kTanhRoutines", kTanhRoutines);
  visit("sigmoid", "kSigmoidRoutines", kSigmoidRoutines);
  visit("pooling_max", "kPoolMaxRoutines", kPoolMaxRoutines);
  visit("pooling_sum", "kPoolSumRoutines", kPoolSumRoutines);
  visit("pooling_avg", "kPoolAvgRoutines", kPoolAvgRoutines);
  visit("pooling_avg_byte", "kPoolAvgByteRoutines", kPoolAvgByteRoutines);
  visit("pooling_avg_byte_byte", "kPoolAvgByteByteRoutines", kPoolAvgByteByteRoutines);
  visit("fmpooling_max", "kGroupMaxRoutines", kGroupMaxRoutines);
  visit("conv_i32", "kFitsI16Routines", kFitsI16Routines);
  visit("conv_i32", "kConvPlaneI32Routines", kConvPlaneI32Routines);
  visit("conv_i32", "kConvI32Routines", kConvI32Routines);
  visit("convlocal", "kConvlocalWindowI32Routines", kConvlocalWindowI32Routines);
  visit("convlocal", "kConvlocalI32Routines", kConvlocalI32Routines);
  visit("conv_u8", "kConvPlaneU8Routines", kConvPlaneU8Routines);
  visit("conv_u8", "kConvPlaneS8Routines", kConvPlaneS8Routines);
  visit("conv_u8", "kConvU8Routines", kConvU8Routines);
  visit("warp_u8", "kWarpGrayRoutines", kWarpGrayRoutines);
  visit("warp_rgb", "kWarpRgbRoutines", kWarpRgbRoutines);
  visit("warp_f32", "kWarpFloatRoutines", kWarpFloatRoutines);
}

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_REGISTRY_H
