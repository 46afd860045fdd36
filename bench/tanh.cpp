// SPDX-License-Identifier: Apache-2.0
// The scaled tangent and logistic against a scalar loop over the platform's
// tanhf doing the same scaled tangent.
#include <string>

#include "bench.h"
#include "loops.h"
#include "vorabase.h"

namespace vbb {

namespace {

constexpr int32_t kScale = 1000;

// Values spread over x / S in [-4, 4], where the tangent is neither 0 nor
// +-1; restored before every call, since a pass shrinks them.
const int32_t* pristine(int64_t n) {
  return kept<int32_t>("tanh.pristine." + std::to_string(n), n,
                       [](int32_t* q, int64_t c) { fill_i32(q, c, 41, -4 * kScale, 4 * kScale); });
}
int32_t* work(int64_t n) {
  return kept<int32_t>("tanh.work." + std::to_string(n), n, [](int32_t*, int64_t) {});
}

}  // namespace

void register_tanh(const Sizes& z) {
  const int64_t n = z.pick(int64_t{1} << 20, int64_t{1} << 16);
  const std::string count = "n" + std::to_string(n);

  const std::string ref = "ref/tanhf_scalar/" + count;
  add_entry(ref, [=](benchmark::State& st) {
    int32_t* v = work(n);
    const int32_t* src = pristine(n);
    time_restored(
        st, [&] { restore_copy(v, src, n * 4); }, [&] { tanhf_scalar(v, n, kScale); });
    benchmark::DoNotOptimize(v[0]);
    count_bytes(st, 8.0 * static_cast<double>(n));
  });

  struct Row {
    const char* fn;
    const char* fast;
    void (*layer)(int32_t* v, int32_t count, int32_t scale);
  };
  static const Row rows[] = {{"activate_tanh", "tanh", activate_tanh},
                             {"activate_sigmoid", "sigmoid", activate_sigmoid}};
  for (const Row& r : rows) {
    const std::string stem = std::string("tanh/") + r.fn + "/" + count;
    for (Path p : kPaths) {
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        int32_t* v = work(n);
        const int32_t* src = pristine(n);
        time_library_restored(
            st, p, [&] { restore_copy(v, src, n * 4); },
            [&] { r.layer(v, static_cast<int32_t>(n), kScale); });
        benchmark::DoNotOptimize(v[0]);
        count_bytes(st, 8.0 * static_cast<double>(n));
      });
    }
    add_goal(10, std::string(r.fn) + " " + std::to_string(n) + " values / scalar tanhf loop",
             entry_name(stem, Path::kDispatched), ref, 6.0, r.fast);
  }
}

}  // namespace vbb
