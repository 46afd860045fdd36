// SPDX-License-Identifier: Apache-2.0
// Refused allocations: every function that allocates, with the heap told to
// refuse its first, second, ... request, returns NULL, writes nothing (no
// shape, window or corners) and leaks nothing (LeakSanitizer in the
// sanitizer build); with the refusal past its last request it gives the
// normal result. Needs the build's fault hook (VORABASE_ALLOC_FAULTS).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/memory_testing.h"
#include "vorabase.h"

namespace {

#if defined(VORABASE_ALLOC_FAULTS)

// What a call may write besides its result: a shape record, a caller
// window and the corners. All start as a fixed pattern.
struct Probe {
  net_shape shape;
  std::vector<uint8_t> window = std::vector<uint8_t>(3 * 4 * 5 * sizeof(float), 0xa5);
  CornerQuad corners;
  Probe() {
    memset(&shape, 0x5a, sizeof shape);
    memset(&corners, 0x6b, sizeof corners);
  }
  bool operator==(const Probe& o) const {
    return memcmp(&shape, &o.shape, sizeof shape) == 0 && window == o.window &&
           memcmp(&corners, &o.corners, sizeof corners) == 0;
  }
};

struct Case {
  const char* name;
  size_t result_bytes;
  // Sets up the probe's inputs (shape records are inputs for padding), calls
  // the function and returns its result.
  std::function<void*(Probe&)> call;
};

const std::vector<int32_t> kMap = [] {
  std::vector<int32_t> v(2 * 3 * 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i * 37 % 11) - 5;
  return v;
}();
const std::vector<uint8_t> kImage = [] {
  std::vector<uint8_t> v(3 * 6 * 7);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 53 % 251);
  return v;
}();
const std::vector<float> kImageF(kImage.begin(), kImage.end());
const std::vector<int16_t> kWeights = [] {
  std::vector<int16_t> v(4 * 4 * 2 * 2 * 2 * 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i * 7 % 13) - 6;
  return v;
}();
const std::vector<int32_t> kBias(64, 3);
const Point2f kMarks[3] = {{1.5f, 1.0f}, {4.0f, 1.5f}, {3.0f, 4.5f}};
const Point2f kTemplate[3] = {{0.5f, 0.5f}, {3.5f, 0.5f}, {2.0f, 3.5f}};

// The padding functions read their shape record: it starts as the input's.
void* padded(Probe& p, bool bytes) {
  p.shape = {2, 3, 4};
  return bytes ? static_cast<void*>(net_layer_padding_byte(kImage.data(), &p.shape, 1, 0, 2, -1))
               : static_cast<void*>(net_layer_padding(kMap.data(), &p.shape, 1, 0, 2, -1));
}

const Case kCases[] = {
    {"net_layer_padding", 2 * 4 * 5 * 4, [](Probe& p) { return padded(p, false); }},
    {"net_layer_padding_byte", 2 * 4 * 5, [](Probe& p) { return padded(p, true); }},
    {"net_layer_convolution", 3 * 2 * 3 * 4,
     [](Probe& p) -> void* {
       return net_layer_convolution(kMap.data(), 2, 3, 4, 3, kWeights.data(), 2, 2, kBias.data(),
                                    1, 1, 0, 0, &p.shape, 3);
     }},
    {"net_layer_convolution_padded", 3 * 4 * 5 * 4,
     [](Probe& p) -> void* {
       return net_layer_convolution(kMap.data(), 2, 3, 4, 3, kWeights.data(), 2, 2, kBias.data(),
                                    1, 1, 1, 1, &p.shape, 3);
     }},
    {"net_layer_convlocal_padded", 2 * 2 * 3 * 4,
     [](Probe& p) -> void* {
       return net_layer_convlocal(kMap.data(), 2, 3, 4, 2, kWeights.data(), 2, 2, kBias.data(),
                                  2, 2, 1, 1, &p.shape, -3);
     }},
    {"net_layer_convolution_byte", 2 * 2 * 5 * 4,
     [](Probe& p) -> void* {
       return net_layer_convolution_byte(kImage.data(), 2, 3, 4, 2, kWeights.data(), 2, 2,
                                         kBias.data(), 1, 1, 1, 0, &p.shape, 5, 0);
     }},
    {"net_layer_convolution_byte_signed", 2 * 2 * 5 * 4,
     [](Probe& p) -> void* {
       return net_layer_convolution_byte(kImage.data(), 2, 3, 4, 2, kWeights.data(), 2, 2,
                                         kBias.data(), 1, 1, 1, 0, &p.shape, 5, 1);
     }},
    {"findSimilarityTransform", sizeof(AffineMatrix),
     [](Probe&) -> void* { return findSimilarityTransform(kTemplate, kMarks, 3); }},
    {"imageNormByShape", sizeof(AffineMatrix),
     [](Probe& p) -> void* {
       return imageNormByShape(kImage.data(), 3, 7, 6, kMarks, 3, p.window.data(), 5, 4,
                               kTemplate, &p.corners);
     }},
    {"imageNormByShape_two_points", sizeof(AffineMatrix),
     [](Probe& p) -> void* {
       return imageNormByShape(kImage.data(), 1, 7, 6, kMarks, SHAPE_MODE_TWO_POINTS,
                               p.window.data(), 5, 4, kTemplate, &p.corners);
     }},
    {"imageNormByShapeRGB", sizeof(AffineMatrix),
     [](Probe& p) -> void* {
       return imageNormByShapeRGB(kImage.data(), 7, 6, kMarks, 3, p.window.data(), 5, 4,
                                  kTemplate, &p.corners);
     }},
    {"imageNormByShapeFloat", sizeof(AffineMatrix),
     [](Probe& p) -> void* {
       return imageNormByShapeFloat(kImageF.data(), 3, 7, 6, kMarks, 3,
                                    reinterpret_cast<float*>(p.window.data()), 5, 4, kTemplate,
                                    &p.corners);
     }},
    {"cropImageFrom", 2 * 5 * 4,  // the two written planes of three
     [](Probe&) -> void* {
       return cropImageFrom(kImage.data(), 2, 7, 6, 1.0f, 0.5f, 4.0f, 3.0f, 5, 4);
     }},
    {"cropImageFloatFrom", 3 * 5 * 4 * sizeof(float),
     [](Probe&) -> void* {
       return cropImageFloatFrom(kImageF.data(), 3, 7, 6, 1.0f, 0.5f, 4.0f, 3.0f, 5, 4);
     }},
};

class AllocFaults : public testing::TestWithParam<Case> {};

TEST_P(AllocFaults, EveryRefusalGivesNullAndWritesNothing) {
  const Case& c = GetParam();
  vb::refuse_allocation_for_testing(0);
  Probe normal;
  void* want = c.call(normal);
  const int64_t requests = vb::allocations_for_testing();
  ASSERT_NE(want, nullptr);
  ASSERT_GE(requests, 1);
  for (int64_t nth = 1; nth <= requests; ++nth) {
    SCOPED_TRACE("refusing request " + std::to_string(nth) + " of " + std::to_string(requests));
    Probe p, untouched;
    // The padding functions' shape is an input: compare with it as given.
    void* got = nullptr;
    vb::refuse_allocation_for_testing(nth);
    got = c.call(p);
    const int64_t asked = vb::allocations_for_testing();
    vb::refuse_allocation_for_testing(0);
    EXPECT_EQ(got, nullptr);
    EXPECT_GE(asked, nth);
    if (std::string(c.name).rfind("net_layer_padding", 0) == 0) untouched.shape = {2, 3, 4};
    EXPECT_TRUE(p == untouched) << "a refused call wrote its shape, window or corners";
    freeMemory(got);
  }
  // Past the last request nothing is refused: the normal result.
  Probe p;
  vb::refuse_allocation_for_testing(requests + 1);
  void* got = c.call(p);
  EXPECT_EQ(vb::allocations_for_testing(), requests);
  vb::refuse_allocation_for_testing(0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(memcmp(got, want, c.result_bytes), 0);
  EXPECT_TRUE(p == normal);
  freeMemory(got);
  freeMemory(want);
}

std::string case_name(const testing::TestParamInfo<Case>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(AllAllocating, AllocFaults, testing::ValuesIn(kCases), case_name);

#else

TEST(AllocFaults, NeedsTheFaultHook) {
  GTEST_SKIP() << "built without VORABASE_ALLOC_FAULTS: the heap helper has no fault hook";
}

#endif

}  // namespace
