// SPDX-License-Identifier: Apache-2.0
// Entry registration, goal rows, kept buffers and test data of the benchmark.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench.h"

namespace vbb {

namespace {

// Read when an entry is added, so set_min_time must come before the register_ calls to affect
// them.
double g_min_time = 0.1;

std::set<std::string>& entries() {
  static std::set<std::string> names;
  return names;
}

// lib and base are entry names whose existence publish_goals checks. An empty fast means that no
// fast state is published for the row.
struct GoalRow {
  int issue;
  std::string what, lib, base;
  double goal;
  std::string fast;
};

std::vector<GoalRow>& goals() {
  static std::vector<GoalRow> rows;
  return rows;
}

// The buffers come from aligned_alloc, which pairs with free and not with delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

// Owns every kept buffer until the program exits; callers hold plain pointers and must not free
// them.
std::map<std::string, std::unique_ptr<void, FreeDeleter>>& kept_buffers() {
  static std::map<std::string, std::unique_ptr<void, FreeDeleter>> buffers;
  return buffers;
}

}  // namespace

void set_min_time(double seconds) { g_min_time = seconds; }

const char* path_name(Path p) { return p == Path::kGeneric ? "generic" : "dispatched"; }

std::string entry_name(const std::string& stem, Path p) { return stem + "/" + path_name(p); }

// The argument is the amount for one iteration; the library multiplies it by the iteration count
// and divides by the time.
void count_bytes(benchmark::State& st, double bytes) {
  st.counters["bytes_per_second"] = benchmark::Counter(
      bytes, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}

void count_macs(benchmark::State& st, double macs) {
  st.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

void count_pixels(benchmark::State& st, double pixels) {
  st.counters["pixel/s"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

// The first registration of a name wins and later ones are silently ignored, so a name must
// identify its work completely. Rates use wall-clock time.
void add_entry(const std::string& name, Body body) {
  if (!entries().insert(name).second) return;
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& st) { body(st); })
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(g_min_time);
}

bool has_entry(const std::string& name) { return entries().count(name) != 0; }

// Names are not checked here, so a goal may be added before its entries.
void add_goal(int issue, const std::string& what, const std::string& lib, const std::string& base,
              double goal, const std::string& fast) {
  goals().push_back({issue, what, lib, base, goal, fast});
}

// Must run after all registration and before the benchmarks start, since the context is printed
// with the report header. A goal naming an unknown entry aborts the program before anything is
// measured.
void publish_goals() {
  std::set<std::string> families;
  int n = 0;
  for (const GoalRow& g : goals()) {
    for (const std::string* e : {&g.lib, &g.base}) {
      if (!has_entry(*e)) {
        fprintf(stderr, "goal \"%s\" names the unregistered entry %s\n", g.what.c_str(),
                e->c_str());
        abort();
      }
    }
    char key[32], goal[32];
    snprintf(key, sizeof key, "vb.goal.%03d", n++);
    snprintf(goal, sizeof goal, "%g", g.goal);
    // Fields are separated by tabs, so none of the texts may contain one.
    benchmark::AddCustomContext(key, std::to_string(g.issue) + "\t" + g.what + "\t" + g.lib + "\t" +
                                         g.base + "\t" + goal + "\t" + g.fast);
    if (!g.fast.empty()) families.insert(g.fast);
  }
  for (const std::string& f : families) benchmark::AddCustomContext("vb.fast." + f, fast_state(f));
}

// A known name returns its buffer at once, without comparing sizes or calling fill, so one name
// must always stand for one size and content. A new buffer is zeroed before fill, so an empty fill
// leaves zeros. For 100 bytes, 128 + 64 = 192 are allocated.
void* kept_bytes(const std::string& name, int64_t bytes, const std::function<void(void*)>& fill) {
  auto& buffers = kept_buffers();
  auto it = buffers.find(name);
  if (it != buffers.end()) return it->second.get();
  // Rounded up to whole 64-byte lines; the tail is never part of the data.
  void* p = aligned_alloc(64, static_cast<size_t>((bytes + 63) / 64 * 64 + 64));
  if (p == nullptr) {
    fprintf(stderr, "out of memory for %s (%lld bytes)\n", name.c_str(),
            static_cast<long long>(bytes));
    abort();
  }
  memset(p, 0, static_cast<size_t>(bytes));  // every page touched before any timing
  fill(p);
  buffers.emplace(name, std::unique_ptr<void, FreeDeleter>(p));
  return p;
}

// The SplitMix64 generator: equal seeds give equal sequences, which makes the test data
// repeatable.
uint64_t Rng::next() {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Both ends are included: -4 to 4 gives a span of 9. The 64-bit span also holds the full int32
// range, 2^32. hi must not be below lo, as hi = lo - 1 would make the span 0 and the modulo
// undefined.
int32_t Rng::range(int32_t lo, int32_t hi) {
  const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
  return static_cast<int32_t>(lo + static_cast<int64_t>((next() >> 11) % span));
}

// The top 24 bits convert to float exactly, so u runs from 0 to 16777215 / 16777216.
float Rng::uniform(float lo, float hi) {
  const float u = static_cast<float>(next() >> 40) * (1.0f / 16777216.0f);
  return lo + (hi - lo) * u;
}

void fill_i32(int32_t* p, int64_t n, uint64_t seed, int32_t lo, int32_t hi) {
  Rng r(seed);
  for (int64_t i = 0; i < n; ++i) p[i] = r.range(lo, hi);
}

void fill_i32_any(int32_t* p, int64_t n, uint64_t seed) {
  Rng r(seed);
  for (int64_t i = 0; i < n; ++i) p[i] = r.i32();
}

void fill_i16(int16_t* p, int64_t n, uint64_t seed, int32_t lo, int32_t hi) {
  Rng r(seed);
  // lo and hi must fit in int16_t, or the cast changes the values.
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<int16_t>(r.range(lo, hi));
}

void fill_u8(uint8_t* p, int64_t n, uint64_t seed) {
  Rng r(seed);
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(r.next() >> 56);
}

void fill_f32(float* p, int64_t n, uint64_t seed, float lo, float hi) {
  Rng r(seed);
  for (int64_t i = 0; i < n; ++i) p[i] = r.uniform(lo, hi);
}

// Four significant digits are kept: 16760836 bytes become 15.98MiB. Sizes that round alike share a
// name, and so would entries told apart by it alone.
std::string size_name(int64_t bytes) {
  char s[32];
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double kib = static_cast<double>(bytes) / 1024.0;
  if (bytes >= 1024 * 1024) {
    snprintf(s, sizeof s, "%.4gMiB", mib);
  } else if (bytes >= 1024) {
    snprintf(s, sizeof s, "%.4gKiB", kib);
  } else {
    snprintf(s, sizeof s, "%lldB", static_cast<long long>(bytes));
  }
  return s;
}

}  // namespace vbb
