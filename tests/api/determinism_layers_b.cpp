// SPDX-License-Identifier: Apache-2.0
// Cross-platform determinism of the activation and pooling layers: fixed
// pseudo-random inputs, outputs hashed, the same golden values on Linux and
// Windows. The tangent and logistic sweeps cover the float paths densely,
// so a platform math function leaking into them would show here.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "support/golden.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

using Vec = std::vector<int32_t>;

Vec edgy_values(vbt::Rng& rng, size_t n) {
  Vec v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i & 1) ? rng.edgy_i32() : rng.range(-70000, 70000);
  return v;
}

TEST(DeterminismLayersB, Activations) {
  vbt::Rng rng(0xac7100);
  vbt::Hash h;
  const int32_t scales[] = {1, 7, 1000, 1024, 4096, 65536, -1024, INT32_MAX, INT32_MIN};
  for (int32_t scale : scales) {
    Vec t = edgy_values(rng, 20000);
    Vec s = t;
    activate_tanh(t.data(), int32_t(t.size()), scale);
    activate_sigmoid(s.data(), int32_t(s.size()), scale);
    h.values(t.data(), t.size());
    h.values(s.data(), s.size());
  }
  // Every integer in [-12000, 12000] at scale 1000 and 1024: dense around the
  // values where one bit of the tangent changes a truncated result.
  for (int32_t scale : {1000, 1024}) {
    Vec t(24001), s(24001);
    for (int32_t i = 0; i <= 24000; ++i) t[i] = s[i] = i - 12000;
    activate_tanh(t.data(), int32_t(t.size()), scale);
    activate_sigmoid(s.data(), int32_t(s.size()), scale);
    h.values(t.data(), t.size());
    h.values(s.data(), s.size());
  }
  {
    const int32_t channels = 17, per = 301;
    std::vector<float> slopes(channels);
    for (auto& f : slopes) f = rng.uniform(-3.0f, 3.0f);
    Vec p = edgy_values(rng, size_t(channels) * per);
    activate_prelu(p.data(), channels, per, slopes.data());
    h.values(p.data(), p.size());
  }
  {
    Vec r = edgy_values(rng, 5000);
    Vec q = r;
    activate_relu(r.data(), int32_t(r.size()));
    // The last argument is drawn first: the order the golden hash was recorded in.
    const int32_t replacement = rng.i32();
    const int32_t threshold = rng.i32();
    activate_threshold(q.data(), int32_t(q.size()), threshold, replacement);
    h.values(r.data(), r.size());
    h.values(q.data(), q.size());
  }
  EXPECT_GOLDEN(h, 0xb8c7de16a4fc12ecull);
}

TEST(DeterminismLayersB, Pooling) {
  vbt::Rng rng(0x9001b);
  vbt::Hash h;
  struct Geometry {
    int32_t h, w, kh, kw, sy, sx;
  } const geos[] = {{32, 32, 2, 2, 2, 2}, {31, 29, 3, 3, 2, 2}, {17, 40, 3, 5, 1, 3},
                    {9, 9, 9, 9, 1, 1},   {20, 7, 1, 7, 3, 1}};
  for (const Geometry& g : geos) {
    const size_t n = size_t(g.h) * g.w;
    const size_t out_n = size_t((g.h - g.kh) / g.sy + 1) * size_t((g.w - g.kw) / g.sx + 1);
    const Vec in = edgy_values(rng, n);
    std::vector<uint8_t> in8(n);
    for (auto& v : in8) v = rng.u8();
    Vec out(out_n);
    std::vector<uint8_t> out8(out_n);
    pooling_max(in.data(), g.h, g.w, out.data(), g.kh, g.kw, g.sy, g.sx);
    h.values(out.data(), out_n);
    pooling_sum(in.data(), g.h, g.w, out.data(), g.kh, g.kw, g.sy, g.sx);
    h.values(out.data(), out_n);
    pooling_avg(in.data(), g.h, g.w, out.data(), g.kh, g.kw, g.sy, g.sx);
    h.values(out.data(), out_n);
    pooling_avg_byte(in8.data(), g.h, g.w, out.data(), g.kh, g.kw, g.sy, g.sx);
    h.values(out.data(), out_n);
    pooling_avg_byte_byte(in8.data(), g.h, g.w, out8.data(), g.kh, g.kw, g.sy, g.sx);
    h.values(out8.data(), out_n);
  }
  for (int32_t groups : {2, 3, 7}) {
    Vec v = edgy_values(rng, 1000);
    fmpooling_max(v.data(), int32_t(v.size()), groups);
    h.values(v.data(), v.size());
  }
  EXPECT_GOLDEN(h, 0xb5e894b84930b2b3ull);
}

}  // namespace
