// SPDX-License-Identifier: Apache-2.0
// The CPU-feature word and the test cap on it.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "frame/cpu.h"
#include "frame/routines.h"
#include "layers/eltwise.h"
#include "support/isa.h"

namespace {

TEST(CpuIsa, CapRestrictsAndLifts) {
  const uint32_t detected = vb::cpu_isa_detected();
  EXPECT_EQ(vb::cpu_isa(), detected);
  {
    vbt::IsaCap cap(vb::kIsaGeneric);
    EXPECT_EQ(vb::cpu_isa(), 0u);
    // With every ISA capped the choice falls to the generic last row.
    EXPECT_EQ(vb::select_routine(vb::kReluRoutines).fn, vb::generic_routine(vb::kReluRoutines).fn);
  }
  EXPECT_EQ(vb::cpu_isa(), detected);
  EXPECT_TRUE(vb::isa_usable(vb::kIsaGeneric));
}

TEST(CpuIsa, ChoiceTakesTheFirstUsableRow) {
  const auto& chosen = vb::select_routine(vb::kBnRoutines);
  for (const auto& row : vb::kBnRoutines) {
    if (vb::isa_usable(row.isa)) {
      EXPECT_STREQ(chosen.name, row.name);
      break;
    }
  }
}

// Every ISA bit has a name, and the detected set is printed for the legs
// that run this suite on emulated CPUs to check against the CPU they chose.
TEST(CpuIsa, NamesTheDetectedBits) {
  std::string names;
  for (uint32_t bit = 1; bit != 0 && bit <= vb::kIsaAll; bit <<= 1) {
    if ((vb::cpu_isa_detected() & bit) == 0) continue;
    EXPECT_STRNE(vb::isa_name(bit), "isa?") << "bit " << bit;
    names += std::string(" ") + vb::isa_name(bit);
  }
  std::cout << "detected ISA:" << (names.empty() ? " none" : names) << "\n";
}

#if VB_HAVE_NEON
// Advanced SIMD is in every aarch64 CPU; the dot products are optional and
// capped like any other bit.
TEST(CpuIsa, NeonIsAlwaysThere) {
  EXPECT_TRUE(vbt::cpu_has(vb::kIsaNeon));
  vbt::IsaCap cap(vb::kIsaNeon);
  EXPECT_EQ(vb::cpu_isa(), vb::kIsaNeon);
  EXPECT_FALSE(vb::isa_usable(vb::kIsaDotprod));
}
#endif

}  // namespace
