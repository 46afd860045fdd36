// SPDX-License-Identifier: Apache-2.0
// What the benchmark files share: the size set of the run, the two paths of
// a library call, buffers kept for the whole run, entry registration, and
// the goal rows from which bench/ratios.py makes the ratio table.
//
// Entry names: "<family>/<function>/<case>/<path>" for the library (path
// "generic" or "dispatched"), "<family>/<peer>/<case>" for a peer,
// "ref/<loop>/<case>" for a reference loop, and "rows/<list>/<case>/<row>"
// for one row of a routine list called directly (rows.cpp). A goal compares two entries that
// do the same work, so its ratio is the median time of the baseline over the
// median time of the library entry (above 1: the library is faster).
#ifndef VORABASE_BENCH_BENCH_H
#define VORABASE_BENCH_BENCH_H

#include <benchmark/benchmark.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "frame/cpu.h"
#include "frame/cpu_testing.h"

namespace vbb {

// The full sizes the goals name, or small ones for a smoke check (--vb_quick).
struct Sizes {
  bool quick = false;
  // full in the full run, small in the quick one.
  int64_t pick(int64_t full, int64_t small) const { return quick ? small : full; }
};

enum class Path { kGeneric, kDispatched };
inline constexpr Path kPaths[] = {Path::kGeneric, Path::kDispatched};
const char* path_name(Path p);
// stem + "/generic" or stem + "/dispatched".
std::string entry_name(const std::string& stem, Path p);

// The timed loop of a library entry. The generic path caps the routine choice
// to the generic rows around the whole loop, not around each call, so that a
// small call pays nothing for the cap; the dispatched path is the plain
// exported call.
template <typename Call>
void time_library(benchmark::State& st, Path p, Call&& call) {
  if (p == Path::kGeneric) vb::cap_isa_for_testing(vb::kIsaGeneric);
  for (auto _ : st) call();
  vb::cap_isa_for_testing(vb::kIsaAll);
}

// As time_library, with restore() run before every call outside the timed
// part: for in-place layers whose output would change what the next call
// sees (a rectified map has no negative value left to rectify).
template <typename Restore, typename Call>
void time_library_restored(benchmark::State& st, Path p, Restore&& restore, Call&& call) {
  if (p == Path::kGeneric) vb::cap_isa_for_testing(vb::kIsaGeneric);
  for (auto _ : st) {
    st.PauseTiming();
    restore();
    st.ResumeTiming();
    call();
  }
  vb::cap_isa_for_testing(vb::kIsaAll);
}

// The same for a baseline (peer or reference loop): no cap.
template <typename Restore, typename Call>
void time_restored(benchmark::State& st, Restore&& restore, Call&& call) {
  for (auto _ : st) {
    st.PauseTiming();
    restore();
    st.ResumeTiming();
    call();
  }
}

// Rate counters, given the work of one call.
void count_bytes(benchmark::State& st, double bytes);    // bytes_per_second
void count_macs(benchmark::State& st, double macs);      // MAC/s
void count_pixels(benchmark::State& st, double pixels);  // pixel/s

// Minimum measured time of one repetition of every entry registered after.
void set_min_time(double seconds);

using Body = std::function<void(benchmark::State&)>;
// Registers an entry with the settings of the run (real time, minimum time
// per repetition). Names must be unique; a second registration of the same
// name (a reference loop shared by several goals) is ignored.
void add_entry(const std::string& name, Body body);
bool has_entry(const std::string& name);

// A goal row: the library entry lib against the baseline entry base, goal
// the ratio to reach, fast the family whose fast code the row needs ("" for
// a row that needs none).
void add_goal(int issue, const std::string& what, const std::string& lib, const std::string& base,
              double goal, const std::string& fast);
// Writes the goal rows and the state of every family they name into the
// benchmark context (keys vb.goal.NNN, vb.fast.FAMILY).
void publish_goals();

// Storage aligned to 64 bytes that lives until the process ends, made and
// filled on first use and shared by name, so that the entries of one layer
// read the same data and nothing is allocated inside a timed loop.
void* kept_bytes(const std::string& name, int64_t bytes, const std::function<void(void*)>& fill);
template <typename T, typename Fill>
T* kept(const std::string& name, int64_t count, Fill&& fill) {
  return static_cast<T*>(kept_bytes(name, count * static_cast<int64_t>(sizeof(T)),
                                    [&](void* p) { fill(static_cast<T*>(p), count); }));
}

// Deterministic random data (splitmix64), the same on every run.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next();
  int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(next() >> 32)); }
  // Uniform in [lo, hi].
  int32_t range(int32_t lo, int32_t hi);
  float uniform(float lo, float hi);
};
void fill_i32(int32_t* p, int64_t n, uint64_t seed, int32_t lo, int32_t hi);
void fill_i32_any(int32_t* p, int64_t n, uint64_t seed);
void fill_i16(int16_t* p, int64_t n, uint64_t seed, int32_t lo, int32_t hi);
void fill_u8(uint8_t* p, int64_t n, uint64_t seed);
void fill_f32(float* p, int64_t n, uint64_t seed, float lo, float hi);

// "64MiB", "24.5MiB", "512KiB", "100B": sizes in entry names.
std::string size_name(int64_t bytes);

// One registration function per family file.
void register_eltwise(const Sizes& z);
void register_pooling(const Sizes& z);
void register_dense(const Sizes& z);
void register_tanh(const Sizes& z);
void register_conv(const Sizes& z);
void register_warp(const Sizes& z);
void register_heads(const Sizes& z);
// rows.cpp: every row of every routine list called directly.
void register_rows(const Sizes& z);

// fast_paths.cpp: the state of a family's fast code on this build and CPU,
// read from the lists the registry (frame/registry.h) files under that
// family: "fast" (a row beside the generic one whose ISA this CPU has), "not
// on this CPU", "generic only" (only generic rows) or "no list".
std::string fast_state(const std::string& family);

}  // namespace vbb

#endif  // VORABASE_BENCH_BENCH_H
