// SPDX-License-Identifier: Apache-2.0
// NEON dot products. Products keep their low 32 bits and sums wrap, exactly
// as in the scalar loop; only the order of the additions differs, which
// modular arithmetic does not see. Tails of fewer than four elements go
// through scalar code, so nothing is read past a row.
#include <arm_neon.h>
#include <stdint.h>

#include "frame/arith.h"
#include "frame/arith_neon.h"
#include "frame/int8_key.h"
#include "layers/dense.h"

namespace vb {

namespace {

inline uint32_t tail_sum(const int32_t* a, const int16_t* b, int64_t from, int64_t count) {
  uint32_t s = 0;
  for (int64_t i = from; i < count; ++i) s = mac_u32(s, b[i], a[i]);
  return s;
}

inline uint32_t sum_lanes(int32x4_t v) { return vaddvq_u32(vreinterpretq_u32_s32(v)); }

// acc + a * w on four lanes, the weights sign-extended (mla keeps the low
// 32 bits of each product).
inline int32x4_t mac_lo(int32x4_t acc, int32x4_t a, int16x8_t w) {
  return vmlaq_s32(acc, a, vmovl_s16(vget_low_s16(w)));
}
inline int32x4_t mac_hi(int32x4_t acc, int32x4_t a, int16x8_t w) {
  return vmlaq_s32(acc, a, vmovl_high_s16(w));
}

// Four rows against the same int32 input, eight inputs per step.
void dot_four_rows(const int32_t* a, const int16_t* w, int64_t n, uint32_t out[4]) {
  const int16_t* w0 = w;
  const int16_t* w1 = w + n;
  const int16_t* w2 = w + 2 * n;
  const int16_t* w3 = w + 3 * n;
  int32x4_t s0 = vdupq_n_s32(0), s1 = s0, s2 = s0, s3 = s0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int32x4_t x = vld1q_s32(a + i), y = vld1q_s32(a + i + 4);
    const int16x8_t v0 = vld1q_s16(w0 + i), v1 = vld1q_s16(w1 + i);
    const int16x8_t v2 = vld1q_s16(w2 + i), v3 = vld1q_s16(w3 + i);
    s0 = mac_hi(mac_lo(s0, x, v0), y, v0);
    s1 = mac_hi(mac_lo(s1, x, v1), y, v1);
    s2 = mac_hi(mac_lo(s2, x, v2), y, v2);
    s3 = mac_hi(mac_lo(s3, x, v3), y, v3);
  }
  out[0] = sum_lanes(s0) + tail_sum(a, w0, i, n);
  out[1] = sum_lanes(s1) + tail_sum(a, w1, i, n);
  out[2] = sum_lanes(s2) + tail_sum(a, w2, i, n);
  out[3] = sum_lanes(s3) + tail_sum(a, w3, i, n);
}

// The same with every input in 16 bits: eight inputs narrowed once serve
// the four rows, and smlal multiplies 16 x 16 bits into 32 (exact).
void dot_four_rows_i16(const int32_t* a, const int16_t* w, int64_t n, uint32_t out[4]) {
  const int16_t* w0 = w;
  const int16_t* w1 = w + n;
  const int16_t* w2 = w + 2 * n;
  const int16_t* w3 = w + 3 * n;
  int32x4_t s0 = vdupq_n_s32(0), s1 = s0, s2 = s0, s3 = s0;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const int16x8_t x = vmovn_high_s32(vmovn_s32(vld1q_s32(a + i)), vld1q_s32(a + i + 4));
    const int16x8_t y = vmovn_high_s32(vmovn_s32(vld1q_s32(a + i + 8)), vld1q_s32(a + i + 12));
    const int16x8_t v0 = vld1q_s16(w0 + i), u0 = vld1q_s16(w0 + i + 8);
    const int16x8_t v1 = vld1q_s16(w1 + i), u1 = vld1q_s16(w1 + i + 8);
    const int16x8_t v2 = vld1q_s16(w2 + i), u2 = vld1q_s16(w2 + i + 8);
    const int16x8_t v3 = vld1q_s16(w3 + i), u3 = vld1q_s16(w3 + i + 8);
    s0 = vmlal_high_s16(vmlal_s16(s0, vget_low_s16(x), vget_low_s16(v0)), x, v0);
    s1 = vmlal_high_s16(vmlal_s16(s1, vget_low_s16(x), vget_low_s16(v1)), x, v1);
    s2 = vmlal_high_s16(vmlal_s16(s2, vget_low_s16(x), vget_low_s16(v2)), x, v2);
    s3 = vmlal_high_s16(vmlal_s16(s3, vget_low_s16(x), vget_low_s16(v3)), x, v3);
    s0 = vmlal_high_s16(vmlal_s16(s0, vget_low_s16(y), vget_low_s16(u0)), y, u0);
    s1 = vmlal_high_s16(vmlal_s16(s1, vget_low_s16(y), vget_low_s16(u1)), y, u1);
    s2 = vmlal_high_s16(vmlal_s16(s2, vget_low_s16(y), vget_low_s16(u2)), y, u2);
    s3 = vmlal_high_s16(vmlal_s16(s3, vget_low_s16(y), vget_low_s16(u3)), y, u3);
  }
  for (; i + 8 <= n; i += 8) {
    const int16x8_t x = vmovn_high_s32(vmovn_s32(vld1q_s32(a + i)), vld1q_s32(a + i + 4));
    const int16x8_t v0 = vld1q_s16(w0 + i), v1 = vld1q_s16(w1 + i);
    const int16x8_t v2 = vld1q_s16(w2 + i), v3 = vld1q_s16(w3 + i);
    s0 = vmlal_high_s16(vmlal_s16(s0, vget_low_s16(x), vget_low_s16(v0)), x, v0);
    s1 = vmlal_high_s16(vmlal_s16(s1, vget_low_s16(x), vget_low_s16(v1)), x, v1);
    s2 = vmlal_high_s16(vmlal_s16(s2, vget_low_s16(x), vget_low_s16(v2)), x, v2);
    s3 = vmlal_high_s16(vmlal_s16(s3, vget_low_s16(x), vget_low_s16(v3)), x, v3);
  }
  out[0] = sum_lanes(s0) + tail_sum(a, w0, i, n);
  out[1] = sum_lanes(s1) + tail_sum(a, w1, i, n);
  out[2] = sum_lanes(s2) + tail_sum(a, w2, i, n);
  out[3] = sum_lanes(s3) + tail_sum(a, w3, i, n);
}

using FourRowsFn = void (*)(const int32_t* a, const int16_t* w, int64_t n, uint32_t out[4]);

template <FourRowsFn FourRows>
void linear_rows(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                 const int16_t* weights, const int32_t* biases, int32_t divisor) {
  int64_t i = 0;
  for (; i + 4 <= m; i += 4) {
    uint32_t dots[4];
    FourRows(input, weights + i * n, n, dots);
    for (int r = 0; r < 4; ++r) {
      output[i + r] = div_trunc(wrap_add(static_cast<int32_t>(dots[r]), biases[i + r]), divisor);
    }
  }
  for (; i < m; ++i) {
    output[i] = div_trunc(wrap_add(dot_neon(input, weights + i * n, n), biases[i]), divisor);
  }
}


// The 8-bit row. An input x is kept as the byte x - offset; with offset 128
// every row also sums w * -128 over the same weights, and the difference of
// the two sums is the sum of w * x modulo 2^32. The weights are narrowed
// with saturation (sqxtn), which sets the sticky FPSR.QC flag for a weight
// outside -128..127: checking them costs one instruction per eight instead
// of a pass over all of them before the call.
inline int8x16_t weights_i8(const int16_t* w) {
  return vqmovn_high_s16(vqmovn_s16(vld1q_s16(w)), vld1q_s16(w + 8));
}

constexpr uint64_t kFpsrQc = uint64_t{1} << 27;

// The memory clobbers keep the narrowing, whose results reach memory
// through the sums, between the clearing and the reading of the flag.
inline uint64_t read_fpsr() {
  uint64_t v;
  asm volatile("mrs %0, fpsr" : "=r"(v) : : "memory");
  return v;
}
inline void write_fpsr(uint64_t v) { asm volatile("msr fpsr, %0" : : "r"(v) : "memory"); }

// One row's 32 products at p (advanced past them) against the inputs xv.
template <bool kShift>
VB_TARGET_DOTPROD inline void step32(int32x4_t& acc, int32x4_t& corr, const int16_t*& p,
                                     const int8x16x2_t& xv) {
  const int16x8x4_t v = vld1q_s16_x4(p);
  p += 32;
  const int8x16_t w0 = vqmovn_high_s16(vqmovn_s16(v.val[0]), v.val[1]);
  const int8x16_t w1 = vqmovn_high_s16(vqmovn_s16(v.val[2]), v.val[3]);
  acc = vdotq_s32(vdotq_s32(acc, w0, xv.val[0]), w1, xv.val[1]);
  if (kShift) {
    const int8x16_t minus128 = vdupq_n_s8(-128);
    corr = vdotq_s32(vdotq_s32(corr, w0, minus128), w1, minus128);
  }
}

template <bool kShift>
VB_TARGET_DOTPROD inline void step16(int32x4_t& acc, int32x4_t& corr, const int16_t* p,
                                     int8x16_t xv) {
  const int8x16_t wv = weights_i8(p);
  acc = vdotq_s32(acc, wv, xv);
  if (kShift) corr = vdotq_s32(corr, wv, vdupq_n_s8(-128));
}

inline uint32_t row_sum(int32x4_t acc, int32x4_t corr) { return sum_lanes(acc) - sum_lanes(corr); }

// Adds to sums[0..3] the dot products of four weight rows (n apart) with the
// len narrowed inputs x (len a multiple of 16), 32 inputs a step: one load
// of 64 bytes per row. The accumulators are named variables, not an array,
// so that they stay in registers.
template <bool kShift>
VB_TARGET_DOTPROD void dot_four_rows_i8(const int8_t* x, const int16_t* w, int64_t n, int64_t len,
                                        uint32_t* sums) {
  const int16_t *p0 = w, *p1 = w + n, *p2 = w + 2 * n, *p3 = w + 3 * n;
  int32x4_t s0 = vdupq_n_s32(0), s1 = s0, s2 = s0, s3 = s0;
  int32x4_t c0 = s0, c1 = s0, c2 = s0, c3 = s0;
  const int8_t* const end32 = x + (len & ~int64_t{31});
  for (; x != end32; x += 32) {
    const int8x16x2_t xv = vld1q_s8_x2(x);
    step32<kShift>(s0, c0, p0, xv);
    step32<kShift>(s1, c1, p1, xv);
    step32<kShift>(s2, c2, p2, xv);
    step32<kShift>(s3, c3, p3, xv);
  }
  if (len & 16) {
    const int8x16_t xv = vld1q_s8(x);
    step16<kShift>(s0, c0, p0, xv);
    step16<kShift>(s1, c1, p1, xv);
    step16<kShift>(s2, c2, p2, xv);
    step16<kShift>(s3, c3, p3, xv);
  }
  sums[0] += row_sum(s0, c0);
  sums[1] += row_sum(s1, c1);
  sums[2] += row_sum(s2, c2);
  sums[3] += row_sum(s3, c3);
}

template <bool kShift>
VB_TARGET_DOTPROD void dot_row_i8(const int8_t* x, const int16_t* p, int64_t len, uint32_t* sum) {
  int32x4_t s = vdupq_n_s32(0), c = s;
  const int8_t* const end32 = x + (len & ~int64_t{31});
  for (; x != end32; x += 32) step32<kShift>(s, c, p, vld1q_s8_x2(x));
  if (len & 16) step16<kShift>(s, c, p, vld1q_s8(x));
  *sum += row_sum(s, c);
}

// x[i] = input[i] - offset as a byte, for count a multiple of 16.
inline void narrow_inputs(const int32_t* input, int64_t count, int32_t offset, int8_t* x) {
  const int32x4_t o = vdupq_n_s32(offset);
  for (int64_t i = 0; i < count; i += 16) {
    const int16x8_t lo = vmovn_high_s32(vmovn_s32(wrap_subq(vld1q_s32(input + i), o)),
                                        wrap_subq(vld1q_s32(input + i + 4), o));
    const int16x8_t hi = vmovn_high_s32(vmovn_s32(wrap_subq(vld1q_s32(input + i + 8), o)),
                                        wrap_subq(vld1q_s32(input + i + 12), o));
    vst1q_s8(x + i, vmovn_high_s16(vmovn_s16(lo), hi));
  }
}

// False when a weight did not fit (the output then holds no result).
template <bool kShift>
bool linear_rows_i8(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                    const int16_t* weights, const int32_t* biases, int32_t divisor) {
  // The running sums live in the output until the last step.
  uint32_t* sums = reinterpret_cast<uint32_t*>(output);
  for (int64_t i = 0; i < m; ++i) sums[i] = 0;
  const int64_t nv = n & ~int64_t{15};
  int8_t x[kDenseI8Chunk];
  for (int64_t c = 0; c < nv; c += kDenseI8Chunk) {
    const int64_t len = nv - c < kDenseI8Chunk ? nv - c : kDenseI8Chunk;
    narrow_inputs(input + c, len, kShift ? 128 : 0, x);
    int64_t i = 0;
    for (; i + 4 <= m; i += 4) dot_four_rows_i8<kShift>(x, weights + i * n + c, n, len, sums + i);
    for (; i < m; ++i) dot_row_i8<kShift>(x, weights + i * n + c, len, sums + i);
    if (read_fpsr() & kFpsrQc) return false;
  }
  for (int64_t i = 0; i < m; ++i) {
    const uint32_t s = sums[i] + tail_sum(input, weights + i * n, nv, n);
    output[i] = div_trunc(wrap_add(static_cast<int32_t>(s), biases[i]), divisor);
  }
  return true;
}

}  // namespace

int32_t dot_neon(const int32_t* a, const int16_t* b, int64_t count) {
  // Two accumulators: sixteen products per step.
  int32x4_t s0 = vdupq_n_s32(0), s1 = s0;
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int16x8_t v = vld1q_s16(b + i), u = vld1q_s16(b + i + 8);
    s0 = mac_hi(mac_lo(s0, vld1q_s32(a + i), v), vld1q_s32(a + i + 4), v);
    s1 = mac_hi(mac_lo(s1, vld1q_s32(a + i + 8), u), vld1q_s32(a + i + 12), u);
  }
  for (; i + 4 <= count; i += 4) {
    s0 = vmlaq_s32(s0, vld1q_s32(a + i), vmovl_s16(vld1_s16(b + i)));
  }
  return static_cast<int32_t>(sum_lanes(wrap_addq(s0, s1)) + tail_sum(a, b, i, count));
}

void linear_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                 const int16_t* weights, const int32_t* biases, int32_t divisor) {
  linear_rows<dot_four_rows>(input, n, output, m, weights, biases, divisor);
}

void linear_i16_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                     const int16_t* weights, const int32_t* biases, int32_t divisor) {
  linear_rows<dot_four_rows_i16>(input, n, output, m, weights, biases, divisor);
}

// The input's range is asked again here (n values against n * m products),
// so that the row stands alone; the key has made sure that one holds. The
// caller's FPSR is given back as it was.
void linear_i8_dot_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                        const int16_t* weights, const int32_t* biases, int32_t divisor) {
  const uint64_t fpsr = read_fpsr();
  write_fpsr(fpsr & ~kFpsrQc);
  const bool done = values_range_i8(input, n) == Int8Range::kUnsigned
                        ? linear_rows_i8<true>(input, n, output, m, weights, biases, divisor)
                        : linear_rows_i8<false>(input, n, output, m, weights, biases, divisor);
  write_fpsr(fpsr);
  if (!done) linear_i16_neon(input, n, output, m, weights, biases, divisor);
}

}  // namespace vb
