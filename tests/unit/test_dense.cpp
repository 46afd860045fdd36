// SPDX-License-Identifier: Apache-2.0
// The dense routine lists (every row against the generic one, the generic
// one against an int64 reference) and the rules of the exported layer.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "layers/dense.h"
#include "support/compare.h"
#include "support/isa.h"
#include "support/page_buffer.h"
#include "support/rng.h"
#include "vorabase.h"

namespace {

// Independent reference: exact int64 sum reduced modulo 2^32 at the end.
int32_t dot_ref(const int32_t* a, const int16_t* b, int32_t count) {
  int64_t s = 0;
  for (int32_t i = 0; i < count; ++i) s += int64_t{a[i]} * b[i];
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
}

// Lengths at the edges of the row's block, and two long runs.
std::vector<int64_t> lengths(const vb::Block& b) {
  return vbt::lengths_for(b, {31, 32, 33, 63, 64, 65, 257, 1031});
}

VBT_ROW_SUITE(DotRows, vb::kDotRoutines);
VBT_ROW_SUITE(LinearRows, vb::kLinearRoutines);

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Both operands end at a page boundary, so a tail that reads one element too
// far faults; the lengths also leave the starts unaligned.
TEST_P(DotRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(0x5eed0301);
  for (int64_t n : lengths(GetParam().block)) {
    for (int rep = 0; rep < 4; ++rep) {
      vbt::PageEndBuffer<int32_t> a(static_cast<size_t>(n));
      vbt::PageEndBuffer<int16_t> b(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        a[i] = rng.edgy_i32();
        b[i] = rng.edgy_i16();
      }
      const int32_t want = dot_ref(a.data(), b.data(), int32_t(n));
      const int32_t generic = vb::generic_routine(vb::kDotRoutines).fn(a.data(), b.data(), n);
      ASSERT_EQ(generic, want) << "generic, n=" << n << " rep=" << rep;
      ASSERT_EQ(GetParam().fn(a.data(), b.data(), n), generic) << "n=" << n << " rep=" << rep;
    }
  }
}

// Value ranges the inputs are drawn from; a row gets those its key admits.
enum class Inputs { kInt32, k16Bit, kBytes, kSignedBytes };

int32_t edgy_input(vbt::Rng& rng, Inputs kind) {
  static const int32_t kBytes[] = {0, 1, 127, 128, 254, 255};
  static const int32_t kSigned[] = {-128, -127, -1, 0, 1, 126, 127};
  const bool edge = rng.u32() & 1;
  switch (kind) {
    case Inputs::kInt32: return rng.edgy_i32();
    case Inputs::k16Bit: return rng.edgy_i16();
    case Inputs::kBytes: return edge ? kBytes[rng.u32() % 6] : rng.range(0, 255);
    case Inputs::kSignedBytes: return edge ? kSigned[rng.u32() % 7] : rng.range(-128, 127);
  }
  return 0;
}

int16_t edgy_i8_weight(vbt::Rng& rng) {
  static const int16_t kEdges[] = {-128, -127, 127, 126, -1, 0, 1};
  if (rng.u32() & 1) return kEdges[rng.u32() % 7];
  return static_cast<int16_t>(rng.range(-128, 127));
}

// Row counts around the four rows the vector row takes at once, lengths
// around the vector width (and, for the 8-bit row, past its chunk of
// narrowed inputs), every divisor class; every buffer ends at a page.
TEST_P(LinearRows, EqualsGenericAndReference) {
  VBT_REQUIRE_ISA(GetParam().isa);
  vbt::Rng rng(0x5eed0302);
  const int32_t divisors[] = {1, -1, 2, -7, 1000, INT32_MIN, INT32_MAX};
  const vb::Block& b = GetParam().block;
  const vb::DenseKey key = GetParam().key;
  std::vector<int64_t> ns = vbt::lengths_for(b, {25, 64, 65});
  if (key.needs_i8) ns.push_back(2 * vb::kDenseI8Chunk + 37);
  // Byte inputs come with 8-bit weights and with any weights (which the
  // 8-bit row hands on to another).
  for (const Inputs kind : {Inputs::kInt32, Inputs::k16Bit, Inputs::kBytes, Inputs::kSignedBytes}) {
   const bool bytes = kind == Inputs::kBytes || kind == Inputs::kSignedBytes;
   if ((kind == Inputs::kInt32 && key.needs_i16) || (!bytes && key.needs_i8)) continue;
   for (const bool weights8 : {false, true}) {
   if (weights8 && !bytes) continue;
   for (int64_t m : vbt::block_sizes(b.filters, 2 * b.filters)) {
    for (int64_t n : ns) {
      vbt::PageEndBuffer<int32_t> input(static_cast<size_t>(n)), biases(static_cast<size_t>(m));
      vbt::PageEndBuffer<int16_t> weights(static_cast<size_t>(m * n));
      for (int64_t i = 0; i < n; ++i) input[i] = edgy_input(rng, kind);
      for (int64_t i = 0; i < m * n; ++i) weights[i] = weights8 ? edgy_i8_weight(rng) : rng.edgy_i16();
      for (int64_t i = 0; i < m; ++i) biases[i] = rng.edgy_i32();
      for (int32_t d : divisors) {
        std::vector<int32_t> want(static_cast<size_t>(m));
        for (int64_t i = 0; i < m; ++i) {
          const int32_t s = wrap32(int64_t{dot_ref(input.data(), weights.data() + i * n, int32_t(n))} + biases[i]);
          want[i] = wrap32(int64_t{s} / d);
        }
        vbt::PageEndBuffer<int32_t> generic(static_cast<size_t>(m)), got(static_cast<size_t>(m));
        vb::generic_routine(vb::kLinearRoutines)
            .fn(input.data(), n, generic.data(), m, weights.data(), biases.data(), d);
        GetParam().fn(input.data(), n, got.data(), m, weights.data(), biases.data(), d);
        ASSERT_TRUE(vbt::same_values(generic.data(), want.data(), want.size()))
            << "generic, m=" << m << " n=" << n << " divisor=" << d;
        ASSERT_TRUE(vbt::same_values(got.data(), generic.data(), want.size()))
            << "m=" << m << " n=" << n << " divisor=" << d << " inputs=" << int(kind)
            << " weights8=" << weights8;
      }
    }
   }
   }
  }
}

// The 8-bit key holds when every input lies in 0..255 or every one in
// -128..127; a weight outside -128..127 sends the 8-bit row's call on to
// another row. Either way the layer gives the generic result. The edges sit
// inside the vector part of the row, where a wrong reading would show.
TEST(NetLayerLinear, EightBitKeyAtItsLimits) {
  struct Case {
    bool unsigned_inputs;
    int32_t input, weight;
    bool fits;  // the inputs' key
  };
  const Case cases[] = {
      {true, 255, 127, true},   {true, 256, 127, false}, {true, -1, 127, false},
      {true, 0, 128, true},     {true, 0, -129, true},   {false, -128, -128, true},
      {false, -129, 0, false},  {false, 127, -128, true}, {false, 128, 0, false},
      {false, 0, -129, true},
  };
  vbt::Rng rng(0x5eed0305);
  const int32_t n = 40, m = 6;
  for (const Case& c : cases) {
    std::vector<int32_t> input(n), biases(m);
    std::vector<int16_t> weights(size_t(n) * m);
    // Values above 127 (or below 0) make the range one of the two only.
    for (auto& v : input) v = c.unsigned_inputs ? rng.range(128, 255) : rng.range(-128, -1);
    for (auto& v : weights) v = edgy_i8_weight(rng);
    for (auto& v : biases) v = rng.edgy_i32();
    input[3] = c.input;
    weights[size_t(m - 1) * n + 5] = static_cast<int16_t>(c.weight);
    EXPECT_EQ(vb::DenseCall({input.data(), n}).input_fits_i8(), c.fits) << c.input;
    std::vector<int32_t> out(m), generic(m);
    net_layer_linear(input.data(), n, out.data(), m, weights.data(), biases.data(), 3);
    vbt::IsaCap cap(vb::kIsaGeneric);
    net_layer_linear(input.data(), n, generic.data(), m, weights.data(), biases.data(), 3);
    EXPECT_EQ(out, generic) << c.input << " " << c.weight;
  }
}

#if VB_HAVE_NEON
uint64_t fpsr() {
  uint64_t v;
  asm volatile("mrs %0, fpsr" : "=r"(v) : : "memory");
  return v;
}
void set_fpsr(uint64_t v) { asm volatile("msr fpsr, %0" : : "r"(v) : "memory"); }

// The 8-bit row finds a weight out of range through the saturation flag;
// the caller's flag is neither lost nor set by it.
TEST(NetLayerLinear, EightBitRowKeepsTheSaturationFlag) {
  VBT_REQUIRE_ISA(vb::kIsaNeon | vb::kIsaDotprod);
  const uint64_t qc = uint64_t{1} << 27;
  const int32_t n = 32, m = 4;
  std::vector<int32_t> input(n, 200), biases(m, 0), out(m);
  for (const int16_t last : {int16_t{5}, int16_t{300}}) {
    std::vector<int16_t> weights(size_t(n) * m, 3);
    weights[0] = last;
    for (const bool caller_qc : {false, true}) {
      const uint64_t before = fpsr();
      set_fpsr(caller_qc ? before | qc : before & ~qc);
      vb::linear_i8_dot_neon(input.data(), n, out.data(), m, weights.data(), biases.data(), 1);
      const bool after = (fpsr() & qc) != 0;
      set_fpsr(before);
      EXPECT_EQ(after, caller_qc) << "weight " << last;
      EXPECT_EQ(out[0], 200 * (3 * (n - 1) + last));
      EXPECT_EQ(out[1], 200 * 3 * n);
    }
  }
}
#endif

// The 16-bit key holds for inputs in [-32768, 32767] only, and the layer
// gives the generic result on either side of it.
TEST(NetLayerLinear, SixteenBitKeyAtItsLimits) {
  vbt::Rng rng(0x5eed0304);
  const int32_t n = 40, m = 6;
  std::vector<int16_t> weights(size_t(n) * m);
  std::vector<int32_t> biases(m);
  for (auto& v : weights) v = rng.edgy_i16();
  for (auto& v : biases) v = rng.edgy_i32();
  for (const int32_t edge : {-32768, 32767, -32769, 32768}) {
    std::vector<int32_t> input(n);
    for (auto& v : input) v = rng.edgy_i16();
    input[n - 1] = edge;
    const bool fits = edge >= -32768 && edge <= 32767;
    EXPECT_EQ(vb::DenseCall({input.data(), n}).input_fits_i16(), fits) << edge;
    std::vector<int32_t> out(m), generic(m);
    net_layer_linear(input.data(), n, out.data(), m, weights.data(), biases.data(), 7);
    vbt::IsaCap cap(vb::kIsaGeneric);
    net_layer_linear(input.data(), n, generic.data(), m, weights.data(), biases.data(), 7);
    EXPECT_EQ(out, generic) << edge;
  }
}

// The exported functions, dispatched and capped to the generic rows.
TEST(VectorCmul, DispatchedEqualsGeneric) {
  vbt::Rng rng(0x5eed0303);
  for (int32_t n : {1, 9, 64, 100}) {
    std::vector<int32_t> a(n), out(5), out_generic(5), biases(5);
    std::vector<int16_t> b(size_t(n) * 5);
    for (auto& v : a) v = rng.edgy_i32();
    for (auto& v : b) v = rng.edgy_i16();
    for (auto& v : biases) v = rng.edgy_i32();
    const int32_t dispatched = vector_cmul(a.data(), b.data(), n);
    net_layer_linear(a.data(), n, out.data(), 5, b.data(), biases.data(), 3);
    vbt::IsaCap cap(vb::kIsaGeneric);
    EXPECT_EQ(vector_cmul(a.data(), b.data(), n), dispatched) << "n=" << n;
    net_layer_linear(a.data(), n, out_generic.data(), 5, b.data(), biases.data(), 3);
    EXPECT_EQ(out, out_generic) << "n=" << n;
  }
}

TEST(VectorCmul, LongVectorsAtTheLimits) {
  // Every product at its extreme: (-2^31) * (-2^15) = 2^46 wraps to 0,
  // INT32_MAX * -32768 keeps its low 32 bits.
  for (int32_t count : {1000, 4097}) {
    std::vector<int32_t> a(count);
    std::vector<int16_t> b(count);
    for (int32_t i = 0; i < count; ++i) {
      a[i] = (i % 3 == 0) ? INT32_MIN : INT32_MAX - i;
      b[i] = (i % 2 == 0) ? int16_t{-32768} : int16_t{32767};
    }
    EXPECT_EQ(vector_cmul(a.data(), b.data(), count), dot_ref(a.data(), b.data(), count));
  }
}

TEST(VectorCmul, EmptyAndWrappingCases) {
  const int32_t a[2] = {INT32_MAX, 5};
  const int16_t b[2] = {2, -3};
  // Nothing is read for count <= 0.
  EXPECT_EQ(vector_cmul(nullptr, nullptr, 0), 0);
  EXPECT_EQ(vector_cmul(nullptr, nullptr, -5), 0);
  EXPECT_EQ(vector_cmul(nullptr, nullptr, INT32_MIN), 0);
  // (2^31 - 1) * 2 wraps to -2.
  EXPECT_EQ(vector_cmul(a, b, 1), -2);
  EXPECT_EQ(vector_cmul(a, b, 2), -17);
}

TEST(NetLayerLinear, TruncatesWithoutRoundingTerm) {
  // One input x with weight 1: the sum is x, then the bias is added.
  struct Case {
    int32_t x, bias, divisor, want;
  };
  const Case cases[] = {
      {20, 0, -7, -2}, {-20, 0, -7, 2}, {-3, 0, 4, 0}, {3, 0, 4, 0},   {0, 7, 4, 1},
      {-8, 1, 4, -1},  {10, 0, 1, 10},  {2, 3, 2, 2},  {-2, -3, 2, -2},
      // 1 + INT32_MAX wraps to INT32_MIN before the division.
      {1, INT32_MAX, 1, INT32_MIN}, {1, INT32_MAX, 2, -1073741824},
      // INT32_MIN / -1 wraps instead of trapping.
      {1, INT32_MAX, -1, INT32_MIN},
  };
  const int16_t weights[1] = {1};
  for (const Case& c : cases) {
    int32_t out = 12345;
    net_layer_linear(&c.x, 1, &out, 1, weights, &c.bias, c.divisor);
    EXPECT_EQ(out, c.want) << "x " << c.x << " bias " << c.bias << " divisor " << c.divisor;
  }
}

TEST(NetLayerLinear, MatchesReferenceRowByRow) {
  vbt::Rng rng(0x5eed0302);
  for (int32_t n : {1, 7, 8, 9, 17, 37}) {
    const int32_t m = 5;
    std::vector<int32_t> input(n), biases(m), out(m);
    std::vector<int16_t> weights(static_cast<size_t>(m) * n);
    for (auto& v : input) v = rng.edgy_i32();
    for (auto& v : weights) v = rng.edgy_i16();
    for (auto& v : biases) v = rng.edgy_i32();
    for (int32_t divisor : {1, -1, 3, -7, 1000, INT32_MIN}) {
      net_layer_linear(input.data(), n, out.data(), m, weights.data(), biases.data(), divisor);
      for (int32_t i = 0; i < m; ++i) {
        const int64_t s = int64_t{dot_ref(input.data(), weights.data() + i * n, n)} + biases[i];
        const int32_t sb = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
        const int32_t want =
            (divisor == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(sb)) : sb / divisor;
        EXPECT_EQ(out[i], want) << "n " << n << " divisor " << divisor << " row " << i;
      }
    }
  }
}

TEST(NetLayerLinear, EmptyShapes) {
  const int32_t input[2] = {4, 5};
  const int16_t weights[4] = {1, 1, 1, 1};
  const int32_t biases[2] = {9, -9};
  // m <= 0 writes nothing.
  for (int32_t m : {0, -1, INT32_MIN}) {
    int32_t out[2] = {77, 77};
    net_layer_linear(input, 2, out, m, weights, biases, 1);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[1], 77);
  }
  // n <= 0: every dot product is 0 and no weight is read.
  for (int32_t n : {0, -3}) {
    int32_t out[2] = {77, 77};
    net_layer_linear(input, n, out, 2, nullptr, biases, 2);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], -4);
  }
}

}  // namespace
