// SPDX-License-Identifier: Apache-2.0
// The fast convolution rows keep their scratch small: layers too large for
// one band of output rows are split into bands and must still give the
// generic row's bits; the scratch a call asks for stays within the bound the
// header states; and a loop of calls faults no pages beyond its output.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conv/conv.h"
#include "conv/tapconv.h"
#include "frame/memory_testing.h"
#include "frame/scratch.h"
#include "support/isa.h"
#include "test_conv_support.h"
#include "vorabase.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

using vbt::ConvCase;
using vbt::Map;
using vbt::own;

// The header's bounds, in bytes.
int64_t conv_bound(const ConvCase& p) {
  const int64_t C = p.C, kh = p.kh, kw = p.kw, Wp = p.Wp();
  return std::max<int64_t>(vb::kScratchBudgetBytes,
                           40 * C * kh * kw + 4 * C * ((kh + 1) * (Wp + 2) + 4 * kw + 92));
}
int64_t conv_byte_bound(const ConvCase& p) {
  const int64_t V = int64_t{p.C} * p.kh + 1, kw = p.kw, Wp = p.Wp();
  return std::max<int64_t>(vb::kScratchBudgetBytes,
                           40 * V * (kw + 1) + 4 * V * (Wp + kw + 23));
}
[[maybe_unused]] int64_t convlocal_bound(const ConvCase& p) {
  const int64_t C = p.C, kh = p.kh, kw = p.kw, Wp = p.Wp();
  return std::max<int64_t>(vb::kScratchBudgetBytes, 4 * C * kh * (Wp + kw + 2) + 160);
}

// Maps larger than the budget: several bands, the last one shorter, with
// strides, pads, 1 x 1 kernels and filter counts past the block.
// clang-format off
const ConvCase kBandCases[] = {
    // C   H   W   K kh kw sx sy px py divisor
    {48, 21, 22, 13, 3, 3, 1, 1, 1, 1, 7},
    {40, 23, 30,  7, 3, 3, 2, 2, 1, 1, -3},
    {128, 20, 21, 8, 1, 1, 1, 1, 0, 0, 1},
    {30, 25, 26,  6, 5, 5, 1, 2, 2, 2, -1},
    {36, 19, 40,  9, 3, 1, 2, 1, 0, 1, 1000},
    {90, 16, 18,  5, 2, 2, 1, 1, 0, 0, INT32_MIN},
};
// clang-format on

template <typename T>
vbt::LayerData<T> data_of(vbt::Rng& r, const ConvCase& p, size_t n_bias, bool fits16) {
  vbt::LayerData<T> d;
  if constexpr (sizeof(T) == 1) {
    d.in = vbt::edgy_u8s(r, p.in_count());
  } else {
    d.in = vbt::edgy_i32s(r, p.in_count());
    if (fits16) {
      for (int32_t& v : d.in) v = static_cast<int16_t>(v);
    }
  }
  d.w = vbt::edgy_i16s(r, p.filter() * p.K * (n_bias / p.K));
  d.bias = vbt::edgy_i32s(r, n_bias);
  return d;
}

bool same(const Map& got, const Map& want, const ConvCase& p) {
  if (got == nullptr || want == nullptr) return false;
  return std::equal(got.get(), got.get() + p.out_count(), want.get());
}

TEST(ScratchBands, EveryFastRowEqualsTheGenericRow) {
  vbt::Rng r(0x5c7a7c41);
  for (const ConvCase& p : kBandCases) {
    SCOPED_TRACE(p.str());
    // The planes alone are over the budget: the rows must tile.
    ASSERT_GT(int64_t{p.C} * p.Hp() * p.Wp() * 4, vb::kScratchBudgetBytes);
    for (bool fits16 : {false, true}) {
      const auto d = data_of<int32_t>(r, p, p.K, fits16);
      const Map want = vbt::run_layer(vb::generic_routine(vb::kConvI32Routines).fn, p, d);
      for (const auto& row : vb::kConvI32Routines) {
        // The data are not 8-bit: the 8-bit rows have their own tests.
        if (!vbt::cpu_has(row.isa) || (row.key.needs_i16 && !fits16) || row.key.needs_i8) {
          continue;
        }
        EXPECT_TRUE(same(vbt::run_layer(row.fn, p, d), want, p)) << row.name;
      }
    }
    for (int32_t mode : {0, 1}) {
      const auto d = data_of<uint8_t>(r, p, p.K, false);
      const Map want = vbt::run_layer(vb::generic_routine(vb::kConvU8Routines).fn, p, d, mode);
      for (const auto& row : vb::kConvU8Routines) {
        if (!vbt::cpu_has(row.isa) || row.key.needs_i8) continue;
        EXPECT_TRUE(same(vbt::run_layer(row.fn, p, d, mode), want, p))
            << row.name << " mode " << mode;
      }
    }
    const auto d = data_of<int32_t>(r, p, p.out_count(), false);
    const Map want = vbt::run_layer(vb::generic_routine(vb::kConvlocalI32Routines).fn, p, d);
    for (const auto& row : vb::kConvlocalI32Routines) {
      if (!vbt::cpu_has(row.isa)) continue;
      EXPECT_TRUE(same(vbt::run_layer(row.fn, p, d), want, p)) << row.name;
    }
  }
}

// The engine's own account of its scratch, for every engine shape built
// here, on the band cases and on layers of the benchmark's sizes.
TEST(ScratchBands, EngineScratchIsWithinTheBound) {
  std::vector<ConvCase> cases(std::begin(kBandCases), std::end(kBandCases));
  cases.push_back({128, 14, 14, 256, 1, 1, 1, 1, 0, 0, 3});
  cases.push_back({128, 14, 14, 128, 3, 3, 1, 1, 1, 1, 3});
  cases.push_back({64, 56, 56, 128, 3, 3, 2, 2, 1, 1, 3});
  cases.push_back({3, 112, 112, 32, 5, 5, 1, 1, 2, 2, 3});
  cases.push_back({512, 7, 7, 512, 3, 3, 1, 1, 1, 1, 3});
  // Few filters, many channels: all multipliers small, one row over the budget.
  cases.push_back({500, 4, 200, 12, 1, 1, 1, 1, 0, 0, 3});
  cases.push_back({300, 9, 120, 3, 3, 3, 2, 2, 1, 1, 3});
  cases.push_back({3, 112, 112, 32, 5, 5, 2, 2, 2, 2, 3});
  cases.push_back({200, 3, 150, 4, 7, 7, 2, 1, 3, 2, 3});
  cases.push_back({1, 300, 4000, 2, 3, 3, 2, 2, 1, 1, 3});
  std::vector<vb::TapShape> shapes;
#if VB_HAVE_AVX2
  shapes.push_back(vb::tap_engine_avx2().shape);
#endif
#if VB_HAVE_NEON
  shapes.push_back(vb::tap_engine_neon().shape);
#endif
  shapes.push_back({6, 16, 8});
  shapes.push_back({1, 16, 8});
  shapes.push_back({8, 12, 4, true, 4});
  using vb::TapProduct;
  std::vector<int16_t> w(1);
  std::vector<int32_t> b(1);
  for (const ConvCase& p : cases) {
    SCOPED_TRACE(p.str());
    const vb::ConvLayer L = vbt::layer_of(p, w.data(), b.data(), nullptr, 0);
    for (const vb::TapShape& s : shapes) {
      for (TapProduct P : {TapProduct::kLow32, TapProduct::kPairs, TapProduct::kQuads}) {
        const int64_t n = vb::tapconv_i32_scratch_bytes(L, P, s);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, conv_bound(p)) << "group " << vb::tap_group(P);
        const int64_t m = vb::tapconv_u8_scratch_bytes(L, P, s);
        EXPECT_GE(m, 0);
        EXPECT_LE(m, conv_byte_bound(p)) << "group " << vb::tap_group(P);
      }
    }
  }
}

// Layers too large to pack every filter once repack their weight pairs in
// every band: the engine's one-call packer against the plain one, on
// kernels just below, at and above its groups of eight (whose last group
// overlaps the one before), odd and even channel counts, each filter's
// weights ending at the end of their array so that a read past them shows
// under the sanitizers.
TEST(ScratchBands, EnginePacksWeightPairsAsThePlainLoop) {
#if VB_HAVE_AVX2
  if (!vbt::cpu_has(vb::kIsaAvx2)) GTEST_SKIP() << "no AVX2";
  const vb::TapEngine& E = vb::tap_engine_avx2();
  vbt::Rng r(0x5c7a7c45);
  for (int64_t kernel : {1, 4, 7, 8, 9, 15, 16, 17, 25, 49}) {
    for (int32_t C : {1, 2, 3, 4, 5, 8}) {
      SCOPED_TRACE("kernel " + std::to_string(kernel) + " C " + std::to_string(C));
      const std::vector<int16_t> w = vbt::edgy_i16s(r, size_t(C * kernel));
      const size_t n = size_t((C + 1) / 2 * kernel);
      std::vector<int32_t> got(n + 1, 0x5a5a5a5a), want(n + 1, 0x5a5a5a5a);
      E.pack_weight_pairs(got.data(), w.data(), C, kernel);
      vb::tap_pack_weight_pairs_generic(want.data(), w.data(), C, kernel);
      EXPECT_EQ(got, want);
      EXPECT_EQ(got[n], 0x5a5a5a5a) << "written past the filter";
    }
  }
#else
  GTEST_SKIP() << "no AVX2 engine in this build";
#endif
}

// Every engine's row helpers against the plain loops: lengths around
// their groups of 4, 8, 16 and 32, sources that end at the end of their
// array (a read past them shows under the sanitizers), missing quad rows,
// and tap-major blocks with fewer filters than the block.
TEST(ScratchBands, EngineRowHelpersAsThePlainLoops) {
  std::vector<const vb::TapEngine*> engines;
#if VB_HAVE_AVX2
  if (vbt::cpu_has(vb::kIsaAvx2)) engines.push_back(&vb::tap_engine_avx2());
#endif
#if VB_HAVE_NEON
  engines.push_back(&vb::tap_engine_neon());
#endif
  if (engines.empty()) GTEST_SKIP() << "no engine in this build";
  vbt::Rng r(0x5c7a7c46);
  const int32_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47};
  for (const vb::TapEngine* E : engines) {
    for (int32_t n : kLengths) {
      SCOPED_TRACE("n " + std::to_string(n));
      std::vector<std::vector<uint8_t>> bytes;
      std::vector<std::vector<int32_t>> values;
      for (int i = 0; i < 4; ++i) {
        bytes.push_back(vbt::edgy_u8s(r, size_t(n)));
        values.push_back(vbt::edgy_i32s(r, size_t(n)));
      }
      for (uint32_t add : {0u, 1u, 128u, 129u}) {
        for (bool as_signed : {false, true}) {
          std::vector<int32_t> got(size_t(n) + 1, 0x5a5a5a5a), want = got;
          E->widen_bytes(got.data(), bytes[0].data(), add, as_signed, n);
          vb::tap_widen_bytes_generic(want.data(), bytes[0].data(), add, as_signed, n);
          EXPECT_EQ(got, want) << "widen_bytes add " << add;
        }
        for (int missing = -1; missing < 4; ++missing) {
          const uint8_t* s[4];
          const int32_t* v[4];
          for (int i = 0; i < 4; ++i) {
            s[i] = i == missing ? nullptr : bytes[size_t(i)].data();
            v[i] = i == missing ? nullptr : values[size_t(i)].data();
          }
          std::vector<int32_t> got(size_t(n) + 1, 0x5a5a5a5a), want = got;
          E->quad_bytes(got.data(), s, add, n);
          vb::tap_quad_bytes_generic(want.data(), s, add, n);
          EXPECT_EQ(got, want) << "quad_bytes add " << add << " missing " << missing;
          std::fill(got.begin(), got.end(), 0x5a5a5a5a);
          want = got;
          E->quad_values(got.data(), v, add, n);
          vb::tap_quad_values_generic(want.data(), v, add, n);
          EXPECT_EQ(got, want) << "quad_values offset " << add << " missing " << missing;
        }
      }
    }
    const int32_t stride = E->shape.filters;
    for (int64_t kernel : {1, 4, 8, 9, 17, 25}) {
      for (int32_t C : {1, 3, 4, 5, 8, 32, 33, 40, 67}) {
        for (int32_t nf : {1, stride - 1, stride}) {
          if (nf < 1) continue;
          SCOPED_TRACE("kernel " + std::to_string(kernel) + " C " + std::to_string(C) + " nf " +
                       std::to_string(nf));
          const int64_t filter = C * kernel;
          const std::vector<int16_t> w = vbt::edgy_i16s(r, size_t(nf * filter));
          const size_t n = size_t(filter * stride);
          std::vector<int32_t> got(n + 1, 0x5a5a5a5a), want = got;
          E->widen_tap_major(got.data(), w.data(), filter, nf, stride);
          vb::tap_widen_tap_major_generic(want.data(), w.data(), filter, nf, stride);
          EXPECT_EQ(got, want) << "widen_tap_major";
          const size_t nq = size_t((C + 3) / 4 * kernel * stride);
          std::vector<int32_t> gq(nq + 1, 0x5a5a5a5a), wq = gq;
          E->pack_weight_quads(gq.data(), w.data(), C, kernel, nf, stride);
          vb::tap_pack_weight_quads_generic(wq.data(), w.data(), C, kernel, nf, stride);
          EXPECT_EQ(gq, wq) << "pack_weight_quads";
        }
      }
    }
  }
}

#if defined(VORABASE_ALLOC_FAULTS)
// Through the exported calls: no request but the output exceeds the bound.
TEST(ScratchBands, NoRequestOfACallExceedsTheBound) {
  vbt::Rng r(0x5c7a7c42);
  for (const ConvCase& p : kBandCases) {
    SCOPED_TRACE(p.str());
    const int64_t out_bytes = int64_t(p.out_count()) * 4;
    const auto d = data_of<int32_t>(r, p, p.out_count(), true);
    const auto u = data_of<uint8_t>(r, p, p.K, false);
    vb::refuse_allocation_for_testing(0);
    own(net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                              d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
    EXPECT_LE(vb::largest_allocation_for_testing(), std::max(out_bytes, conv_bound(p)));
    vb::refuse_allocation_for_testing(0);
    own(net_layer_convolution_byte(u.in.data(), p.C, p.H, p.W, p.K, u.w.data(), p.kh, p.kw,
                                   u.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor, 1));
    EXPECT_LE(vb::largest_allocation_for_testing(), std::max(out_bytes, conv_byte_bound(p)));
    vb::refuse_allocation_for_testing(0);
    own(net_layer_convlocal(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw, d.bias.data(),
                            p.sx, p.sy, p.px, p.py, nullptr, p.divisor));
    EXPECT_LE(vb::largest_allocation_for_testing(), std::max(out_bytes, convlocal_bound(p)));
  }
}
#endif

// The sanitizers' allocators quarantine freed blocks: their heap never settles.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VBT_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VBT_SANITIZED_HEAP 1
#endif

#if defined(__linux__) && !defined(VBT_SANITIZED_HEAP)
long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Minor faults per call of a loop of calls, once the heap has settled.
template <typename Call>
long faults_per_call(Call call) {
  for (int i = 0; i < 3; ++i) freeMemory(call());
  constexpr int kCalls = 20;
  const long before = minor_faults();
  for (int i = 0; i < kCalls; ++i) freeMemory(call());
  return (minor_faults() - before) / kCalls;
}

// A loop of calls faults no more pages than a loop that only takes a block
// of the stated scratch bound and then the output, fills both and releases
// them in the call's order (what the heap charges for the output itself and
// a scratch block within the bound), give or take two pages.
template <typename Call>
void expect_steady(const char* what, int64_t out_bytes, int64_t scratch_bytes, Call call) {
  const long allowed = faults_per_call([&]() -> void* {
    void* scratch = scratch_bytes > 0 ? malloc(size_t(scratch_bytes)) : nullptr;
    void* out = malloc(size_t(out_bytes > 0 ? out_bytes : 1));
    if (scratch != nullptr) memset(scratch, 1, size_t(scratch_bytes));
    memset(out, 1, size_t(out_bytes > 0 ? out_bytes : 1));
    free(scratch);
    return out;
  });
  EXPECT_LE(faults_per_call(call), allowed + 2) << what;
}

TEST(ScratchFaults, LoopsOfCallsFaultNoPagesBeyondTheirOutput) {
  vbt::Rng r(0x5c7a7c43);
  const ConvCase kCases[] = {
      {128, 14, 14, 256, 1, 1, 1, 1, 0, 0, 3}, {32, 56, 56, 64, 3, 3, 1, 1, 1, 1, 3},
      {64, 28, 28, 64, 3, 3, 1, 1, 0, 0, 3},   {128, 14, 14, 128, 3, 3, 1, 1, 1, 1, 3},
      {16, 28, 28, 32, 5, 5, 1, 1, 2, 2, 3},
  };
  for (const ConvCase& p : kCases) {
    SCOPED_TRACE(p.str());
    const int64_t out_bytes = int64_t(p.out_count()) * 4;
    for (bool fits16 : {false, true}) {
      const auto d = data_of<int32_t>(r, p, p.K, fits16);
      expect_steady(fits16 ? "16-bit values" : "int32 values", out_bytes, conv_bound(p), [&] {
        return net_layer_convolution(d.in.data(), p.C, p.H, p.W, p.K, d.w.data(), p.kh, p.kw,
                                     d.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor);
      });
    }
    const auto u = data_of<uint8_t>(r, p, p.K, false);
    expect_steady("byte", out_bytes, conv_byte_bound(p), [&] {
      return net_layer_convolution_byte(u.in.data(), p.C, p.H, p.W, p.K, u.w.data(), p.kh, p.kw,
                                        u.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor,
                                        0);
    });
    const auto l = data_of<int32_t>(r, p, p.out_count(), false);
    expect_steady("convlocal", out_bytes, convlocal_bound(p), [&] {
      return net_layer_convlocal(l.in.data(), p.C, p.H, p.W, p.K, l.w.data(), p.kh, p.kw,
                                 l.bias.data(), p.sx, p.sy, p.px, p.py, nullptr, p.divisor);
    });
  }
}

// The other layers either write the caller's buffers or allocate only their
// result: none may fault pages in a loop either.
TEST(ScratchFaults, OtherLayersFaultNoPagesBeyondTheirOutput) {
  vbt::Rng r(0x5c7a7c44);
  std::vector<int32_t> map = vbt::edgy_i32s(r, 64 * 56 * 56), out(64 * 56 * 56);
  const std::vector<int16_t> w16 = vbt::edgy_i16s(r, 64 * 4096);
  const std::vector<int32_t> bias = vbt::edgy_i32s(r, 4096);
  std::vector<uint8_t> image(1920 * 1080, 77), dst(1920 * 1080);
  const auto none = [](auto f) {
    return [f]() -> void* {
      f();
      return nullptr;
    };
  };
  net_shape shape{64, 56, 56};
  expect_steady("net_layer_padding", 64 * 58 * 58 * 4, 0, [&] {
    net_shape s = shape;
    return net_layer_padding(map.data(), &s, 1, 1, 1, 1);
  });
  expect_steady("pooling_max", 0, 0,
                none([&] { pooling_max(map.data(), 448, 448, out.data(), 3, 3, 2, 2); }));
  expect_steady("net_layer_bn", 0, 0,
                none([&] { net_layer_bn(map.data(), &shape, w16.data(), bias.data(), 7); }));
  expect_steady("net_layer_linear", 0, 0, none([&] {
                  net_layer_linear(map.data(), 4096, out.data(), 64, w16.data(), bias.data(), 3);
                }));
  expect_steady("activate_tanh", 0, 0, none([&] { activate_tanh(map.data(), 1 << 17, 1000); }));
  const AffineMatrix m{0.9f, -0.1f, 0.1f, 0.9f, 20.5f, -3.25f};
  expect_steady("imageTransformAffine", 0, 0, none([&] {
                  imageTransformAffine(&m, image.data(), 1920, 1080, dst.data(), 1920, 1080);
                }));
}
#endif

}  // namespace
