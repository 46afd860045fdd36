// SPDX-License-Identifier: Apache-2.0
// Inputs the fuzz harnesses found (each also in fuzz/corpus/), pinned here
// so that the plain test run keeps them fixed.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "vorabase.h"

namespace {

// An empty kernel over an empty plane: every output is written, and the
// null input is never offset (clang's pointer-overflow check saw
// input + i * strideY * width on it).
TEST(FuzzFindings, EmptyKernelOverNullPlaneFormsNoWindowPosition) {
  // height 0, kernel -1: (0 + 1) / 1 + 1 = 2 rows of windows; width 3, kernel 1: 3 columns.
  std::vector<int32_t> out(6, 7);
  pooling_max(nullptr, 0, 3, out.data(), -1, 1, 1, 1);
  EXPECT_EQ(out, std::vector<int32_t>(6, -1000000000));
  out.assign(6, 7);
  pooling_sum(nullptr, 0, 3, out.data(), -1, 1, 1, 1);
  EXPECT_EQ(out, std::vector<int32_t>(6, 0));
  // A zero-width plane with an empty kernel across: (0 + 1) / 1 + 1 = 2
  // columns, (1 - 1) / 1 + 1 = 1 row; the last element is past the output.
  std::vector<int32_t> avg(3, 7);
  pooling_avg(nullptr, 1, 0, avg.data(), 1, -1, 1, 1);
  EXPECT_EQ(avg, (std::vector<int32_t>{0, 0, 7}));
  std::vector<int32_t> means(6, 7);
  pooling_avg_byte(nullptr, 0, 3, means.data(), -1, 1, 1, 1);
  EXPECT_EQ(means, std::vector<int32_t>(6, 0));
  std::vector<uint8_t> bytes(6, 7);
  pooling_avg_byte_byte(nullptr, 0, 3, bytes.data(), -1, 1, 1, 1);
  EXPECT_EQ(bytes, std::vector<uint8_t>(6, 0));
}

// Two source points and a destination whose spread across y is a denormal
// (1.46e-39): the cross-covariance has an entry of about 8e-39, outside the
// range of the single-precision decomposition, whose reciprocal of that
// singular value overflows; the matrix comes out with NaN fields. Kept as a
// disabled test until the decomposition handles such spreads.
TEST(FuzzFindings, DISABLED_DenormalSpreadGivesFiniteMatrix) {
  const Point2f src[2] = {{146.0f, 146.0f}, {146.0f, 169.0f}};
  const Point2f dst[2] = {{-0x1.fe8dc2p+19f, 0.0f}, {57.0f, 0x1.fc4cp-134f}};
  AffineMatrix* m = findSimilarityTransform(src, dst, 2);
  ASSERT_NE(m, nullptr);
  const float* f = &m->a00;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(isfinite(f[i])) << "field " << i << " is " << f[i];
  freeMemory(m);
}

}  // namespace
