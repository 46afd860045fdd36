// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that walk routine lists: rows whose ISA the CPU lacks
// are reported as skipped, never as passed, and the ISA cap is lifted again
// when a test ends.
#ifndef VORABASE_TESTS_ISA_H
#define VORABASE_TESTS_ISA_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <type_traits>

#include "frame/cpu.h"
#include "frame/cpu_testing.h"

namespace vbt {

// True when the CPU offers every bit of isa (ignoring any test cap).
inline bool cpu_has(uint32_t isa) { return (vb::cpu_isa_detected() & isa) == isa; }

// Use at the top of a test body: skips the test when the CPU lacks isa.
#define VBT_REQUIRE_ISA(isa)                                                               \
  do {                                                                                     \
    if (!::vbt::cpu_has(isa)) GTEST_SKIP() << "this CPU lacks " << ::vb::isa_name(isa); \
  } while (0)

// Caps the routine choice for the lifetime of the object.
class IsaCap {
 public:
  explicit IsaCap(uint32_t allowed) { vb::cap_isa_for_testing(allowed); }
  ~IsaCap() { vb::cap_isa_for_testing(vb::kIsaAll); }
  IsaCap(const IsaCap&) = delete;
  IsaCap& operator=(const IsaCap&) = delete;
};

// Parameter name for INSTANTIATE_TEST_SUITE_P over a routine list.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  std::string s = info.param.name;
  for (char& c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  }
  return s + "_" + std::to_string(info.index);
}

}  // namespace vbt

// A parameterised suite Suite over every row of a routine list List: each
// TEST_P(Suite, ...) runs once per row, named after the row.
#define VBT_ROW_SUITE(Suite, List)                            \
  using Suite##Row = std::decay_t<decltype(List[0])>;         \
  class Suite : public testing::TestWithParam<Suite##Row> {}; \
  INSTANTIATE_TEST_SUITE_P(All, Suite, testing::ValuesIn(List), ::vbt::row_name<Suite##Row>)

#endif  // VORABASE_TESTS_ISA_H
