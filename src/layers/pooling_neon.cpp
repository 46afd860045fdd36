// SPDX-License-Identifier: Apache-2.0
// NEON pooling kernels for 2 x 2 and 3 x 3 windows at stride 2, and the
// maximum across groups. Outputs go four at a time from int32 planes and
// sixteen at a time from bytes, each group of outputs from all the rows of
// its windows at once: de-interleaving loads (ld2) split a row into its even
// and odd columns, and every load lies inside the windows of the outputs it
// serves, so nothing past the plane is read. Planes narrower than one group
// go whole through the generic kernel; in wider ones the outputs of a row
// past its last whole group come from the group that ends at the row's last
// output, computed once more (the outputs it shares get the same values).
#include <arm_neon.h>
#include <stdint.h>

#include "frame/arith_neon.h"
#include "frame/divide_neon.h"
#include "layers/pooling.h"

namespace vb {

namespace {

enum class Reduce { kMax, kSum, kMean };

template <Reduce R>
inline int32x4_t combine(int32x4_t a, int32x4_t b) {
  if constexpr (R == Reduce::kMax) return vmaxq_s32(a, b);
  return wrap_addq(a, b);  // wraps, as the generic uint32_t sum
}

// The last step per window: the maximum never goes below its start value
// (max is order-free, so applying it last is the same), the mean divides.
template <Reduce R, int Kind>
inline int32x4_t finish(int32x4_t v, const DivMagicNeon& m) {
  if constexpr (R == Reduce::kMax) return vmaxq_s32(v, vdupq_n_s32(kPoolMaxStart));
  if constexpr (R == Reduce::kMean) return divide_s32<Kind>(v, m);
  return v;
}

// Columns 2k and 2k + 1 of one row for four outputs.
template <Reduce R>
inline int32x4_t row_pairs(const int32_t* p) {
  const int32x4x2_t a = vld2q_s32(p);
  return combine<R>(a.val[0], a.val[1]);
}

// Columns 2k, 2k + 1 and 2k + 2: the loads from column 0 and from column 1
// give the even columns, then the odd ones and the next even ones; the last
// column read is that of the fourth window.
template <Reduce R>
inline int32x4_t row_triples(const int32_t* p) {
  const int32x4_t e = vld2q_s32(p).val[0];
  const int32x4x2_t b = vld2q_s32(p + 1);
  return combine<R>(combine<R>(e, b.val[0]), b.val[1]);
}

template <Reduce R, int K, int Kind>
inline int32x4_t windows4(const int32_t* p, int64_t w, const DivMagicNeon& m) {
  int32x4_t v;
  if constexpr (K == 2) {
    v = combine<R>(row_pairs<R>(p), row_pairs<R>(p + w));
  } else {
    v = combine<R>(combine<R>(row_triples<R>(p), row_triples<R>(p + w)),
                   row_triples<R>(p + 2 * w));
  }
  return finish<R, Kind>(v, m);
}

// The columns of four 3 x 3 windows, combined down the three rows first:
// e holds columns 2k, o columns 2k + 1.
struct Columns {
  int32x4_t e, o;
};

template <Reduce R>
inline Columns down3(const int32_t* r0, const int32_t* r1, const int32_t* r2) {
  const int32x4x2_t a = vld2q_s32(r0), b = vld2q_s32(r1), c = vld2q_s32(r2);
  return {combine<R>(combine<R>(a.val[0], b.val[0]), c.val[0]),
          combine<R>(combine<R>(a.val[1], b.val[1]), c.val[1])};
}

// One output row of 3 x 3 windows. While the next group of four lies inside
// the row, its columns are combined down first, and its first even column
// (2k + 8) is the current group's last third column: six loads and five
// combines fewer per group than windows4. The group before the row's end
// and the overlapping last one go through windows4.
template <Reduce R, int Kind>
inline int64_t row_3x3(const int32_t* r, int64_t w, int32_t* o, int64_t out_w,
                       const DivMagicNeon& m) {
  const int32_t* r0 = r;
  const int32_t* r1 = r + w;
  const int32_t* r2 = r + 2 * w;
  Columns cur = down3<R>(r0, r1, r2);
  int64_t j = 0;
  // Two groups a step, so that the loop's own instructions and the copy of
  // the carried columns are paid once per eight outputs.
  for (; j + 12 <= out_w; j += 8) {
    const Columns next = down3<R>(r0 + 8, r1 + 8, r2 + 8);
    const Columns after = down3<R>(r0 + 16, r1 + 16, r2 + 16);
    r0 += 16;
    r1 += 16;
    r2 += 16;
    const int32x4_t t0 = vextq_s32(cur.e, next.e, 1), t1 = vextq_s32(next.e, after.e, 1);
    vst1q_s32(o + j, finish<R, Kind>(combine<R>(combine<R>(cur.e, cur.o), t0), m));
    vst1q_s32(o + j + 4, finish<R, Kind>(combine<R>(combine<R>(next.e, next.o), t1), m));
    cur = after;
  }
  for (; j + 8 <= out_w; j += 4) {
    r0 += 8;
    r1 += 8;
    r2 += 8;
    const Columns next = down3<R>(r0, r1, r2);
    const int32x4_t third = vextq_s32(cur.e, next.e, 1);
    vst1q_s32(o + j, finish<R, Kind>(combine<R>(combine<R>(cur.e, cur.o), third), m));
    cur = next;
  }
  return j;
}

template <Reduce R, int K, int Kind>
void i32_plane(const int32_t* in, int32_t* out, const PoolPlane& p) {
  const DivMagicNeon m = div_magic_neon(p.mean);
  // Locals: the stores below may alias anything, which would reload fields.
  const int64_t w = p.width, out_w = p.out_w, out_h = p.out_h;
  for (int64_t i = 0; i < out_h; ++i) {
    const int32_t* r = in + 2 * i * w;
    int32_t* o = out + i * out_w;
    int64_t j = 0;
    if constexpr (K == 3) {
      j = row_3x3<R, Kind>(r, w, o, out_w, m);
    } else {
      for (; j + 8 <= out_w; j += 8) {
        const int32x4_t a = windows4<R, K, Kind>(r + 2 * j, w, m);
        const int32x4_t b = windows4<R, K, Kind>(r + 2 * j + 8, w, m);
        vst1q_s32(o + j, a);
        vst1q_s32(o + j + 4, b);
      }
    }
    if (j + 4 <= out_w) {
      vst1q_s32(o + j, windows4<R, K, Kind>(r + 2 * j, w, m));
      j += 4;
    }
    if (j < out_w) {
      j = out_w - 4;
      vst1q_s32(o + j, windows4<R, K, Kind>(r + 2 * j, w, m));
    }
  }
}

template <Reduce R, int K>
void i32_pool(const int32_t* in, int32_t* out, const PoolPlane& p, PoolI32Fn generic) {
  if (p.out_w < 4) return generic(in, out, p);
  if constexpr (R == Reduce::kMean) {
    with_neon_div_kind(p.mean, [&](auto kind) { i32_plane<R, K, decltype(kind)::value>(in, out, p); });
  } else {
    i32_plane<R, K, DivMagic::kMagic>(in, out, p);
  }
}

// Byte windows: sixteen sums of at most 9 * 255 in 16-bit lanes, in output
// order, outputs 0..7 in lo and 8..15 in hi.
struct Sums16 {
  uint16x8_t lo, hi;
};

// 2 wide: pairwise widening adds of 32 consecutive samples per row.
inline Sums16 pair_sums(const uint8_t* p, int64_t w) {
  Sums16 s{vpaddlq_u8(vld1q_u8(p)), vpaddlq_u8(vld1q_u8(p + 16))};
  s.lo = vpadalq_u8(s.lo, vld1q_u8(p + w));
  s.hi = vpadalq_u8(s.hi, vld1q_u8(p + w + 16));
  return s;
}

// 3 wide: the even columns from column 0, the odd and the next even ones
// from column 1, as for int32 rows.
inline void add_triples(Sums16& s, const uint8_t* p) {
  const uint8x16_t e = vld2q_u8(p).val[0];
  const uint8x16x2_t b = vld2q_u8(p + 1);
  s.lo = vaddw_u8(vaddw_u8(vaddw_u8(s.lo, vget_low_u8(e)), vget_low_u8(b.val[0])),
                  vget_low_u8(b.val[1]));
  s.hi = vaddw_high_u8(vaddw_high_u8(vaddw_high_u8(s.hi, e), b.val[0]), b.val[1]);
}

inline Sums16 triple_sums(const uint8_t* p, int64_t w) {
  Sums16 s{vdupq_n_u16(0), vdupq_n_u16(0)};
  add_triples(s, p);
  add_triples(s, p + w);
  add_triples(s, p + 2 * w);
  return s;
}

// floor(n / 4) is a shift. floor(n / 9) for n <= 9 * 255 is (n * m) >> 16
// with m = ceil(2^16 / 9) (exact while n * (9m - 2^16) < 2^16); sqdmulh gives
// (2 n m) >> 16 for these positive 16-bit operands, one shift more the rest.
template <int K>
inline uint16x8_t mean16(uint16x8_t s) {
  if constexpr (K == 2) {
    return vshrq_n_u16(s, 2);
  } else {
    constexpr int16_t kNinth = (65536 + 9 - 1) / 9;
    return vshrq_n_u16(vreinterpretq_u16_s16(vqdmulhq_n_s16(vreinterpretq_s16_u16(s), kNinth)), 1);
  }
}

inline void store_means(int32_t* o, Sums16 q) {
  vst1q_s32(o, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(q.lo))));
  vst1q_s32(o + 4, vreinterpretq_s32_u32(vmovl_high_u16(q.lo)));
  vst1q_s32(o + 8, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(q.hi))));
  vst1q_s32(o + 12, vreinterpretq_s32_u32(vmovl_high_u16(q.hi)));
}

// The means are 0..255, so narrowing is exact.
inline void store_means(uint8_t* o, Sums16 q) {
  vst1q_u8(o, vmovn_high_u16(vmovn_u16(q.lo), q.hi));
}

template <int K, typename Out>
inline void means16(const uint8_t* p, int64_t w, Out* o) {
  Sums16 s = K == 2 ? pair_sums(p, w) : triple_sums(p, w);
  s.lo = mean16<K>(s.lo);
  s.hi = mean16<K>(s.hi);
  store_means(o, s);
}

template <int K, typename Out>
void byte_pool(const uint8_t* in, Out* out, const PoolPlane& p,
               void (*generic)(const uint8_t*, Out*, const PoolPlane&)) {
  if (p.out_w < 16) return generic(in, out, p);
  const int64_t w = p.width, out_w = p.out_w, out_h = p.out_h;
  for (int64_t i = 0; i < out_h; ++i) {
    const uint8_t* r = in + 2 * i * w;
    Out* o = out + i * out_w;
    int64_t j = 0;
    for (; j + 16 <= out_w; j += 16) means16<K>(r + 2 * j, w, o + j);
    if (j < out_w) {
      j = out_w - 16;
      means16<K>(r + 2 * j, w, o + j);
    }
  }
}

}  // namespace

// Every fast row is keyed to 4- or 9-value windows, so p.mean is of kind
// kMagic and the byte means divide by 4 or 9.

void pool_max_2x2s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_pool<Reduce::kMax, 2>(in, out, p, pool_max_generic);
}

void pool_max_3x3s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_pool<Reduce::kMax, 3>(in, out, p, pool_max_generic);
}

void pool_sum_2x2s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_pool<Reduce::kSum, 2>(in, out, p, pool_sum_generic);
}

void pool_sum_3x3s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_pool<Reduce::kSum, 3>(in, out, p, pool_sum_generic);
}

void pool_avg_2x2s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_pool<Reduce::kMean, 2>(in, out, p, pool_avg_generic);
}

void pool_avg_3x3s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_pool<Reduce::kMean, 3>(in, out, p, pool_avg_generic);
}

void pool_avg_byte_2x2s2_neon(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  byte_pool<2, int32_t>(in, out, p, pool_avg_byte_generic);
}

void pool_avg_byte_3x3s2_neon(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  byte_pool<3, int32_t>(in, out, p, pool_avg_byte_generic);
}

void pool_avg_byte_byte_2x2s2_neon(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  byte_pool<2, uint8_t>(in, out, p, pool_avg_byte_byte_generic);
}

void pool_avg_byte_byte_3x3s2_neon(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  byte_pool<3, uint8_t>(in, out, p, pool_avg_byte_byte_generic);
}

// Sixteen values of the first group at a time, each read, compared with the
// same position of every other group and written once. Values past the last
// whole vector: the vector ending at the group's end once more (the maximum
// is idempotent, so the values it revisits stay right).
void group_max_neon(int32_t* values, int64_t size, int32_t groups) {
  int64_t i = 0;
  for (; i + 16 <= size; i += 16) {
    int32_t* v = values + i;
    int32x4_t m0 = vld1q_s32(v), m1 = vld1q_s32(v + 4), m2 = vld1q_s32(v + 8),
              m3 = vld1q_s32(v + 12);
    const int32_t* b = v;
    for (int32_t g = 1; g < groups; ++g) {
      b += size;
      m0 = vmaxq_s32(m0, vld1q_s32(b));
      m1 = vmaxq_s32(m1, vld1q_s32(b + 4));
      m2 = vmaxq_s32(m2, vld1q_s32(b + 8));
      m3 = vmaxq_s32(m3, vld1q_s32(b + 12));
    }
    vst1q_s32(v, m0);
    vst1q_s32(v + 4, m1);
    vst1q_s32(v + 8, m2);
    vst1q_s32(v + 12, m3);
  }
  for (; i + 4 <= size; i += 4) {
    int32_t* v = values + i;
    int32x4_t m = vld1q_s32(v);
    for (int32_t g = 1; g < groups; ++g) m = vmaxq_s32(m, vld1q_s32(v + g * size));
    vst1q_s32(v, m);
  }
  if (i == size) return;
  if (size >= 4) {
    int32_t* v = values + size - 4;
    int32x4_t m = vld1q_s32(v);
    for (int32_t g = 1; g < groups; ++g) m = vmaxq_s32(m, vld1q_s32(v + g * size));
    vst1q_s32(v, m);
    return;
  }
  group_max_generic(values, size, groups);
}

}  // namespace vb
