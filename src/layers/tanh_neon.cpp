// SPDX-License-Identifier: Apache-2.0
// NEON form of the library's tangent and of the scaled activations built on
// it. Each float is widened to double and goes through exactly the double
// operations of tanh_core, in the same order, two lanes per vector and no
// fused multiply-add; the lanes that take a shortcut in tanh_f32
// (|x| < 2^-12, |x| >= 9.5, NaN) get the shortcut's value by a select. So
// every lane has the bits of the scalar form. Whole vectors only; the tail
// goes through the generic kernel, so nothing is read or written past the
// array.
#include <arm_neon.h>
#include <stdint.h>

#include "frame/convert_neon.h"
#include "layers/tanh.h"

namespace vb {

namespace {

// float(tanh_core(a)) for two lanes with a < kTanhSaturate; other lanes give
// values the caller replaces.
inline float32x2_t tanh_core_neon(float64x2_t a) {
  // Lanes past the tangent's range are clamped so that they compute finite
  // garbage: fminnm turns NaN into 9.5 too (fmin would keep the NaN).
  a = vminnmq_f64(a, vdupq_n_f64(kTanhSaturate));
  const float64x2_t y = vmulq_f64(vdupq_n_f64(2.0), a);
  // k = trunc(y / ln2 + 0.5), y >= 0, kept as a double: the value of the
  // scalar int -> double round trip.
  const float64x2_t kd =
      vrndq_f64(vaddq_f64(vmulq_f64(y, vdupq_n_f64(kTanhInvLn2)), vdupq_n_f64(0.5)));
  const float64x2_t r = vsubq_f64(vsubq_f64(y, vmulq_f64(kd, vdupq_n_f64(kTanhLn2Hi))),
                                  vmulq_f64(kd, vdupq_n_f64(kTanhLn2Lo)));
  float64x2_t q = vdupq_n_f64(kTanhCoef[0]);
  for (int i = 1; i < kTanhTerms; ++i) q = vaddq_f64(vdupq_n_f64(kTanhCoef[i]), vmulq_f64(r, q));
  const float64x2_t p = vaddq_f64(r, vmulq_f64(vmulq_f64(r, r), q));
  // 2^k from its exponent bits, 0 <= k <= 27 here: kd + 2^52 + 1023 holds
  // k + 1023 in its low mantissa bits, and the shift moves them into the
  // exponent field (the bits above fall off).
  const float64x2_t t = vreinterpretq_f64_u64(
      vshlq_n_u64(vreinterpretq_u64_f64(vaddq_f64(kd, vdupq_n_f64(4503599627371519.0))), 52));
  const float64x2_t e = vaddq_f64(vmulq_f64(t, p), vsubq_f64(t, vdupq_n_f64(1.0)));
  return vcvt_f32_f64(vdivq_f64(e, vaddq_f64(e, vdupq_n_f64(2.0))));
}

// tanh_f32 on four lanes.
inline float32x4_t tanh_neon_lanes(float32x4_t x) {
  const float32x4_t ax = vabsq_f32(x);
  // |x| >= 9.5 or NaN, and |x| < 2^-12: the shortcuts of tanh_f32.
  const uint32x4_t big = vmvnq_u32(vcltq_f32(ax, vdupq_n_f32(static_cast<float>(kTanhSaturate))));
  const uint32x4_t tiny = vcltq_f32(ax, vdupq_n_f32(static_cast<float>(kTanhTiny)));
  float32x4_t t;
  if (vminvq_u32(vorrq_u32(big, tiny)) == 0) {
    t = vcombine_f32(tanh_core_neon(vcvt_f64_f32(vget_low_f32(ax))),
                     tanh_core_neon(vcvt_high_f64_f32(ax)));
  } else {
    // Every lane takes a shortcut (saturated inputs are common): the
    // selects below replace all of them.
    t = vdupq_n_f32(0.0f);
  }
  // In the main range x is not zero, so its sign bit says x < 0: the sign
  // of x on the tangent, and on the 1 from 9.5 on.
  const uint32x4_t sign = vdupq_n_u32(0x80000000u);
  float32x4_t out = vbslq_f32(sign, x, t);
  out = vbslq_f32(big, vbslq_f32(sign, x, vdupq_n_f32(1.0f)), out);
  // NaN gives x + x (quiet).
  out = vbslq_f32(vmvnq_u32(vceqq_f32(x, x)), vaddq_f32(x, x), out);
  return vbslq_f32(tiny, x, out);
}

// The tangent of float(x) / S, as the generic kernels form it.
inline float32x4_t tanh_of_quotient(const int32_t* p, float32x4_t s) {
  return tanh_neon_lanes(vdivq_f32(vcvtq_f32_s32(vld1q_s32(p)), s));
}

}  // namespace

void tanh_array_neon(const float* in, float* out, int64_t count) {
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) vst1q_f32(out + i, tanh_neon_lanes(vld1q_f32(in + i)));
  tanh_array_generic(in + i, out + i, count - i);
}

void tanh_neon(int32_t* values, int64_t count, float S) {
  const float32x4_t s = vdupq_n_f32(S);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    vst1q_s32(values + i, f32_to_i32_neon(vmulq_f32(s, tanh_of_quotient(values + i, s))));
  }
  tanh_generic(values + i, count - i, S);
}

void sigmoid_neon(int32_t* values, int64_t count, float S) {
  const float32x4_t s = vdupq_n_f32(S);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t u = vaddq_f32(tanh_of_quotient(values + i, s), vdupq_n_f32(1.0f));
    const float32x4_t h = vmulq_f32(u, vdupq_n_f32(0.5f));
    vst1q_s32(values + i, f32_to_i32_neon(vmulq_f32(h, s)));
  }
  sigmoid_generic(values + i, count - i, S);
}

}  // namespace vb
