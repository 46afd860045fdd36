// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the convolution tests: a case record, random cases and
// data with values near the 32-bit limits, an independent reference that
// sums the products in int64 and reduces modulo 2^32 only at the end, and
// the harness that runs a layer routine (a row of a layer list) on inputs
// that end at a page boundary.
#ifndef VORABASE_TESTS_UNIT_TEST_CONV_SUPPORT_H
#define VORABASE_TESTS_UNIT_TEST_CONV_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "conv/conv.h"
#include "support/compare.h"
#include "support/page_buffer.h"
#include "support/rng.h"
#include "vorabase.h"

namespace vbt {

struct ConvCase {
  int32_t C, H, W, K, kh, kw, sx, sy, px, py, divisor;

  int32_t Hp() const { return H + 2 * py; }
  int32_t Wp() const { return W + 2 * px; }
  int32_t outH() const { return (Hp() - kh) / sy + 1; }
  int32_t outW() const { return (Wp() - kw) / sx + 1; }
  size_t in_count() const { return size_t(C) * H * W; }
  size_t out_count() const { return size_t(K) * outH() * outW(); }
  size_t filter() const { return size_t(C) * kh * kw; }

  std::string str() const {
    std::ostringstream s;
    s << "C=" << C << " H=" << H << " W=" << W << " K=" << K << " kh=" << kh << " kw=" << kw
      << " sx=" << sx << " sy=" << sy << " px=" << px << " py=" << py << " divisor=" << divisor;
    return s.str();
  }
};

// Divisors that exercise rounding in both directions and the -1 / INT32_MIN
// corners of the truncating division.
inline int32_t pick_divisor(Rng& r) {
  static const int32_t kDivisors[] = {1, -1, 2, -2, 3, -5, 7, 256, -4096, INT32_MAX, INT32_MIN};
  if (r.next() & 1) return kDivisors[r.next() % (sizeof kDivisors / sizeof kDivisors[0])];
  int32_t d = r.range(-100000, 100000);
  return d == 0 ? 9 : d;
}

// A random geometry for a kh x kw kernel: pads 0..2, strides 1..3, input
// extents from the smallest the kernel allows up to a few windows more.
inline ConvCase random_case(Rng& r, int32_t kh, int32_t kw) {
  ConvCase p{};
  p.kh = kh;
  p.kw = kw;
  p.py = r.range(0, 2);
  p.px = r.range(0, 2);
  p.sy = r.range(1, 3);
  p.sx = r.range(1, 3);
  p.H = r.range(std::max(0, kh - 2 * p.py), kh + 9);
  p.W = r.range(std::max(0, kw - 2 * p.px), kw + 9);
  p.C = r.range(1, 4);
  p.K = r.range(1, 3);
  p.divisor = pick_divisor(r);
  return p;
}

// A random case for a kernel of 1..max_kh rows and 1..max_kw columns. The
// width is drawn before the height, the order the fixed seeds were chosen
// with.
inline ConvCase random_kernel_case(Rng& r, int32_t max_kh, int32_t max_kw) {
  const int32_t kw = r.range(1, max_kw);
  const int32_t kh = r.range(1, max_kh);
  return random_case(r, kh, kw);
}

inline std::vector<int32_t> edgy_i32s(Rng& r, size_t n) {
  return r.fill<int32_t>(n, [](Rng& g) { return g.edgy_i32(); });
}
inline std::vector<int16_t> edgy_i16s(Rng& r, size_t n) {
  return r.fill<int16_t>(n, [](Rng& g) { return g.edgy_i16(); });
}
// Bytes with the signed-mode corners 0, 127, 128 and 255 drawn often.
inline std::vector<uint8_t> edgy_u8s(Rng& r, size_t n) {
  return r.fill<uint8_t>(n, [](Rng& g) {
    static const uint8_t kEdges[] = {0, 1, 126, 127, 128, 254, 255};
    const uint64_t v = g.next();
    return (v & 1) ? kEdges[(v >> 1) % sizeof kEdges] : g.u8();
  });
}

// Weights of the 8-bit key, -128..127 with both limits drawn often.
inline std::vector<int16_t> edgy_i8_weights(Rng& r, size_t n) {
  return r.fill<int16_t>(n, [](Rng& g) {
    const uint64_t v = g.next();
    return (v & 3) == 0 ? int16_t((v & 4) ? 127 : -128) : int16_t(int8_t(v >> 56));
  });
}

// Map values of the 8-bit key: the whole of 0..255 or of -128..127, each
// range's limits drawn often.
inline std::vector<int32_t> edgy_i8_values(Rng& r, size_t n, bool unsigned_range) {
  const int32_t lo = unsigned_range ? 0 : -128;
  return r.fill<int32_t>(n, [lo](Rng& g) {
    const uint64_t v = g.next();
    return (v & 3) == 0 ? ((v & 4) ? lo + 255 : lo) : lo + int32_t(v >> 56);
  });
}

inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// (S + b + d / 2) / d with S already reduced; additions and the quotient
// reduced modulo 2^32 from exact int64 values.
inline int32_t ref_rescale(int32_t S, int32_t b, int32_t d) {
  const int32_t t = low32(int64_t{S} + b + d / 2);
  return low32(int64_t{t} / d);
}

// Reference layer: sample(c, y, x) reads the padded input at padded
// coordinates (border included), weight(k, oy, ox, i) the i-th weight of the
// filter used at output (k, oy, ox), bias(k, oy, ox) its bias.
template <typename Sample, typename Weight, typename Bias>
std::vector<int32_t> reference_conv(const ConvCase& p, Sample sample, Weight weight, Bias bias) {
  std::vector<int32_t> out(p.out_count());
  for (int32_t k = 0; k < p.K; ++k) {
    for (int32_t oy = 0; oy < p.outH(); ++oy) {
      for (int32_t ox = 0; ox < p.outW(); ++ox) {
        int64_t s = 0;
        size_t i = 0;
        for (int32_t c = 0; c < p.C; ++c)
          for (int32_t r = 0; r < p.kh; ++r)
            for (int32_t q = 0; q < p.kw; ++q, ++i)
              s += int64_t{weight(k, oy, ox, i)} * sample(c, oy * p.sy + r, ox * p.sx + q);
        out[(size_t(k) * p.outH() + oy) * p.outW() + ox] =
            ref_rescale(low32(s), bias(k, oy, ox), p.divisor);
      }
    }
  }
  return out;
}

// Sample reader over an unpadded C x H x W input with a constant border.
template <typename T, typename Read>
auto padded_reader(const ConvCase& p, const std::vector<T>& in, int64_t border, Read read) {
  return [&p, &in, border, read](int32_t c, int32_t y, int32_t x) -> int64_t {
    const int32_t iy = y - p.py, ix = x - p.px;
    if (iy < 0 || iy >= p.H || ix < 0 || ix >= p.W) return border;
    return read(in[(size_t(c) * p.H + iy) * p.W + ix]);
  };
}

// Shared-weight filters and per-channel biases.
inline auto shared_weights(const ConvCase& p, const std::vector<int16_t>& w) {
  return [&p, &w](int32_t k, int32_t, int32_t, size_t i) -> int64_t {
    return w[size_t(k) * p.filter() + i];
  };
}
inline auto channel_bias(const std::vector<int32_t>& b) {
  return [&b](int32_t k, int32_t, int32_t) { return b[size_t(k)]; };
}

// No input channel and no padding: there is nothing to read, so the map and
// the weights are passed as null. Every dedicated kernel size, one without a
// routine of its own, a non-square one; strides that drop windows.
// clang-format off
inline const ConvCase kNoChannelCases[] = {
    // C  H   W  K kh kw sx sy px py divisor
    {0, 4, 5, 2, 1, 1, 1, 1, 0, 0, 3},
    {0, 5, 4, 2, 2, 2, 2, 1, 0, 0, -5},
    {0, 7, 9, 2, 3, 3, 1, 2, 0, 0, 7},
    {0, 9, 6, 2, 4, 4, 3, 1, 0, 0, -1},
    {0, 8, 8, 2, 5, 5, 1, 1, 0, 0, INT32_MIN},
    {0, 9, 9, 2, 6, 6, 2, 2, 0, 0, 2},
    {0, 10, 12, 2, 3, 1, 1, 1, 0, 0, 1},
};
// clang-format on

// The reference of a layer without input channels: each output is
// (bias + divisor / 2) / divisor.
template <typename Bias>
std::vector<int32_t> no_channel_reference(const ConvCase& p, Bias bias) {
  const auto none = [](int32_t, int32_t, int32_t) -> int64_t { return 0; };
  const auto no_weight = [](int32_t, int32_t, int32_t, size_t) -> int64_t { return 0; };
  return reference_conv(p, none, no_weight, bias);
}

// Index of the first difference, or -1; both sizes must match.
inline int64_t first_mismatch(const int32_t* got, const std::vector<int32_t>& want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) return int64_t(i);
  return -1;
}

inline std::string mismatch_text(const int32_t* got, const std::vector<int32_t>& want) {
  const int64_t i = first_mismatch(got, want);
  if (i < 0) return "equal";
  std::ostringstream s;
  s << "first difference at index " << i << ": got " << got[i] << ", want " << want[size_t(i)];
  return s.str();
}

using Map = std::unique_ptr<int32_t, decltype(&freeMemory)>;
inline Map own(int32_t* p) { return Map(p, &freeMemory); }

// Input, weights and bias of one call; the bias holds K values, or
// K x outH x outW for the locally connected layer.
template <typename T>
struct LayerData {
  std::vector<T> in;
  std::vector<int16_t> w;
  std::vector<int32_t> bias;
};

inline vb::ConvLayer layer_of(const ConvCase& p, const int16_t* w, const int32_t* bias,
                              net_shape* shape, int32_t mode) {
  vb::ConvLayer L;
  EXPECT_TRUE(vb::conv_layer(p.C, p.H, p.W, p.K, w, p.kh, p.kw, bias, p.sx, p.sy, p.px, p.py,
                             shape, p.divisor, mode, &L))
      << p.str();
  return L;
}

// A layer routine on copies of the data whose ends touch an inaccessible
// page, so a read one element past the input, the weights or the bias
// faults. The shape record, filled by the routine, must hold the extents.
template <typename T, typename Fn>
Map run_layer(Fn fn, const ConvCase& p, const LayerData<T>& d, int32_t mode = 0) {
  PageEndBuffer<T> in(d.in.size());
  PageEndBuffer<int16_t> w(d.w.size());
  PageEndBuffer<int32_t> bias(d.bias.size());
  in.assign(d.in);
  w.assign(d.w);
  bias.assign(d.bias);
  net_shape shape{-7, -7, -7};
  const vb::ConvLayer L = layer_of(p, w.data(), bias.data(), &shape, mode);
  Map out = own(fn(in.data(), L));
  if (out != nullptr) {
    EXPECT_EQ(shape.channels, p.K);
    EXPECT_EQ(shape.height, p.outH());
    EXPECT_EQ(shape.width, p.outW());
  }
  return out;
}

// The key of a layer row without its lower bounds on the work, which only
// say when the row pays off: the row must be exact on every call the rest
// of its key admits.
template <typename Row>
bool row_serves(const Row& row, const vb::ConvCall& call) {
  vb::ConvKey key = row.key;
  key.min_macs = row.key.min_macs > 0 ? 1 : 0;  // C = 0 stays generic
  key.min_weights = 0;
  return key.matches(call);
}

// Every divisor class of DivMagic (magic with either sign of multiplier and
// correction, 1, -1, the limits) and a few rounding cases.
inline const int32_t kDivisorClasses[] = {1,  -1, 2,       -2,        3,        -5,
                                          8,  7,  1 << 20, INT32_MAX, INT32_MIN, 123457};

// The layer calls a row of a layer list is tried on, sized from its block:
// filter counts and output widths at the block's edges, with every divisor
// class at every filter count; then channels 1, 2 and odd counts, every
// kernel size with and without a dedicated routine, non-square kernels,
// strides 1 to 3 on either axis and pads 0 to 3.
inline std::vector<ConvCase> layer_cases(const vb::Block& b) {
  std::vector<ConvCase> c;
  // C   H   W  K kh kw sx sy px py divisor
  for (int32_t K : block_sizes(b.filters, b.filters)) {
    for (int32_t d : kDivisorClasses) c.push_back({3, 6, 9, K, 3, 3, 1, 1, 1, 1, d});
  }
  for (int32_t C : {1, 2, 5}) c.push_back({C, 5, 7, 3, 3, 3, 1, 1, 1, 1, -3});
  for (int32_t W : block_sizes(b.lanes, b.step)) {
    c.push_back({2, 3, W, 2, 3, 3, 1, 1, 1, 1, 5});
    c.push_back({3, 2, W, b.filters + 1, 1, 1, 1, 1, 0, 0, -1});
  }
  const ConvCase kShapes[] = {
      {2, 9, 11, 2, 1, 1, 1, 1, 0, 0, 3},     {2, 9, 11, 3, 2, 2, 1, 1, 1, 0, -2},
      {3, 9, 11, 2, 4, 4, 1, 1, 1, 2, 9},     {2, 9, 11, 2, 5, 5, 1, 1, 2, 2, 11},
      {2, 9, 11, 2, 7, 7, 1, 1, 3, 3, -13},   {2, 9, 12, 2, 6, 6, 1, 1, 0, 0, 4},
      {2, 10, 12, 2, 3, 1, 1, 1, 0, 0, 1},    {2, 6, 20, 2, 1, 5, 1, 1, 0, 2, 6},
      {3, 7, 9, 2, 2, 3, 1, 1, 1, 1, 7},      {2, 11, 13, 7, 3, 3, 2, 2, 1, 1, 3},
      {3, 11, 13, 2, 3, 3, 2, 1, 1, 1, -7},   {3, 11, 13, 2, 3, 3, 1, 2, 0, 1, 5},
      {4, 11, 14, 3, 1, 1, 2, 2, 0, 0, 2},    {2, 12, 13, 2, 5, 5, 2, 2, 2, 2, 17},
      {2, 12, 13, 2, 4, 4, 2, 2, 1, 1, 3},    {2, 12, 13, 2, 3, 3, 3, 3, 1, 1, 3},
      {2, 12, 13, 2, 3, 3, 3, 1, 1, 1, 3},    {17, 12, 12, 13, 3, 3, 1, 1, 1, 1, 1000},
      {20, 9, 9, 8, 3, 3, 2, 2, 1, 1, -77},
      // Unpadded, stride 1: channels read in the input itself, tiny planes
      // whose reads would run past the input end.
      {20, 2, 3, 2, 1, 1, 1, 1, 0, 0, 3},    {9, 1, 4, 3, 1, 3, 1, 1, 0, 0, 5},
      {6, 4, 5, 7, 2, 2, 1, 1, 0, 0, -3},
      // 1 x 1 over an even channel count, filters past two blocks.
      {8, 5, 7, 13, 1, 1, 1, 1, 0, 0, 7},    {6, 9, 9, 8, 1, 1, 2, 2, 1, 1, -9},
      // Output positions of 12, 13, 24 and 25 (the NEON block runs along
      // them), filter elements C * kh * kw around multiples of four.
      {2, 3, 4, 9, 1, 1, 1, 1, 0, 0, 3},     {4, 1, 13, 8, 1, 1, 1, 1, 0, 0, -3},
      {3, 4, 6, 17, 3, 3, 1, 1, 1, 1, -7},   {2, 5, 5, 16, 3, 3, 1, 1, 1, 1, 5},
      {7, 3, 5, 9, 2, 2, 1, 1, 0, 1, 3},     {5, 6, 7, 8, 1, 3, 1, 2, 1, 0, 11},
      // Channels around the quads of four and the groups of 32 a 1 x 1
      // kernel's weight quads are packed in.
      {4, 5, 6, 9, 3, 3, 1, 1, 1, 1, 3},     {9, 5, 6, 8, 3, 3, 1, 1, 1, 1, -5},
      {40, 3, 5, 9, 1, 1, 1, 1, 0, 0, 3},    {35, 4, 4, 8, 1, 1, 2, 2, 1, 1, 7},
  };
  c.insert(c.end(), std::begin(kShapes), std::end(kShapes));
  return c;
}

// Calls at the edges of a layer key: each stride at, one below and one
// above max_stride on either axis (on a plane wide enough for the fast
// row), and products per call and per position at, one below and one above
// min_macs and min_weights (1 x 1 kernels, one filter, C channels, one row
// of outputs).
inline std::vector<ConvCase> key_edge_cases(const vb::ConvKey& key) {
  std::vector<ConvCase> c;
  // C   H   W  K kh kw sx sy px py divisor
  if (key.max_stride < 64) {
    for (int32_t s = key.max_stride - 1; s <= key.max_stride + 1; ++s) {
      if (s < 1) continue;
      c.push_back({4, 20, 41, 7, 3, 3, s, 1, 1, 1, 7});
      c.push_back({4, 20, 41, 7, 3, 3, 1, s, 1, 1, -3});
      c.push_back({3, 21, 40, 5, 3, 3, s, s, 0, 0, 5});
    }
  }
  const int64_t min_w = key.min_weights > 1 ? key.min_weights : 1;
  for (int64_t m = key.min_macs - 1; key.min_macs > 0 && m <= key.min_macs + 1; ++m) {
    // The smallest channel count that both divides m and reaches min_w.
    int64_t C = min_w;
    while (m % C != 0) ++C;
    c.push_back({int32_t(C), 1, int32_t(m / C), 1, 1, 1, 1, 1, 0, 0, 3});
  }
  for (int64_t w = key.min_weights - 1; key.min_weights > 0 && w <= key.min_weights + 1; ++w) {
    if (w < 1) continue;
    const int64_t W = key.min_macs / w + 2;
    c.push_back({int32_t(w), 1, int32_t(W), 1, 1, 1, 1, 1, 0, 0, -7});
  }
  return c;
}

}  // namespace vbt

#endif  // VORABASE_TESTS_UNIT_TEST_CONV_SUPPORT_H
