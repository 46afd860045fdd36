// SPDX-License-Identifier: Apache-2.0
// Exact comparison of two result arrays that says where they first differ:
// the flat index, or channel, row and column for a planar map, and both
// values.
#ifndef VORABASE_TESTS_COMPARE_H
#define VORABASE_TESTS_COMPARE_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace vbt {

template <typename T>
testing::AssertionResult same_values(const T* got, const T* want, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (memcmp(&got[i], &want[i], sizeof(T)) != 0) {
      return testing::AssertionFailure() << "first difference at index " << i << " of " << n
                                         << ": got " << +got[i] << ", want " << +want[i];
    }
  }
  return testing::AssertionSuccess();
}

// A C x H x W map: a difference is reported as (channel, row, column).
template <typename T>
testing::AssertionResult same_map(const T* got, const T* want, int64_t C, int64_t H, int64_t W) {
  const int64_t n = C * H * W;
  for (int64_t i = 0; i < n; ++i) {
    if (memcmp(&got[i], &want[i], sizeof(T)) != 0) {
      const int64_t plane = H * W;
      return testing::AssertionFailure()
             << "first difference at channel " << i / plane << ", row " << (i % plane) / W
             << ", column " << i % W << " of " << C << "x" << H << "x" << W << ": got " << +got[i]
             << ", want " << +want[i];
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace vbt

#endif  // VORABASE_TESTS_COMPARE_H
