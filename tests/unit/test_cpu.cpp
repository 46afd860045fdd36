// SPDX-License-Identifier: Apache-2.0
// The CPU-feature word and the test cap on it.
#include <gtest/gtest.h>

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

}  // namespace
