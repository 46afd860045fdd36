// SPDX-License-Identifier: Apache-2.0
#include "frame/cpu.h"

#include <atomic>

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include "frame/cpu_testing.h"

namespace vb {

namespace {

// Set in the word once it holds an answer; zero means "not asked yet".
constexpr uint32_t kKnown = 1u << 31;

std::atomic<uint32_t> g_isa_word{0};

uint32_t detect() {
  uint32_t bits = 0;
#if VB_HAVE_AVX2
  // GCC's and clang's CPU model checks CPUID and that the OS saves the YMM
  // registers (XGETBV) before reporting AVX2.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) bits |= kIsaAvx2;
#endif
#if VB_HAVE_NEON
  bits |= kIsaNeon;
#if defined(__linux__)
  // The kernel's word of hardware capabilities; bit 20 is HWCAP_ASIMDDP
  // (spelt out: older headers lack the name).
  if (getauxval(AT_HWCAP) & (1ul << 20)) bits |= kIsaDotprod;
#endif
#endif
  return bits;
}

}  // namespace

uint32_t cpu_isa() {
  uint32_t w = g_isa_word.load(std::memory_order_relaxed);
  if ((w & kKnown) == 0) {
    w = detect() | kKnown;
    g_isa_word.store(w, std::memory_order_relaxed);
  }
  return w & ~kKnown;
}

uint32_t cpu_isa_detected() { return detect(); }

void cap_isa_for_testing(uint32_t allowed) {
  g_isa_word.store((detect() & allowed) | kKnown, std::memory_order_relaxed);
}

const char* isa_name(uint32_t isa) {
  switch (isa) {
    case kIsaGeneric:
      return "generic";
    case kIsaAvx2:
      return "avx2";
    case kIsaNeon:
      return "neon";
    case kIsaDotprod:
      return "dotprod";
    case kIsaNeon | kIsaDotprod:
      return "neon+dotprod";
    default:
      return "isa?";
  }
}

}  // namespace vb
