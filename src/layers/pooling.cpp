// SPDX-License-Identifier: Apache-2.0
// Window pooling over one plane, and the maximum across groups of an array:
// the generic kernels and the exported functions.
#include "layers/pooling.h"

#include <stdint.h>

#include "frame/arith.h"
#include "vorabase.h"

namespace vb {

namespace {

// Windows along one axis: (n - k) / s + 1 while the kernel fits (then the
// truncating division is a floor), none when it does not or s < 1. 64-bit,
// so extreme extents cannot wrap into a plausible size.
int64_t window_count(int32_t n, int32_t k, int32_t s) {
  if (s < 1) return 0;
  const int64_t span = int64_t{n} - k;
  if (span < 0) return 0;
  return span / s + 1;
}

// Visits every window of the plane row by row and writes finish(acc) at
// i * out_w + j. An empty kernel reads nothing and leaves acc at its start.
template <typename In, typename Out, typename Acc, typename Step, typename Finish>
void pool_windows(const In* input, Out* output, const PoolPlane& p, Acc start, Step step,
                  Finish finish) {
  const int64_t rows = p.kh > 0 && p.kw > 0 ? p.kh : 0;
  for (int64_t i = 0; i < p.out_h; ++i) {
    const In* band = input + i * p.sy * p.width;
    Out* out_row = output + i * p.out_w;
    for (int64_t j = 0; j < p.out_w; ++j) {
      Acc acc = start;
      const In* win = band + j * p.sx;
      for (int64_t r = 0; r < rows; ++r) {
        const In* row = win + r * p.width;
        for (int32_t c = 0; c < p.kw; ++c) acc = step(acc, row[c]);
      }
      out_row[j] = finish(acc);
    }
  }
}

// Sums of int32 windows wrap modulo 2^32.
inline uint32_t add_u32(uint32_t acc, int32_t v) { return acc + static_cast<uint32_t>(v); }

// Byte sums are taken in 64 bits: exact for any window, so the mean is the
// floor of the true mean, 0 to 255 (a 32-bit sum would wrap once a window
// holds 2^24 samples).
inline uint64_t add_u64(uint64_t acc, uint8_t v) { return acc + v; }

}  // namespace

bool pool_plane(int32_t height, int32_t width, int32_t kh, int32_t kw, int32_t sy, int32_t sx,
                PoolPlane* p) {
  const int64_t out_h = window_count(height, kh, sy);
  const int64_t out_w = window_count(width, kw, sx);
  if (out_h <= 0 || out_w <= 0) return false;
  const bool empty = kh <= 0 || kw <= 0;
  const int64_t count = empty ? 1 : int64_t{kh} * kw;
  const DivMagic mean =
      count <= INT32_MAX ? div_magic(static_cast<int32_t>(count)) : div_magic(0);
  *p = PoolPlane{width, out_h, out_w, kh, kw, sy, sx, count, mean};
  return true;
}

void pool_max_generic(const int32_t* in, int32_t* out, const PoolPlane& p) {
  pool_windows(
      in, out, p, kPoolMaxStart, [](int32_t m, int32_t v) { return v > m ? v : m; },
      [](int32_t m) { return m; });
}

void pool_sum_generic(const int32_t* in, int32_t* out, const PoolPlane& p) {
  pool_windows(in, out, p, uint32_t{0}, add_u32,
               [](uint32_t s) { return static_cast<int32_t>(s); });
}

// The wrapped sum over the exact count, truncating: -3 over two values gives
// -1. An empty kernel averages to 0.
void pool_avg_generic(const int32_t* in, int32_t* out, const PoolPlane& p) {
  const int64_t n = p.count;
  pool_windows(in, out, p, uint32_t{0}, add_u32,
               [n](uint32_t s) { return window_mean(static_cast<int32_t>(s), n); });
}

void pool_avg_byte_generic(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  const uint64_t n = static_cast<uint64_t>(p.count);
  pool_windows(in, out, p, uint64_t{0}, add_u64,
               [n](uint64_t s) { return static_cast<int32_t>(s / n); });
}

void pool_avg_byte_byte_generic(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  const uint64_t n = static_cast<uint64_t>(p.count);
  pool_windows(in, out, p, uint64_t{0}, add_u64,
               [n](uint64_t s) { return static_cast<uint8_t>(s / n); });
}

void group_max_generic(int32_t* values, int64_t size, int32_t groups) {
  for (int32_t g = 1; g < groups; ++g) {
    const int32_t* block = values + g * size;
    for (int64_t i = 0; i < size; ++i) {
      if (values[i] < block[i]) values[i] = block[i];
    }
  }
}

}  // namespace vb

extern "C" {

// Each function settles the sizes once and hands the whole plane to the
// first row of its list that serves the window.

VORABASE_API void pooling_max(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX) {
  vb::PoolPlane p;
  if (!vb::pool_plane(height, width, kernelHeight, kernelWidth, strideY, strideX, &p)) return;
  vb::select_routine(vb::kPoolMaxRoutines, p).fn(input, output, p);
}

VORABASE_API void pooling_sum(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX) {
  vb::PoolPlane p;
  if (!vb::pool_plane(height, width, kernelHeight, kernelWidth, strideY, strideX, &p)) return;
  vb::select_routine(vb::kPoolSumRoutines, p).fn(input, output, p);
}

VORABASE_API void pooling_avg(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX) {
  vb::PoolPlane p;
  if (!vb::pool_plane(height, width, kernelHeight, kernelWidth, strideY, strideX, &p)) return;
  vb::select_routine(vb::kPoolAvgRoutines, p).fn(input, output, p);
}

VORABASE_API void pooling_avg_byte(const uint8_t* input, int32_t height, int32_t width,
                                   int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                                   int32_t strideY, int32_t strideX) {
  vb::PoolPlane p;
  if (!vb::pool_plane(height, width, kernelHeight, kernelWidth, strideY, strideX, &p)) return;
  vb::select_routine(vb::kPoolAvgByteRoutines, p).fn(input, output, p);
}

VORABASE_API void pooling_avg_byte_byte(const uint8_t* input, int32_t height, int32_t width,
                                        uint8_t* output, int32_t kernelHeight,
                                        int32_t kernelWidth, int32_t strideY, int32_t strideX) {
  vb::PoolPlane p;
  if (!vb::pool_plane(height, width, kernelHeight, kernelWidth, strideY, strideX, &p)) return;
  vb::select_routine(vb::kPoolAvgByteByteRoutines, p).fn(input, output, p);
}

VORABASE_API void fmpooling_max(int32_t* values, int32_t count, int32_t groups) {
  // groups == 0 gives size 0 here instead of a division trap.
  const int32_t size = vb::div_trunc(count, groups);
  if (groups <= 1 || size <= 0) return;
  // Only the first block changes; values past the last whole block are no
  // part of any group.
  vb::select_routine(vb::kGroupMaxRoutines).fn(values, size, groups);
}

}  // extern "C"
