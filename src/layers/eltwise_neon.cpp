// SPDX-License-Identifier: Apache-2.0
// NEON element-wise kernels. Each handles whole vectors of four values (most
// loops sixteen at a time) and leaves the last count % 4 to the generic
// kernel, so nothing is read or written past the run.
#include <arm_neon.h>
#include <stdint.h>

#include "frame/arith_neon.h"
#include "frame/convert_neon.h"
#include "frame/divide_neon.h"
#include "layers/eltwise.h"

namespace vb {

namespace {

// x < t becomes r: the mask of t > x picks r.
inline int32x4_t below_to(int32x4_t x, int32x4_t t, int32x4_t r) {
  return vbslq_s32(vcgtq_s32(t, x), r, x);
}

// How prelu turns a negative value's product into an integer. The value is
// negative, so the sign of the slope fixes the sign of every product.
enum PreluMode {
  // Slope >= 0 or +inf: the product is <= 0 and fcvtzs saturating at
  // INT32_MIN is the generic rule.
  kProductNonPositive,
  // Slope < 0: the product is >= 0, where fcvtzs would saturate at
  // INT32_MAX instead; truncating the negated product (IEEE rounding is
  // symmetric, so that is float(x) * -slope) and negating it wrapping gives
  // trunc(p), and INT32_MIN from 2^31 on.
  kProductNonNegative,
  // NaN slope: the explicit rule.
  kProductNan,
  // 0 <= slope <= 0.5 (the usual leaky slopes): for x < 0 the product's
  // truncation r lies in [x, 0], and for x >= 0 below x (float(x) rounds up
  // by less than a factor 1 + 2^-24, and the product is at most half of
  // it); so max(x, r) is the result on every lane, with no mask.
  kSlopeAtMostHalf,
};

template <PreluMode Mode>
inline int32x4_t prelu4(int32x4_t x, float32x4_t s) {
  const float32x4_t p = vmulq_f32(vcvtq_f32_s32(x), s);
  int32x4_t r = x;
  if constexpr (Mode == kProductNonPositive) r = vcvtq_s32_f32(p);
  if constexpr (Mode == kProductNonNegative) r = wrap_negq(vcvtq_s32_f32(p));
  if constexpr (Mode == kProductNan) r = f32_to_i32_neon(p);
  if constexpr (Mode == kSlopeAtMostHalf) {
    return vmaxq_s32(x, vcvtq_s32_f32(p));
  } else {
    return vbslq_s32(vcltzq_s32(x), r, x);
  }
}

template <PreluMode Mode>
int64_t prelu_body(int32_t* v, int64_t count, float slope) {
  const float32x4_t s = vdupq_n_f32(Mode == kProductNonNegative ? -slope : slope);
  int64_t i = 0;
  // Thirty-two values a step, moved by four-register loads and stores: the
  // four operations a vector are the floor, so the moves and the loop's
  // own instructions are what is left to share out.
  for (; i + 32 <= count; i += 32) {
    int32x4x4_t a = vld1q_s32_x4(v + i), b = vld1q_s32_x4(v + i + 16);
    for (int k = 0; k < 4; ++k) {
      a.val[k] = prelu4<Mode>(a.val[k], s);
      b.val[k] = prelu4<Mode>(b.val[k], s);
    }
    vst1q_s32_x4(v + i, a);
    vst1q_s32_x4(v + i + 16, b);
  }
  for (; i + 4 <= count; i += 4) vst1q_s32(v + i, prelu4<Mode>(vld1q_s32(v + i), s));
  return i;
}

template <int Kind>
int64_t bn_body(int32_t* v, int64_t count, int32_t scale, int32_t bias, const DivMagic& d) {
  const DivMagicNeon m = div_magic_neon(d);
  const int32x4_t s = vdupq_n_s32(scale);
  const int32x4_t b = vdupq_n_s32(bias);
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const int32x4_t p0 = wrap_mulq(vld1q_s32(v + i), s);
    const int32x4_t p1 = wrap_mulq(vld1q_s32(v + i + 4), s);
    vst1q_s32(v + i, wrap_addq(divide_s32<Kind>(p0, m), b));
    vst1q_s32(v + i + 4, wrap_addq(divide_s32<Kind>(p1, m), b));
  }
  for (; i + 4 <= count; i += 4) {
    vst1q_s32(v + i, wrap_addq(divide_s32<Kind>(wrap_mulq(vld1q_s32(v + i), s), m), b));
  }
  return i;
}

// in[i] * scale as widening 16-bit products: a sample is 0..255 and the
// scale a sign-extended 16-bit weight, so smull gives the exact product.
template <int Kind>
int64_t bn_byte_body(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                     const DivMagic& d) {
  const DivMagicNeon m = div_magic_neon(d);
  const int16x4_t s = vdup_n_s16(static_cast<int16_t>(scale));
  const int32x4_t b = vdupq_n_s32(bias);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t x = vld1q_u8(in + i);
    const int16x8_t lo = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(x)));
    const int16x8_t hi = vreinterpretq_s16_u16(vmovl_high_u8(x));
    vst1q_s32(out + i, wrap_addq(divide_s32<Kind>(vmull_s16(vget_low_s16(lo), s), m), b));
    vst1q_s32(out + i + 4, wrap_addq(divide_s32<Kind>(vmull_high_lane_s16(lo, s, 0), m), b));
    vst1q_s32(out + i + 8, wrap_addq(divide_s32<Kind>(vmull_s16(vget_low_s16(hi), s), m), b));
    vst1q_s32(out + i + 12, wrap_addq(divide_s32<Kind>(vmull_high_lane_s16(hi, s, 0), m), b));
  }
  return i;
}

template <int Kind>
int64_t scale_body(int32_t* v, int64_t count, int32_t multiplier, const DivMagic& d) {
  const DivMagicNeon m = div_magic_neon(d);
  const int32x4_t s = vdupq_n_s32(multiplier);
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const int32x4_t p0 = wrap_mulq(vld1q_s32(v + i), s);
    const int32x4_t p1 = wrap_mulq(vld1q_s32(v + i + 4), s);
    vst1q_s32(v + i, divide_s32<Kind>(p0, m));
    vst1q_s32(v + i + 4, divide_s32<Kind>(p1, m));
  }
  for (; i + 4 <= count; i += 4) vst1q_s32(v + i, divide_s32<Kind>(wrap_mulq(vld1q_s32(v + i), s), m));
  return i;
}

}  // namespace

void relu_neon(int32_t* values, int64_t count) {
  const int32x4_t zero = vdupq_n_s32(0);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int32x4_t x0 = vld1q_s32(values + i), x1 = vld1q_s32(values + i + 4);
    const int32x4_t x2 = vld1q_s32(values + i + 8), x3 = vld1q_s32(values + i + 12);
    vst1q_s32(values + i, vmaxq_s32(x0, zero));
    vst1q_s32(values + i + 4, vmaxq_s32(x1, zero));
    vst1q_s32(values + i + 8, vmaxq_s32(x2, zero));
    vst1q_s32(values + i + 12, vmaxq_s32(x3, zero));
  }
  for (; i + 4 <= count; i += 4) vst1q_s32(values + i, vmaxq_s32(vld1q_s32(values + i), zero));
  relu_generic(values + i, count - i);
}

void threshold_neon(int32_t* values, int64_t count, int32_t threshold, int32_t replacement) {
  const int32x4_t t = vdupq_n_s32(threshold);
  const int32x4_t r = vdupq_n_s32(replacement);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int32x4_t x0 = vld1q_s32(values + i), x1 = vld1q_s32(values + i + 4);
    const int32x4_t x2 = vld1q_s32(values + i + 8), x3 = vld1q_s32(values + i + 12);
    vst1q_s32(values + i, below_to(x0, t, r));
    vst1q_s32(values + i + 4, below_to(x1, t, r));
    vst1q_s32(values + i + 8, below_to(x2, t, r));
    vst1q_s32(values + i + 12, below_to(x3, t, r));
  }
  for (; i + 4 <= count; i += 4) vst1q_s32(values + i, below_to(vld1q_s32(values + i), t, r));
  threshold_generic(values + i, count - i, threshold, replacement);
}

void prelu_neon(int32_t* values, int64_t count, float slope) {
  int64_t done;
  if (slope != slope) {
    done = prelu_body<kProductNan>(values, count, slope);
  } else if (slope >= 0.0f && slope <= 0.5f) {
    done = prelu_body<kSlopeAtMostHalf>(values, count, slope);
  } else if (slope < 0.0f) {
    done = prelu_body<kProductNonNegative>(values, count, slope);
  } else {
    done = prelu_body<kProductNonPositive>(values, count, slope);
  }
  prelu_generic(values + done, count - done, slope);
}

void bn_neon(int32_t* values, int64_t count, int32_t scale, int32_t bias, const DivMagic& d) {
  const int64_t done =
      with_neon_div_kind(d, [&](auto kind) { return bn_body<decltype(kind)::value>(values, count, scale, bias, d); });
  bn_generic(values + done, count - done, scale, bias, d);
}

void bn_byte_neon(const uint8_t* in, int32_t* out, int64_t count, int32_t scale, int32_t bias,
                  const DivMagic& d) {
  const int64_t done =
      with_neon_div_kind(d, [&](auto kind) { return bn_byte_body<decltype(kind)::value>(in, out, count, scale, bias, d); });
  bn_byte_generic(in + done, out + done, count - done, scale, bias, d);
}

void scale_neon(int32_t* values, int64_t count, int32_t multiplier, const DivMagic& d) {
  const int64_t done =
      with_neon_div_kind(d, [&](auto kind) { return scale_body<decltype(kind)::value>(values, count, multiplier, d); });
  scale_generic(values + done, count - done, multiplier, d);
}

}  // namespace vb
