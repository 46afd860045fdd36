// SPDX-License-Identifier: Apache-2.0
// Activations: the fixed values that show the rounding and truncation rules,
// and arrays of every length against one element at a time.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "support/rng.h"
#include "vorabase.h"

namespace {

using Vec = std::vector<int32_t>;

TEST(Activation, RectifierAndThreshold) {
  Vec v = {-1, INT32_MIN, 0, 5, INT32_MAX, -7};
  activate_relu(v.data(), int32_t(v.size()));
  EXPECT_EQ(v, (Vec{0, 0, 0, 5, INT32_MAX, 0}));

  v = {4, 5, 6, -3000, INT32_MIN, INT32_MAX};
  activate_threshold(v.data(), int32_t(v.size()), 5, -77);
  EXPECT_EQ(v, (Vec{-77, 5, 6, -77, -77, INT32_MAX}));

  // Signed comparison at the limits: nothing is below INT32_MIN.
  v = {INT32_MIN, -1};
  activate_threshold(v.data(), 2, INT32_MIN, 9);
  EXPECT_EQ(v, (Vec{INT32_MIN, -1}));
}

TEST(Activation, ParametricRectifierTruncatesProduct) {
  const float slopes[] = {0.25f, 0.5f, -2.0f};
  Vec v = {-10, -3, -1, 0, 4, -100, -7, 0, 1, INT32_MAX, -5, -9, 3, 0, -1};
  activate_prelu(v.data(), 3, 5, slopes);
  EXPECT_EQ(v, (Vec{-2, 0, 0, 0, 4, -50, -3, 0, 1, INT32_MAX, 10, 18, 3, 0, 2}));

  // Products outside int32 and NaN slopes give INT32_MIN; float(x) rounds
  // before the multiplication (-2147483585 -> -2^31).
  const float wide[] = {-1.0f, NAN, 1e30f, 1.0f};
  v = {INT32_MIN, -1, -1, -2147483585};
  activate_prelu(v.data(), 4, 1, wide);
  EXPECT_EQ(v, (Vec{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}));
}

struct ScaledCase {
  int32_t x, scale, tanh_out, logistic_out;
};

TEST(Activation, ScaledTangentAndLogistic) {
  // Expected values from an 80-bit tangent rounded once to float, then the
  // float steps in order.
  const ScaledCase cases[] = {
      {1000, 1024, 769, 896},      {-1000, 1024, -769, 127},  {3000, 1024, 1018, 1021},
      {-3000, 1024, -1018, 2},     {5, 1024, 4, 514},         {-10, 1024, -9, 507},
      {2000000, 1024, 1024, 1024}, {0, 1024, 0, 512},         {-2000000, 1024, -1024, 0},
      // glibc's tanhf gives -766 here, one bit short of the rounded tangent.
      {-1013, 1000, -767, 116},
      // A negative scale: the argument flips sign, S flips it back.
      {1000, -1024, 769, -127},
      {INT32_MAX, INT32_MIN, 1635511040, -255986304},
      {INT32_MIN, INT32_MIN, -1635511040, -1891497344},
      // Above 2^24 float(scale) rounds: S = 16777220 bounds the results,
      // one past the integer scale.
      {INT32_MAX, 16777219, 16777220, 16777220},
  };
  for (const ScaledCase& c : cases) {
    int32_t t = c.x, s = c.x;
    activate_tanh(&t, 1, c.scale);
    activate_sigmoid(&s, 1, c.scale);
    EXPECT_EQ(t, c.tanh_out) << "tanh x = " << c.x << " scale " << c.scale;
    EXPECT_EQ(s, c.logistic_out) << "logistic x = " << c.x << " scale " << c.scale;
  }
}

TEST(Activation, ZeroScaleGivesZero) {
  Vec v = {0, 1, -1, INT32_MIN, INT32_MAX};
  Vec w = v;
  activate_tanh(v.data(), int32_t(v.size()), 0);
  activate_sigmoid(w.data(), int32_t(w.size()), 0);
  EXPECT_EQ(v, Vec(5, 0));
  EXPECT_EQ(w, Vec(5, 0));
}

TEST(Activation, EmptyAndNegativeCountsChangeNothing) {
  const Vec orig = {-5, -1, 0, 7};
  const float slopes[] = {0.5f, 0.5f};
  for (int32_t n : {0, -1, INT32_MIN}) {
    Vec v = orig;
    activate_relu(v.data(), n);
    activate_tanh(v.data(), n, 1024);
    activate_sigmoid(v.data(), n, 1024);
    activate_threshold(v.data(), n, 100, 1);
    activate_prelu(v.data(), n, 2, slopes);
    activate_prelu(v.data(), 2, n, slopes);
    EXPECT_EQ(v, orig) << "count " << n;
  }
}

// Every length from 1 to 70 (vector tails of every width) gives the result
// of the same values passed one at a time; the element after the array is
// never touched.
TEST(Activation, EveryLengthMatchesOneAtATime) {
  vbt::Rng rng(0x5eed0330);
  const int32_t kSentinel = 0x7eadbeef;
  for (int32_t n = 1; n <= 70; ++n) {
    Vec in(size_t(n) + 1);
    for (int32_t i = 0; i < n; ++i) in[i] = (i % 3 == 0) ? rng.edgy_i32() : rng.range(-5000, 5000);
    in[n] = kSentinel;
    const int32_t scale = rng.range(1, 4096);
    const int32_t thr = rng.range(-100, 100);
    const float slope = rng.uniform(-2.0f, 2.0f);

    auto check = [&](const char* name, auto whole, auto one) {
      Vec a = in, b = in;
      whole(a.data(), n);
      for (int32_t i = 0; i < n; ++i) one(&b[i]);
      EXPECT_EQ(a, b) << name << " n = " << n;
      EXPECT_EQ(a[n], kSentinel) << name << " n = " << n;
    };
    check("relu", [](int32_t* p, int32_t k) { activate_relu(p, k); },
          [](int32_t* p) { activate_relu(p, 1); });
    check("threshold", [&](int32_t* p, int32_t k) { activate_threshold(p, k, thr, -9); },
          [&](int32_t* p) { activate_threshold(p, 1, thr, -9); });
    check("tanh", [&](int32_t* p, int32_t k) { activate_tanh(p, k, scale); },
          [&](int32_t* p) { activate_tanh(p, 1, scale); });
    check("sigmoid", [&](int32_t* p, int32_t k) { activate_sigmoid(p, k, scale); },
          [&](int32_t* p) { activate_sigmoid(p, 1, scale); });
    check("prelu", [&](int32_t* p, int32_t k) { activate_prelu(p, 1, k, &slope); },
          [&](int32_t* p) { activate_prelu(p, 1, 1, &slope); });
  }
}

}  // namespace
