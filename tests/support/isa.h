// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that walk routine lists: rows whose ISA the CPU lacks
// are reported as skipped, never as passed, and the ISA cap is lifted again
// when a test ends.
#ifndef VORABASE_TESTS_ISA_H
#define VORABASE_TESTS_ISA_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/cpu.h"
#include "frame/cpu_testing.h"
#include "frame/registry.h"

// Rows print as name, ISA, key and block, so that a failing row test names
// the row instead of dumping its bytes (found by argument-dependent lookup).
namespace vb {

inline void PrintTo(const AnyCall&, std::ostream* os) { *os << "any call"; }
inline void PrintTo(const KernelSize& k, std::ostream* os) {
  if (k.kh == 0) {
    *os << "any kernel";
  } else {
    *os << k.kh << "x" << k.kw;
  }
}
inline void PrintTo(const PoolKey& k, std::ostream* os) {
  *os << "kh " << k.kh << " kw " << k.kw << " sy " << k.sy << " sx " << k.sx << " (0: any)";
}
inline void PrintTo(const WarpWidth& k, std::ostream* os) { *os << "width >= " << k.min_width; }
inline void PrintTo(const DenseKey& k, std::ostream* os) {
  *os << (k.needs_i8 ? "8-bit inputs" : k.needs_i16 ? "16-bit inputs" : "any inputs");
}
inline void PrintTo(const ConvKey& k, std::ostream* os) {
  *os << "stride <= " << k.max_stride << (k.needs_i16 ? ", 16-bit inputs" : "")
      << (k.needs_i8 ? ", 8-bit inputs and weights" : "") << ", macs >= " << k.min_macs
      << ", weights >= " << k.min_weights;
}
inline void PrintTo(const Block& b, std::ostream* os) {
  *os << b.lanes << " lanes, step " << b.step << ", " << b.filters << " filters";
}

template <typename Key, typename Fn>
void PrintTo(const Routine<Key, Fn>& r, std::ostream* os) {
  *os << r.name << " [" << isa_name(r.isa) << "; key ";
  PrintTo(r.key, os);
  *os << "; block ";
  PrintTo(r.block, os);
  *os << "]";
}

}  // namespace vb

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

// Extents around a row's block: 1, one below, at and one above a vector,
// the same around the widest step, and two steps plus one.
inline std::vector<int32_t> block_sizes(int32_t lanes, int32_t step) {
  std::vector<int32_t> v{1, 2, 3};
  for (int32_t b : {lanes, step}) {
    for (int32_t d : {-1, 0, 1}) v.push_back(b + d);
  }
  v.push_back(2 * step + 1);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  v.erase(std::remove_if(v.begin(), v.end(), [](int32_t x) { return x < 1; }), v.end());
  return v;
}

// Run lengths for a row that walks one array: the block's edges, a vector
// past two steps either side, four steps and one, and the extra lengths.
inline std::vector<int64_t> lengths_for(const vb::Block& b, std::initializer_list<int64_t> extra = {}) {
  std::vector<int64_t> v;
  for (int32_t n : block_sizes(b.lanes, b.step)) v.push_back(n);
  for (int64_t n : {2 * b.step + b.lanes - 1, 2 * b.step + b.lanes + 1, 4 * b.step + 1}) {
    v.push_back(n);
  }
  v.insert(v.end(), extra.begin(), extra.end());
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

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
