// SPDX-License-Identifier: Apache-2.0
// Test-only view of the convolution layers: the routine tables, the generic
// plane walks, and the layer bodies with a switch that forces the generic
// path. Never exported, never read from the environment; the exported layers
// always run ConvPath::kSelected.
#ifndef VORABASE_SRC_CONV_CONV_TESTING_H
#define VORABASE_SRC_CONV_CONV_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "conv/conv.h"
#include "vorabase.h"

namespace vb {

// kSelected: the routine the kernel size selects (what the library runs).
// kGeneric: the plain walk (dot_window_* for every window), the reference
// every faster path is tested against.
enum class ConvPath { kSelected, kGeneric };

// One row per dedicated routine; a faster routine for a size is one new row.
template <typename Fn>
struct RoutineEntry {
  int32_t kh;
  int32_t kw;
  Fn fn;
  const char* name;
};

// The generic routine unless the table has a row for (kh, kw).
template <typename Fn, size_t N>
Fn select_routine(const RoutineEntry<Fn> (&table)[N], Fn generic, int32_t kh, int32_t kw) {
  for (const RoutineEntry<Fn>& e : table) {
    if (e.kh == kh && e.kw == kw) return e.fn;
  }
  return generic;
}

constexpr size_t kConvPlanesI32Count = 5;
extern const RoutineEntry<PlaneFnI32> kConvPlanesI32[kConvPlanesI32Count];
constexpr size_t kConvlocalWindowsI32Count = 4;
extern const RoutineEntry<WindowFnI32> kConvlocalWindowsI32[kConvlocalWindowsI32Count];
constexpr size_t kConvPlanesU8Count = 4;
extern const RoutineEntry<PlaneFnU8> kConvPlanesU8[kConvPlanesU8Count];
constexpr size_t kConvPlanesS8Count = 3;
extern const RoutineEntry<PlaneFnS8> kConvPlanesS8[kConvPlanesS8Count];

// Every window summed by dot_window_i32 / _u8 / _s8.
void conv_plane_generic_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                            const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                            int32_t sy, int32_t divisor);
void conv_plane_generic_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);
void conv_plane_generic_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);

// The three layers with the path made explicit; parameters as the exported
// functions.
int32_t* convolution_i32(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                         const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                         int32_t sx, int32_t sy, int32_t px, int32_t py, net_shape* shape,
                         int32_t divisor, ConvPath path);
int32_t* convlocal_i32(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                       const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                       int32_t sx, int32_t sy, int32_t px, int32_t py, net_shape* shape,
                       int32_t divisor, ConvPath path);
int32_t* convolution_u8(const uint8_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                        const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                        int32_t sx, int32_t sy, int32_t px, int32_t py, net_shape* shape,
                        int32_t divisor, int32_t signed_mode, ConvPath path);

}  // namespace vb

#endif  // VORABASE_SRC_CONV_CONV_TESTING_H
