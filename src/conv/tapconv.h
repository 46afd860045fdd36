// SPDX-License-Identifier: Apache-2.0
// The tap engine of the fast convolution rows: every working plane holds
// its rows at one pitch Wv, and output position (oy, ox) is
// p = oy * Wv + ox, so that every kernel tap reads the planes at a fixed
// offset from p and a vector runs along p. Positions with ox >= outW are
// computed and dropped. A block of filters x positions is summed at once,
// each weight broadcast from a packed copy (or from the weights where they
// already lie as pairs), or, where one tap's filters lie side by side, taken
// by element; the tap loop stays a loop, so any kernel size, stride or
// channel count is one list of tap pointers.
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
  // The multipliers of one tap for the block's filters lie side by side
  // (a block of `filters` words a tap, zero past the block's last filter),
  // so that one load takes several filters; else filter after filter.
  bool tap_major = false;
  // A band's kernel reads positions up to tap_positions rounded up to this
  // (positions, or lanes where the last block is cut to whole vectors).
  int32_t read_step = positions;
};

constexpr int32_t kTapMaxFilters = 16;

// One block of filters over one band of output rows, laid out for the
// microkernel. Sums wrap modulo 2^32.
struct TapJob {
  // Where each tap reads the band's position 0. Every tap can be read at
  // positions up to tap_positions(rows, outW, Wv) rounded up to the
  // shape's read_step.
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
// 2 x (-32768)^2 = 2^31, wraps to -2^31 as the sum modulo 2^32 does, or
// four signed bytes multiplied and added (the 8-bit key: exact).
enum class TapProduct { kLow32, kPairs, kQuads };

// Channels (or virtual channels) one word of a plane holds.
constexpr int32_t tap_group(TapProduct p) {
  return p == TapProduct::kLow32 ? 1 : p == TapProduct::kPairs ? 2 : 4;
}

// Every position block of the job's nf filters (1 <= nf <= shape.filters).
using TapBlockFn = void (*)(const TapJob& j, int32_t nf);

// One target's engine.
struct TapEngine {
  TapShape shape;
  TapBlockFn block_low32;
  TapBlockFn block_pairs;  // null where the target has no pair product
  TapBlockFn block_quads;  // null where the target has no byte dot product
  // dst[i] = w[i] sign-extended, i < n.
  void (*widen)(const int16_t* w, int64_t n, int32_t* dst);
  // dst[x] = (s0[x], s1[x]) as the low and high 16-bit halves, x < n.
  void (*pack_pairs)(int32_t* dst, const int32_t* s0, const int32_t* s1, int32_t n);
  // The multipliers of one filter of C channels by kernel weights, channel
  // pair after pair: dst[cp * kernel + i] = (w[2cp][i], w[2cp + 1][i]) as the
  // low and high 16-bit halves (0 for the missing half of an odd C). One call
  // per filter: called per channel pair, the calls cost more than the
  // packing (strided layers repack in every band).
  void (*pack_weight_pairs)(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel);
  // dst[x] = ((s0[x] + add) mod 256, (s1[x] + add) mod 256) as 16-bit halves, x < n.
  void (*pair_bytes)(int32_t* dst, const uint8_t* s0, const uint8_t* s1, uint32_t add, int32_t n);
  // dst[x] = (s[x] + add) mod 256, read as int8_t when as_signed, x < n.
  void (*widen_bytes)(int32_t* dst, const uint8_t* s, uint32_t add, bool as_signed, int32_t n);
  // Byte i of dst[x] = (s[i][x] + add) mod 256, or add mod 256 where s[i]
  // is null, x < n.
  void (*quad_bytes)(int32_t* dst, const uint8_t* const* s, uint32_t add, int32_t n);
  // Byte i of dst[x] = (s[i][x] - offset) mod 256, or -offset mod 256 where
  // s[i] is null, x < n.
  void (*quad_values)(int32_t* dst, const int32_t* const* s, uint32_t offset, int32_t n);
  // Tap-major multipliers of nf filters of `filter` weights each:
  // dst[t * stride + f] = w[f * filter + t] sign-extended, t < filter, f < nf.
  void (*widen_tap_major)(int32_t* dst, const int16_t* w, int64_t filter, int32_t nf,
                          int32_t stride);
  // Tap-major quads of nf filters of C channels by kernel weights: byte u
  // of dst[(cp * kernel + i) * stride + f] = the low byte of
  // w[f][4 cp + u][i] (0 past C), f < nf.
  void (*pack_weight_quads)(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel, int32_t nf,
                            int32_t stride);
};

// Positions 0 .. tap_positions - 1 of a band are computed.
inline int64_t tap_positions(int32_t rows, int32_t outW, int32_t Wv) {
  return (int64_t{rows} - 1) * Wv + outW;
}

// The plain row helpers, for engines with nothing faster.
void tap_widen_generic(const int16_t* w, int64_t n, int32_t* dst);
void tap_pack_pairs_generic(int32_t* dst, const int32_t* s0, const int32_t* s1, int32_t n);
void tap_pack_weight_pairs_generic(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel);
void tap_pair_bytes_generic(int32_t* dst, const uint8_t* s0, const uint8_t* s1, uint32_t add,
                            int32_t n);
void tap_widen_bytes_generic(int32_t* dst, const uint8_t* s, uint32_t add, bool as_signed,
                             int32_t n);
void tap_quad_bytes_generic(int32_t* dst, const uint8_t* const* s, uint32_t add, int32_t n);
void tap_quad_values_generic(int32_t* dst, const int32_t* const* s, uint32_t offset, int32_t n);
void tap_widen_tap_major_generic(int32_t* dst, const int16_t* w, int64_t filter, int32_t nf,
                                 int32_t stride);
void tap_pack_weight_quads_generic(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel,
                                   int32_t nf, int32_t stride);

// The convolution layers on an engine, products of kind P. With kQuads a
// map's value x is stored as the signed byte x - offset and offset x (sum
// of the filter's weights) is added back (the 8-bit key, conv/int8_key.h);
// the byte layer's quads are the weights' bytes, which the caller has
// checked fit. A refused scratch block leaves the call to the generic row.
int32_t* tapconv_i32(const int32_t* input, const ConvLayer& L, TapProduct P, const TapEngine& E,
                     int32_t offset = 0);
int32_t* tapconv_u8(const uint8_t* input, const ConvLayer& L, TapProduct P, const TapEngine& E);

// Bytes of the scratch block the call asks for (a negative count when it
// would not fit a count of 2^31 - 1 elements).
int64_t tapconv_i32_scratch_bytes(const ConvLayer& L, TapProduct P, const TapShape& shape);
int64_t tapconv_u8_scratch_bytes(const ConvLayer& L, TapProduct P, const TapShape& shape);

#if VB_HAVE_AVX2
const TapEngine& tap_engine_avx2();
#endif
#if VB_HAVE_NEON
// MLA by element for every layer; SDOT by element (block_quads) is usable
// only where the CPU has the dot products.
const TapEngine& tap_engine_neon();
#endif

}  // namespace vb

#endif  // VORABASE_SRC_CONV_TAPCONV_H
