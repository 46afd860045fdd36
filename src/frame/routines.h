// SPDX-License-Identifier: Apache-2.0
// Routine lists: every family of kernels keeps one hand-written list of
// rows (the key a row serves, the ISA it needs, the function, its name and
// the block it works in).
// The same list drives the choice below, the tests (every row against the
// generic one) and the benchmark.
//
// Order inside a list: most specific first. The choice takes the first row
// whose key matches the call and whose ISA is usable, so a tie between two
// matching rows goes to the one written earlier. The last row of every list
// is the generic routine, which matches every call and needs no ISA.
#ifndef VORABASE_SRC_FRAME_ROUTINES_H
#define VORABASE_SRC_FRAME_ROUTINES_H

#include <stddef.h>
#include <stdint.h>

#include "frame/cpu.h"

namespace vb {

// The key of a family whose rows all serve every call (element-wise layers).
struct AnyCall {
  constexpr bool matches(const AnyCall&) const { return true; }
};

// The block a row works in, so that tests size their calls around it and a
// row with another shape gets its own edge sizes. lanes: values of one
// vector along the row's run (elements, output pixels, output positions, or
// the weights of one window for the locally connected row); step: values per
// pass of its widest loop, a multiple of lanes; filters: outputs of the other
// axis made together (filters of a convolution, weight rows of the fully
// connected layer). A row that works one value at a time has {1, 1, 1}.
struct Block {
  int32_t lanes = 1;
  int32_t step = 1;
  int32_t filters = 1;
};

inline constexpr Block kScalarBlock{1, 1, 1};

template <typename Key, typename Fn>
struct Routine {
  Key key;
  uint32_t isa;
  Fn fn;
  const char* name;
  Block block;
};

// Whether a key's matches() may read the call's data (every input fits 16
// bits, say): such a key says so with `static constexpr bool kScansData =
// true`. Keys that only compare numbers are checked before the CPU word.
template <typename Key, typename = void>
struct KeyScansData {
  static constexpr bool value = false;
};
template <typename Key>
struct KeyScansData<Key, decltype(void(Key::kScansData))> {
  static constexpr bool value = Key::kScansData;
};

// The first row that serves the call; the generic last row otherwise.
template <typename Key, typename Fn, size_t N, typename Call>
const Routine<Key, Fn>& select_routine(const Routine<Key, Fn> (&rows)[N], const Call& call) {
  // The CPU word is asked once per choice, and only for a row that needs an
  // ISA and whose key a plain comparison has not already refused: a small
  // call feels every extra call here. A key that reads the data is checked
  // only once the row's ISA is known usable.
  constexpr bool scans = KeyScansData<Key>::value;
  uint32_t have = 0;
  bool asked = false;
  for (size_t i = 0; i + 1 < N; ++i) {
    if (!scans && !rows[i].key.matches(call)) continue;
    const uint32_t isa = rows[i].isa;
    if (isa != kIsaGeneric) {
      if (!asked) {
        have = cpu_isa();
        asked = true;
      }
      if ((have & isa) != isa) continue;
    }
    if (!scans || rows[i].key.matches(call)) return rows[i];
  }
  return rows[N - 1];
}

template <typename Key, typename Fn, size_t N>
const Routine<Key, Fn>& select_routine(const Routine<Key, Fn> (&rows)[N]) {
  return select_routine(rows, AnyCall{});
}

// The generic row of a list (its last).
template <typename Key, typename Fn, size_t N>
constexpr const Routine<Key, Fn>& generic_routine(const Routine<Key, Fn> (&rows)[N]) {
  return rows[N - 1];
}

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_ROUTINES_H
