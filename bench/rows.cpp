// SPDX-License-Identifier: Apache-2.0
// Every row of every routine list called directly, one entry per row and
// case, beside the row the choice takes for that case: a shadowed row, a row
// of another instruction set and a key's threshold become measurements.
//
// Entry names: "rows/<list>/<case>/<row name>" and "rows/<list>/<case>/
// dispatched" (the row select_routine takes, called the same way). A row is
// entered only for the cases it computes exactly: a window or kernel size it
// matches, the strides and value range of its key; the work thresholds of a
// key (products per call, window width) are what these entries measure, so
// they are not applied. A row whose ISA this CPU lacks is reported skipped.
#include <string.h>

#include <string>
#include <vector>

#include "bench.h"
#include "frame/divide.h"
#include "frame/padding.h"
#include "frame/registry.h"
#include "vorabase.h"

namespace vbb {

namespace {

template <typename Row, size_t N, typename Serves, typename Call, typename Timed>
void add_rows(const std::string& stem, const Row (&rows)[N], Serves serves, const Call& call_key,
              Timed timed) {
  for (size_t i = 0; i < N; ++i) {
    const Row* row = &rows[i];
    if (!serves(*row)) continue;
    add_entry(stem + "/" + row->name, [row, timed](benchmark::State& st) {
      if (!vb::isa_usable(row->isa)) {
        st.SkipWithError("this CPU lacks the row's instruction set");
        return;
      }
      timed(st, row->fn);
    });
  }
  const Row* chosen = &vb::select_routine(rows, call_key);
  add_entry(stem + "/dispatched",
            [chosen, timed](benchmark::State& st) { timed(st, chosen->fn); });
}

template <typename Row>
bool any_row(const Row&) {
  return true;
}

// Values restored from a pristine copy before every call: inside the timed
// loop for short runs (the copy is the same for every row), outside it with
// the timer paused for long ones.
template <typename T, typename Call>
void time_in_place(benchmark::State& st, T* values, const T* pristine, int64_t n, Call call) {
  const size_t bytes = static_cast<size_t>(n) * sizeof(T);
  if (n <= 4096) {
    for (auto _ : st) {
      memcpy(values, pristine, bytes);
      call();
      benchmark::ClobberMemory();
    }
  } else {
    for (auto _ : st) {
      st.PauseTiming();
      memcpy(values, pristine, bytes);
      st.ResumeTiming();
      call();
      benchmark::ClobberMemory();
    }
  }
}

const int32_t* pristine_i32(int64_t n, bool i16) {
  return kept<int32_t>("rows.i32." + std::to_string(n) + (i16 ? ".16" : ""), n,
                       [i16](int32_t* p, int64_t c) {
                         if (i16) {
                           fill_i32(p, c, 71, -32768, 32767);
                         } else {
                           fill_i32_any(p, c, 71);
                         }
                       });
}
int32_t* scratch_i32(const std::string& what, int64_t n) {
  return kept<int32_t>("rows.scratch." + what + "." + std::to_string(n), n,
                       [](int32_t*, int64_t) {});
}
const uint8_t* pristine_u8(int64_t n) {
  return kept<uint8_t>("rows.u8." + std::to_string(n), n,
                       [](uint8_t* p, int64_t c) { fill_u8(p, c, 72); });
}
const int16_t* weights_i16(int64_t n) {
  return kept<int16_t>("rows.w16." + std::to_string(n), n,
                       [](int16_t* p, int64_t c) { fill_i16(p, c, 73, -32768, 32767); });
}

std::vector<int64_t> run_lengths(const Sizes& z) {
  return {16, z.pick(int64_t{1} << 20, int64_t{1} << 14)};
}
std::string count_name(int64_t n) { return "n" + std::to_string(n); }

// ---- Element-wise rows over one run of values.

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::ReluFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows, any_row<vb::Routine<K, vb::ReluFn>>,
             vb::AnyCall{}, [n](benchmark::State& st, vb::ReluFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, false);
               time_in_place(st, v, p, n, [&] { fn(v, n); });
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::ThresholdFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::ThresholdFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::ThresholdFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, false);
               time_in_place(st, v, p, n, [&] { fn(v, n, 1000, 0); });
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

// The prelu and the scaled tangent and logistic rows share a signature.
template <typename K, size_t N>
void add_list(const Sizes& z, const char* family, const char* list,
              const vb::Routine<K, vb::PreluFn> (&rows)[N]) {
  const float f = std::string(family) == "prelu" ? 0.25f : 1024.0f;
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::PreluFn>>, vb::AnyCall{},
             [n, f](benchmark::State& st, vb::PreluFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, true);
               time_in_place(st, v, p, n, [&] { fn(v, n, f); });
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::BnFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::BnFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::BnFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, false);
               const vb::DivMagic d = vb::div_magic(1000);
               time_in_place(st, v, p, n, [&] { fn(v, n, 12345, -77, d); });
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::ScaleFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::ScaleFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::ScaleFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, false);
               const vb::DivMagic d = vb::div_magic(1000);
               time_in_place(st, v, p, n, [&] { fn(v, n, 3, d); });
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::BnByteFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::BnByteFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::BnByteFn fn) {
               const uint8_t* in = pristine_u8(n);
               int32_t* out = scratch_i32("out", n);
               const vb::DivMagic d = vb::div_magic(1000);
               for (auto _ : st) {
                 fn(in, out, n, -1234, 55, d);
                 benchmark::ClobberMemory();
               }
               count_bytes(st, 5.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::NormRescaleFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::NormRescaleFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::NormRescaleFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, true);
               time_in_place(st, v, p, n, [&] { fn(v, n, 255, 1234.5f, 1.0f, 127.0f); });
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::TanhArrayFn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::TanhArrayFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::TanhArrayFn fn) {
               const float* in = kept<float>("rows.f32." + std::to_string(n), n,
                                             [](float* p, int64_t c) { fill_f32(p, c, 74, -6, 6); });
               float* out = kept<float>("rows.f32.out." + std::to_string(n), n,
                                        [](float*, int64_t) {});
               for (auto _ : st) {
                 fn(in, out, n);
                 benchmark::ClobberMemory();
               }
               count_bytes(st, 8.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::GroupMaxFn> (&rows)[N]) {
  const int64_t size = z.pick(int64_t{1} << 18, int64_t{1} << 12);
  for (int32_t groups : {2, 4}) {
    const int64_t n = size * groups;
    add_rows(std::string("rows/") + list + "/g" + std::to_string(groups) + "/" + count_name(size),
             rows, any_row<vb::Routine<K, vb::GroupMaxFn>>, vb::AnyCall{},
             [n, size, groups](benchmark::State& st, vb::GroupMaxFn fn) {
               int32_t* v = scratch_i32("v", n);
               const int32_t* p = pristine_i32(n, false);
               time_in_place(st, v, p, n, [&] { fn(v, size, groups); });
               count_bytes(st, 4.0 * static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::FitsI16Fn> (&rows)[N]) {
  for (int64_t n : run_lengths(z)) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::FitsI16Fn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::FitsI16Fn fn) {
               const int32_t* p = pristine_i32(n, true);
               for (auto _ : st) benchmark::DoNotOptimize(fn(p, n));
               count_bytes(st, 4.0 * static_cast<double>(n));
             });
  }
}

// ---- Dot products.

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::DotFn> (&rows)[N]) {
  for (int64_t n : {int64_t{64}, z.pick(int64_t{1} << 16, int64_t{1} << 10)}) {
    add_rows(std::string("rows/") + list + "/" + count_name(n), rows,
             any_row<vb::Routine<K, vb::DotFn>>, vb::AnyCall{},
             [n](benchmark::State& st, vb::DotFn fn) {
               const int32_t* a = pristine_i32(n, false);
               const int16_t* b = weights_i16(n);
               for (auto _ : st) benchmark::DoNotOptimize(fn(a, b, n));
               count_macs(st, static_cast<double>(n));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::LinearFn> (&rows)[N]) {
  const int64_t n = z.pick(512, 64), m = z.pick(512, 16);
  // The input holds values of any range: a row that needs 16-bit inputs
  // does not serve it.
  vb::DenseCall any_range{nullptr, 0};
  any_range.fits_i16 = 0;
  any_range.fits_i8 = 0;
  add_rows(std::string("rows/") + list + "/" + std::to_string(n) + "->" + std::to_string(m), rows,
           [](const vb::Routine<K, vb::LinearFn>& r) { return !r.key.needs_i16 && !r.key.needs_i8; },
           any_range,
           [n, m](benchmark::State& st, vb::LinearFn fn) {
             const int32_t* in = pristine_i32(n, false);
             const int16_t* w = weights_i16(n * m);
             const int32_t* b = pristine_i32(m, true);
             int32_t* out = scratch_i32("out", m);
             for (auto _ : st) {
               fn(in, n, out, m, w, b, 1000);
               benchmark::ClobberMemory();
             }
             count_macs(st, static_cast<double>(n * m));
           });
}

// ---- Window pooling of one plane.

struct PoolCase {
  int32_t k, s;
};
const PoolCase kPoolCases[] = {{2, 2}, {3, 2}, {2, 1}, {3, 3}};

template <typename In, typename Out, typename K, typename Fn, size_t N>
void add_pool(const Sizes& z, const char* list, const vb::Routine<K, Fn> (&rows)[N]) {
  const int32_t h = static_cast<int32_t>(z.pick(512, 64)), w = h;
  for (const PoolCase& c : kPoolCases) {
    vb::PoolPlane plane;
    if (!vb::pool_plane(h, w, c.k, c.k, c.s, c.s, &plane)) continue;
    const std::string stem = std::string("rows/") + list + "/" + std::to_string(c.k) + "x" +
                             std::to_string(c.k) + "s" + std::to_string(c.s) + "/" +
                             std::to_string(h) + "x" + std::to_string(w);
    add_rows(stem, rows, [plane](const auto& row) { return row.key.matches(plane); }, plane,
             [plane, h, w](benchmark::State& st, Fn fn) {
               const int64_t n = int64_t{h} * w, out_n = plane.out_h * plane.out_w;
               const In* in;
               if constexpr (sizeof(In) == 1) {
                 in = pristine_u8(n);
               } else {
                 in = pristine_i32(n, false);
               }
               Out* out = kept<Out>("rows.pool.out." + std::to_string(out_n * sizeof(Out)), out_n,
                                    [](Out*, int64_t) {});
               for (auto _ : st) {
                 fn(in, out, plane);
                 benchmark::ClobberMemory();
               }
               count_bytes(st, static_cast<double>(n * int64_t{sizeof(In)}));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::PoolI32Fn> (&rows)[N]) {
  add_pool<int32_t, int32_t>(z, list, rows);
}
template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::PoolByteFn> (&rows)[N]) {
  add_pool<uint8_t, int32_t>(z, list, rows);
}
template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::PoolByteByteFn> (&rows)[N]) {
  add_pool<uint8_t, uint8_t>(z, list, rows);
}

// ---- Convolutions: whole layers, and the plane and window rows.

struct ConvShape {
  int32_t C, K, H, k, s, p;
  std::string name() const {
    return std::to_string(C) + "x" + std::to_string(H) + "x" + std::to_string(H) + "-K" +
           std::to_string(K) + "-" + std::to_string(k) + "x" + std::to_string(k) + "s" +
           std::to_string(s);
  }
  int32_t out() const { return (H + 2 * p - k) / s + 1; }
};

std::vector<ConvShape> conv_shapes(const Sizes& z) {
  // A call below the fast rows' product thresholds, one just above, and
  // layers of a small network.
  return {{1, 1, 4, 3, 1, 0},
          {2, 4, 8, 3, 1, 1},
          {int32_t(z.pick(32, 4)), int32_t(z.pick(64, 8)), int32_t(z.pick(28, 10)), 3, 1, 1},
          {int32_t(z.pick(64, 4)), int32_t(z.pick(64, 8)), int32_t(z.pick(28, 10)), 3, 2, 1},
          {int32_t(z.pick(128, 8)), int32_t(z.pick(256, 8)), int32_t(z.pick(14, 6)), 1, 1, 0}};
}

template <typename T, typename K, typename Fn, size_t N>
void add_conv_layers(const Sizes& z, const char* list, const vb::Routine<K, Fn> (&rows)[N],
                     bool locally) {
  for (const ConvShape& s : conv_shapes(z)) {
    for (bool i16 : {false, true}) {
      if (sizeof(T) == 1 && i16) continue;
      const int64_t in_n = int64_t{s.C} * s.H * s.H;
      const int64_t out_plane = int64_t{s.out()} * s.out();
      const int64_t w_n = int64_t{s.K} * s.C * s.k * s.k * (locally ? out_plane : 1);
      const int64_t b_n = locally ? int64_t{s.K} * out_plane : s.K;
      const int16_t* w = weights_i16(w_n);
      const int32_t* bias = pristine_i32(b_n, true);
      const T* in;
      if constexpr (sizeof(T) == 1) {
        in = pristine_u8(in_n);
      } else {
        in = pristine_i32(in_n, i16);
      }
      vb::ConvLayer L;
      if (!vb::conv_layer(s.C, s.H, s.H, s.K, w, s.k, s.k, bias, s.s, s.s, s.p, s.p, nullptr,
                          1000, 0, &L)) {
        continue;
      }
      const vb::ConvCall call =
          vb::conv_call(L, sizeof(T) == 1 ? nullptr : reinterpret_cast<const int32_t*>(in));
      const std::string stem = std::string("rows/") + list + "/" + s.name() +
                               (sizeof(T) == 1 ? "" : (i16 ? "/i16" : "/i32"));
      // The work thresholds are what a row entry measures; the rest of the
      // key says whether the row is exact for the call.
      const auto serves = [call](const auto& row) {
        vb::ConvKey key = row.key;
        key.min_macs = row.key.min_macs > 0 ? 1 : 0;
        key.min_weights = 0;
        return key.matches(call);
      };
      const double macs = static_cast<double>(call.macs);
      add_rows(stem, rows, serves, call, [L, in, macs](benchmark::State& st, Fn fn) {
        for (auto _ : st) {
          int32_t* out = fn(in, L);
          benchmark::DoNotOptimize(out);
          freeMemory(out);
        }
        count_macs(st, macs);
      });
    }
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char* family, const char* list,
              const vb::Routine<K, vb::ConvLayerFnI32> (&rows)[N]) {
  add_conv_layers<int32_t>(z, list, rows, std::string(family) == "convlocal");
}
template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::ConvLayerFnU8> (&rows)[N]) {
  add_conv_layers<uint8_t>(z, list, rows, false);
}

// Plane rows on a padded working map of C channels, for every kernel size
// a row of the list serves and one no row does.
template <typename T, typename K, typename Fn, size_t N>
void add_planes(const Sizes& z, const char* list, const vb::Routine<K, Fn> (&rows)[N]) {
  const int32_t C = static_cast<int32_t>(z.pick(16, 2)), H = static_cast<int32_t>(z.pick(58, 12));
  for (int32_t k : {1, 2, 3, 4, 5, 7}) {
    const vb::KernelSize ks{k, k};
    const int64_t n = int64_t{C} * H * H;
    const int32_t out = H - k + 1;
    add_rows(std::string("rows/") + list + "/" + std::to_string(k) + "x" + std::to_string(k),
             rows, [ks](const auto& row) { return row.key.matches(ks); }, ks,
             [=](benchmark::State& st, Fn fn) {
               const T* work;
               if constexpr (sizeof(T) == 1) {
                 work = reinterpret_cast<const T*>(pristine_u8(n));
               } else {
                 work = pristine_i32(n, false);
               }
               const int16_t* w = weights_i16(int64_t{C} * k * k);
               int32_t* o = scratch_i32("plane", int64_t{out} * out);
               for (auto _ : st) {
                 fn(work, C, H, H, o, w, k, k, 5, 1, 1, 1000);
                 benchmark::ClobberMemory();
               }
               count_macs(st, static_cast<double>(int64_t{out} * out * C * k * k));
             });
  }
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::PlaneFnI32> (&rows)[N]) {
  add_planes<int32_t>(z, list, rows);
}
template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::PlaneFnU8> (&rows)[N]) {
  add_planes<uint8_t>(z, list, rows);
}
template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::PlaneFnS8> (&rows)[N]) {
  add_planes<int8_t>(z, list, rows);
}

template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::WindowFnI32> (&rows)[N]) {
  const int32_t C = static_cast<int32_t>(z.pick(64, 4));
  for (int32_t k : {1, 2, 3, 4, 5}) {
    const vb::KernelSize ks{k, k};
    add_rows(std::string("rows/") + list + "/C" + std::to_string(C) + "-" + std::to_string(k) +
                 "x" + std::to_string(k),
             rows, [ks](const auto& row) { return row.key.matches(ks); }, ks,
             [C, k](benchmark::State& st, vb::WindowFnI32 fn) {
               const int32_t* work = pristine_i32(int64_t{C} * k * k, false);
               const int16_t* w = weights_i16(int64_t{C} * k * k);
               for (auto _ : st) benchmark::DoNotOptimize(fn(work, C, k, k, w, k, k));
               count_macs(st, static_cast<double>(int64_t{C} * k * k));
             });
  }
}

// ---- Warps: a 112 x 112 window from a larger image, turned and scaled, and
// a window narrower than the fast rows' minimum.

template <typename T, typename K, typename Fn, size_t N>
void add_warps(const Sizes& z, const char* list, const vb::Routine<K, Fn> (&rows)[N],
               int32_t channels) {
  const int32_t sw = static_cast<int32_t>(z.pick(640, 160)), sh = sw * 3 / 4;
  for (int32_t dw : {4, 112}) {
    const vb::WarpCall call{dw};
    add_rows(std::string("rows/") + list + "/" + std::to_string(dw) + "x" + std::to_string(dw),
             rows, any_row<vb::Routine<K, Fn>>, call,
             [=](benchmark::State& st, Fn fn) {
               const int64_t n = int64_t{channels} * sw * sh, m = int64_t{channels} * dw * dw;
               const T* src;
               T* dst = kept<T>("rows.warp.out." + std::to_string(m * sizeof(T)), m,
                                [](T*, int64_t) {});
               if constexpr (sizeof(T) == 1) {
                 src = pristine_u8(n);
               } else {
                 src = kept<float>("rows.f32.img." + std::to_string(n), n,
                                   [](float* p, int64_t c) { fill_f32(p, c, 75, 0, 255); });
               }
               const AffineMatrix a = {1.7f, -0.4f, 0.4f, 1.7f, 0.3f * sw, 0.2f * sh};
               const vb::FixedMatrix f = vb::to_fixed(&a);
               for (auto _ : st) {
                 fn(f, src, sw, sh, dst, dw, dw);
                 benchmark::ClobberMemory();
               }
               count_pixels(st, static_cast<double>(dw) * dw);
             });
  }
}

// The gray and the interleaved RGB warps share a signature.
template <typename K, size_t N>
void add_list(const Sizes& z, const char* family, const char* list,
              const vb::Routine<K, vb::WarpGrayFn> (&rows)[N]) {
  add_warps<uint8_t>(z, list, rows, std::string(family) == "warp_rgb" ? 3 : 1);
}
template <typename K, size_t N>
void add_list(const Sizes& z, const char*, const char* list,
              const vb::Routine<K, vb::WarpFloatFn> (&rows)[N]) {
  add_warps<float>(z, list, rows, 1);
}

}  // namespace

void register_rows(const Sizes& z) {
  vb::for_each_list([&](const char* family, const char* list, const auto& rows) {
    add_list(z, family, list, rows);
  });
}

}  // namespace vbb
