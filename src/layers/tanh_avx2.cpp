// SPDX-License-Identifier: Apache-2.0
// AVX2 form of the library's tangent and of the scaled activations built on
// it. Each float is widened to double and goes through exactly the double
// operations of tanh_core, in the same order, four lanes per vector and no
// FMA; the lanes that take a shortcut in tanh_f32 (|x| < 2^-12, |x| >= 9.5,
// NaN) get the shortcut's value by a blend. So every lane has the bits of
// the scalar form. Whole vectors only; the tail goes through the generic
// kernel, so nothing is read or written past the array.
//
// The polynomial is a chain of two dozen dependent operations, so the
// kernels take 32 floats (eight double vectors) per step and advance the
// eight chains side by side: written one after another, the chains wait on
// each other's latency, as the core's window cannot reach far enough ahead
// (measured: 16 floats per step ran at 0.88 of this speed, 8 at 0.71).
#include <immintrin.h>
#include <stdint.h>

#include "frame/convert_avx2.h"
#include "layers/tanh.h"

namespace vb {

namespace {

// float(tanh_core(a[j])) for N vectors of four lanes with a < kTanhSaturate;
// other lanes give values the caller replaces.
template <int N>
VB_TARGET_AVX2 inline void tanh_core_avx2(__m256d (&a)[N], __m128 (&out)[N]) {
  __m256d kd[N], r[N], q[N];
  for (int j = 0; j < N; ++j) {
    // Lanes past the tangent's range are clamped so that they compute finite
    // garbage (min also turns NaN into 9.5); lanes in range are untouched.
    a[j] = _mm256_min_pd(a[j], _mm256_set1_pd(kTanhSaturate));
    const __m256d y = _mm256_mul_pd(_mm256_set1_pd(2.0), a[j]);
    // k = trunc(y / ln2 + 0.5), y >= 0, kept as a double: the value of the
    // scalar int -> double round trip, without leaving the register file.
    kd[j] = _mm256_round_pd(
        _mm256_add_pd(_mm256_mul_pd(y, _mm256_set1_pd(kTanhInvLn2)), _mm256_set1_pd(0.5)),
        _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    r[j] = _mm256_sub_pd(_mm256_sub_pd(y, _mm256_mul_pd(kd[j], _mm256_set1_pd(kTanhLn2Hi))),
                         _mm256_mul_pd(kd[j], _mm256_set1_pd(kTanhLn2Lo)));
    q[j] = _mm256_set1_pd(kTanhCoef[0]);
  }
  for (int i = 1; i < kTanhTerms; ++i) {
    const __m256d c = _mm256_set1_pd(kTanhCoef[i]);
    for (int j = 0; j < N; ++j) q[j] = _mm256_add_pd(c, _mm256_mul_pd(r[j], q[j]));
  }
  for (int j = 0; j < N; ++j) {
    const __m256d p = _mm256_add_pd(r[j], _mm256_mul_pd(_mm256_mul_pd(r[j], r[j]), q[j]));
    // 2^k from its exponent bits, 0 <= k <= 27 here: kd + 2^52 + 1023 holds
    // k + 1023 in its low mantissa bits, and the shift moves them into the
    // exponent field (the bits above fall off).
    const __m256d t = _mm256_castsi256_pd(_mm256_slli_epi64(
        _mm256_castpd_si256(_mm256_add_pd(kd[j], _mm256_set1_pd(4503599627371519.0))), 52));
    const __m256d e = _mm256_add_pd(_mm256_mul_pd(t, p), _mm256_sub_pd(t, _mm256_set1_pd(1.0)));
    out[j] = _mm256_cvtpd_ps(_mm256_div_pd(e, _mm256_add_pd(e, _mm256_set1_pd(2.0))));
  }
}

// tanh_f32 on 8 * M lanes.
template <int M>
VB_TARGET_AVX2 inline void tanh_avx2_lanes(__m256 (&x)[M]) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 ax[M], big[M], tiny[M];
  __m256 all_short = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int j = 0; j < M; ++j) {
    ax[j] = _mm256_andnot_ps(sign, x[j]);
    // |x| >= 9.5 or NaN, and |x| < 2^-12: the shortcuts of tanh_f32.
    big[j] = _mm256_cmp_ps(ax[j], _mm256_set1_ps(static_cast<float>(kTanhSaturate)), _CMP_NLT_UQ);
    tiny[j] = _mm256_cmp_ps(ax[j], _mm256_set1_ps(static_cast<float>(kTanhTiny)), _CMP_LT_OQ);
    all_short = _mm256_and_ps(all_short, _mm256_or_ps(big[j], tiny[j]));
  }
  __m128 t[2 * M];
  if (_mm256_movemask_ps(all_short) != 0xff) {
    __m256d a[2 * M];
    for (int j = 0; j < M; ++j) {
      a[2 * j] = _mm256_cvtps_pd(_mm256_castps256_ps128(ax[j]));
      a[2 * j + 1] = _mm256_cvtps_pd(_mm256_extractf128_ps(ax[j], 1));
    }
    tanh_core_avx2(a, t);
  } else {
    // Every lane takes a shortcut (saturated inputs are common): the blends
    // below replace all of them.
    for (int j = 0; j < 2 * M; ++j) t[j] = _mm_setzero_ps();
  }
  for (int j = 0; j < M; ++j) {
    // In the main range x is not zero, so its sign bit says x < 0.
    const __m256 s = _mm256_and_ps(x[j], sign);
    __m256 out = _mm256_or_ps(_mm256_set_m128(t[2 * j + 1], t[2 * j]), s);
    // +-1 from 9.5 on, and NaN gives x + x (quiet).
    out = _mm256_blendv_ps(out, _mm256_or_ps(_mm256_set1_ps(1.0f), s), big[j]);
    out = _mm256_blendv_ps(out, _mm256_add_ps(x[j], x[j]), _mm256_cmp_ps(x[j], x[j], _CMP_UNORD_Q));
    x[j] = _mm256_blendv_ps(out, x[j], tiny[j]);
  }
}

VB_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline void store8(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The tangents of float(x) / S for 8 * M values, as the generic kernels form
// them.
template <int M>
VB_TARGET_AVX2 inline void tanh_of_quotients(const int32_t* p, __m256 s, __m256 (&t)[M]) {
  for (int j = 0; j < M; ++j) t[j] = _mm256_div_ps(_mm256_cvtepi32_ps(load8(p + 8 * j)), s);
  tanh_avx2_lanes(t);
}

template <int M>
VB_TARGET_AVX2 inline void tanh_step(int32_t* p, __m256 s) {
  __m256 t[M];
  tanh_of_quotients(p, s, t);
  for (int j = 0; j < M; ++j) store8(p + 8 * j, f32_to_i32_avx2(_mm256_mul_ps(s, t[j])));
}

template <int M>
VB_TARGET_AVX2 inline void sigmoid_step(int32_t* p, __m256 s) {
  __m256 t[M];
  tanh_of_quotients(p, s, t);
  for (int j = 0; j < M; ++j) {
    const __m256 u = _mm256_add_ps(t[j], _mm256_set1_ps(1.0f));
    const __m256 h = _mm256_mul_ps(u, _mm256_set1_ps(0.5f));
    store8(p + 8 * j, f32_to_i32_avx2(_mm256_mul_ps(h, s)));
  }
}

}  // namespace

VB_TARGET_AVX2 void tanh_array_avx2(const float* in, float* out, int64_t count) {
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256 x[4];
    for (int j = 0; j < 4; ++j) x[j] = _mm256_loadu_ps(in + i + 8 * j);
    tanh_avx2_lanes(x);
    for (int j = 0; j < 4; ++j) _mm256_storeu_ps(out + i + 8 * j, x[j]);
  }
  for (; i + 8 <= count; i += 8) {
    __m256 x[1] = {_mm256_loadu_ps(in + i)};
    tanh_avx2_lanes(x);
    _mm256_storeu_ps(out + i, x[0]);
  }
  tanh_array_generic(in + i, out + i, count - i);
}

VB_TARGET_AVX2 void tanh_avx2(int32_t* values, int64_t count, float S) {
  const __m256 s = _mm256_set1_ps(S);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) tanh_step<4>(values + i, s);
  for (; i + 8 <= count; i += 8) tanh_step<1>(values + i, s);
  tanh_generic(values + i, count - i, S);
}

VB_TARGET_AVX2 void sigmoid_avx2(int32_t* values, int64_t count, float S) {
  const __m256 s = _mm256_set1_ps(S);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) sigmoid_step<4>(values + i, s);
  for (; i + 8 <= count; i += 8) sigmoid_step<1>(values + i, s);
  sigmoid_generic(values + i, count - i, S);
}

}  // namespace vb
