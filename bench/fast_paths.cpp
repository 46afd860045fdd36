// SPDX-License-Identifier: Apache-2.0
// Whether a family's fast code exists on this build and CPU, read from its
// routine lists. The timing itself uses only the exported functions; this is
// the one place that looks inside, so that a goal row can say "no fast path
// yet" instead of reporting a generic ratio as if it were the fast one.
//
// Families add their lists and headers as their fast paths land. A header
// that is not there is skipped (__has_include), and a list that is not
// declared reads as a stand-in below, so this file compiles before and after.
#include <stddef.h>

#include <string>

#include "bench.h"
#include "frame/cpu.h"
#include "frame/routines.h"
#include "layers/eltwise.h"
#if __has_include("layers/pooling.h")
#include "layers/pooling.h"
#endif
#if __has_include("layers/dense.h")
#include "layers/dense.h"
#endif
#if __has_include("layers/tanh.h")
#include "layers/tanh.h"
#endif
#if __has_include("conv/conv.h")
#include "conv/conv.h"
#endif
#if __has_include("geometry/warp.h")
#include "geometry/warp.h"
#endif

// Stand-ins in the global namespace for lists a family may not have yet.
// Looked up from inside namespace vb, a list declared there hides its
// stand-in.
struct VbbNoList {};
inline constexpr VbbNoList kPoolMaxRoutines{};
inline constexpr VbbNoList kPoolSumRoutines{};
inline constexpr VbbNoList kPoolAvgRoutines{};
inline constexpr VbbNoList kPoolAvgByteRoutines{};
inline constexpr VbbNoList kPoolAvgByteByteRoutines{};
inline constexpr VbbNoList kGroupMaxRoutines{};
inline constexpr VbbNoList kDotRoutines{};
inline constexpr VbbNoList kLinearRoutines{};
inline constexpr VbbNoList kTanhRoutines{};
inline constexpr VbbNoList kSigmoidRoutines{};
inline constexpr VbbNoList kTanhArrayRoutines{};
inline constexpr VbbNoList kScaledTanhRoutines{};
inline constexpr VbbNoList kScaledLogisticRoutines{};
inline constexpr VbbNoList kConvI32Routines{};
inline constexpr VbbNoList kConvU8Routines{};
inline constexpr VbbNoList kConvlocalI32Routines{};
inline constexpr VbbNoList kWarpGrayRoutines{};
inline constexpr VbbNoList kWarpRgbRoutines{};
inline constexpr VbbNoList kWarpFloatRoutines{};

namespace vb {
namespace bench_probe {

// Ordered from least to most: a family with several lists reports its best.
enum State { kNoList, kGenericOnly, kNotOnCpu, kFast };

template <typename Row, size_t N>
State state(const Row (&rows)[N]) {
  bool other_isa = false;
  for (size_t i = 0; i + 1 < N; ++i) {  // the last row is the generic one
    if (rows[i].isa == kIsaGeneric) continue;
    other_isa = true;
    if (isa_usable(rows[i].isa)) return kFast;
  }
  return other_isa ? kNotOnCpu : kGenericOnly;
}

inline State state(const ::VbbNoList&) { return kNoList; }

template <typename... Lists>
State best(const Lists&... lists) {
  State s = kNoList;
  for (State t : {state(lists)...}) s = t > s ? t : s;
  return s;
}

State family(const std::string& f) {
  if (f == "relu") return best(kReluRoutines);
  if (f == "prelu") return best(kPreluRoutines);
  if (f == "threshold") return best(kThresholdRoutines);
  if (f == "bn") return best(kBnRoutines);
  if (f == "bn_byte") return best(kBnByteRoutines);
  if (f == "scale") return best(kScaleRoutines);
  if (f == "pooling_max") return best(kPoolMaxRoutines);
  if (f == "pooling_sum") return best(kPoolSumRoutines);
  if (f == "pooling_avg") return best(kPoolAvgRoutines);
  if (f == "pooling_avg_byte") return best(kPoolAvgByteRoutines);
  if (f == "pooling_avg_byte_byte") return best(kPoolAvgByteByteRoutines);
  if (f == "fmpooling_max") return best(kGroupMaxRoutines);
  if (f == "dense") return best(kDotRoutines, kLinearRoutines);
  if (f == "tanh") return best(kTanhRoutines, kScaledTanhRoutines, kTanhArrayRoutines);
  if (f == "sigmoid") return best(kSigmoidRoutines, kScaledLogisticRoutines, kTanhArrayRoutines);
  if (f == "conv_i32") return best(kConvI32Routines);
  if (f == "conv_u8") return best(kConvU8Routines);
  if (f == "convlocal") return best(kConvlocalI32Routines);
  if (f == "warp_u8") return best(kWarpGrayRoutines);
  if (f == "warp_rgb") return best(kWarpRgbRoutines);
  if (f == "warp_f32") return best(kWarpFloatRoutines);
  return kNoList;
}

}  // namespace bench_probe
}  // namespace vb

namespace vbb {

std::string fast_state(const std::string& family) {
  switch (vb::bench_probe::family(family)) {
    case vb::bench_probe::kFast:
      return "fast";
    case vb::bench_probe::kNotOnCpu:
      return "not on this CPU";
    case vb::bench_probe::kGenericOnly:
      return "generic only";
    case vb::bench_probe::kNoList:
      break;
  }
  return "no list";
}

}  // namespace vbb
