// SPDX-License-Identifier: Apache-2.0
// The reference-loop entries. Their buffers are kept by size and shared
// between the loops (a source and a destination per size); the in-place
// add-one works on the same map as the element-wise layers.
#include <string.h>

#include <string>

#include "bench.h"
#include "loops.h"

namespace vbb {

namespace {

// The bandwidth loops are AVX2 code: on a CPU without it the entry reports
// an error (and the table a missing ratio) instead of crashing.
bool skip_without_avx2(benchmark::State& st) {
  // SkipWithError does not leave the benchmark body, so callers must return when this yields true,
  // before they reach any AVX2 code.
  if (cpu_has_avx2()) return false;
  st.SkipWithError("this CPU lacks AVX2");
  return true;
}

const uint8_t* source(int64_t bytes) {
  // Shared by the read, read-write and copy loops of equal size; const keeps one entry from
  // changing another's input.
  return kept<uint8_t>("ref.src." + std::to_string(bytes), bytes,
                       [](uint8_t* q, int64_t n) { fill_u8(q, n, 1); });
}

// The key prefix differs from source's, so input and output stay separate buffers even when their
// sizes are equal.
uint8_t* destination(int64_t bytes) {
  return kept<uint8_t>("ref.dst." + std::to_string(bytes), bytes, [](uint8_t*, int64_t) {});
}

}  // namespace

void restore_copy(void* dst, const void* src, int64_t bytes) {
  // The CPU check runs once, on the first call, and not on every restore.
  static const bool avx2 = cpu_has_avx2();
  if (avx2) {
    copy_avx2(dst, src, bytes);
  } else {
    memcpy(dst, src, static_cast<size_t>(bytes));
  }
}

// The fill is empty because users copy the pristine map over it before each pass.
int32_t* inplace_map(int64_t bytes) {
  return kept<int32_t>("map." + std::to_string(bytes), bytes / 4, [](int32_t*, int64_t) {});
}

const int32_t* inplace_map_pristine(int64_t bytes) {
  return kept<int32_t>("map.pristine." + std::to_string(bytes), bytes / 4,
                       [](int32_t* q, int64_t n) { fill_i32_any(q, n, 2); });
}

// Asking again for the same size adds nothing, as add_entry drops known names, but the name is
// still returned. Several goals can thus share one reference entry; the other ref_ functions work
// the same way.
std::string ref_read(int64_t bytes) {
  const std::string name = "ref/read/" + size_name(bytes);
  add_entry(name, [=](benchmark::State& st) {
    if (skip_without_avx2(st)) return;
    const uint8_t* p = source(bytes);
    // Using the result keeps the compiler from dropping the reads.
    for (auto _ : st) benchmark::DoNotOptimize(read_avx2(p, bytes));
    count_bytes(st, static_cast<double>(bytes));
  });
  return name;
}

std::string ref_rmw_add1_restored(int64_t bytes) {
  const std::string name = "ref/rmw_add1/" + size_name(bytes);
  add_entry(name, [=](benchmark::State& st) {
    if (skip_without_avx2(st)) return;
    const int64_t n = bytes / 4;
    const int32_t* pristine = inplace_map_pristine(bytes);
    int32_t* v = inplace_map(bytes);
    time_restored(
        st, [&] { restore_copy(v, pristine, bytes); }, [&] { rmw_add1_avx2(v, n); });
    benchmark::DoNotOptimize(v[0]);
    // Each byte is read once and written once, hence the factor of two.
    count_bytes(st, 2.0 * static_cast<double>(bytes));
  });
  return name;
}

std::string ref_read_write(int64_t in_bytes, int64_t out_bytes) {
  const std::string name = "ref/read_write/" + size_name(in_bytes) + "->" + size_name(out_bytes);
  add_entry(name, [=](benchmark::State& st) {
    if (skip_without_avx2(st)) return;
    const uint8_t* in = source(in_bytes);
    uint8_t* out = destination(out_bytes);
    for (auto _ : st) {
      read_write_avx2(in, in_bytes, out, out_bytes);
      // Makes the compiler assume the output is read, so the stores of each pass must really
      // happen.
      benchmark::ClobberMemory();
    }
    count_bytes(st, static_cast<double>(in_bytes + out_bytes));
  });
  return name;
}

std::string ref_copy(int64_t bytes) {
  const std::string name = "ref/copy/" + size_name(bytes);
  add_entry(name, [=](benchmark::State& st) {
    if (skip_without_avx2(st)) return;
    const uint8_t* src = source(bytes);
    uint8_t* dst = destination(bytes);
    for (auto _ : st) {
      copy_avx2(dst, src, bytes);
      benchmark::ClobberMemory();
    }
    count_bytes(st, 2.0 * static_cast<double>(bytes));
  });
  return name;
}

std::string ref_read_groups_write_restored(int64_t bytes, int32_t groups) {
  const std::string name =
      "ref/read_groups_write/g" + std::to_string(groups) + "/" + size_name(bytes);
  add_entry(name, [=](benchmark::State& st) {
    if (skip_without_avx2(st)) return;
    // The division truncates, and the loop gets size rather than n, so values past groups * size
    // are not read.
    const int64_t n = bytes / 4, size = n / groups;
    // The entry name is the key, so the in-place writes touch no other entry's data.
    int32_t* v = kept<int32_t>(name, n, [](int32_t* q, int64_t m) { fill_i32_any(q, m, 5); });
    // Copied from v on the first run only, before any pass has changed it; later runs get this
    // same snapshot although v has been overwritten since.
    const int32_t* first = kept<int32_t>(name + ":first", size, [&](int32_t* q, int64_t m) {
      memcpy(q, v, static_cast<size_t>(m) * 4);
    });
    time_restored(
        st, [&] { restore_copy(v, first, size * 4); },
        [&] { read_groups_write_avx2(v, size, groups); });
    benchmark::DoNotOptimize(v[0]);
    // One read per group plus the single written block.
    count_bytes(st, static_cast<double>((groups + 1) * size * 4));
  });
  return name;
}

}  // namespace vbb
