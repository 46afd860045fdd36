// SPDX-License-Identifier: Apache-2.0
// Pooling: the kernels behind the window poolings of one plane and the
// maximum across groups of an array, and their routine lists.
//
// Window sums wrap modulo 2^32 (int32 input) or are exact (byte input), so
// any order of summing gives the same sum; the maximum is order-free too.
// Every row of a list gives the same bits as its generic row for every input.
#ifndef VORABASE_SRC_LAYERS_POOLING_H
#define VORABASE_SRC_LAYERS_POOLING_H

#include <stdint.h>

#include "frame/cpu.h"
#include "frame/divide.h"
#include "frame/routines.h"

namespace vb {

// Start of every window maximum: a window whose values are all at or below
// it yields this value, not its own maximum.
constexpr int32_t kPoolMaxStart = -1000000000;

// Mean of an int32 window: its sum (wrapped to 32 bits) over the number of
// values, truncating toward zero. The count is taken in 64 bits: a window of
// 2^31 values or more would wrap a 32-bit count into a wrong, even negative,
// divisor. count >= 1, so the quotient always fits in int32.
inline int32_t window_mean(int32_t sum, int64_t count) {
  return static_cast<int32_t>(int64_t{sum} / count);
}

// One plane's pooling with its sizes settled. Output (i, j) covers the kh
// rows from i * sy and the kw columns from j * sx; outputs are row-major,
// out_w to a row.
struct PoolPlane {
  int64_t width;         // values per input row
  int64_t out_h, out_w;  // windows down and across, both >= 1
  int32_t kh, kw;        // kernel extents; an extent <= 0 reads nothing
  int32_t sy, sx;        // strides, >= 1
  int64_t count;         // values per window, kh * kw; 1 for an empty kernel
  DivMagic mean;         // div_magic(count) when count < 2^31 (kind kZero beyond:
                         // no row that divides by magic serves such windows)
};

// Fills *p for a call of the exported functions and returns true, or returns
// false when there is no window to write: a stride below 1, or a kernel
// extent larger than the plane's (the size formula would give a window
// reaching past the plane). Sizes in 64 bits, so no extent can wrap.
bool pool_plane(int32_t height, int32_t width, int32_t kh, int32_t kw, int32_t sy, int32_t sx,
                PoolPlane* p);

// The windows a row serves; 0 in a field matches any value.
struct PoolKey {
  int32_t kh, kw, sy, sx;
  constexpr bool matches(const PoolPlane& p) const {
    return (kh == 0 || kh == p.kh) && (kw == 0 || kw == p.kw) && (sy == 0 || sy == p.sy) &&
           (sx == 0 || sx == p.sx);
  }
};

inline constexpr PoolKey kAnyWindow{0, 0, 0, 0};

// Whole-plane kernels: in holds the plane, out receives out_h * out_w values.
using PoolI32Fn = void (*)(const int32_t* in, int32_t* out, const PoolPlane& p);
using PoolByteFn = void (*)(const uint8_t* in, int32_t* out, const PoolPlane& p);
using PoolByteByteFn = void (*)(const uint8_t* in, uint8_t* out, const PoolPlane& p);
// values[i] becomes the maximum of values[i + g * size] over g < groups, for
// i < size; size >= 1, groups >= 2.
using GroupMaxFn = void (*)(int32_t* values, int64_t size, int32_t groups);

// Generic kernels: the reference of every list, any window and stride.
void pool_max_generic(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_sum_generic(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_generic(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_generic(const uint8_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_byte_generic(const uint8_t* in, uint8_t* out, const PoolPlane& p);
void group_max_generic(int32_t* values, int64_t size, int32_t groups);

#if VB_HAVE_AVX2
// Eight outputs at a time (sixteen from bytes), the plane read row after
// row; rows narrower than one vector through the generic kernel. The int32
// means divide by the magic number of p.mean (frame/divide_avx2.h), the
// byte means by a 16-bit multiply-high exact for their small sums.
void pool_max_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_max_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_sum_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_sum_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_2x2s2_avx2(const uint8_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_3x3s2_avx2(const uint8_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_byte_2x2s2_avx2(const uint8_t* in, uint8_t* out, const PoolPlane& p);
void pool_avg_byte_byte_3x3s2_avx2(const uint8_t* in, uint8_t* out, const PoolPlane& p);
// Every group count: each block of 8 values of the first group is read,
// compared with all groups and written once.
void group_max_avx2(int32_t* values, int64_t size, int32_t groups);
#endif

#if VB_HAVE_NEON
// Four outputs at a time (sixteen from bytes), each from all rows of its
// windows through de-interleaving loads; rows narrower than one group
// through the generic kernel. The int32 means divide by the magic number of
// p.mean (frame/divide_neon.h), the byte means by a shift or a 16-bit
// multiply-high exact for their small sums.
void pool_max_2x2s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_max_3x3s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_sum_2x2s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_sum_3x3s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_2x2s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_3x3s2_neon(const int32_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_2x2s2_neon(const uint8_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_3x3s2_neon(const uint8_t* in, int32_t* out, const PoolPlane& p);
void pool_avg_byte_byte_2x2s2_neon(const uint8_t* in, uint8_t* out, const PoolPlane& p);
void pool_avg_byte_byte_3x3s2_neon(const uint8_t* in, uint8_t* out, const PoolPlane& p);
// Every group count, sixteen values of the first group at a time.
void group_max_neon(int32_t* values, int64_t size, int32_t groups);
#endif

// The routine lists, most specific first, the generic routine last
// (frame/routines.h).
inline constexpr Routine<PoolKey, PoolI32Fn> kPoolMaxRoutines[] = {
#if VB_HAVE_AVX2
    {{2, 2, 2, 2}, kIsaAvx2, pool_max_2x2s2_avx2, "pool_max_2x2s2_avx2", {8, 8, 1}},
    {{3, 3, 2, 2}, kIsaAvx2, pool_max_3x3s2_avx2, "pool_max_3x3s2_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{2, 2, 2, 2}, kIsaNeon, pool_max_2x2s2_neon, "pool_max_2x2s2_neon", {4, 8, 1}},
    {{3, 3, 2, 2}, kIsaNeon, pool_max_3x3s2_neon, "pool_max_3x3s2_neon", {4, 8, 1}},
#endif
    {kAnyWindow, kIsaGeneric, pool_max_generic, "pool_max_generic", kScalarBlock},
};

inline constexpr Routine<PoolKey, PoolI32Fn> kPoolSumRoutines[] = {
#if VB_HAVE_AVX2
    {{2, 2, 2, 2}, kIsaAvx2, pool_sum_2x2s2_avx2, "pool_sum_2x2s2_avx2", {8, 8, 1}},
    {{3, 3, 2, 2}, kIsaAvx2, pool_sum_3x3s2_avx2, "pool_sum_3x3s2_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{2, 2, 2, 2}, kIsaNeon, pool_sum_2x2s2_neon, "pool_sum_2x2s2_neon", {4, 8, 1}},
    {{3, 3, 2, 2}, kIsaNeon, pool_sum_3x3s2_neon, "pool_sum_3x3s2_neon", {4, 8, 1}},
#endif
    {kAnyWindow, kIsaGeneric, pool_sum_generic, "pool_sum_generic", kScalarBlock},
};

inline constexpr Routine<PoolKey, PoolI32Fn> kPoolAvgRoutines[] = {
#if VB_HAVE_AVX2
    {{2, 2, 2, 2}, kIsaAvx2, pool_avg_2x2s2_avx2, "pool_avg_2x2s2_avx2", {8, 8, 1}},
    {{3, 3, 2, 2}, kIsaAvx2, pool_avg_3x3s2_avx2, "pool_avg_3x3s2_avx2", {8, 8, 1}},
#endif
#if VB_HAVE_NEON
    {{2, 2, 2, 2}, kIsaNeon, pool_avg_2x2s2_neon, "pool_avg_2x2s2_neon", {4, 8, 1}},
    {{3, 3, 2, 2}, kIsaNeon, pool_avg_3x3s2_neon, "pool_avg_3x3s2_neon", {4, 8, 1}},
#endif
    {kAnyWindow, kIsaGeneric, pool_avg_generic, "pool_avg_generic", kScalarBlock},
};

inline constexpr Routine<PoolKey, PoolByteFn> kPoolAvgByteRoutines[] = {
#if VB_HAVE_AVX2
    {{2, 2, 2, 2}, kIsaAvx2, pool_avg_byte_2x2s2_avx2, "pool_avg_byte_2x2s2_avx2", {16, 16, 1}},
    {{3, 3, 2, 2}, kIsaAvx2, pool_avg_byte_3x3s2_avx2, "pool_avg_byte_3x3s2_avx2", {16, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{2, 2, 2, 2}, kIsaNeon, pool_avg_byte_2x2s2_neon, "pool_avg_byte_2x2s2_neon", {16, 16, 1}},
    {{3, 3, 2, 2}, kIsaNeon, pool_avg_byte_3x3s2_neon, "pool_avg_byte_3x3s2_neon", {16, 16, 1}},
#endif
    {kAnyWindow, kIsaGeneric, pool_avg_byte_generic, "pool_avg_byte_generic", kScalarBlock},
};

inline constexpr Routine<PoolKey, PoolByteByteFn> kPoolAvgByteByteRoutines[] = {
#if VB_HAVE_AVX2
    {{2, 2, 2, 2}, kIsaAvx2, pool_avg_byte_byte_2x2s2_avx2,
     "pool_avg_byte_byte_2x2s2_avx2", {16, 16, 1}},
    {{3, 3, 2, 2}, kIsaAvx2, pool_avg_byte_byte_3x3s2_avx2,
     "pool_avg_byte_byte_3x3s2_avx2", {16, 16, 1}},
#endif
#if VB_HAVE_NEON
    {{2, 2, 2, 2}, kIsaNeon, pool_avg_byte_byte_2x2s2_neon, "pool_avg_byte_byte_2x2s2_neon", {16, 16, 1}},
    {{3, 3, 2, 2}, kIsaNeon, pool_avg_byte_byte_3x3s2_neon, "pool_avg_byte_byte_3x3s2_neon", {16, 16, 1}},
#endif
    {kAnyWindow, kIsaGeneric, pool_avg_byte_byte_generic, "pool_avg_byte_byte_generic",
     kScalarBlock},
};

inline constexpr Routine<AnyCall, GroupMaxFn> kGroupMaxRoutines[] = {
#if VB_HAVE_AVX2
    {{}, kIsaAvx2, group_max_avx2, "group_max_avx2", {8, 32, 1}},
#endif
#if VB_HAVE_NEON
    {{}, kIsaNeon, group_max_neon, "group_max_neon", {4, 16, 1}},
#endif
    {{}, kIsaGeneric, group_max_generic, "group_max_generic", kScalarBlock},
};

}  // namespace vb

#endif  // VORABASE_SRC_LAYERS_POOLING_H
