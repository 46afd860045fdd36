// SPDX-License-Identifier: Apache-2.0
// Whether a family's fast code exists on this build and CPU, read from the
// routine lists the registry files under it. The goal rows time the exported
// functions; this says whether a ratio is the fast one or still a generic
// one ("no fast path yet").
#include <stddef.h>

#include <string>

#include "bench.h"
#include "frame/cpu.h"
#include "frame/registry.h"

namespace vbb {

namespace {

// Ordered from least to most: a family with several lists reports its best.
enum State { kNoList, kGenericOnly, kNotOnCpu, kFast };

template <typename Row, size_t N>
State state(const Row (&rows)[N]) {
  bool other_isa = false;
  for (size_t i = 0; i + 1 < N; ++i) {  // the last row is the generic one
    if (rows[i].isa == vb::kIsaGeneric) continue;
    other_isa = true;
    if (vb::isa_usable(rows[i].isa)) return kFast;
  }
  return other_isa ? kNotOnCpu : kGenericOnly;
}

State family_state(const std::string& family) {
  State best = kNoList;
  vb::for_each_list([&](const char* f, const char*, const auto& rows) {
    if (family != f) return;
    const State s = state(rows);
    if (s > best) best = s;
  });
  return best;
}

}  // namespace

std::string fast_state(const std::string& family) {
  switch (family_state(family)) {
    case kFast:
      return "fast";
    case kNotOnCpu:
      return "not on this CPU";
    case kGenericOnly:
      return "generic only";
    case kNoList:
      break;
  }
  return "no list";
}

}  // namespace vbb
