// SPDX-License-Identifier: Apache-2.0
// Internal routines of the convolution layers and their routine lists.
//
// Three levels in the generic routines: the layer prepares the working map
// and the output; a plane routine computes one filter's output plane; a
// window routine computes the raw sum of one window. Window sums are taken
// modulo 2^32 (products keep their low 32 bits, sums wrap), so every routine
// of one family returns the same bits for the same window, whatever its
// grouping. A fast layer routine (a row of a layer list) may compute the
// whole layer in any order; it gives the same bits as the generic row.
//
// Common parameters: win points at the window's top-left sample in channel 0
// of a C x Hp x Wp working map (channel planes Hp * Wp samples apart, rows Wp
// apart); w holds the filter's C x kh x kw weights (channel, row, column).
// Plane routines write ((Hp - kh) / sy + 1) x ((Wp - kw) / sx + 1) values,
// each (S + bias + divisor / 2) / divisor. With C = 0 every S is 0 and the
// working map and weights, which hold nothing, may be null: they are neither
// read nor offset.
#ifndef VORABASE_SRC_CONV_CONV_H
#define VORABASE_SRC_CONV_CONV_H

#include <stddef.h>
#include <stdint.h>

#include "conv/setup.h"
#include "frame/cpu.h"
#include "frame/int8_key.h"
#include "frame/routines.h"
#include "vorabase.h"

namespace vb {

using WindowFnI32 = int32_t (*)(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp,
                                const int16_t* w, int32_t kh, int32_t kw);

using PlaneFnI32 = void (*)(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                            const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                            int32_t sy, int32_t divisor);
using PlaneFnU8 = void (*)(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);
using PlaneFnS8 = void (*)(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);

// ---- One call of a layer

// The arguments of a call as passed (the three layers share them; mode is
// the byte layer's flag, 0 elsewhere) and its extents.
struct ConvLayer {
  int32_t C, H, W, K;
  const int16_t* weights;
  int32_t kh, kw;
  const int32_t* bias;
  int32_t sx, sy, px, py;
  net_shape* shape;
  int32_t divisor;
  int32_t mode;
  ConvExtents e;
};

// Fills *L; false when the arguments lie outside the layers' limits
// (conv_extents).
inline bool conv_layer(int32_t C, int32_t H, int32_t W, int32_t K, const int16_t* weights,
                       int32_t kh, int32_t kw, const int32_t* bias, int32_t sx, int32_t sy,
                       int32_t px, int32_t py, net_shape* shape, int32_t divisor, int32_t mode,
                       ConvLayer* L) {
  *L = ConvLayer{C, H, W, K, weights, kh, kw, bias, sx, sy, px, py, shape, divisor, mode, {}};
  return conv_extents(C, H, W, K, kh, kw, sx, sy, px, py, divisor, &L->e);
}

// A whole layer: returns the new output map (shape record filled), or null
// when an allocation that the result needs is refused. The three exported
// functions are each one selection from their list and one call.
using ConvLayerFnI32 = int32_t* (*)(const int32_t* input, const ConvLayer& L);
using ConvLayerFnU8 = int32_t* (*)(const uint8_t* input, const ConvLayer& L);

// True when every one of count values lies in [-32768, 32767].
using FitsI16Fn = bool (*)(const int32_t* values, int64_t count);
bool values_fit_i16_generic(const int32_t* values, int64_t count);
#if VB_HAVE_AVX2
bool values_fit_i16_avx2(const int32_t* values, int64_t count);
#endif

inline constexpr Routine<AnyCall, FitsI16Fn> kFitsI16Routines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, values_fit_i16_avx2, "values_fit_i16_avx2", {8, 32, 1}},
#endif
    {{}, kIsaGeneric, values_fit_i16_generic, "values_fit_i16_generic", kScalarBlock},
};

// What a layer row is chosen by. The value-range conditions cost one pass
// over the input (and the 8-bit one over the weights), so each is asked only
// of a row whose ISA is usable, and asked once.
struct ConvCall {
  int32_t kh, kw, sx, sy;
  int64_t macs;           // K * outH * outW * C * kh * kw
  int64_t weights;        // K * C * kh * kw, the products of one position
  const int32_t* values;  // the 32-bit input map, null for the byte layer
  int64_t count;
  const int16_t* weight_values;  // the first `weights` weights (a shared-weight layer's all)
  mutable int32_t fits_i16 = -1;  // -1: not asked yet
  mutable int32_t fits_i8 = -1;

  bool values_fit_i16() const {
    if (fits_i16 < 0) {
      fits_i16 = values == nullptr || select_routine(kFitsI16Routines).fn(values, count) ? 1 : 0;
    }
    return fits_i16 != 0;
  }

  // The 8-bit key: a byte image always fits; a 32-bit map when
  // values_range_i8 finds a range.
  bool values_fit_i8() const {
    if (fits_i8 < 0) {
      const bool in = values == nullptr || values_range_i8(values, count) != Int8Range::kNone;
      fits_i8 = in && weight_values != nullptr && weights_fit_i8(weight_values, weights) ? 1 : 0;
    }
    return fits_i8 != 0;
  }
};

inline ConvCall conv_call(const ConvLayer& L, const int32_t* values) {
  const int64_t weights = int64_t{L.K} * L.C * L.kh * L.kw;
  const int64_t macs = weights * L.e.outH * L.e.outW;
  return ConvCall{L.kh, L.kw, L.sx, L.sy, macs, weights, values, int64_t{L.C} * L.H * L.W,
                  L.weights};
}

// Key of a layer row. A fast row serves strides up to max_stride on both
// axes and, with needs_i16, only inputs whose every value fits in 16 bits
// (with needs_i8, only calls the 8-bit key admits); below min_macs products
// per call, or min_weights per output position, its set-up (packing, working
// copies, gathering a window) costs more than it saves. Every fast row asks
// for min_macs >= 1, so C = 0 (no products) always stays with the generic
// row, whose key (no bounds) serves every call.
struct ConvKey {
  int32_t max_stride;
  bool needs_i16;
  int64_t min_macs;
  int64_t min_weights;
  bool needs_i8 = false;
  static constexpr bool kScansData = true;

  bool matches(const ConvCall& c) const {
    return c.sx <= max_stride && c.sy <= max_stride && c.macs >= min_macs &&
           c.weights >= min_weights && (!needs_i16 || c.values_fit_i16()) &&
           (!needs_i8 || c.values_fit_i8());
  }
};

// Key of a plane or window row: its kernel size; 0 matches any extent, so
// the generic row's {0, 0} serves every size.
struct KernelSize {
  int32_t kh, kw;
  bool matches(const KernelSize& c) const {
    return (kh == 0 || kh == c.kh) && (kw == 0 || kw == c.kw);
  }
};

// Below these many products per call the generic row is at least as fast
// (measured on the small shapes of the tests: 1 to 3 channels, maps from
// 4 x 4, K from 1). The NEON rows of 32-bit maps execute fewer instructions
// than the generic ones from about 1300 products on (one channel, 6 x 6,
// K = 4); the byte rows, whose planes are gathered per kernel row, only
// from about 4600 (three channels, 4 x 4 to 6 x 6), so they take the byte
// bound as on AVX2.
inline constexpr int64_t kConvMinFastMacs = 2048;
inline constexpr int64_t kConvU8MinFastMacs = 8192;
// The locally connected row gathers one window per position, paid back only
// by enough products there.
inline constexpr int64_t kConvlocalMinWeights = 64;
inline constexpr int32_t kAnyStride = INT32_MAX;

// The layer row of a call. Below kConvMinFastMacs products, the smallest
// work bound of every fast row (a test holds the lists to it), the call
// goes to the generic row without asking the rows: a small call then costs
// no key check more than it would with the fast rows capped away.
template <typename Fn, size_t N>
const Routine<ConvKey, Fn>& select_conv_row(const Routine<ConvKey, Fn> (&rows)[N],
                                            const ConvCall& call) {
  return call.macs < kConvMinFastMacs ? generic_routine(rows) : select_routine(rows, call);
}

// The block of the wide engine (conv/wide_avx2.h): 6 filters by 16 output
// positions, two 8-lane vectors.
inline constexpr Block kWideBlock{8, 16, 6};
// The locally connected row: 8 filters per rescale, each window's weights
// in 16s.
inline constexpr Block kConvlocalBlock{8, 16, 8};
// The NEON tap engine (conv/tapconv_neon.cpp): 8 filters by 12 positions,
// three 4-lane vectors; the locally connected row: 4 filters a pass, each
// window's weights in 8s.
inline constexpr Block kTapNeonBlock{4, 12, 8};
inline constexpr Block kConvlocalNeonBlock{4, 8, 4};

// ---- 32-bit feature maps (window routines shared with the locally connected layer)

// Any kh x kw: the generic walk every other window routine must equal.
int32_t dot_window_i32(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                       int32_t kh, int32_t kw);
// Fixed sizes; kh and kw are ignored. 1 x 1 and 2 x 2 serve the locally
// connected layer (the shared-weight layer unrolls those in its plane loop).
int32_t dot_window_i32_1x1(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_2x2(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_3x3(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_4x4(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);
int32_t dot_window_i32_5x5(const int32_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                           int32_t kh, int32_t kw);

// Plane routines of the shared-weight layer: 1 x 1 and 2 x 2 unrolled in the
// plane loop, 3 x 3 to 5 x 5 over their window routine, any size over
// dot_window_i32.
void conv_plane_generic_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                            const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                            int32_t sy, int32_t divisor);
void conv_plane_i32_1x1(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor);
void conv_plane_i32_2x2(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor);
void conv_plane_i32_3x3(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor);
void conv_plane_i32_4x4(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor);
void conv_plane_i32_5x5(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                        const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                        int32_t sy, int32_t divisor);

// Chosen by the kernel size alone.
inline constexpr Routine<KernelSize, PlaneFnI32> kConvPlaneI32Routines[] = {
    {{1, 1}, kIsaGeneric, conv_plane_i32_1x1, "conv_plane_i32_1x1", kScalarBlock},
    {{2, 2}, kIsaGeneric, conv_plane_i32_2x2, "conv_plane_i32_2x2", kScalarBlock},
    {{3, 3}, kIsaGeneric, conv_plane_i32_3x3, "conv_plane_i32_3x3", kScalarBlock},
    {{4, 4}, kIsaGeneric, conv_plane_i32_4x4, "conv_plane_i32_4x4", kScalarBlock},
    {{5, 5}, kIsaGeneric, conv_plane_i32_5x5, "conv_plane_i32_5x5", kScalarBlock},
    {{0, 0}, kIsaGeneric, conv_plane_generic_i32, "conv_plane_generic_i32", kScalarBlock},
};

// One output plane through the plane routine that (kh, kw) selects.
void conv_plane_i32(const int32_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                    const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                    int32_t divisor);

// The generic layer: one zero-bordered working copy (or the input itself),
// then plane(k) for every filter. conv_i32_planes passes the plane routine
// the kernel size selects; a test passes the generic plane row for the pure
// generic walk.
int32_t* conv_i32_walk(const int32_t* input, const ConvLayer& L, PlaneFnI32 plane);
int32_t* conv_i32_planes(const int32_t* input, const ConvLayer& L);
#if VB_HAVE_AVX2
// All filters at once on the AVX2 tap engine (conv/tapconv.h): products
// by vpmulld, or, when every input value fits in 16 bits, by vpmaddwd on
// pairs of channels.
int32_t* conv_i32_avx2(const int32_t* input, const ConvLayer& L);
int32_t* conv_i32_pairs_avx2(const int32_t* input, const ConvLayer& L);
#endif
#if VB_HAVE_NEON
// All filters at once on the NEON tap engine (conv/tapconv.h): products
// by MLA by element, or, under the 8-bit key, by SDOT on four channels'
// bytes a word.
int32_t* conv_i32_neon(const int32_t* input, const ConvLayer& L);
int32_t* conv_i32_dot_neon(const int32_t* input, const ConvLayer& L);
#endif

inline constexpr Routine<ConvKey, ConvLayerFnI32> kConvI32Routines[] = {
#if VB_HAVE_AVX2
    {{2, true, kConvMinFastMacs, 0}, kIsaAvx2, conv_i32_pairs_avx2,
     "conv_i32_pairs_avx2", kWideBlock},
    {{2, false, kConvMinFastMacs, 0}, kIsaAvx2, conv_i32_avx2, "conv_i32_avx2", kWideBlock},
#endif
#if VB_HAVE_NEON
    {{2, false, kConvMinFastMacs, 0, true}, kIsaNeon | kIsaDotprod, conv_i32_dot_neon,
     "conv_i32_dot_neon", kTapNeonBlock},
    {{2, false, kConvMinFastMacs, 0}, kIsaNeon, conv_i32_neon, "conv_i32_neon", kTapNeonBlock},
#endif
    {{kAnyStride, false, 0, 0}, kIsaGeneric, conv_i32_planes, "conv_i32_planes", kScalarBlock},
};

// ---- Locally connected layer

// Its window routines, chosen once per call by the kernel size; 5 x 5 and
// every other size take dot_window_i32.
inline constexpr Routine<KernelSize, WindowFnI32> kConvlocalWindowI32Routines[] = {
    {{1, 1}, kIsaGeneric, dot_window_i32_1x1, "dot_window_i32_1x1", kScalarBlock},
    {{2, 2}, kIsaGeneric, dot_window_i32_2x2, "dot_window_i32_2x2", kScalarBlock},
    {{3, 3}, kIsaGeneric, dot_window_i32_3x3, "dot_window_i32_3x3", kScalarBlock},
    {{4, 4}, kIsaGeneric, dot_window_i32_4x4, "dot_window_i32_4x4", kScalarBlock},
    {{0, 0}, kIsaGeneric, dot_window_i32, "dot_window_i32", kScalarBlock},
};

// The generic layer: channel, row, column loops with one window routine.
int32_t* convlocal_i32_walk(const int32_t* input, const ConvLayer& L, WindowFnI32 window);
int32_t* convlocal_i32_windows(const int32_t* input, const ConvLayer& L);
#if VB_HAVE_AVX2
// Every position's filters streamed once against the window gathered once
// (convlocal_avx2.cpp).
int32_t* convlocal_i32_avx2(const int32_t* input, const ConvLayer& L);
#endif
#if VB_HAVE_NEON
// The same order on NEON (convlocal_neon.cpp): four filters a pass over the
// window, weights widened and multiplied by MLA.
int32_t* convlocal_i32_neon(const int32_t* input, const ConvLayer& L);
#endif

inline constexpr Routine<ConvKey, ConvLayerFnI32> kConvlocalI32Routines[] = {
#if VB_HAVE_AVX2
    {{kAnyStride, false, kConvMinFastMacs, kConvlocalMinWeights}, kIsaAvx2, convlocal_i32_avx2,
     "convlocal_i32_avx2", kConvlocalBlock},
#endif
#if VB_HAVE_NEON
    {{kAnyStride, false, kConvMinFastMacs, kConvlocalMinWeights}, kIsaNeon, convlocal_i32_neon,
     "convlocal_i32_neon", kConvlocalNeonBlock},
#endif
    {{kAnyStride, false, 0, 0}, kIsaGeneric, convlocal_i32_windows, "convlocal_i32_windows",
     kScalarBlock},
};

// ---- 8-bit images

// Any kh x kw, samples read as 0..255 (u8) or as shifted signed bytes (s8).
int32_t dot_window_u8(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw);
int32_t dot_window_s8(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                      int32_t kh, int32_t kw);
int32_t dot_window_u8_3x3(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_u8_4x4(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_u8_5x5(const uint8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_s8_2x2(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_s8_3x3(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);
int32_t dot_window_s8_4x4(const int8_t* win, int32_t C, int32_t Hp, int32_t Wp, const int16_t* w,
                          int32_t kh, int32_t kw);

void conv_plane_generic_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);
void conv_plane_u8_2x2(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);
void conv_plane_u8_3x3(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);
void conv_plane_u8_4x4(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);
void conv_plane_u8_5x5(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);
void conv_plane_generic_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                           const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                           int32_t sy, int32_t divisor);
void conv_plane_s8_2x2(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);
void conv_plane_s8_3x3(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);
void conv_plane_s8_4x4(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                       const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx,
                       int32_t sy, int32_t divisor);

inline constexpr Routine<KernelSize, PlaneFnU8> kConvPlaneU8Routines[] = {
    {{2, 2}, kIsaGeneric, conv_plane_u8_2x2, "conv_plane_u8_2x2", kScalarBlock},
    {{3, 3}, kIsaGeneric, conv_plane_u8_3x3, "conv_plane_u8_3x3", kScalarBlock},
    {{4, 4}, kIsaGeneric, conv_plane_u8_4x4, "conv_plane_u8_4x4", kScalarBlock},
    {{5, 5}, kIsaGeneric, conv_plane_u8_5x5, "conv_plane_u8_5x5", kScalarBlock},
    {{0, 0}, kIsaGeneric, conv_plane_generic_u8, "conv_plane_generic_u8", kScalarBlock},
};

// 5 x 5 has no dedicated signed routine.
inline constexpr Routine<KernelSize, PlaneFnS8> kConvPlaneS8Routines[] = {
    {{2, 2}, kIsaGeneric, conv_plane_s8_2x2, "conv_plane_s8_2x2", kScalarBlock},
    {{3, 3}, kIsaGeneric, conv_plane_s8_3x3, "conv_plane_s8_3x3", kScalarBlock},
    {{4, 4}, kIsaGeneric, conv_plane_s8_4x4, "conv_plane_s8_4x4", kScalarBlock},
    {{0, 0}, kIsaGeneric, conv_plane_generic_s8, "conv_plane_generic_s8", kScalarBlock},
};

void conv_plane_u8(const uint8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor);
void conv_plane_s8(const int8_t* work, int32_t C, int32_t Hp, int32_t Wp, int32_t* out,
                   const int16_t* w, int32_t kh, int32_t kw, int32_t bias, int32_t sx, int32_t sy,
                   int32_t divisor);

// Signed reading of the byte layer: every byte b becomes (b - 127) mod 256,
// read afterwards as int8_t (0 -> -127, 127 -> 0, 254 -> 127, 255 -> -128).
// The subtrahend is 127, not 128.
void shift_to_signed(uint8_t* image, int64_t count);

// The generic layer: the working image (padded and, in the signed mode,
// shifted), then one plane routine per filter, unsigned or signed by L.mode.
int32_t* conv_u8_walk(const uint8_t* input, const ConvLayer& L, PlaneFnU8 plane_u8,
                      PlaneFnS8 plane_s8);
int32_t* conv_u8_planes(const uint8_t* input, const ConvLayer& L);
#if VB_HAVE_AVX2
// Both readings, on the AVX2 tap engine: samples widened to 16-bit pairs with the
// kernel rows folded into channels, products by vpmaddwd; the signed reading
// as an unsigned one with a per-filter correction.
int32_t* conv_u8_avx2(const uint8_t* input, const ConvLayer& L);
#endif
#if VB_HAVE_NEON
// Both readings on the NEON tap engine, kernel rows folded into channels:
// MLA by element on 32-bit samples, or, when every weight fits in a byte,
// SDOT on four samples a word.
int32_t* conv_u8_neon(const uint8_t* input, const ConvLayer& L);
int32_t* conv_u8_dot_neon(const uint8_t* input, const ConvLayer& L);
#endif

inline constexpr Routine<ConvKey, ConvLayerFnU8> kConvU8Routines[] = {
#if VB_HAVE_AVX2
    {{2, false, kConvU8MinFastMacs, 0}, kIsaAvx2, conv_u8_avx2, "conv_u8_avx2", kWideBlock},
#endif
#if VB_HAVE_NEON
    {{2, false, kConvU8MinFastMacs, 0, true}, kIsaNeon | kIsaDotprod, conv_u8_dot_neon,
     "conv_u8_dot_neon", kTapNeonBlock},
    {{2, false, kConvU8MinFastMacs, 0}, kIsaNeon, conv_u8_neon, "conv_u8_neon", kTapNeonBlock},
#endif
    {{kAnyStride, false, 0, 0}, kIsaGeneric, conv_u8_planes, "conv_u8_planes", kScalarBlock},
};

}  // namespace vb

#endif  // VORABASE_SRC_CONV_CONV_H
