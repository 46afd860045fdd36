// SPDX-License-Identifier: Apache-2.0
// The tap engine of the fast convolution rows: every working plane holds
// its rows at one pitch Wv, and output position (oy, ox) is
// p = oy * Wv + ox, so that every kernel tap reads the planes at a fixed
// offset from p and a vector runs along p. Positions with ox >= outW are
// computed and dropped. A block of filters x positions is summed at once,
// each weight broadcast from a packed copy (or from the weights where they
// already lie as pairs); the tap loop stays a loop, so any kernel size,
// stride or channel count is one list of tap pointers.
//
// The planning here (layout, plane filling, weight packing, tiling into
// bands of output rows) is ISA-free and compiled at the baseline; a target
// supplies a TapEngine: its block shape, its microkernels (one source,
// conv/tapconv_kernel.h, compiled per target) and its row helpers.
#ifndef VORABASE_SRC_CONV_TAPCONV_H
#define VORABASE_SRC_CONV_TAPCONV_H

#include <stddef.h>
#include <stdint.h>

#include "conv/conv.h"
#include "frame/cpu.h"
#include "frame/divide.h"

namespace vb {

// The block a target's microkernel sums at once.
struct TapShape {
  int32_t filters;    // filters per block, at most kTapMaxFilters
  int32_t positions;  // positions per block (whole vectors)
  int32_t lanes;      // int32 lanes per vector
};

constexpr int32_t kTapMaxFilters = 16;

// One block of filters over one band of output rows, laid out for the
// microkernel. Sums wrap modulo 2^32.
struct TapJob {
  // Where each tap reads the band's position 0. Every tap can be read at
  // positions up to tap_positions(rows, outW, Wv) rounded up to the block.
  const int32_t* const* tap_at;
  int32_t taps;
  // The 32-bit multiplier of tap t for filter f of the block is read at
  // byte t * tap_step + f * filter_step of weights.
  const unsigned char* weights;
  int64_t tap_step, filter_step;
  int32_t Wv;                // row pitch of the positions
  int32_t rows, outW;        // output rows of the band, output columns
  int64_t out_plane;         // values from one filter's output to the next
  const int32_t* bias_half;  // per filter of the block: bias + divisor / 2 (+ correction), wrapped
  DivMagic div;
  int32_t* out;  // the band's first output of the block's first filter
};

// How a tap multiplies: the low 32 bits of value x weight, or two 16-bit
// pairs multiplied and added, whose one overflowing case,
// 2 x (-32768)^2 = 2^31, wraps to -2^31 as the sum modulo 2^32 does.
enum class TapProduct { kLow32, kPairs };

// Every position block of the job's nf filters (1 <= nf <= shape.filters).
using TapBlockFn = void (*)(const TapJob& j, int32_t nf);

// One target's engine.
struct TapEngine {
  TapShape shape;
  TapBlockFn block_low32;
  TapBlockFn block_pairs;
  // dst[i] = w[i] sign-extended, i < n.
  void (*widen)(const int16_t* w, int64_t n, int32_t* dst);
  // dst[x] = (s0[x], s1[x]) as the low and high 16-bit halves, x < n.
  void (*pack_pairs)(int32_t* dst, const int32_t* s0, const int32_t* s1, int32_t n);
  // dst[i] = (w0[i], w1[i]) as the low and high 16-bit halves, i < n.
  void (*pack_weight_pairs)(int32_t* dst, const int16_t* w0, const int16_t* w1, int64_t n);
  // dst[x] = ((s0[x] + add) mod 256, (s1[x] + add) mod 256) as 16-bit halves, x < n.
  void (*pair_bytes)(int32_t* dst, const uint8_t* s0, const uint8_t* s1, uint32_t add, int32_t n);
};

// Positions 0 .. tap_positions - 1 of a band are computed.
inline int64_t tap_positions(int32_t rows, int32_t outW, int32_t Wv) {
  return (int64_t{rows} - 1) * Wv + outW;
}

// The plain row helpers, for engines with nothing faster.
void tap_widen_generic(const int16_t* w, int64_t n, int32_t* dst);
void tap_pack_pairs_generic(int32_t* dst, const int32_t* s0, const int32_t* s1, int32_t n);
void tap_pack_weight_pairs_generic(int32_t* dst, const int16_t* w0, const int16_t* w1, int64_t n);
void tap_pair_bytes_generic(int32_t* dst, const uint8_t* s0, const uint8_t* s1, uint32_t add,
                            int32_t n);

// The convolution layers on an engine. The scratch block stays within
// tapconv_scratch_bound; a refused scratch block leaves the call to the
// generic row.
int32_t* tapconv_i32(const int32_t* input, const ConvLayer& L, bool pairs, const TapEngine& E);
int32_t* tapconv_u8(const uint8_t* input, const ConvLayer& L, const TapEngine& E);

// Bytes of the scratch block the call asks for (a negative count when it
// would not fit a count of 2^31 - 1 elements).
int64_t tapconv_i32_scratch_bytes(const ConvLayer& L, bool pairs, const TapShape& shape);
int64_t tapconv_u8_scratch_bytes(const ConvLayer& L, const TapShape& shape);

#if VB_HAVE_AVX2
const TapEngine& tap_engine_avx2();
#endif

}  // namespace vb

#endif  // VORABASE_SRC_CONV_TAPCONV_H
