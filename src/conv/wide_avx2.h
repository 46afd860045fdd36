// SPDX-License-Identifier: Apache-2.0
// The engine of the AVX2 convolution rows, over a "wide" layout: every
// working plane holds its rows at one pitch Wv, and output position
// (oy, ox) is p = oy * Wv + ox, so that every kernel tap reads the planes at
// a fixed offset from p and an 8-lane vector runs along p. Positions with
// ox >= outW are computed and dropped. Six filters and sixteen positions are
// summed at once (twelve accumulators), each weight broadcast from a packed
// copy (or from the weights where they already lie as pairs); the tap loop
// stays a loop, so any kernel size, stride or channel count is one list of
// tap pointers.
//
// Include only from *_avx2.cpp files: the functions are compiled for AVX2.
#ifndef VORABASE_SRC_CONV_WIDE_AVX2_H
#define VORABASE_SRC_CONV_WIDE_AVX2_H

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "frame/cpu.h"
#include "frame/divide.h"
#include "frame/divide_avx2.h"
#include "frame/memory.h"

namespace vb {
namespace {

constexpr int32_t kWideFilters = 6;     // filters per block
constexpr int32_t kWidePositions = 16;  // positions per block, two vectors

// One call laid out for the engine. Sums wrap modulo 2^32.
struct WideJob {
  // Where each tap reads position 0: its plane plus its in-plane offset.
  // Every tap can be read at positions up to wide_positions rounded up to
  // the block, inside the same buffer.
  const int32_t* const* tap_at;
  int32_t taps;
  // The 32-bit multiplier of tap t for filter k is read at byte
  // (k / 6) * block_step + t * tap_step + (k % 6) * filter_step of weights:
  // a packed copy, filter after filter, or, for a 1 x 1 kernel over an even
  // number of channels, the weight pairs where they lie.
  const unsigned char* weights;
  int64_t block_step, tap_step, filter_step;
  int32_t Wv;  // row pitch of the positions
  int32_t outH, outW, K;
  const int32_t* bias_half;  // K values: bias + divisor / 2 (+ any correction), wrapped
  DivMagic div;
  int32_t* out;  // K x outH x outW
};

// How a tap multiplies: the low 32 bits of value x weight (vpmulld), or two
// 16-bit pairs multiplied and added (vpmaddwd), whose one overflowing case,
// 2 x (-32768)^2 = 2^31, wraps to -2^31 as the sum modulo 2^32 does.
enum class WideProduct { kLow32, kPairs };

// Positions 0 .. wide_positions - 1 are computed; planes must hold this many
// values, rounded up to the block, past every tap's in-plane offset.
inline int64_t wide_positions(int32_t outH, int32_t outW, int32_t Wv) {
  return (int64_t{outH} - 1) * Wv + outW;
}

inline int64_t round_up(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

// The one scratch block of a wide-engine call, carved in this order: the
// taps' pointers, the packed multipliers, the biases with the rounding term,
// and the working planes. block is null when the heap refuses it.
struct WideScratch {
  int32_t* block;
  const int32_t** tap_at;
  int32_t* packed;
  int32_t* bias_half;
  int32_t* planes;
};

inline WideScratch alloc_wide_scratch(int32_t taps, int64_t n_packed, int32_t K, int64_t n_planes) {
  static_assert(sizeof(const int32_t*) == 2 * sizeof(int32_t), "64-bit pointers");
  const int64_t n_offsets = 2 * int64_t{taps};  // pointers in int32 units
  WideScratch s{};
  s.block = alloc_array<int32_t>(n_offsets + n_packed + K + n_planes);
  if (s.block == nullptr) return s;
  s.tap_at = reinterpret_cast<const int32_t**>(s.block);
  s.packed = s.block + n_offsets;
  s.bias_half = s.packed + n_packed;
  s.planes = s.bias_half + K;
  return s;
}

template <WideProduct P>
VB_TARGET_AVX2 inline __m256i wide_product(__m256i x, __m256i w) {
  if constexpr (P == WideProduct::kLow32) {
    return _mm256_mullo_epi32(x, w);
  } else {
    return _mm256_madd_epi16(x, w);
  }
}

VB_TARGET_AVX2 inline __m256i wide_rescale(__m256i sum, __m256i bias_half, const DivMagic& d,
                                           const DivMagicAvx2& m) {
  const __m256i n = _mm256_add_epi32(sum, bias_half);
  switch (d.kind) {
    case DivMagic::kMagic:
      return div_magic_epi32(n, m);
    case DivMagic::kOne:
      return n;
    case DivMagic::kMinusOne:
      return _mm256_sub_epi32(_mm256_setzero_si256(), n);
    case DivMagic::kZero:
      break;
  }
  return _mm256_setzero_si256();
}

// Rescales and stores the block of NF filters from filter k0 at the sixteen
// positions from (oy, ox): straight into the output when the sixteen are sixteen
// consecutive outputs (one row, or rows with no dropped column), else row
// segment by row segment, dropping the columns past outW and rows past outH.
// Out of line: inlined, it costs the tap loop its registers (a third of its
// speed, measured).
template <int NF>
__attribute__((noinline)) VB_TARGET_AVX2 void wide_store(const WideJob& j, int32_t k0, int32_t oy,
                                                         int32_t ox, const __m256i (&acc)[6][2],
                                                         const DivMagicAvx2& m) {
  const ptrdiff_t plane = static_cast<ptrdiff_t>(j.outH) * j.outW;
  const ptrdiff_t first = static_cast<ptrdiff_t>(oy) * j.outW + ox;
  const bool straight = j.Wv == j.outW ? first + kWidePositions <= plane
                                       : ox + kWidePositions <= j.outW;
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int f = 0; f < NF; ++f) {
    const __m256i bh = _mm256_set1_epi32(j.bias_half[k0 + f]);
    const __m256i v0 = wide_rescale(acc[f][0], bh, j.div, m);
    const __m256i v1 = wide_rescale(acc[f][1], bh, j.div, m);
    int32_t* out = j.out + (k0 + f) * plane;
    if (straight) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first), v0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first + 8), v1);
      continue;
    }
    // Each segment of a row is written by masked stores, which touch no
    // memory in their masked lanes.
    alignas(32) int32_t lanes[kWidePositions + 8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), v1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16), _mm256_setzero_si256());
    int32_t i = 0, x = ox;
    for (int32_t y = oy; i < kWidePositions && y < j.outH; ++y) {
      const int32_t run = j.Wv - x < kWidePositions - i ? j.Wv - x : kWidePositions - i;
      const int32_t keep = j.outW - x < run ? (j.outW > x ? j.outW - x : 0) : run;
      int32_t* row = out + static_cast<ptrdiff_t>(y) * j.outW + x;
      for (int32_t q = 0; q < keep; q += 8) {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(keep - q), iota);
        _mm256_maskstore_epi32(row + q, mask,
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + i + q)));
      }
      i += run;
      x = 0;
    }
  }
}

// acc0 += x0 * w, acc1 += x1 * w for one filter of the block.
template <WideProduct P>
VB_TARGET_AVX2 inline void wide_mac(__m256i x0, __m256i x1, const unsigned char* w,
                                    __m256i& acc0, __m256i& acc1) {
  int32_t v;
  memcpy(&v, w, sizeof v);
  const __m256i wf = _mm256_set1_epi32(v);
  acc0 = _mm256_add_epi32(acc0, wide_product<P>(x0, wf));
  acc1 = _mm256_add_epi32(acc1, wide_product<P>(x1, wf));
}

// acc += x * w for one filter, one vector of positions.
template <WideProduct P>
VB_TARGET_AVX2 inline void wide_mac1(__m256i x, const unsigned char* w, __m256i& acc) {
  int32_t v;
  memcpy(&v, w, sizeof v);
  acc = _mm256_add_epi32(acc, wide_product<P>(x, _mm256_set1_epi32(v)));
}

// The last block of positions when it holds eight or fewer: one vector.
template <WideProduct P, int NF>
__attribute__((noinline)) VB_TARGET_AVX2 void wide_half_block(const WideJob& j, int32_t k0,
                                                              int64_t p0, int32_t oy, int32_t ox,
                                                              const DivMagicAvx2& m) {
  const unsigned char* w = j.weights + (k0 / kWideFilters) * j.block_step;
  const int64_t fs = j.filter_step;
  const __m256i z = _mm256_setzero_si256();
  __m256i a0 = z, a1 = z, a2 = z, a3 = z, a4 = z, a5 = z;
  for (int32_t t = 0; t < j.taps; ++t, w += j.tap_step) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.tap_at[t] + p0));
    wide_mac1<P>(x, w + 0 * fs, a0);
    if constexpr (NF > 1) wide_mac1<P>(x, w + 1 * fs, a1);
    if constexpr (NF > 2) wide_mac1<P>(x, w + 2 * fs, a2);
    if constexpr (NF > 3) wide_mac1<P>(x, w + 3 * fs, a3);
    if constexpr (NF > 4) wide_mac1<P>(x, w + 4 * fs, a4);
    if constexpr (NF > 5) wide_mac1<P>(x, w + 5 * fs, a5);
  }
  // Lanes 8 to 15 lie past the last position: the store drops them.
  const __m256i acc[6][2] = {{a0, z}, {a1, z}, {a2, z}, {a3, z}, {a4, z}, {a5, z}};
  wide_store<NF>(j, k0, oy, ox, acc, m);
}

// Every position block of the NF filters from k0. The twelve accumulators
// are named variables, not an array, so that they stay in registers.
template <WideProduct P, int NF>
VB_TARGET_AVX2 void wide_filter_block(const WideJob& j, int32_t k0, const DivMagicAvx2& m) {
  const unsigned char* wblock = j.weights + (k0 / kWideFilters) * j.block_step;
  const int64_t fs = j.filter_step;
  const int64_t np = wide_positions(j.outH, j.outW, j.Wv);
  // (oy, ox) of p0, stepped along with it: no division per block.
  int32_t oy = 0, ox = 0;
  for (int64_t p0 = 0; p0 < np; p0 += kWidePositions) {
    if (np - p0 <= 8) {
      wide_half_block<P, NF>(j, k0, p0, oy, ox, m);
      break;
    }
    const __m256i z = _mm256_setzero_si256();
    __m256i a0 = z, b0 = z, a1 = z, b1 = z, a2 = z, b2 = z, a3 = z, b3 = z, a4 = z, b4 = z,
            a5 = z, b5 = z;
    const unsigned char* w = wblock;
    for (int32_t t = 0; t < j.taps; ++t, w += j.tap_step) {
      const int32_t* x = j.tap_at[t] + p0;
      const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
      const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 8));
      wide_mac<P>(x0, x1, w + 0 * fs, a0, b0);
      if constexpr (NF > 1) wide_mac<P>(x0, x1, w + 1 * fs, a1, b1);
      if constexpr (NF > 2) wide_mac<P>(x0, x1, w + 2 * fs, a2, b2);
      if constexpr (NF > 3) wide_mac<P>(x0, x1, w + 3 * fs, a3, b3);
      if constexpr (NF > 4) wide_mac<P>(x0, x1, w + 4 * fs, a4, b4);
      if constexpr (NF > 5) wide_mac<P>(x0, x1, w + 5 * fs, a5, b5);
    }
    const __m256i acc[6][2] = {{a0, b0}, {a1, b1}, {a2, b2}, {a3, b3}, {a4, b4}, {a5, b5}};
    wide_store<NF>(j, k0, oy, ox, acc, m);
    for (ox += kWidePositions; ox >= j.Wv; ox -= j.Wv) ++oy;
  }
}

template <WideProduct P>
VB_TARGET_AVX2 void wide_run(const WideJob& j) {
  const DivMagicAvx2 m = div_magic_avx2(j.div);
  for (int32_t k0 = 0; k0 < j.K; k0 += kWideFilters) {
    switch (j.K - k0 < kWideFilters ? j.K - k0 : kWideFilters) {
      case 1:
        wide_filter_block<P, 1>(j, k0, m);
        break;
      case 2:
        wide_filter_block<P, 2>(j, k0, m);
        break;
      case 3:
        wide_filter_block<P, 3>(j, k0, m);
        break;
      case 4:
        wide_filter_block<P, 4>(j, k0, m);
        break;
      case 5:
        wide_filter_block<P, 5>(j, k0, m);
        break;
      default:
        wide_filter_block<P, 6>(j, k0, m);
        break;
    }
  }
}

}  // namespace
}  // namespace vb

#endif  // VORABASE_SRC_CONV_WIDE_AVX2_H
