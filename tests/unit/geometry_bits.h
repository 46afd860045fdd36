// SPDX-License-Identifier: Apache-2.0
// Bit-level float comparison for the geometry tests: a result must equal
// its expected value in every bit, the sign of a zero included.
#ifndef VORABASE_TESTS_UNIT_GEOMETRY_BITS_H
#define VORABASE_TESTS_UNIT_GEOMETRY_BITS_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <string>

namespace vbt {

inline uint32_t float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

inline ::testing::AssertionResult same_bits(const char* got_expr, const char* want_expr,
                                            float got, float want) {
  if (float_bits(got) == float_bits(want)) return ::testing::AssertionSuccess();
  char buf[160];
  snprintf(buf, sizeof buf, "%s = %.9g (0x%08x), want %s = %.9g (0x%08x)", got_expr,
           static_cast<double>(got), float_bits(got), want_expr, static_cast<double>(want),
           float_bits(want));
  return ::testing::AssertionFailure() << buf;
}

}  // namespace vbt

#define EXPECT_BITS(got, want) EXPECT_PRED_FORMAT2(::vbt::same_bits, got, want)

#endif  // VORABASE_TESTS_UNIT_GEOMETRY_BITS_H
