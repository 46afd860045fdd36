// SPDX-License-Identifier: Apache-2.0
#include "layers/tanh.h"

#include <stdint.h>
#include <string.h>

#include "frame/arith.h"
#include "frame/floatbits.h"

namespace vb {

namespace {

// ---------------------------------------------------------------------------
// Fast path: tanh(a) = e / (e + 2) with e = expm1(2a), all in double. Its
// relative error stays below 2^-51 (about three double roundings); the
// result is accepted only when the whole error interval rounds to one float.

constexpr double kInvLn2 = 1.44269504088896338700e+00;
// ln 2 split so that k * kLn2Hi is exact for |k| < 2^21.
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 0x3fe62e42fee00000
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // 0x3dea39ef35793c76

// 2^k for 0 <= k <= 60, exact.
double pow2(int k) {
  const uint64_t bits = static_cast<uint64_t>(1023 + k) << 52;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// expm1(y) for 0 < y < 20: y = k ln2 + r with |r| <= ln2 / 2, then
// expm1(y) = 2^k expm1(r) + (2^k - 1). The Taylor series of expm1(r) up to
// r^14 / 14! leaves a truncation error below 2^-60.
double expm1_fast(double y) {
  const int k = f64_to_i32(y * kInvLn2 + 0.5);  // y >= 0: truncation is floor
  const double kd = k;
  const double r = (y - kd * kLn2Hi) - kd * kLn2Lo;
  static const double kCoef[] = {
      1.0 / 14 / 13 / 12 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 13 / 12 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 12 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 11 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 10 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 9 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 8 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 7 / 6 / 5 / 4 / 3 / 2,
      1.0 / 6 / 5 / 4 / 3 / 2,
      1.0 / 5 / 4 / 3 / 2,
      1.0 / 4 / 3 / 2,
      1.0 / 3 / 2,
      1.0 / 2,
  };
  double q = kCoef[0];
  for (size_t i = 1; i < sizeof kCoef / sizeof kCoef[0]; ++i) q = kCoef[i] + r * q;
  const double p = r + (r * r) * q;
  if (k == 0) return p;
  const double t = pow2(k);
  return t * p + (t - 1.0);
}

// ---------------------------------------------------------------------------
// Slow path, taken for the few inputs whose tangent lies within 2^-49 of a
// rounding boundary of float: the same formula in double-double arithmetic
// (about 100 bits), far more than the hardest case of float needs.

struct DD {
  double hi;
  double lo;
};

DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DD quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Dekker's exact product; no FMA, so the operands are split in halves.
DD two_prod(double a, double b) {
  const double p = a * b;
  const double ca = 134217729.0 * a;  // 2^27 + 1
  const double ah = ca - (ca - a);
  const double al = a - ah;
  const double cb = 134217729.0 * b;
  const double bh = cb - (cb - b);
  const double bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD dd_add(DD a, DD b) {
  DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = quick_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return quick_two_sum(s.hi, s.lo);
}

DD dd_mul(DD a, DD b) {
  DD p = two_prod(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quick_two_sum(p.hi, p.lo);
}

DD dd_div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = dd_add(a, dd_mul({-q1, 0.0}, b));
  const double q2 = r.hi / b.hi;
  r = dd_add(r, dd_mul({-q2, 0.0}, b));
  const double q3 = r.hi / b.hi;
  return dd_add(quick_two_sum(q1, q2), {q3, 0.0});
}

DD expm1_dd(double y) {
  static const DD kLn2 = {6.93147180559945286227e-01, 2.31904681384629955842e-17};
  const int k = f64_to_i32(y * kInvLn2 + 0.5);
  const double kd = k;
  // r = y - k ln2; y - k * ln2.hi is exact up to the two_prod remainder.
  const DD kh = two_prod(kd, kLn2.hi);
  DD r = two_sum(y, -kh.hi);
  r = dd_add(r, {-kh.lo, 0.0});
  r = dd_add(r, two_prod(-kd, kLn2.lo));
  // Taylor series to r^26 / 26!: |r| <= 0.35 leaves less than 2^-120.
  DD term = r;
  DD sum = r;
  for (int n = 2; n <= 26; ++n) {
    term = dd_div(dd_mul(term, r), {static_cast<double>(n), 0.0});
    sum = dd_add(sum, term);
  }
  if (k == 0) return sum;
  const double t = pow2(k);
  return dd_add({sum.hi * t, sum.lo * t}, {t - 1.0, 0.0});
}

// Rounds a positive double-double to the nearest float. Rounding hi alone is
// right unless hi sits exactly on the midpoint of two floats (a midpoint has
// 25 bits, so it is a double); lo then decides.
float round_dd(DD v) {
  const float f = static_cast<float>(v.hi);
  if (static_cast<double>(f) == v.hi || v.lo == 0.0) return f;
  const uint32_t u = f32_bits(f);
  const float g = f32_from_bits(static_cast<double>(f) < v.hi ? u + 1 : u - 1);
  const double mid = (static_cast<double>(f) + static_cast<double>(g)) * 0.5;
  if (v.hi != mid) return f;
  const float below = f < g ? f : g;
  const float above = f < g ? g : f;
  return v.lo > 0.0 ? above : below;
}

float tanh_slow(double a) {
  const DD e = expm1_dd(2.0 * a);
  return round_dd(dd_div(e, dd_add(e, {2.0, 0.0})));
}

}  // namespace

float tanh_f32(float x) {
  const double a = x < 0.0f ? -static_cast<double>(x) : static_cast<double>(x);
  if (!(a < 9.5)) {
    if (x != x) return x + x;  // quiet NaN
    // 1 - tanh(9.5) < 2^-25: the tangent rounds to +-1 from here on.
    return x > 0.0f ? 1.0f : -1.0f;
  }
  // Below 2^-12, tanh(x) = x (1 - d) with d < x^2 / 3 < 2^-25: it rounds to x.
  // This also keeps +-0 and the subnormals.
  if (a < 2.44140625e-04) return x;

  const double e = expm1_fast(2.0 * a);
  const double t = e / (e + 2.0);
  const double slack = t * 1.7763568394002505e-15;  // 2^-49
  const float lo = static_cast<float>(t - slack);
  const float hi = static_cast<float>(t + slack);
  const float r = lo == hi ? lo : tanh_slow(a);
  return x < 0.0f ? -r : r;
}

}  // namespace vb
