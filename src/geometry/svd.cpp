// SPDX-License-Identifier: Apache-2.0
#include "geometry/svd.h"

#include <math.h>

namespace vb {

namespace {

// Factors a 2 x 2 single-precision matrix into U, two singular values and V, working in the
// caller's arrays. Reflections first reduce a to a diagonal w and one off-diagonal e[1], leaving
// their vectors in a. V is built from those vectors before U, because building U overwrites the
// row that V needs. Shifted QR sweeps then shrink e[1] while rotating the columns of U and V to
// match. w[1] is settled before w[0], and a negative value is flipped together with its column of
// V.
constexpr float kEps = 1.1920929e-07f;  // 2^-23

// Row-major 2 x 2 element access.
inline float& at(float* m, int r, int c) { return m[r * 2 + c]; }

// scale + |x|, the addition in double and rounded to single.
inline float add_abs(float scale, float x) {
  return static_cast<float>(static_cast<double>(scale) + static_cast<double>(fabsf(x)));
}

inline float sqrt_d(float s) { return static_cast<float>(sqrt(static_cast<double>(s))); }

inline float recip_d(float x) { return static_cast<float>(1.0 / static_cast<double>(x)); }

}  // namespace

float transfer_sign(float r, float f) { return f < 0.0f ? -fabsf(r) : fabsf(r); }

// Dividing by the larger magnitude keeps the ratio at or below 1. For 3 and 4 the ratio is 0.75,
// its square 0.5625, and 4 * sqrt(1.5625) gives 5.
float stable_hypot(float p, float q) {
  const float P = fabsf(p);
  const float Q = fabsf(q);
  if (P > Q) {
    const float t = Q / P;
    const float t2 = t * t;
    return static_cast<float>(static_cast<double>(P) * sqrt(1.0 + static_cast<double>(t2)));
  }
  // With P <= Q, a zero Q means both are zero, and the ratio below would be 0 / 0.
  if (Q == 0.0f) return 0.0f;
  const float t = P / Q;
  const float t2 = t * t;
  return static_cast<float>(static_cast<double>(Q) * sqrt(1.0 + static_cast<double>(t2)));
}

// The loops keep the general form with both extents 2 so that every
// operation keeps the order of the general single-precision decomposition;
// the 2 x 2 case only empties some of them.
int32_t svd2x2(float* a, float* w, float* v, float* e) {
  const int n = 2;
  float g = 0.0f, scale = 0.0f, bound = 0.0f, s = 0.0f;
  float f, h, r, t, q;
  int l = 0;

  // Householder reduction to upper bidiagonal form.
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // Stores the off-diagonal left by the previous turn's row step, replacing the scratch value
    // that step kept in e. On the first turn both factors are 0, so e[0] becomes 0.
    e[i] = scale * g;
    g = s = scale = 0.0f;
    // Dividing by the column's absolute sum keeps the squares in range; a zero column skips the
    // reflection and leaves w[i] at 0.
    for (int k = i; k < n; ++k) scale = add_abs(scale, at(a, k, i));
    if (scale != 0.0f) {  // NaN goes this way too
      for (int k = i; k < n; ++k) {
        at(a, k, i) = at(a, k, i) / scale;
        s = s + at(a, k, i) * at(a, k, i);
      }
      f = at(a, i, i);
      r = sqrt_d(s);
      // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. Column (3, 4)
      // has scale 7, f = 3/7 and r = 5/7, so g = -5/7, w[0] becomes -5 and the stored vector, once
      // rescaled, is (8, 4).
      g = -transfer_sign(r, f);
      h = f * g - s;
      at(a, i, i) = f - g;
      for (int j = l; j < n; ++j) {
        t = 0.0f;
        for (int k = i; k < n; ++k) t = t + at(a, k, i) * at(a, k, j);
        q = t / h;
        for (int k = i; k < n; ++k) at(a, k, j) = at(a, k, j) + q * at(a, k, i);
      }
      for (int k = i; k < n; ++k) at(a, k, i) = at(a, k, i) * scale;
    }
    w[i] = scale * g;
    g = s = scale = 0.0f;
    if (i != n - 1) {  // the last column has no row step
      for (int k = l; k < n; ++k) scale = add_abs(scale, at(a, i, k));
      if (scale != 0.0f) {
        for (int k = l; k < n; ++k) {
          at(a, i, k) = at(a, i, k) / scale;
          s = s + at(a, i, k) * at(a, i, k);
        }
        f = at(a, i, l);
        r = sqrt_d(s);
        // With n = 2 the row part holds one element, so this step only changes signs: an entry of
        // 3 gives g = -1, h = -2, a stored 6 and, on the next turn, e[1] = -3, while a[1][1] is
        // negated to match.
        g = -transfer_sign(r, f);
        h = f * g - s;
        at(a, i, l) = f - g;
        for (int k = l; k < n; ++k) e[k] = at(a, i, k) / h;
        for (int j = l; j < n; ++j) {
          t = 0.0f;
          for (int k = l; k < n; ++k) t = t + at(a, j, k) * at(a, i, k);
          for (int k = l; k < n; ++k) at(a, j, k) = at(a, j, k) + t * e[k];
        }
        for (int k = l; k < n; ++k) at(a, i, k) = at(a, i, k) * scale;
      }
    }
    // The old bound survives only when strictly larger (a NaN sum replaces it).
    const double sum = static_cast<double>(fabsf(w[i])) + static_cast<double>(fabsf(e[i]));
    if (!(static_cast<double>(bound) > sum)) bound = static_cast<float>(sum);
  }

  // Right-hand transformations into v; l and g carry over from above.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0.0f) {
        // For that entry of 3, v[1][0] is (6 / 6) / -3 = -1/3, t is 6 and v[1][1] becomes 1 - 2 =
        // -1. The off-diagonal elements are then cleared, leaving V = diag(1, -1).
        for (int j = l; j < n; ++j) at(v, j, i) = (at(a, i, j) / at(a, i, l)) / g;
        for (int j = l; j < n; ++j) {
          t = 0.0f;
          for (int k = l; k < n; ++k) t = t + at(a, i, k) * at(v, k, j);
          for (int k = l; k < n; ++k) at(v, k, j) = at(v, k, j) + t * at(v, k, i);
        }
      }
      for (int j = l; j < n; ++j) {
        at(v, i, j) = 0.0f;
        at(v, j, i) = 0.0f;
      }
    }
    at(v, i, i) = 1.0f;
    g = e[i];
    l = i;
  }

  // Left-hand transformations: a becomes U.
  for (int i = n - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    // Clears the row vector kept in a, which the V loop has already used.
    for (int j = l; j < n; ++j) at(a, i, j) = 0.0f;
    if (g != 0.0f) {
      g = recip_d(g);
      for (int j = l; j < n; ++j) {
        t = 0.0f;
        for (int k = l; k < n; ++k) t = t + at(a, k, i) * at(a, k, j);
        q = (t / at(a, i, i)) * g;
        for (int k = i; k < n; ++k) at(a, k, j) = at(a, k, j) + q * at(a, k, i);
      }
      for (int k = i; k < n; ++k) at(a, k, i) = at(a, k, i) * g;
    } else {
      // A zero w[i] has no reciprocal; the column becomes a unit vector once 1 is added to its
      // diagonal element.
      for (int k = i; k < n; ++k) at(a, k, i) = 0.0f;
    }
    at(a, i, i) = at(a, i, i) + 1.0f;
  }

  // Diagonalisation of the bidiagonal form.
  for (int k = n - 1; k >= 0; --k) {
    for (int pass = 1;; ++pass) {
      const float thr = bound * kEps;
      bool cancel = false;
      int nm = 0;
      // The search stops at l = 1: e[0] is always 0.
      for (l = k; l >= 1; --l) {
        nm = l - 1;
        // Using <= lets a zero matrix, whose threshold is 0, converge on its first pass. NaN fails
        // both tests, so l runs down to 0.
        if (fabsf(e[l]) <= thr) break;
        if (fabsf(w[nm]) <= thr) {
          cancel = true;
          break;
        }
      }
      // w[nm] is negligible but e[l] is not, so a rotation of U's columns nm and i folds e into
      // w[i]: e[1] = 3 and w[1] = 4 give w[1] = 5 with cs = 0.8 and sn = -0.6. Here l equals k, so
      // the value is accepted in the same pass.
      if (cancel) {
        float cs = 0.0f, sn = 1.0f;
        for (int i = l; i <= k; ++i) {
          f = sn * e[i];
          e[i] = cs * e[i];
          if (fabsf(f) <= thr) break;
          g = w[i];
          h = stable_hypot(f, g);
          w[i] = h;
          h = recip_d(h);
          cs = g * h;
          sn = -(f * h);
          for (int row = 0; row < n; ++row) {
            const float y = at(a, row, nm);
            const float z = at(a, row, i);
            at(a, row, nm) = y * cs + z * sn;
            at(a, row, i) = z * cs - y * sn;
          }
        }
      }
      // Read only now because the cancellation may have replaced w[k].
      float z = w[k];
      if (l == k) {
        if (z < 0.0f) {
          w[k] = -z;
          for (int row = 0; row < n; ++row) at(v, row, k) = -at(v, row, k);
        }
        break;
      }
      // Tested after the convergence check, so the last pass can still succeed.
      if (pass == kSvdMaxPasses) return 0;

      // Shift from the trailing 2 x 2 block.
      float x = w[l];
      nm = k - 1;
      float y = w[nm];
      g = e[nm];
      h = e[k];
      const float num = (y - z) * (y + z) + (g - h) * (g + h);
      f = static_cast<float>(static_cast<double>(num) /
                             (2.0 * static_cast<double>(h) * static_cast<double>(y)));
      g = stable_hypot(f, 1.0f);
      // Giving g the sign of f keeps the magnitude of their sum at 1 or more. With w = (2, 1) and
      // e[1] = 1, f goes from 0.5 to about 1.618, and one sweep leaves w near (2.288, 0.874) and
      // e[1] near 0.
      f = ((x - z) * (x + z) + h * ((y / (f + transfer_sign(g, f))) - h)) / x;

      // QR sweep.
      float cs = 1.0f, sn = 1.0f;
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = e[i];
        y = w[i];
        h = sn * g;
        g = cs * g;
        z = stable_hypot(f, h);
        e[j] = z;
        cs = f / z;
        sn = h / z;
        f = x * cs + g * sn;
        g = g * cs - x * sn;
        h = y * sn;
        y = y * cs;
        for (int row = 0; row < n; ++row) {
          const float p = at(v, row, j);
          const float qq = at(v, row, i);
          at(v, row, j) = p * cs + qq * sn;
          at(v, row, i) = qq * cs - p * sn;
        }
        z = stable_hypot(f, h);
        w[j] = z;
        if (z != 0.0f) {  // otherwise cs and sn keep their values from above
          z = recip_d(z);
          cs = f * z;
          sn = h * z;
        }
        f = cs * g + sn * y;
        x = cs * y - sn * g;
        for (int row = 0; row < n; ++row) {
          const float p = at(a, row, j);
          const float qq = at(a, row, i);
          at(a, row, j) = p * cs + qq * sn;
          at(a, row, i) = qq * cs - p * sn;
        }
      }
      // The sweep wrote z into e[l]; clearing it restores the zero e[0] that the search relies on.
      e[l] = 0.0f;
      e[k] = f;
      w[k] = x;
    }
  }
  return 1;
}

}  // namespace vb
