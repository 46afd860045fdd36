// SPDX-License-Identifier: Apache-2.0
// The NEON tap engine: microkernels and row helpers for the planning of
// conv/tapconv.cpp. A block is eight filters by twelve positions (three
// vectors of four) in 24 accumulators. The weights lie tap-major, one tap's
// eight filters in two q registers, so each product takes its filter's
// multiplier by element: MLA by element (the low 32 bits of each product)
// or, under the 8-bit key, SDOT by element (four signed byte products a
// lane, four channels a word).
#include <arm_neon.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "conv/tapconv.h"
#include "frame/arith_neon.h"
#include "frame/cpu.h"
#include "frame/divide.h"
#include "frame/divide_neon.h"

namespace vb {
namespace tap_neon {
namespace {

constexpr int32_t kFilters = 8;
constexpr int32_t kPositions = 12;
constexpr TapShape kShape{kFilters, kPositions, 4, true, 4};

// Rescales and stores the block's first nf filters at the twelve positions
// from (oy, ox) of the band: straight when they are consecutive outputs,
// else row segment by row segment, dropping the columns past outW and the
// rows past the band. The sums already hold the bias and rounding term.
// Out of line: the tap loop keeps its registers.
template <int Kind>
__attribute__((noinline)) void tap_store(const TapJob& j, int32_t nf, int32_t oy, int32_t ox,
                                         const int32x4_t (&acc)[kFilters][3],
                                         const DivMagicNeon& m) {
  const ptrdiff_t band = static_cast<ptrdiff_t>(j.rows) * j.outW;
  const ptrdiff_t first = static_cast<ptrdiff_t>(oy) * j.outW + ox;
  const bool straight = j.Wv == j.outW ? first + kPositions <= band : ox + kPositions <= j.outW;
  for (int32_t f = 0; f < nf; ++f) {
    const int32x4_t v0 = divide_s32<Kind>(acc[f][0], m);
    const int32x4_t v1 = divide_s32<Kind>(acc[f][1], m);
    const int32x4_t v2 = divide_s32<Kind>(acc[f][2], m);
    int32_t* out = j.out + f * j.out_plane;
    if (straight) {
      vst1q_s32(out + first, v0);
      vst1q_s32(out + first + 4, v1);
      vst1q_s32(out + first + 8, v2);
      continue;
    }
    int32_t lanes[kPositions];
    vst1q_s32(lanes, v0);
    vst1q_s32(lanes + 4, v1);
    vst1q_s32(lanes + 8, v2);
    int32_t i = 0, x = ox;
    for (int32_t y = oy; i < kPositions && y < j.rows; ++y) {
      const int32_t run = j.Wv - x < kPositions - i ? j.Wv - x : kPositions - i;
      const int32_t keep = j.outW - x < run ? (j.outW > x ? j.outW - x : 0) : run;
      int32_t* row = out + static_cast<ptrdiff_t>(y) * j.outW + x;
      for (int32_t q = 0; q < keep; ++q) row[q] = lanes[i + q];
      i += run;
      x = 0;
    }
  }
}

// The accumulators are one fixed array indexed by constants only, so that
// they stay in registers; every sum starts at its filter's bias term. A
// block of NV vectors (3, or 1 or 2 for the last positions of a band).
#define VB_TAP_EIGHT(M) \
  M(0, 0, 0);           \
  M(1, 0, 1);           \
  M(2, 0, 2);           \
  M(3, 0, 3);           \
  M(4, 1, 0);           \
  M(5, 1, 1);           \
  M(6, 1, 2);           \
  M(7, 1, 3)

#define VB_TAP_START(f, h, l)                \
  a[f][0] = vdupq_laneq_s32(bh.val[h], l);   \
  if constexpr (NV > 1) a[f][1] = a[f][0];   \
  if constexpr (NV > 2) a[f][2] = a[f][0]

// Products and sums on unsigned lanes, where they wrap modulo 2^32 (the
// operands seen as unsigned once per tap: per product, GCC spills them).
#define VB_TAP_MLA(f, h, l)                                                              \
  a[f][0] = as_s32(vmlaq_laneq_u32(as_u32(a[f][0]), xu[0], wu[h], l));                  \
  if constexpr (NV > 1) a[f][1] = as_s32(vmlaq_laneq_u32(as_u32(a[f][1]), xu[1], wu[h], l)); \
  if constexpr (NV > 2) a[f][2] = as_s32(vmlaq_laneq_u32(as_u32(a[f][2]), xu[2], wu[h], l))

#define VB_TAP_DOT(f, h, l)                                                      \
  a[f][0] = vdotq_laneq_s32(a[f][0], vreinterpretq_s8_s32(x[0]), w8[h], l);     \
  if constexpr (NV > 1)                                                          \
    a[f][1] = vdotq_laneq_s32(a[f][1], vreinterpretq_s8_s32(x[1]), w8[h], l);   \
  if constexpr (NV > 2)                                                          \
  a[f][2] = vdotq_laneq_s32(a[f][2], vreinterpretq_s8_s32(x[2]), w8[h], l)

// A whole block as assembly: the sums in v8-v31 from the filters' bias
// terms, two taps a pass (one load for both taps' weights), then stored to
// acc for the rescale. GCC 12 turns two taps of intrinsics into DUPs and
// spills of the sums. One text for both products: OP is "mla" (X "4s",
// lanes "s") or "sdot" (X "16b", lanes "4b"). Filter f sums into
// v(8 + 3f) .. v(10 + 3f), the tap's positions are v0-v2, its eight
// multipliers v3-v4 (the second tap of a pass v5-v6).
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer does not see the loads of inline assembly: under
// it, a block first checks every word its assembly will read (the bias
// terms, the tap pointers, each tap's eight multipliers and twelve
// positions) and stops at one it may not.
inline void check_block_reads(const int32_t* bias, const int32_t* const* tap, const int32_t* w,
                              int32_t taps, int64_t p0) {
  const auto readable = [](const void* p, size_t n) {
    if (__asan_region_is_poisoned(const_cast<void*>(p), n) != nullptr) __builtin_trap();
  };
  readable(bias, kFilters * sizeof(int32_t));
  readable(tap, static_cast<size_t>(taps) * sizeof(*tap));
  readable(w, static_cast<size_t>(taps) * kFilters * sizeof(int32_t));
  for (int32_t t = 0; t < taps; ++t) readable(tap[t] + p0, kPositions * sizeof(int32_t));
}
#define VB_TAP_CHECK_READS() check_block_reads(bias, tap, w, taps, p0)
#else
#define VB_TAP_CHECK_READS() static_cast<void>(0)
#endif

#define VB_ASM_PRODUCT(OP, X, L, ACC, XR, WR, LANE) \
  OP " v" #ACC ".4s, v" #XR "." X ", v" #WR "." L "[" #LANE "]\n"
#define VB_ASM_FILTER(OP, X, L, A0, A1, A2, WR, LANE)                      \
  VB_ASM_PRODUCT(OP, X, L, A0, 0, WR, LANE) VB_ASM_PRODUCT(OP, X, L, A1, 1, WR, LANE) \
  VB_ASM_PRODUCT(OP, X, L, A2, 2, WR, LANE)
#define VB_ASM_TAP(OP, X, L, WA, WB)                                                 \
  VB_ASM_FILTER(OP, X, L, 8, 9, 10, WA, 0) VB_ASM_FILTER(OP, X, L, 11, 12, 13, WA, 1)   \
  VB_ASM_FILTER(OP, X, L, 14, 15, 16, WA, 2) VB_ASM_FILTER(OP, X, L, 17, 18, 19, WA, 3) \
  VB_ASM_FILTER(OP, X, L, 20, 21, 22, WB, 0) VB_ASM_FILTER(OP, X, L, 23, 24, 25, WB, 1) \
  VB_ASM_FILTER(OP, X, L, 26, 27, 28, WB, 2) VB_ASM_FILTER(OP, X, L, 29, 30, 31, WB, 3)
#define VB_ASM_SEED(A0, A1, A2, B, LANE) \
  "dup v" #A0 ".4s, v" #B ".s[" #LANE "]\n" \
  "mov v" #A1 ".16b, v" #A0 ".16b\n"         \
  "mov v" #A2 ".16b, v" #A0 ".16b\n"
#define VB_TAP_BLOCK3(OP, X, L)                                                          \
  VB_TAP_CHECK_READS();                                                                  \
  int64_t n2 = taps / 2;                                                                 \
  int32x4_t* out = &acc[0][0];                                                           \
  __asm__ volatile(                                                                      \
      "ld1 {v0.4s, v1.4s}, [%[bias]]\n"                                                  \
      VB_ASM_SEED(8, 9, 10, 0, 0) VB_ASM_SEED(11, 12, 13, 0, 1)                          \
      VB_ASM_SEED(14, 15, 16, 0, 2) VB_ASM_SEED(17, 18, 19, 0, 3)                        \
      VB_ASM_SEED(20, 21, 22, 1, 0) VB_ASM_SEED(23, 24, 25, 1, 1)                        \
      VB_ASM_SEED(26, 27, 28, 1, 2) VB_ASM_SEED(29, 30, 31, 1, 3)                        \
      "cbz %[n2], 2f\n"                                                                  \
      "1:\n"                                                                             \
      "ldp x9, x10, [%[tap]], #16\n"                                                     \
      "ld1 {v3.4s, v4.4s, v5.4s, v6.4s}, [%[w]], #64\n"                                  \
      "add x9, x9, %[p0]\n"                                                              \
      "add x10, x10, %[p0]\n"                                                            \
      "ld1 {v0.4s, v1.4s, v2.4s}, [x9]\n"                                                \
      VB_ASM_TAP(OP, X, L, 3, 4)                                                         \
      "ld1 {v0.4s, v1.4s, v2.4s}, [x10]\n"                                               \
      VB_ASM_TAP(OP, X, L, 5, 6)                                                         \
      "subs %[n2], %[n2], #1\n"                                                          \
      "b.ne 1b\n"                                                                        \
      "2:\n"                                                                             \
      "cbz %[odd], 3f\n"                                                                 \
      "ldr x9, [%[tap]]\n"                                                               \
      "ld1 {v3.4s, v4.4s}, [%[w]]\n"                                                     \
      "add x9, x9, %[p0]\n"                                                              \
      "ld1 {v0.4s, v1.4s, v2.4s}, [x9]\n"                                                \
      VB_ASM_TAP(OP, X, L, 3, 4)                                                         \
      "3:\n"                                                                             \
      "st1 {v8.4s, v9.4s, v10.4s, v11.4s}, [%[acc]], #64\n"                              \
      "st1 {v12.4s, v13.4s, v14.4s, v15.4s}, [%[acc]], #64\n"                            \
      "st1 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[acc]], #64\n"                            \
      "st1 {v20.4s, v21.4s, v22.4s, v23.4s}, [%[acc]], #64\n"                            \
      "st1 {v24.4s, v25.4s, v26.4s, v27.4s}, [%[acc]], #64\n"                            \
      "st1 {v28.4s, v29.4s, v30.4s, v31.4s}, [%[acc]], #64\n"                            \
      : [tap] "+r"(tap), [w] "+r"(w), [n2] "+r"(n2), [acc] "+r"(out)                     \
      : [p0] "r"(p0 * 4), [odd] "r"(int64_t{taps & 1}), [bias] "r"(bias)                 \
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v8", "v9", "v10", "v11", "v12", "v13", \
        "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",     \
        "v25", "v26", "v27", "v28", "v29", "v30", "v31", "x9", "x10", "cc", "memory")

inline void block3_mla(const int32_t* bias, const int32_t* const* tap, const int32_t* w,
                       int32_t taps, int64_t p0, int32x4_t (&acc)[kFilters][3]) {
  VB_TAP_BLOCK3("mla", "4s", "s");
}

VB_TARGET_DOTPROD inline void block3_dot(const int32_t* bias, const int32_t* const* tap,
                                         const int32_t* w, int32_t taps, int64_t p0,
                                         int32x4_t (&acc)[kFilters][3]) {
  VB_TAP_BLOCK3("sdot", "16b", "4b");
}

#undef VB_TAP_BLOCK3
#undef VB_TAP_CHECK_READS
#undef VB_ASM_SEED
#undef VB_ASM_TAP
#undef VB_ASM_FILTER
#undef VB_ASM_PRODUCT

// The position blocks from p0 while p0 < end, (oy, ox) of p0 stepped
// along with it (no division per block). The last block of a band, of one
// or two vectors, as intrinsics.
#define VB_TAP_BLOCKS(BLOCK3, ...)                                               \
  const int32x4x2_t bh = vld1q_s32_x2(j.bias_half);                              \
  for (; p0 < end; p0 += kPositions) {                                           \
    int32x4_t acc[kFilters][3];                                                  \
    if constexpr (NV == 3) {                                                     \
      BLOCK3(j.bias_half, j.tap_at, reinterpret_cast<const int32_t*>(j.weights), \
             j.taps, p0, acc);                                                   \
    } else {                                                                     \
      int32x4_t a[kFilters][3];                                                  \
      VB_TAP_EIGHT(VB_TAP_START);                                                \
      const int32_t* w = reinterpret_cast<const int32_t*>(j.weights);            \
      const int32_t* const* tap = j.tap_at;                                      \
      for (int32_t t = 0; t < j.taps; ++t, w += kFilters) {                      \
        const int32_t* xp = tap[t] + p0;                                         \
        int32x4_t x[3];                                                          \
        if constexpr (NV == 2) {                                                 \
          const int32x4x2_t v = vld1q_s32_x2(xp);                                \
          x[0] = v.val[0], x[1] = v.val[1];                                      \
        } else {                                                                 \
          x[0] = vld1q_s32(xp);                                                  \
        }                                                                        \
        const int32x4x2_t wv = vld1q_s32_x2(w);                                  \
        __VA_ARGS__;                                                             \
      }                                                                          \
      const int32x4_t z = vdupq_n_s32(0);                                        \
      for (int32_t f = 0; f < kFilters; ++f) {                                   \
        acc[f][0] = a[f][0];                                                     \
        acc[f][1] = NV > 1 ? a[f][1] : z;                                        \
        acc[f][2] = z;                                                           \
      }                                                                          \
    }                                                                            \
    tap_store<Kind>(j, nf, oy, ox, acc, m);                                      \
    for (ox += kPositions; ox >= j.Wv; ox -= j.Wv) ++oy;                         \
  }

template <int Kind, int NV>
void blocks_mla(const TapJob& j, int32_t nf, int64_t p0, int64_t end, int32_t oy, int32_t ox,
                const DivMagicNeon& m) {
  VB_TAP_BLOCKS(block3_mla, const uint32x4_t wu[2] = {as_u32(wv.val[0]), as_u32(wv.val[1])};
                const uint32x4_t xu[3] = {as_u32(x[0]), as_u32(NV > 1 ? x[1] : x[0]),
                                          as_u32(NV > 2 ? x[2] : x[0])};
                VB_TAP_EIGHT(VB_TAP_MLA))
}

template <int Kind, int NV>
VB_TARGET_DOTPROD void blocks_dot(const TapJob& j, int32_t nf, int64_t p0, int64_t end,
                                  int32_t oy, int32_t ox, const DivMagicNeon& m) {
  VB_TAP_BLOCKS(block3_dot, const int8x16_t w8[2] = {vreinterpretq_s8_s32(wv.val[0]),
                                         vreinterpretq_s8_s32(wv.val[1])};
                          VB_TAP_EIGHT(VB_TAP_DOT))
}

#undef VB_TAP_BLOCKS
#undef VB_TAP_DOT
#undef VB_TAP_MLA
#undef VB_TAP_START
#undef VB_TAP_EIGHT

// Whole blocks, then one block of the vectors that hold the band's last
// positions: a tap reads no further than its last position's vector.
template <int Kind, typename Run>
void tap_band(const TapJob& j, Run run) {
  const DivMagicNeon m = div_magic_neon(j.div);
  const int64_t np = tap_positions(j.rows, j.outW, j.Wv);
  const int64_t p_tail = np / kPositions * kPositions;
  run(std::integral_constant<int, 3>{}, 0, p_tail, 0, 0, m);
  const int64_t rest = np - p_tail;
  if (rest <= 0) return;
  const int32_t oy = static_cast<int32_t>(p_tail / j.Wv), ox = static_cast<int32_t>(p_tail % j.Wv);
  if (rest > 8) {
    run(std::integral_constant<int, 3>{}, p_tail, np, oy, ox, m);
  } else if (rest > 4) {
    run(std::integral_constant<int, 2>{}, p_tail, np, oy, ox, m);
  } else {
    run(std::integral_constant<int, 1>{}, p_tail, np, oy, ox, m);
  }
}

// The division's case is settled once per job, outside the loops.
void block_low32(const TapJob& j, int32_t nf) {
  with_neon_div_kind(j.div, [&](auto kind) {
    tap_band<decltype(kind)::value>(j, [&](auto nv, int64_t p0, int64_t end, int32_t oy,
                                            int32_t ox, const DivMagicNeon& m) {
      blocks_mla<decltype(kind)::value, decltype(nv)::value>(j, nf, p0, end, oy, ox, m);
    });
    return 0;
  });
}

void block_quads(const TapJob& j, int32_t nf) {
  with_neon_div_kind(j.div, [&](auto kind) {
    tap_band<decltype(kind)::value>(j, [&](auto nv, int64_t p0, int64_t end, int32_t oy,
                                            int32_t ox, const DivMagicNeon& m) {
      blocks_dot<decltype(kind)::value, decltype(nv)::value>(j, nf, p0, end, oy, ox, m);
    });
    return 0;
  });
}

void widen(const int16_t* w, int64_t n, int32_t* dst) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int16x8_t v = vld1q_s16(w + i);
    vst1q_s32(dst + i, vmovl_s16(vget_low_s16(v)));
    vst1q_s32(dst + i + 4, vmovl_high_s16(v));
  }
  for (; i < n; ++i) dst[i] = w[i];
}

// Eight taps of eight filters at a time: an 8 x 8 transpose of the 16-bit
// weights (three rounds of TRN), then each tap's eight widened.
void widen_tap_major(int32_t* dst, const int16_t* w, int64_t filter, int32_t nf, int32_t stride) {
  if (nf != kFilters || stride != kFilters) {
    tap_widen_tap_major_generic(dst, w, filter, nf, stride);
    return;
  }
  int64_t t = 0;
  for (; t + 8 <= filter; t += 8) {
    int16x8_t r[8];
    for (int32_t f = 0; f < 8; ++f) r[f] = vld1q_s16(w + f * filter + t);
    int32x4_t a[8];
    for (int32_t f = 0; f < 8; f += 2) {
      a[f] = vreinterpretq_s32_s16(vtrn1q_s16(r[f], r[f + 1]));
      a[f + 1] = vreinterpretq_s32_s16(vtrn2q_s16(r[f], r[f + 1]));
    }
    int64x2_t b[8];
    for (int32_t h = 0; h < 8; h += 4) {
      b[h] = vreinterpretq_s64_s32(vtrn1q_s32(a[h], a[h + 2]));      // taps 0, 4
      b[h + 2] = vreinterpretq_s64_s32(vtrn2q_s32(a[h], a[h + 2]));  // taps 2, 6
      b[h + 1] = vreinterpretq_s64_s32(vtrn1q_s32(a[h + 1], a[h + 3]));  // taps 1, 5
      b[h + 3] = vreinterpretq_s64_s32(vtrn2q_s32(a[h + 1], a[h + 3]));  // taps 3, 7
    }
    int16x8_t tap[8];
    for (int32_t q = 0; q < 4; ++q) {
      tap[q] = vreinterpretq_s16_s64(vtrn1q_s64(b[q], b[q + 4]));
      tap[q + 4] = vreinterpretq_s16_s64(vtrn2q_s64(b[q], b[q + 4]));
    }
    int32_t* d = dst + t * kFilters;
    for (int32_t q = 0; q < 8; q += 2) {
      int32x4x4_t o;
      o.val[0] = vmovl_s16(vget_low_s16(tap[q]));
      o.val[1] = vmovl_high_s16(tap[q]);
      o.val[2] = vmovl_s16(vget_low_s16(tap[q + 1]));
      o.val[3] = vmovl_high_s16(tap[q + 1]);
      vst1q_s32_x4(d + q * kFilters, o);
    }
  }
  for (; t < filter; ++t) {
    for (int32_t f = 0; f < kFilters; ++f) dst[t * kFilters + f] = w[f * filter + t];
  }
}

void widen_bytes(int32_t* dst, const uint8_t* s, uint32_t add, bool as_signed, int32_t n) {
  const uint8x16_t a8 = vdupq_n_u8(static_cast<uint8_t>(add));
  int32_t x = 0;
  if (as_signed) {
    for (; x + 16 <= n; x += 16) {
      const int8x16_t v = vreinterpretq_s8_u8(vaddq_u8(vld1q_u8(s + x), a8));
      const int16x8_t lo = vmovl_s8(vget_low_s8(v)), hi = vmovl_high_s8(v);
      int32x4x4_t o;
      o.val[0] = vmovl_s16(vget_low_s16(lo));
      o.val[1] = vmovl_high_s16(lo);
      o.val[2] = vmovl_s16(vget_low_s16(hi));
      o.val[3] = vmovl_high_s16(hi);
      vst1q_s32_x4(dst + x, o);
    }
  } else {
    for (; x + 16 <= n; x += 16) {
      const uint8x16_t v = vaddq_u8(vld1q_u8(s + x), a8);
      const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_high_u8(v);
      uint32x4x4_t o;
      o.val[0] = vmovl_u16(vget_low_u16(lo));
      o.val[1] = vmovl_high_u16(lo);
      o.val[2] = vmovl_u16(vget_low_u16(hi));
      o.val[3] = vmovl_high_u16(hi);
      vst1q_u32_x4(reinterpret_cast<uint32_t*>(dst + x), o);
    }
  }
  tap_widen_bytes_generic(dst + x, s + x, add, as_signed, n - x);
}

// Sixteen columns at a time: the four rows' bytes interleaved by ST4.
void quad_bytes(int32_t* dst, const uint8_t* const* s, uint32_t add, int32_t n) {
  const uint8x16_t a8 = vdupq_n_u8(static_cast<uint8_t>(add));
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    uint8x16x4_t v;
    for (int32_t i = 0; i < 4; ++i) {
      v.val[i] = s[i] != nullptr ? vaddq_u8(vld1q_u8(s[i] + x), a8) : a8;
    }
    vst4q_u8(reinterpret_cast<uint8_t*>(dst + x), v);
  }
  if (x < n) {
    const uint8_t* rest[4];
    for (int32_t i = 0; i < 4; ++i) rest[i] = s[i] != nullptr ? s[i] + x : nullptr;
    tap_quad_bytes_generic(dst + x, rest, add, n - x);
  }
}

// Only the low byte of x - offset is kept: the values are narrowed first.
void quad_values(int32_t* dst, const int32_t* const* s, uint32_t offset, int32_t n) {
  const uint8x16_t o8 = vdupq_n_u8(static_cast<uint8_t>(0u - offset));
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    uint8x16x4_t v;
    for (int32_t i = 0; i < 4; ++i) {
      if (s[i] == nullptr) {
        v.val[i] = o8;
        continue;
      }
      const uint32x4x4_t u = vld1q_u32_x4(reinterpret_cast<const uint32_t*>(s[i] + x));
      const uint16x8_t lo = vmovn_high_u32(vmovn_u32(u.val[0]), u.val[1]);
      const uint16x8_t hi = vmovn_high_u32(vmovn_u32(u.val[2]), u.val[3]);
      v.val[i] = vaddq_u8(vmovn_high_u16(vmovn_u16(lo), hi), o8);
    }
    vst4q_u8(reinterpret_cast<uint8_t*>(dst + x), v);
  }
  for (; x + 4 <= n; x += 4) {
    uint8x8_t b[4];
    for (int32_t i = 0; i < 4; ++i) {
      b[i] = s[i] == nullptr
                 ? vget_low_u8(o8)
                 : vadd_u8(vmovn_u16(vcombine_u16(vmovn_u32(vld1q_u32(
                                                      reinterpret_cast<const uint32_t*>(s[i] + x))),
                                                  vdup_n_u16(0))),
                           vget_low_u8(o8));
    }
    // Bytes 0..3 of each row, interleaved: four words.
    const uint8x8_t p01 = vzip1_u8(b[0], b[1]), p23 = vzip1_u8(b[2], b[3]);
    vst1q_u16(reinterpret_cast<uint16_t*>(dst + x),
              vcombine_u16(vzip1_u16(vreinterpret_u16_u8(p01), vreinterpret_u16_u8(p23)),
                           vzip2_u16(vreinterpret_u16_u8(p01), vreinterpret_u16_u8(p23))));
  }
  if (x < n) {
    const int32_t* rest[4];
    for (int32_t i = 0; i < 4; ++i) rest[i] = s[i] != nullptr ? s[i] + x : nullptr;
    tap_quad_values_generic(dst + x, rest, offset, n - x);
  }
}

// Stores the four words of v at d, d + stride, d + 2 stride, d + 3 stride.
inline void store_words_strided(int32_t* d, int64_t stride, int32x4_t v) {
  vst1q_lane_s32(d, v, 0);
  vst1q_lane_s32(d + stride, v, 1);
  vst1q_lane_s32(d + 2 * stride, v, 2);
  vst1q_lane_s32(d + 3 * stride, v, 3);
}

// Per filter and whole quad of channels, eight kernel positions at a time:
// the four channels' weights narrowed to bytes and interleaved into eight
// words. A 1 x 1 kernel's quads are four consecutive weights: eight quads
// from 32 weights.
void pack_weight_quads(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel, int32_t nf,
                       int32_t stride) {
  const int64_t filter = int64_t{C} * kernel;
  const int32_t whole = C / 4 * 4;
  for (int32_t f = 0; f < nf; ++f) {
    const int16_t* wf = w + f * filter;
    int32_t* df = dst + f;
    int32_t c0 = 0;
    if (kernel == 1) {
      for (; c0 + 32 <= whole; c0 += 32) {
        const int16x8x4_t v = vld1q_s16_x4(wf + c0);
        const int8x16_t lo = vmovn_high_s16(vmovn_s16(v.val[0]), v.val[1]);
        const int8x16_t hi = vmovn_high_s16(vmovn_s16(v.val[2]), v.val[3]);
        int32_t* d = df + int64_t{c0 / 4} * stride;
        store_words_strided(d, stride, vreinterpretq_s32_s8(lo));
        store_words_strided(d + 4 * int64_t{stride}, stride, vreinterpretq_s32_s8(hi));
      }
    } else {
      for (; c0 < whole; c0 += 4) {
        const int16_t* r = wf + c0 * kernel;
        int32_t* d = df + int64_t{c0 / 4} * kernel * stride;
        int64_t i = 0;
        for (; i + 8 <= kernel; i += 8) {
          const int8x8_t b0 = vmovn_s16(vld1q_s16(r + i));
          const int8x8_t b1 = vmovn_s16(vld1q_s16(r + kernel + i));
          const int8x8_t b2 = vmovn_s16(vld1q_s16(r + 2 * kernel + i));
          const int8x8_t b3 = vmovn_s16(vld1q_s16(r + 3 * kernel + i));
          const int16x8_t p01 = vreinterpretq_s16_s8(vcombine_s8(vzip1_s8(b0, b1), vzip2_s8(b0, b1)));
          const int16x8_t p23 = vreinterpretq_s16_s8(vcombine_s8(vzip1_s8(b2, b3), vzip2_s8(b2, b3)));
          store_words_strided(d + i * stride, stride, vreinterpretq_s32_s16(vzip1q_s16(p01, p23)));
          store_words_strided(d + (i + 4) * stride, stride,
                              vreinterpretq_s32_s16(vzip2q_s16(p01, p23)));
        }
        for (; i < kernel; ++i) {
          d[i * stride] = static_cast<int32_t>(
              (static_cast<uint32_t>(r[i]) & 0xffu) |
              (static_cast<uint32_t>(r[kernel + i]) & 0xffu) << 8 |
              (static_cast<uint32_t>(r[2 * kernel + i]) & 0xffu) << 16 |
              static_cast<uint32_t>(r[3 * kernel + i]) << 24);
        }
      }
    }
    if (c0 < C) {
      tap_pack_weight_quads_generic(df + int64_t{c0 / 4} * kernel * stride, wf + c0 * kernel,
                                    C - c0, kernel, 1, stride);
    }
  }
}

constexpr TapEngine kEngine{kShape,
                            block_low32,
                            nullptr,
                            block_quads,
                            widen,
                            tap_pack_pairs_generic,
                            tap_pack_weight_pairs_generic,
                            tap_pair_bytes_generic,
                            widen_bytes,
                            quad_bytes,
                            quad_values,
                            widen_tap_major,
                            pack_weight_quads};

}  // namespace
}  // namespace tap_neon

const TapEngine& tap_engine_neon() { return tap_neon::kEngine; }

}  // namespace vb
