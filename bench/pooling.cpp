// SPDX-License-Identifier: Apache-2.0
// Pooling: the five window poolings with 2 x 2 and 3 x 3 windows at stride 2
// over one large plane, and fmpooling_max across 4 and 9 groups.
#include <math.h>
#include <string.h>

#include <string>

#include "bench.h"
#include "loops.h"
#include "vorabase.h"

namespace vbb {

namespace {

using PoolI32 = void (*)(const int32_t*, int32_t, int32_t, int32_t*, int32_t, int32_t, int32_t,
                         int32_t);
using PoolU8 = void (*)(const uint8_t*, int32_t, int32_t, int32_t*, int32_t, int32_t, int32_t,
                        int32_t);
using PoolU8U8 = void (*)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                          int32_t);

// A square plane of in_bytes of In samples pooled into Out samples.
template <typename In, typename Out, typename Fn>
void add_pool(const char* fn_name, Fn fn, int64_t in_bytes, int32_t k) {
  // 64 MiB holds 4096 x 4096 int32 samples or 8192 x 8192 bytes. The byte counts below use
  // in_bytes itself, so they match the plane exactly when the sample count is a perfect square.
  const int32_t side =
      static_cast<int32_t>(lround(sqrt(static_cast<double>(in_bytes / sizeof(In)))));
  // Windows lie wholly inside the plane: side 4096 gives 2048 for k = 2 and (4096 - 3) / 2 + 1 =
  // 2047 for k = 3.
  const int32_t out_side = (side - k) / 2 + 1;
  const int64_t out_bytes = int64_t{out_side} * out_side * static_cast<int64_t>(sizeof(Out));
  const std::string kname = "k" + std::to_string(k) + "s2";
  const std::string stem =
      std::string("pooling/") + fn_name + "/" + kname + "/" + size_name(in_bytes);
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      // The key holds sample type and size but not the function, so all poolings of one input type
      // read the same random plane.
      const In* in = kept<In>(
          std::string("pool.in.") + (sizeof(In) == 1 ? "u8." : "i32.") + std::to_string(in_bytes),
          int64_t{side} * side, [](In* q, int64_t n) {
            if constexpr (sizeof(In) == 1) {
              fill_u8(q, n, 21);
            } else {
              fill_i32_any(q, n, 22);
            }
          });
      // Keyed by byte size alone, so different poolings may share it: with 64 MiB of input and k =
      // 2, both pooling_max and pooling_avg_byte_byte write 16 MiB. Nothing may rely on its
      // contents between entries.
      Out* out = kept<Out>("pool.out." + std::to_string(out_bytes), out_bytes / sizeof(Out),
                           [](Out*, int64_t) {});
      time_library(st, p, [&] {
        fn(in, side, side, out, k, k, 2, 2);
        benchmark::ClobberMemory();
      });
      count_bytes(st, static_cast<double>(in_bytes + out_bytes));
    });
  }
  // ref_read_write registers the loop for the same byte counts and returns its name, so the base
  // entry exists by the time publish_goals looks for it.
  add_goal(10,
           std::string(fn_name) + " " + kname + " " + size_name(in_bytes) +
               " / read input + write output loop",
           entry_name(stem, Path::kDispatched), ref_read_write(in_bytes, out_bytes), 0.8, fn_name);
}

}  // namespace

void register_pooling(const Sizes& z) {
  const int64_t bytes = z.pick(int64_t{64} << 20, int64_t{1} << 20);
  for (int32_t k : {2, 3}) {
    add_pool<int32_t, int32_t, PoolI32>("pooling_max", pooling_max, bytes, k);
    add_pool<int32_t, int32_t, PoolI32>("pooling_sum", pooling_sum, bytes, k);
    add_pool<int32_t, int32_t, PoolI32>("pooling_avg", pooling_avg, bytes, k);
    add_pool<uint8_t, int32_t, PoolU8>("pooling_avg_byte", pooling_avg_byte, bytes, k);
    add_pool<uint8_t, uint8_t, PoolU8U8>("pooling_avg_byte_byte", pooling_avg_byte_byte, bytes, k);
  }

  // In place: the first block is restored before every call (after one call
  // it already holds the maxima and a conditional store would write nothing).
  const int64_t count = bytes / 4;
  for (int32_t groups : {4, 9}) {
    const std::string stem =
        "pooling/fmpooling_max/g" + std::to_string(groups) + "/" + size_name(bytes);
    // 16777216 values in 9 groups give 1864135 each with one left over; fmpooling_max still
    // receives the full count.
    const int64_t size = count / groups;
    for (Path p : kPaths) {
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        int32_t* v = kept<int32_t>("fmpool." + std::to_string(groups), count,
                                   [](int32_t* q, int64_t n) { fill_i32_any(q, n, 23); });
        // The snapshot is filled once, from v before its first pooling. Later runs and the other
        // path reuse it, when v's first block may already hold maxima, so v must be fetched first
        // and the key must stay the same for both paths.
        const int32_t* first =
            kept<int32_t>("fmpool.first." + std::to_string(groups), size,
                          [&](int32_t* q, int64_t n) { memcpy(q, v, static_cast<size_t>(n) * 4); });
        time_library_restored(
            st, p, [&] { restore_copy(v, first, size * 4); },
            [&] { fmpooling_max(v, static_cast<int32_t>(count), groups); });
        benchmark::DoNotOptimize(v[0]);
        // All groups are read and one block is written: 4 groups of 16 MiB count as 80 MiB.
        count_bytes(st, static_cast<double>((groups + 1) * size * 4));
      });
    }
    add_goal(10,
             "fmpooling_max " + std::to_string(groups) + " groups " + size_name(bytes) +
                 " / read groups + write first block loop",
             entry_name(stem, Path::kDispatched), ref_read_groups_write_restored(bytes, groups),
             0.8, "fmpooling_max");
  }
}

}  // namespace vbb
