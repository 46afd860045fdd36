// SPDX-License-Identifier: Apache-2.0
// Heap helpers: every buffer the library returns comes from here and is
// released by freeMemory.
#ifndef VORABASE_SRC_FRAME_MEMORY_H
#define VORABASE_SRC_FRAME_MEMORY_H

#include <stddef.h>
#include <stdint.h>

namespace vb {

// count elements of elem_size bytes, uninitialised. Null when count is
// negative or above kMaxElements, or when the heap refuses. A count of zero
// gives a valid non-null buffer, so that null always means failure.
void* alloc_elems(int64_t count, size_t elem_size);

// As alloc_elems, but every byte is zero.
void* alloc_zeroed(int64_t count, size_t elem_size);

template <typename T>
T* alloc_array(int64_t count) {
  return static_cast<T*>(alloc_elems(count, sizeof(T)));
}

template <typename T>
T* alloc_zeroed_array(int64_t count) {
  return static_cast<T*>(alloc_zeroed(count, sizeof(T)));
}

void release(void* p);

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_MEMORY_H
