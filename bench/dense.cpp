// SPDX-License-Identifier: Apache-2.0
// The fully connected layer on weights far larger than the cache and on a
// cache-resident size, and a small dot product.
#include <string>

#include "bench.h"
#include "loops.h"
#include "vorabase.h"

namespace vbb {

namespace {

// Library and scalar entries get their arrays from dense_data, which names them by layer size, so
// entries of one size work on identical values. The arrays are fetched before the timed loop, and
// the results go to a kept output that later calls overwrite. register_dense then sets the large
// layer against a plain read of its weights, the 512->512 one against a scalar loop, and the dot
// product against its own generic path.
constexpr int32_t kDivisor = 1000;

// Plain pointers into kept storage, which lives until the process ends, so a copy is cheap and
// nothing is to be freed.
struct Dense {
  const int32_t* input;
  const int16_t* weights;
  const int32_t* biases;
  int32_t* output;
};

Dense dense_data(int32_t n, int32_t m) {
  const std::string key = std::to_string(n) + "x" + std::to_string(m);
  Dense d;
  d.input =
      kept<int32_t>("dense.in." + key, n, [](int32_t* q, int64_t c) { fill_i32_any(q, c, 31); });
  // Widened before multiplying, so the count is formed in 64 bits. 25088 x 512 gives 12,845,056
  // weights, 24.5 MiB.
  d.weights = kept<int16_t>("dense.w." + key, int64_t{n} * m,
                            [](int16_t* q, int64_t c) { fill_i16(q, c, 32, -32768, 32767); });
  d.biases =
      kept<int32_t>("dense.b." + key, m, [](int32_t* q, int64_t c) { fill_i32_any(q, c, 33); });
  d.output = kept<int32_t>("dense.out." + key, m, [](int32_t*, int64_t) {});
  return d;
}

std::string add_linear(int32_t n, int32_t m) {
  const std::string stem = "dense/net_layer_linear/" + std::to_string(n) + "->" + std::to_string(m);
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      const Dense d = dense_data(n, m);
      time_library(st, p, [&] {
        net_layer_linear(d.input, n, d.output, m, d.weights, d.biases, kDivisor);
        // The results go to memory and nothing is returned, so this makes the compiler treat the
        // writes as observed.
        benchmark::ClobberMemory();
      });
      count_macs(st, static_cast<double>(n) * m);
      count_bytes(st, 2.0 * n * m);  // the weights
    });
  }
  return stem;
}

}  // namespace

void register_dense(const Sizes& z) {
  const int32_t big_n = static_cast<int32_t>(z.pick(25088, 2048));
  const std::string big = add_linear(big_n, 512);
  // The baseline reads exactly the bytes the weights occupy, two per weight; 0.8 allows 1.25 times
  // the time of that read.
  add_goal(10, "net_layer_linear " + std::to_string(big_n) + "->512: weights / read loop",
           entry_name(big, Path::kDispatched), ref_read(int64_t{big_n} * 512 * 2), 0.8, "dense");

  const std::string small = add_linear(512, 512);
  const std::string scalar = "ref/linear_scalar/512->512";
  add_entry(scalar, [](benchmark::State& st) {
    const Dense d = dense_data(512, 512);
    for (auto _ : st) {
      linear_scalar(d.input, 512, d.output, 512, d.weights, d.biases, kDivisor);
      benchmark::ClobberMemory();
    }
    count_macs(st, 512.0 * 512.0);
  });
  add_goal(10, "net_layer_linear 512->512 / plain scalar loop",
           entry_name(small, Path::kDispatched), scalar, 4.0, "dense");

  const std::string dot = "dense/vector_cmul/n64";
  for (Path p : kPaths) {
    add_entry(entry_name(dot, p), [=](benchmark::State& st) {
      // One output of 64 inputs supplies 64 weights; the bias and output that come with it are not
      // used.
      const Dense d = dense_data(64, 1);
      time_library(st, p, [&] { benchmark::DoNotOptimize(vector_cmul(d.input, d.weights, 64)); });
      count_macs(st, 64.0);
    });
  }
  add_goal(10, "vector_cmul 64 values: dispatched / generic", entry_name(dot, Path::kDispatched),
           entry_name(dot, Path::kGeneric), 0.95, "dense");
}

}  // namespace vbb
