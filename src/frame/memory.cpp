// SPDX-License-Identifier: Apache-2.0
#include "frame/memory.h"

#include <stdlib.h>

#include <atomic>

#include "frame/arith.h"
#include "frame/memory_testing.h"
#include "vorabase.h"

namespace vb {

namespace {

// Byte size in 64 bits; zero elements still take one byte so the result is a
// distinct non-null pointer.
bool byte_size(int64_t count, size_t elem_size, size_t* bytes) {
  if (count < 0 || count > kMaxElements || elem_size == 0 || elem_size > 64) return false;
  uint64_t n = static_cast<uint64_t>(count) * elem_size;  // < 2^37: no overflow
  if (n > SIZE_MAX) return false;
  *bytes = n == 0 ? 1 : static_cast<size_t>(n);
  return true;
}

#if defined(VORABASE_ALLOC_FAULTS)
// Atomic only so that multi-threaded tests in this build stay well defined;
// the refusal itself is meant for one thread.
std::atomic<int64_t> g_requests{0};
std::atomic<int64_t> g_refused{0};
std::atomic<int64_t> g_largest{0};

bool heap_refuses(size_t bytes) {
  int64_t seen = g_largest.load();
  while (static_cast<int64_t>(bytes) > seen &&
         !g_largest.compare_exchange_weak(seen, static_cast<int64_t>(bytes))) {
  }
  return g_requests.fetch_add(1) + 1 == g_refused.load();
}
#else
constexpr bool heap_refuses(size_t) { return false; }
#endif

}  // namespace

#if defined(VORABASE_ALLOC_FAULTS)
void refuse_allocation_for_testing(int64_t nth) {
  g_requests.store(0);
  g_refused.store(nth);
  g_largest.store(0);
}

int64_t allocations_for_testing() { return g_requests.load(); }

int64_t largest_allocation_for_testing() { return g_largest.load(); }
#endif

void* alloc_elems(int64_t count, size_t elem_size) {
  size_t bytes;
  if (!byte_size(count, elem_size, &bytes) || heap_refuses(bytes)) return nullptr;
  return malloc(bytes);
}

void* alloc_zeroed(int64_t count, size_t elem_size) {
  size_t bytes;
  if (!byte_size(count, elem_size, &bytes) || heap_refuses(bytes)) return nullptr;
  return calloc(1, bytes);
}

void release(void* p) { free(p); }

}  // namespace vb

extern "C" VORABASE_API void freeMemory(void* p) { vb::release(p); }
