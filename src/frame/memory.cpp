// SPDX-License-Identifier: Apache-2.0
#include "frame/memory.h"

#include <stdlib.h>

#include "frame/arith.h"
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

}  // namespace

void* alloc_elems(int64_t count, size_t elem_size) {
  size_t bytes;
  if (!byte_size(count, elem_size, &bytes)) return nullptr;
  return malloc(bytes);
}

void* alloc_zeroed(int64_t count, size_t elem_size) {
  size_t bytes;
  if (!byte_size(count, elem_size, &bytes)) return nullptr;
  return calloc(1, bytes);
}

void release(void* p) { free(p); }

}  // namespace vb

extern "C" VORABASE_API void freeMemory(void* p) { vb::release(p); }
