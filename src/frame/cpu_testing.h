// SPDX-License-Identifier: Apache-2.0
// Test-only control of the routine choice: never exported (hidden symbols)
// and never read from the environment. Tests and the benchmark link the
// library's objects statically to reach it.
#ifndef VORABASE_SRC_FRAME_CPU_TESTING_H
#define VORABASE_SRC_FRAME_CPU_TESTING_H

#include <stdint.h>

namespace vb {

// ISA bits this build has and this CPU reports, ignoring any cap: what a
// test uses to tell "skipped: the CPU lacks it" from "passed".
uint32_t cpu_isa_detected();

// From now on cpu_isa() reports only the detected bits that are also in
// allowed: kIsaGeneric forces every generic routine, kIsaAll lifts the cap.
// Stored in the CPU-feature word itself.
void cap_isa_for_testing(uint32_t allowed);

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_CPU_TESTING_H
