// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the harnesses: argument decoding, failure reports, the
// generic-path switch and the walk over a routine list.
#ifndef VORABASE_FUZZ_SUPPORT_H
#define VORABASE_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "frame/cpu.h"
#include "frame/cpu_testing.h"
#include "frame/routines.h"

namespace vbf {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  fflush(stderr);
  abort();
}

#define VBF_CHECK(cond)                                     \
  do {                                                      \
    if (!(cond)) ::vbf::fail(__FILE__, __LINE__, #cond);    \
  } while (0)

// An int32 that is mostly small but often one of the values at the limits,
// where wrap-around and division faults live.
inline int32_t edgy_i32(FuzzedDataProvider& in) {
  static const int32_t kEdges[] = {0, 1, -1, 2, -2, 127, 128, 255, 256, 32767, -32768,
                                   65535, 65536, INT32_MAX, INT32_MIN, INT32_MAX - 1,
                                   INT32_MIN + 1, 1 << 30, -(1 << 30), 46341, 16777217};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.PickValueInArray(kEdges);
    case 1: return in.ConsumeIntegralInRange<int32_t>(-300, 300);
    default: return in.ConsumeIntegral<int32_t>();
  }
}

inline int16_t edgy_i16(FuzzedDataProvider& in) {
  static const int16_t kEdges[] = {0, 1, -1, INT16_MAX, INT16_MIN, 2, -2};
  if (in.ConsumeBool()) return in.PickValueInArray(kEdges);
  return in.ConsumeIntegral<int16_t>();
}

// Any float bit pattern, NaN and infinities included.
inline float any_f32(FuzzedDataProvider& in) {
  uint32_t bits = in.ConsumeIntegral<uint32_t>();
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

inline uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// Exactly n elements (n <= 0: an empty vector whose data() is null), so that
// AddressSanitizer sees one element past the end.
template <typename T, typename Gen>
std::vector<T> fill(int64_t n, Gen gen) {
  std::vector<T> v(n > 0 ? static_cast<size_t>(n) : 0);
  for (T& x : v) x = gen();
  return v;
}

// The vector's elements, or for an empty one a valid pointer to a block of
// no bytes, which AddressSanitizer reports on any access: an empty image
// that is never to be read need not be a null one.
template <typename T>
T* data_or_empty(std::vector<T>& v) {
  static void* const kNoBytes = malloc(0);
  return v.empty() ? static_cast<T*>(kNoBytes) : v.data();
}
template <typename T>
const T* data_or_empty(const std::vector<T>& v) {
  return data_or_empty(const_cast<std::vector<T>&>(v));
}

// Runs f with every routine choice capped to the generic ones.
template <typename F>
auto on_generic_path(F f) -> decltype(f()) {
  struct Lift {
    ~Lift() { vb::cap_isa_for_testing(vb::kIsaAll); }
  } lift;
  vb::cap_isa_for_testing(vb::kIsaGeneric);
  return f();
}

// Calls visit(row) for every row of a list that this CPU can run and whose
// key serves the call, not only the one the dispatcher picks: a row that an
// earlier one shadows is checked as well.
template <typename Key, typename Fn, size_t N, typename Call, typename Visit>
void for_each_row(const vb::Routine<Key, Fn> (&rows)[N], const Call& call, Visit visit) {
  for (const auto& row : rows) {
    if ((vb::cpu_isa_detected() & row.isa) == row.isa && row.key.matches(call)) visit(row);
  }
}

template <typename Fn, size_t N, typename Visit>
void for_each_row(const vb::Routine<vb::AnyCall, Fn> (&rows)[N], Visit visit) {
  for_each_row(rows, vb::AnyCall{}, visit);
}

// Bit-wise equal (float NaNs and signed zeros included).
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Byte-wise, for records without operator==.
template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating division as the layers define it: INT32_MIN / -1 wraps, a zero
// divisor gives 0.
inline int32_t div_ref(int32_t a, int32_t d) {
  if (d == 0) return 0;
  if (d == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / d;
}
inline int32_t trunc_ref(float f) {
  if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
  return INT32_MIN;
}

}  // namespace vbf

#endif  // VORABASE_FUZZ_SUPPORT_H
