// SPDX-License-Identifier: Apache-2.0
// The scratch block of one call: allocated once, released on every way out
// of the call, so that a fast row's refusal and error paths cannot leak it.
#ifndef VORABASE_SRC_FRAME_SCRATCH_H
#define VORABASE_SRC_FRAME_SCRATCH_H

#include <stdint.h>

#include "frame/memory.h"

namespace vb {

// Scratch the fast rows keep under (a size the heap serves from its free
// lists, below glibc's 128 KiB trim and mmap thresholds, so that a loop of
// calls neither maps nor trims pages). Rows whose minimum working set is
// larger (very many channels) take that minimum.
constexpr int64_t kScratchBudgetBytes = 96 * 1024;

// The most output rows per band, 1 to rows, whose scratch (bytes(n) for n
// rows, growing with n) fits the budget; one row when none does.
template <typename Bytes>
int32_t band_rows(int32_t rows, Bytes bytes) {
  if (rows <= 1) return 1;
  if (bytes(rows) <= kScratchBudgetBytes) return rows;
  int32_t lo = 1, hi = rows;  // bytes(hi) is over the budget
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    (bytes(mid) <= kScratchBudgetBytes ? lo : hi) = mid;
  }
  return lo;
}

template <typename T>
class Scratch {
 public:
  // count elements; a negative count (an overflowing size) gives none.
  explicit Scratch(int64_t count) : p_(count < 0 ? nullptr : alloc_array<T>(count)) {}
  ~Scratch() { release(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_SCRATCH_H
