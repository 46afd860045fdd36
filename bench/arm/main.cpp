// SPDX-License-Identifier: Apache-2.0
// The ARM benchmark's driver: every layer on the benchmark's shapes (the
// element-wise, pooling, tangent and normalization layers on 1 Mi and 64 Ki
// values instead of 64 to 256 MiB: their work per value does not depend on
// the size), each call once per routine level (generic rows only, NEON rows,
// NEON and dot-product rows) between two marker instructions that the
// project's qemu plugin (icount.c) counts between. One line per measured
// span goes to stdout, in the order of the plugin's counts; the first span
// is empty and measures the markers' own cost.
//
//   span <tab> family <tab> case <tab> level <tab> units <tab> unit <tab> goal <tab> row
//
// row names the list row the level chooses for the case ("-" where the
// driver does not ask the list).
// A goal is "max:X" (at most X instructions per unit), "half" / "frac:F"
// (at most that fraction of the generic level's count) or "generic" (no
// dearer than the generic level), "-" for none.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conv/conv.h"
#include "frame/cpu.h"
#include "frame/cpu_testing.h"
#include "frame/routines.h"
#include "geometry/warp.h"
#include "layers/dense.h"
#include "layers/eltwise.h"
#include "layers/heads.h"
#include "layers/pooling.h"
#include "layers/tanh.h"
#include "vorabase.h"

namespace {

__attribute__((noinline)) void mark() { __asm__ volatile("hint #100" ::: "memory"); }

struct Level {
  const char* name;
  uint32_t isa;
};
const Level kLevels[] = {
    {"generic", vb::kIsaGeneric}, {"neon", vb::kIsaNeon}, {"dotprod", vb::kIsaNeon | vb::kIsaDotprod}};

// Deterministic values for the inputs.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 32);
  }
  int32_t in(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(lo + static_cast<int64_t>(next() % (uint64_t(int64_t{hi} - lo) + 1)));
  }
};

template <typename T>
std::vector<T> fill(int64_t n, uint64_t seed, int32_t lo, int32_t hi) {
  Rng r{seed};
  std::vector<T> v(static_cast<size_t>(n));
  for (auto& x : v) x = static_cast<T>(r.in(lo, hi));
  return v;
}

std::vector<float> fill_f(int64_t n, uint64_t seed, float lo, float hi) {
  Rng r{seed};
  std::vector<float> v(static_cast<size_t>(n));
  for (auto& x : v) x = lo + (hi - lo) * static_cast<float>(r.next() >> 8) / 16777216.0f;
  return v;
}

// One measured case: prepare runs outside the span (restoring in-place data),
// call inside it.
struct Case {
  std::string family, name, unit, goal;
  double units;
  std::function<void()> prepare, call;
  std::function<const char*()> row;
};

std::vector<Case> g_cases;

void add(std::string family, std::string name, double units, std::string unit, std::string goal,
         std::function<void()> prepare, std::function<void()> call) {
  g_cases.push_back({std::move(family), std::move(name), std::move(unit), std::move(goal), units,
                     std::move(prepare), std::move(call), [] { return "-"; }});
}

// The name of the row a list chooses for a call under the current cap.
template <typename Key, typename Fn, size_t N, typename Call>
void row_of(const vb::Routine<Key, Fn> (&rows)[N], Call call) {
  g_cases.back().row = [&rows, call] { return vb::select_routine(rows, call).name; };
}

template <typename Fn, size_t N>
void row_of(const vb::Routine<vb::AnyCall, Fn> (&rows)[N]) {
  row_of(rows, vb::AnyCall{});
}

vb::PoolPlane plane(int32_t side, int32_t k) {
  vb::PoolPlane p;
  vb::pool_plane(side, side, k, k, 2, 2, &p);
  return p;
}

constexpr int32_t kDivisor = 1000;

// In-place int32 layers over n values, restored before each call; the
// values from lo to hi (the tangent's range as in the x86 benchmark: x / S
// within +-4).
void add_inplace(const std::string& family, const std::string& name, int64_t n, const std::string& goal,
                 std::function<void(int32_t*, int32_t)> layer, int32_t lo = -100000,
                 int32_t hi = 100000) {
  auto pristine = std::make_shared<std::vector<int32_t>>(fill<int32_t>(n, 7, lo, hi));
  auto work = std::make_shared<std::vector<int32_t>>(*pristine);
  add(family, name, double(n), "value", goal, [=] { *work = *pristine; },
      [=] { layer(work->data(), int32_t(n)); });
}

void register_eltwise() {
  static const std::vector<float> slopes = fill_f(64, 11, 0.05f, 0.5f);
  static const std::vector<int16_t> scales = fill<int16_t>(64, 12, -32768, 32767);
  static const std::vector<int32_t> biases = fill<int32_t>(64, 13, -100000, 100000);
  for (int64_t n : {int64_t{1} << 20, int64_t{16}}) {
    const bool small = n == 16;
    const std::string size = small ? "16 values" : "1Mi values";
    const int32_t ch = small ? 1 : 64;
    auto goal = [&](const char* g) { return small ? std::string("generic") : std::string(g); };
    add_inplace("relu", "activate_relu " + size, n, goal("max:1.0"),
                [](int32_t* v, int32_t c) { activate_relu(v, c); });
    row_of(vb::kReluRoutines);
    add_inplace("threshold", "activate_threshold " + size, n, goal("max:1.0"),
                [](int32_t* v, int32_t c) { activate_threshold(v, c, 5000, -7); });
    row_of(vb::kThresholdRoutines);
    add_inplace("prelu", "activate_prelu " + size, n, goal("max:1.0"),
                [ch](int32_t* v, int32_t c) { activate_prelu(v, ch, c / ch, slopes.data()); });
    row_of(vb::kPreluRoutines);
    if (small) continue;
    add_inplace("bn", "net_layer_bn " + size, n, "max:3.0", [ch](int32_t* v, int32_t c) {
      const net_shape s{ch, c / ch, 1};
      net_layer_bn(v, &s, scales.data(), biases.data(), kDivisor);
    });
    row_of(vb::kBnRoutines);
    add_inplace("scale_data", "scale_data " + size, n, "max:3.0", [ch](int32_t* v, int32_t c) {
      const net_shape s{ch, c / ch, 1};
      scale_data(v, &s, kDivisor, 77);
    });
    row_of(vb::kScaleRoutines);
    auto in = std::make_shared<std::vector<uint8_t>>(fill<uint8_t>(n, 14, 0, 255));
    auto out = std::make_shared<std::vector<int32_t>>(n);
    add("bn_byte", "net_layer_bn_byte " + size, double(n), "value", "max:3.0", [] {}, [=] {
      const net_shape s{ch, int32_t(n / ch), 1};
      net_layer_bn_byte(in->data(), out->data(), &s, scales.data(), biases.data(), kDivisor);
    });
    row_of(vb::kBnByteRoutines);
  }
}

void register_pooling() {
  // 1 MiB planes: 512 x 512 int32 values, 1024 x 1024 bytes.
  for (int32_t k : {2, 3}) {
    const std::string kn = "k" + std::to_string(k) + "s2";
    const int32_t side = 512, bside = 1024;
    const int64_t outs = int64_t((side - k) / 2 + 1) * ((side - k) / 2 + 1);
    const int64_t bouts = int64_t((bside - k) / 2 + 1) * ((bside - k) / 2 + 1);
    auto in = std::make_shared<std::vector<int32_t>>(fill<int32_t>(int64_t{side} * side, 21, -(1 << 30), 1 << 30));
    auto bin = std::make_shared<std::vector<uint8_t>>(fill<uint8_t>(int64_t{bside} * bside, 22, 0, 255));
    auto out = std::make_shared<std::vector<int32_t>>(bouts);
    auto bout = std::make_shared<std::vector<uint8_t>>(bouts);
    using I32 = void (*)(const int32_t*, int32_t, int32_t, int32_t*, int32_t, int32_t, int32_t, int32_t);
    struct Kind {
      const char* name;
      I32 fn;
      const vb::Routine<vb::PoolKey, vb::PoolI32Fn> (&rows)[sizeof vb::kPoolMaxRoutines /
                                                          sizeof vb::kPoolMaxRoutines[0]];
    };
    const Kind i32s[] = {{"pooling_max", pooling_max, vb::kPoolMaxRoutines},
                         {"pooling_sum", pooling_sum, vb::kPoolSumRoutines},
                         {"pooling_avg", pooling_avg, vb::kPoolAvgRoutines}};
    for (const Kind& f : i32s) {
      I32 fn = f.fn;
      add(f.name, std::string(f.name) + " " + kn + " 512x512", double(outs), "output", "max:6",
          [] {}, [=] { fn(in->data(), side, side, out->data(), k, k, 2, 2); });
      row_of(f.rows, plane(side, k));
    }
    add("pooling_avg_byte", "pooling_avg_byte " + kn + " 1024x1024", double(bouts), "output",
        "max:6", [] {}, [=] { pooling_avg_byte(bin->data(), bside, bside, out->data(), k, k, 2, 2); });
    row_of(vb::kPoolAvgByteRoutines, plane(bside, k));
    add("pooling_avg_byte_byte", "pooling_avg_byte_byte " + kn + " 1024x1024", double(bouts),
        "output", "max:6", [] {},
        [=] { pooling_avg_byte_byte(bin->data(), bside, bside, bout->data(), k, k, 2, 2); });
    row_of(vb::kPoolAvgByteByteRoutines, plane(bside, k));
  }
  for (int32_t groups : {4, 9}) {
    const int32_t count = 1 << 20;
    add_inplace("fmpooling_max", "fmpooling_max " + std::to_string(groups) + " groups 1Mi values",
                count, "-", [groups](int32_t* v, int32_t c) { fmpooling_max(v, c, groups); });
    // Per output: the first group's values.
    g_cases.back().units = double(count / groups);
    g_cases.back().unit = "output";
    g_cases.back().goal = "max:6";
    row_of(vb::kGroupMaxRoutines);
  }
}

void register_dense() {
  enum class Inputs { kInt32, k16Bit, kBytes, kSignedBytes };
  for (const auto& nm : {std::pair<int32_t, int32_t>{25088, 512}, {512, 512}}) {
    const int32_t n = nm.first, m = nm.second;
    auto w = std::make_shared<std::vector<int16_t>>(fill<int16_t>(int64_t{n} * m, 31, -32768, 32767));
    auto w8 = std::make_shared<std::vector<int16_t>>(fill<int16_t>(int64_t{n} * m, 36, -128, 127));
    auto b = std::make_shared<std::vector<int32_t>>(fill<int32_t>(m, 32, -100000, 100000));
    auto out = std::make_shared<std::vector<int32_t>>(m);
    const std::string shape = std::to_string(n) + "->" + std::to_string(m);
    for (const Inputs kind : {Inputs::kInt32, Inputs::k16Bit, Inputs::kBytes, Inputs::kSignedBytes}) {
      const bool bytes = kind == Inputs::kBytes || kind == Inputs::kSignedBytes;
      auto in = std::make_shared<std::vector<int32_t>>(
          kind == Inputs::kInt32    ? fill<int32_t>(n, 33, INT32_MIN, INT32_MAX)
          : kind == Inputs::k16Bit  ? fill<int32_t>(n, 33, -32768, 32767)
          : kind == Inputs::kBytes  ? fill<int32_t>(n, 33, 0, 255)
                                    : fill<int32_t>(n, 33, -128, 127));
      const char* label = kind == Inputs::kInt32   ? " int32 inputs"
                          : kind == Inputs::k16Bit ? " 16-bit inputs"
                          : kind == Inputs::kBytes ? " inputs 0..255, 8-bit weights"
                                                   : " inputs -128..127, 8-bit weights";
      auto wk = bytes ? w8 : w;
      add("dense", "net_layer_linear " + shape + label, double(n) * m, "MAC",
          kind == Inputs::kInt32 ? "max:0.90" : "max:0.60", [] {},
          [=] { net_layer_linear(in->data(), n, out->data(), m, wk->data(), b->data(), kDivisor); });
      // The call keeps the input alive: the row is asked when the span runs.
      g_cases.back().row = [in, n] {
        return vb::select_routine(vb::kLinearRoutines, vb::DenseCall{in->data(), n}).name;
      };
    }
  }
  auto a = std::make_shared<std::vector<int32_t>>(fill<int32_t>(64, 34, INT32_MIN, INT32_MAX));
  auto w = std::make_shared<std::vector<int16_t>>(fill<int16_t>(64, 35, -32768, 32767));
  add("dense", "vector_cmul 64 values", 64, "MAC", "generic", [] {}, [=] {
    volatile int32_t r = vector_cmul(a->data(), w->data(), 64);
    (void)r;
  });
  row_of(vb::kDotRoutines);
}

void register_tanh() {
  const int32_t n = 1 << 16;
  add_inplace("tanh", "activate_tanh 64Ki values", n, "half",
              [](int32_t* v, int32_t c) { activate_tanh(v, c, 1000); }, -4000, 4000);
  row_of(vb::kTanhRoutines);
  add_inplace("sigmoid", "activate_sigmoid 64Ki values", n, "half",
              [](int32_t* v, int32_t c) { activate_sigmoid(v, c, 1000); }, -4000, 4000);
  row_of(vb::kSigmoidRoutines);
  add_inplace("heads", "normalize1D2 64Ki values", n, "-",
              [](int32_t* v, int32_t c) { normalize1D2(v, c, 0, 1000, 10000); });
  row_of(vb::kNormRescaleRoutines);
}

struct ConvShape {
  int32_t C, K, H, k, s, p;
  int32_t out() const { return (H + 2 * p - k) / s + 1; }
  double macs() const { return double(K) * out() * out() * C * k * k; }
  std::string name() const {
    return std::to_string(C) + "->" + std::to_string(K) + "," + std::to_string(H) + ",k" +
           std::to_string(k) + "s" + std::to_string(s) + "p" + std::to_string(p);
  }
};

// The row a convolution list chooses for a call under the current cap.
template <typename Fn, size_t N, typename T>
void conv_row_of(const vb::Routine<vb::ConvKey, Fn> (&rows)[N], const ConvShape& s,
                 std::shared_ptr<std::vector<T>> in, std::shared_ptr<std::vector<int16_t>> w,
                 std::shared_ptr<std::vector<int32_t>> b, int32_t mode) {
  g_cases.back().row = [&rows, s, in, w, b, mode] {
    vb::ConvLayer L;
    vb::conv_layer(s.C, s.H, s.H, s.K, w->data(), s.k, s.k, b->data(), s.s, s.s, s.p, s.p, nullptr,
                   kDivisor, mode, &L);
    const int32_t* values = nullptr;
    if constexpr (sizeof(T) == 4) values = in->data();
    return vb::select_conv_row(rows, vb::conv_call(L, values)).name;
  };
}

// The goals of the convolutions by shape and value range; with the 8-bit
// key and the dot products, 1.5 x XNNPACK's int8 dot kernels (0.09-0.11)
// from 16 channels on.
std::string conv_goal(const ConvShape& s, bool any_i32, bool eight_bit = false) {
  if (s.C <= 3) return "max:0.60";
  if (eight_bit) return "max:0.165";
  if (s.k == 1) return "max:0.55";
  return any_i32 ? "max:0.45" : "max:0.40";
}

void register_conv() {
  static const ConvShape shapes[] = {
      {3, 32, 112, 3, 1, 1},   {32, 64, 56, 3, 1, 1},   {64, 64, 28, 3, 1, 1},
      {128, 128, 14, 3, 1, 1}, {128, 256, 14, 1, 1, 0}, {16, 32, 28, 5, 1, 2},
      {64, 128, 56, 3, 2, 1},
  };
  struct Range {
    const char* name;
    int32_t lo, hi, wlo, whi;
  };
  // The 8-bit range: inputs 0..255, weights -128..127.
  const Range ranges[] = {{"int32 values", INT32_MIN, INT32_MAX, -32768, 32767},
                          {"16-bit values", -32768, 32767, -32768, 32767},
                          {"8-bit values", 0, 255, -128, 127}};
  for (const ConvShape& s : shapes) {
    for (const Range& r : ranges) {
      auto in = std::make_shared<std::vector<int32_t>>(fill<int32_t>(int64_t{s.C} * s.H * s.H, 41, r.lo, r.hi));
      auto w = std::make_shared<std::vector<int16_t>>(
          fill<int16_t>(int64_t{s.K} * s.C * s.k * s.k, 42, r.wlo, r.whi));
      auto b = std::make_shared<std::vector<int32_t>>(fill<int32_t>(s.K, 43, -1000, 1000));
      const bool any = r.lo == INT32_MIN;
      add("conv_i32", "net_layer_convolution " + s.name() + " " + r.name, s.macs(), "MAC",
          r.lo == 0 && s.C <= 3 ? "-" : conv_goal(s, any, r.lo == 0), [] {}, [=] {
            freeMemory(net_layer_convolution(in->data(), s.C, s.H, s.H, s.K, w->data(), s.k, s.k,
                                             b->data(), s.s, s.s, s.p, s.p, nullptr, kDivisor));
          });
      conv_row_of(vb::kConvI32Routines, s, in, w, b, 0);
    }
  }
  for (const ConvShape& s : {ConvShape{3, 32, 112, 3, 1, 1}, ConvShape{3, 32, 112, 5, 1, 2}}) {
   for (const int16_t wmax : {int16_t(32767), int16_t(127)}) {
    auto in = std::make_shared<std::vector<uint8_t>>(fill<uint8_t>(int64_t{s.C} * s.H * s.H, 44, 0, 255));
    auto w = std::make_shared<std::vector<int16_t>>(
        fill<int16_t>(int64_t{s.K} * s.C * s.k * s.k, 45, -wmax - 1, wmax));
    auto b = std::make_shared<std::vector<int32_t>>(fill<int32_t>(s.K, 46, -1000, 1000));
    for (int32_t mode : {0, 1}) {
      add("conv_u8", "net_layer_convolution_byte " + s.name() + " mode " + std::to_string(mode) +
                         (wmax == 127 ? " 8-bit weights" : ""),
          s.macs(), "MAC", "max:0.60", [] {}, [=] {
            freeMemory(net_layer_convolution_byte(in->data(), s.C, s.H, s.H, s.K, w->data(), s.k,
                                                  s.k, b->data(), s.s, s.s, s.p, s.p, nullptr,
                                                  kDivisor, mode));
          });
      conv_row_of(vb::kConvU8Routines, s, in, w, b, mode);
    }
   }
  }
  // Small calls: one 4 x 4 plane, one 3 x 3 filter.
  auto in = std::make_shared<std::vector<int32_t>>(fill<int32_t>(16, 47, -1000, 1000));
  auto bin = std::make_shared<std::vector<uint8_t>>(fill<uint8_t>(16, 48, 0, 255));
  auto w = std::make_shared<std::vector<int16_t>>(fill<int16_t>(9, 49, -100, 100));
  auto b = std::make_shared<std::vector<int32_t>>(1, 5);
  add("conv_i32", "net_layer_convolution 1x4x4, 3x3", 36, "MAC", "generic", [] {}, [=] {
    freeMemory(net_layer_convolution(in->data(), 1, 4, 4, 1, w->data(), 3, 3, b->data(), 1, 1, 0,
                                     0, nullptr, kDivisor));
  });
  add("conv_u8", "net_layer_convolution_byte 1x4x4, 3x3", 36, "MAC", "generic", [] {}, [=] {
    freeMemory(net_layer_convolution_byte(bin->data(), 1, 4, 4, 1, w->data(), 3, 3, b->data(), 1,
                                          1, 0, 0, nullptr, kDivisor, 0));
  });
}

struct WarpCase {
  int32_t sw, sh, dw, dh;
  double deg, scale;
  std::string name() const {
    char s[96];
    snprintf(s, sizeof s, "%dx%d->%dx%d,r%g,s%g", sw, sh, dw, dh, deg, scale);
    return s;
  }
  AffineMatrix matrix() const {
    const double t = deg * 3.14159265358979323846 / 180.0;
    const double c = scale * cos(t), s = scale * sin(t);
    const double wx = (dw - 1) / 2.0, wy = (dh - 1) / 2.0;
    const double sx = (sw - 1) / 2.0, sy = (sh - 1) / 2.0;
    return {static_cast<float>(c), static_cast<float>(-s), static_cast<float>(s),
            static_cast<float>(c), static_cast<float>(sx - (c * wx - s * wy)),
            static_cast<float>(sy - (s * wx + c * wy))};
  }
};

// The gray warp takes the case's matrix; the colour and float alignments
// estimate it from the five points of a face template placed where the
// case's matrix maps them, as the x86 benchmark does (without its jitter).
void register_warp() {
  const WarpCase gray[] = {{640, 480, 112, 112, 15, 1.7},
                           {1920, 1080, 1920, 1080, 10, 0.9},
                           {1024, 768, 256, 256, 40, 0.6},
                           {1280, 720, 640, 360, -25, 2.0}};
  const int64_t most = int64_t{1920} * 1080 * 3;
  auto src = std::make_shared<std::vector<uint8_t>>(fill<uint8_t>(most, 51, 0, 255));
  auto fsrc = std::make_shared<std::vector<float>>(fill_f(int64_t{1920} * 1080, 52, 0.0f, 255.0f));
  auto dst = std::make_shared<std::vector<uint8_t>>(most);
  auto fdst = std::make_shared<std::vector<float>>(int64_t{1920} * 1080);
  for (const WarpCase& c : gray) {
    const AffineMatrix m = c.matrix();
    add("warp_u8", "imageTransformAffine " + c.name(), double(c.dw) * c.dh, "pixel", "max:20",
        [] {}, [=] { imageTransformAffine(&m, src->data(), c.sw, c.sh, dst->data(), c.dw, c.dh); });
    row_of(vb::kWarpGrayRoutines, vb::WarpCall{c.dw});
  }
  auto points = [](const WarpCase& c, std::vector<Point2f>& lm, std::vector<Point2f>& tp) {
    const AffineMatrix m = c.matrix();
    static const float kFace[5][2] = {
        {38.29f, 51.70f}, {73.53f, 51.50f}, {56.03f, 71.74f}, {41.55f, 92.37f}, {70.73f, 92.20f}};
    tp.clear();
    for (const auto& f : kFace) tp.push_back({f[0] * c.dw / 112.0f, f[1] * c.dh / 112.0f});
    lm.clear();
    for (const Point2f& p : tp) lm.push_back({m.a00 * p.x + m.a01 * p.y + m.tx, m.a10 * p.x + m.a11 * p.y + m.ty});
  };
  for (const WarpCase& c : {gray[0], gray[1]}) {
    auto lm = std::make_shared<std::vector<Point2f>>(), tp = std::make_shared<std::vector<Point2f>>();
    points(c, *lm, *tp);
    add("warp_rgb", "imageNormByShapeRGB " + c.name(), double(c.dw) * c.dh, "pixel", "frac:0.40",
        [] {}, [=] {
          freeMemory(imageNormByShapeRGB(src->data(), c.sw, c.sh, lm->data(), 5,
                                         dst->data(), c.dw, c.dh, tp->data(), nullptr));
        });
    row_of(vb::kWarpRgbRoutines, vb::WarpCall{c.dw});
  }
  {
    const WarpCase c = gray[1];
    auto lm = std::make_shared<std::vector<Point2f>>(), tp = std::make_shared<std::vector<Point2f>>();
    points(c, *lm, *tp);
    add("warp_f32", "imageNormByShapeFloat " + c.name(), double(c.dw) * c.dh, "pixel", "frac:0.40",
        [] {}, [=] {
          freeMemory(imageNormByShapeFloat(fsrc->data(), 1, c.sw, c.sh, lm->data(), 5, fdst->data(), c.dw, c.dh,
                                           tp->data(), nullptr));
        });
    row_of(vb::kWarpFloatRoutines, vb::WarpCall{c.dw});
  }
  const AffineMatrix m = WarpCase{4, 4, 4, 4, 10, 0.9}.matrix();
  add("warp_u8", "imageTransformAffine 4x4 -> 4x4", 16, "pixel", "generic", [] {},
      [=] { imageTransformAffine(&m, src->data(), 4, 4, dst->data(), 4, 4); });
  row_of(vb::kWarpGrayRoutines, vb::WarpCall{4});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  register_eltwise();
  register_pooling();
  register_dense();
  register_tanh();
  register_conv();
  register_warp();
  const uint32_t have = vb::cpu_isa_detected();
  printf("detected");
  for (uint32_t bit = 1; bit != 0 && bit <= vb::kIsaAll; bit <<= 1) {
    if (have & bit) printf(" %s", vb::isa_name(bit));
  }
  printf("\n");
  // The markers' own cost: an empty call between two markers.
  std::function<void()> nothing = [] {};
  mark();
  nothing();
  mark();
  printf("span\t-\tmarkers\t-\t1\t-\t-\t-\n");
  for (const Case& c : g_cases) {
    if (!only.empty() && c.family.find(only) == std::string::npos) continue;
    for (const Level& l : kLevels) {
      if ((have & l.isa) != l.isa) continue;
      vb::cap_isa_for_testing(l.isa);
      c.prepare();
      mark();
      c.call();
      mark();
      printf("span\t%s\t%s\t%s\t%.0f\t%s\t%s\t%s\n", c.family.c_str(), c.name.c_str(), l.name,
             c.units, c.unit.c_str(), c.goal.c_str(), c.row());
    }
  }
  vb::cap_isa_for_testing(vb::kIsaAll);
  return 0;
}
