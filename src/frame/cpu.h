// SPDX-License-Identifier: Apache-2.0
// Run-time choice of fast routines: the instruction sets this build has
// routines for, and which of them the CPU offers.
//
// The CPU is asked once, on first use, and the answer kept in one atomic
// word (the only thing the library keeps between calls). Racing first calls
// compute and store the same value, so no lock is needed. Nothing runs when
// the library is loaded.
#ifndef VORABASE_SRC_FRAME_CPU_H
#define VORABASE_SRC_FRAME_CPU_H

#include <stdint.h>

// Which ISA files this target compiles (CMake compiles *_avx2.cpp on x86-64
// only and *_neon.cpp on aarch64 only; the conditions must agree).
#if defined(__x86_64__) || defined(_M_X64)
#define VB_HAVE_AVX2 1
// Only AVX2, never FMA: GCC fuses float a*b+c once FMA is enabled, even
// under -ffp-contract=off.
#define VB_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VB_HAVE_AVX2 0
#endif

// Advanced SIMD is part of every aarch64 CPU, so the NEON files need no
// target attribute; the dot products (optional from ARMv8.2, so a CPU that
// has them is an ARMv8.2 one) are asked of the CPU. GCC 12's intrinsics
// accept the architecture form of the attribute, not a bare "+dotprod".
#if defined(__aarch64__)
#define VB_HAVE_NEON 1
#define VB_TARGET_DOTPROD __attribute__((target("arch=armv8.2-a+dotprod")))
#else
#define VB_HAVE_NEON 0
#endif

namespace vb {

// Bits of the CPU-feature word; a routine names the bits it needs.
enum : uint32_t {
  kIsaGeneric = 0,       // plain C++, runs everywhere
  kIsaAvx2 = 1u << 0,    // x86-64 AVX2 (with the OS saving the YMM state)
  kIsaNeon = 1u << 1,    // aarch64 Advanced SIMD, present on every aarch64 CPU
  kIsaDotprod = 1u << 2, // aarch64 SDOT/UDOT (ARMv8.2 dot products), as the OS reports
  kIsaAll = 0x7fffffffu  // every bit a routine may name
};

// The ISA bits that are built, present on this CPU and not capped for a test.
uint32_t cpu_isa();

// True when every bit of isa is in cpu_isa(); always true for kIsaGeneric,
// without asking (lists of generic rows are chosen by their keys alone).
inline bool isa_usable(uint32_t isa) {
  return isa == kIsaGeneric || (cpu_isa() & isa) == isa;
}

// Short name of an ISA bit or of a combination a row names (neon+dotprod),
// for test and benchmark output.
const char* isa_name(uint32_t isa);

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_CPU_H
