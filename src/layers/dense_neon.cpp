// SPDX-License-Identifier: Apache-2.0
// NEON dot products. Products keep their low 32 bits and sums wrap, exactly
// as in the scalar loop; only the order of the additions differs, which
// modular arithmetic does not see. Tails of fewer than four elements go
// through scalar code, so nothing is read past a row.
#include <arm_neon.h>
#include <stdint.h>

#include "frame/arith.h"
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
  return static_cast<int32_t>(sum_lanes(vaddq_s32(s0, s1)) + tail_sum(a, b, i, count));
}

void linear_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                 const int16_t* weights, const int32_t* biases, int32_t divisor) {
  linear_rows<dot_four_rows>(input, n, output, m, weights, biases, divisor);
}

void linear_i16_neon(const int32_t* input, int64_t n, int32_t* output, int64_t m,
                     const int16_t* weights, const int32_t* biases, int32_t divisor) {
  linear_rows<dot_four_rows_i16>(input, n, output, m, weights, biases, divisor);
}

}  // namespace vb
