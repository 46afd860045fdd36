// SPDX-License-Identifier: Apache-2.0
// Test-only control of the heap helper, present only in a build configured
// with VORABASE_ALLOC_FAULTS: never exported (hidden symbols), never read
// from the environment. Meant for one thread at a time (the unit tests are
// single-threaded).
#ifndef VORABASE_SRC_FRAME_MEMORY_TESTING_H
#define VORABASE_SRC_FRAME_MEMORY_TESTING_H

#include <stdint.h>

#if defined(VORABASE_ALLOC_FAULTS)

namespace vb {

// Restarts the allocation count; from now on the nth request that reaches
// the heap (1 = the next one) is refused as if the heap were exhausted. Only
// that one: later requests succeed again. 0 refuses none.
void refuse_allocation_for_testing(int64_t nth);

// Requests that reached the heap since the last refuse_allocation_for_testing,
// the refused one included.
int64_t allocations_for_testing();

// Bytes of the largest request since the last refuse_allocation_for_testing.
int64_t largest_allocation_for_testing();

}  // namespace vb

#endif  // VORABASE_ALLOC_FAULTS

#endif  // VORABASE_SRC_FRAME_MEMORY_TESTING_H
