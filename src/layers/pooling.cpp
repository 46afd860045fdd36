// SPDX-License-Identifier: Apache-2.0
// Window pooling over one plane, and the maximum across groups of an array.
#include <stdint.h>

#include "frame/arith.h"
#include "layers/pooling.h"
#include "vorabase.h"

namespace vb {

namespace {

// Start of every window maximum: a window whose values are all at or below
// it yields this value, not its own maximum.
constexpr int32_t kMaxStart = -1000000000;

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
// i * outWidth + j. An empty kernel (an extent <= 0) reads nothing and
// leaves acc at its start value.
template <typename In, typename Out, typename Acc, typename Step, typename Finish>
void pool_windows(const In* input, int32_t height, int32_t width, Out* output, int32_t kh,
                  int32_t kw, int32_t sy, int32_t sx, Acc start, Step step, Finish finish) {
  const int64_t out_h = window_count(height, kh, sy);
  const int64_t out_w = window_count(width, kw, sx);
  if (out_h <= 0 || out_w <= 0) return;
  const int64_t rows = kh > 0 && kw > 0 ? kh : 0;
  for (int64_t i = 0; i < out_h; ++i) {
    const In* band = input + i * sy * width;
    Out* out_row = output + i * out_w;
    for (int64_t j = 0; j < out_w; ++j) {
      Acc acc = start;
      const In* win = band + j * sx;
      for (int64_t r = 0; r < rows; ++r) {
        const In* row = win + r * width;
        for (int32_t c = 0; c < kw; ++c) acc = step(acc, row[c]);
      }
      out_row[j] = finish(acc);
    }
  }
}

// Sums of int32 windows wrap modulo 2^32.
inline uint32_t add_u32(uint32_t acc, int32_t v) { return acc + static_cast<uint32_t>(v); }

}  // namespace

}  // namespace vb

extern "C" {

VORABASE_API void pooling_max(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX) {
  vb::pool_windows(
      input, height, width, output, kernelHeight, kernelWidth, strideY, strideX, vb::kMaxStart,
      [](int32_t m, int32_t v) { return v > m ? v : m; }, [](int32_t m) { return m; });
}

VORABASE_API void pooling_sum(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX) {
  vb::pool_windows(input, height, width, output, kernelHeight, kernelWidth, strideY, strideX,
                   uint32_t{0}, vb::add_u32,
                   [](uint32_t s) { return static_cast<int32_t>(s); });
}

VORABASE_API void pooling_avg(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX) {
  // The wrapped sum divided by the number of values, truncating: -3 over two
  // values gives -1. An empty kernel averages to 0.
  const bool empty = kernelHeight <= 0 || kernelWidth <= 0;
  const int64_t n = empty ? 1 : int64_t{kernelHeight} * kernelWidth;
  vb::pool_windows(input, height, width, output, kernelHeight, kernelWidth, strideY, strideX,
                   uint32_t{0}, vb::add_u32, [n](uint32_t s) {
                     return vb::window_mean(static_cast<int32_t>(s), n);
                   });
}

// The byte means sum in 64 bits: exact for any window, so the mean is always
// the floor of the true mean, 0 to 255 (a 32-bit sum would wrap once a window
// holds 2^24 samples).
VORABASE_API void pooling_avg_byte(const uint8_t* input, int32_t height, int32_t width,
                                   int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                                   int32_t strideY, int32_t strideX) {
  const bool empty = kernelHeight <= 0 || kernelWidth <= 0;
  const uint64_t n = empty ? 1 : uint64_t(kernelHeight) * uint64_t(kernelWidth);
  vb::pool_windows(
      input, height, width, output, kernelHeight, kernelWidth, strideY, strideX, uint64_t{0},
      [](uint64_t s, uint8_t v) { return s + v; },
      [n](uint64_t s) { return static_cast<int32_t>(s / n); });
}

VORABASE_API void pooling_avg_byte_byte(const uint8_t* input, int32_t height, int32_t width,
                                        uint8_t* output, int32_t kernelHeight,
                                        int32_t kernelWidth, int32_t strideY, int32_t strideX) {
  const bool empty = kernelHeight <= 0 || kernelWidth <= 0;
  const uint64_t n = empty ? 1 : uint64_t(kernelHeight) * uint64_t(kernelWidth);
  vb::pool_windows(
      input, height, width, output, kernelHeight, kernelWidth, strideY, strideX, uint64_t{0},
      [](uint64_t s, uint8_t v) { return s + v; },
      [n](uint64_t s) { return static_cast<uint8_t>(s / n); });
}

VORABASE_API void fmpooling_max(int32_t* values, int32_t count, int32_t groups) {
  // groups == 0 gives size 0 here instead of a division trap.
  const int32_t size = vb::div_trunc(count, groups);
  if (groups <= 1 || size <= 0) return;
  // Only the first block changes; values past the last whole block are no
  // part of any group.
  for (int32_t g = 1; g < groups; ++g) {
    const int32_t* block = values + int64_t{g} * size;
    for (int32_t i = 0; i < size; ++i) {
      if (values[i] < block[i]) values[i] = block[i];
    }
  }
}

}  // extern "C"
