// SPDX-License-Identifier: Apache-2.0
// AVX2 form of the library's tangent and of the scaled activations built on
// it. Each float is widened to double and goes through exactly the double
// operations of tanh_core, in the same order, four lanes per vector and no
// FMA; the lanes that take a shortcut in tanh_f32 (|x| < 2^-12, |x| >= 9.5,
// NaN) get the shortcut's value by a blend. So every lane has the bits of
// the scalar form. Whole vectors of eight only; the tail goes through the
// generic kernel, so nothing is read or written past the array.
#include <immintrin.h>
#include <stdint.h>

#include "frame/convert_avx2.h"
#include "layers/tanh.h"

namespace vb {

namespace {

// float(tanh_core(a)) on four lanes with a < kTanhSaturate; other lanes
// give values the caller replaces.
VB_TARGET_AVX2 inline __m128 tanh_core4(__m256d a) {
  // Lanes past the tangent's range are clamped so that they compute finite
  // garbage (min also turns NaN into 9.5); the clamp leaves every lane in
  // range untouched.
  a = _mm256_min_pd(a, _mm256_set1_pd(kTanhSaturate));
  const __m256d y = _mm256_mul_pd(_mm256_set1_pd(2.0), a);
  // k = trunc(y / ln2 + 0.5), y >= 0, kept as a double: the same value as
  // the scalar int -> double round trip, without leaving the register file.
  const __m256d kd = _mm256_round_pd(
      _mm256_add_pd(_mm256_mul_pd(y, _mm256_set1_pd(kTanhInvLn2)), _mm256_set1_pd(0.5)),
      _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(y, _mm256_mul_pd(kd, _mm256_set1_pd(kTanhLn2Hi))),
                                  _mm256_mul_pd(kd, _mm256_set1_pd(kTanhLn2Lo)));
  __m256d q = _mm256_set1_pd(kTanhCoef[0]);
  for (int i = 1; i < kTanhTerms; ++i) {
    q = _mm256_add_pd(_mm256_set1_pd(kTanhCoef[i]), _mm256_mul_pd(r, q));
  }
  const __m256d p = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r), q));
  // 2^k from its exponent bits, 0 <= k <= 27 here: kd + 2^52 + 1023 holds
  // k + 1023 in its low mantissa bits, and the shift moves them into the
  // exponent field (the bits above fall off).
  const __m256d t = _mm256_castsi256_pd(_mm256_slli_epi64(
      _mm256_castpd_si256(_mm256_add_pd(kd, _mm256_set1_pd(4503599627371519.0))), 52));
  const __m256d e = _mm256_add_pd(_mm256_mul_pd(t, p), _mm256_sub_pd(t, _mm256_set1_pd(1.0)));
  return _mm256_cvtpd_ps(_mm256_div_pd(e, _mm256_add_pd(e, _mm256_set1_pd(2.0))));
}

// tanh_f32 on eight lanes.
VB_TARGET_AVX2 inline __m256 tanh8(__m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 ax = _mm256_andnot_ps(sign, x);
  const __m256d a_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(ax));
  const __m256d a_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(ax, 1));
  const __m256 r = _mm256_set_m128(tanh_core4(a_hi), tanh_core4(a_lo));
  // In the main range x is not zero, so its sign bit says x < 0.
  __m256 out = _mm256_or_ps(r, _mm256_and_ps(x, sign));
  // |x| >= 9.5 or NaN: +-1, and NaN gives x + x (quiet).
  const __m256 big = _mm256_cmp_ps(ax, _mm256_set1_ps(static_cast<float>(kTanhSaturate)), _CMP_NLT_UQ);
  const __m256 one = _mm256_or_ps(_mm256_set1_ps(1.0f), _mm256_and_ps(x, sign));
  out = _mm256_blendv_ps(out, one, big);
  out = _mm256_blendv_ps(out, _mm256_add_ps(x, x), _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
  // |x| < 2^-12: x itself.
  const __m256 tiny = _mm256_cmp_ps(ax, _mm256_set1_ps(static_cast<float>(kTanhTiny)), _CMP_LT_OQ);
  return _mm256_blendv_ps(out, x, tiny);
}

VB_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline void store8(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The tangent of float(x) / S, as the generic kernels form it.
VB_TARGET_AVX2 inline __m256 tanh_of_quotient(const int32_t* p, __m256 s) {
  return tanh8(_mm256_div_ps(_mm256_cvtepi32_ps(load8(p)), s));
}

VB_TARGET_AVX2 inline __m256i scaled_tanh8(const int32_t* p, __m256 s) {
  return f32_to_i32_avx2(_mm256_mul_ps(s, tanh_of_quotient(p, s)));
}

VB_TARGET_AVX2 inline __m256i scaled_logistic8(const int32_t* p, __m256 s) {
  const __m256 u = _mm256_add_ps(tanh_of_quotient(p, s), _mm256_set1_ps(1.0f));
  const __m256 h = _mm256_mul_ps(u, _mm256_set1_ps(0.5f));
  return f32_to_i32_avx2(_mm256_mul_ps(h, s));
}

}  // namespace

// Two vectors per step give the out-of-order core independent chains to
// interleave (the polynomial alone is a chain of 24 dependent operations).
VB_TARGET_AVX2 void tanh_avx2(const float* in, float* out, int64_t count) {
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256 t0 = tanh8(_mm256_loadu_ps(in + i));
    const __m256 t1 = tanh8(_mm256_loadu_ps(in + i + 8));
    _mm256_storeu_ps(out + i, t0);
    _mm256_storeu_ps(out + i + 8, t1);
  }
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, tanh8(_mm256_loadu_ps(in + i)));
  tanh_generic(in + i, out + i, count - i);
}

VB_TARGET_AVX2 void scaled_tanh_avx2(int32_t* values, int64_t count, float S) {
  const __m256 s = _mm256_set1_ps(S);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i r0 = scaled_tanh8(values + i, s);
    const __m256i r1 = scaled_tanh8(values + i + 8, s);
    store8(values + i, r0);
    store8(values + i + 8, r1);
  }
  for (; i + 8 <= count; i += 8) store8(values + i, scaled_tanh8(values + i, s));
  scaled_tanh_generic(values + i, count - i, S);
}

VB_TARGET_AVX2 void scaled_logistic_avx2(int32_t* values, int64_t count, float S) {
  const __m256 s = _mm256_set1_ps(S);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i r0 = scaled_logistic8(values + i, s);
    const __m256i r1 = scaled_logistic8(values + i + 8, s);
    store8(values + i, r0);
    store8(values + i + 8, r1);
  }
  for (; i + 8 <= count; i += 8) store8(values + i, scaled_logistic8(values + i, s));
  scaled_logistic_generic(values + i, count - i, S);
}

}  // namespace vb
