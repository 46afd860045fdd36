// SPDX-License-Identifier: Apache-2.0
// Invariants every routine list keeps, checked over every list of the
// registry on calls built from the lists' own keys (each key value, one
// below and one above). They say nothing about which row a list holds, so
// they hold as rows of more instruction sets join the lists.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/registry.h"
#include "support/isa.h"

namespace {

// The value, one below and one above, clamped to [lo, hi].
template <typename T>
void add_edges(std::vector<T>* out, int64_t v, int64_t lo, int64_t hi) {
  for (int64_t d = -1; d <= 1; ++d) {
    const int64_t x = v + d;
    if (x >= lo && x <= hi) out->push_back(static_cast<T>(x));
  }
}

template <typename T>
std::vector<T> unique_sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// ---- The calls a list is probed with, one builder per key type.

template <typename Fn, size_t N>
std::vector<vb::AnyCall> probe_calls(const vb::Routine<vb::AnyCall, Fn> (&)[N]) {
  return {vb::AnyCall{}};
}

template <typename Fn, size_t N>
std::vector<vb::KernelSize> probe_calls(const vb::Routine<vb::KernelSize, Fn> (&rows)[N]) {
  std::vector<int32_t> h{1, 2}, w{1, 2};
  for (const auto& r : rows) {
    add_edges(&h, r.key.kh, 1, 64);
    add_edges(&w, r.key.kw, 1, 64);
  }
  std::vector<vb::KernelSize> calls;
  for (int32_t kh : unique_sorted(h))
    for (int32_t kw : unique_sorted(w)) calls.push_back({kh, kw});
  return calls;
}

template <typename Fn, size_t N>
std::vector<vb::PoolPlane> probe_calls(const vb::Routine<vb::PoolKey, Fn> (&rows)[N]) {
  std::vector<int32_t> k{0, 1, 2}, s{1, 2};
  for (const auto& r : rows) {
    for (int32_t v : {r.key.kh, r.key.kw}) add_edges(&k, v, 0, 64);
    for (int32_t v : {r.key.sy, r.key.sx}) add_edges(&s, v, 1, 64);
  }
  k = unique_sorted(k);
  s = unique_sorted(s);
  std::vector<vb::PoolPlane> calls;
  for (int32_t kh : k)
    for (int32_t kw : k)
      for (int32_t sy : s)
        for (int32_t sx : s) {
          vb::PoolPlane p{};
          p.kh = kh, p.kw = kw, p.sy = sy, p.sx = sx;
          calls.push_back(p);
        }
  return calls;
}

template <typename Fn, size_t N>
std::vector<vb::WarpCall> probe_calls(const vb::Routine<vb::WarpWidth, Fn> (&rows)[N]) {
  std::vector<int32_t> w{0, 1, 4096};
  for (const auto& r : rows) add_edges(&w, r.key.min_width, 0, INT32_MAX);
  std::vector<vb::WarpCall> calls;
  for (int32_t v : unique_sorted(w)) calls.push_back({v});
  return calls;
}

template <typename Fn, size_t N>
std::vector<vb::ConvCall> probe_calls(const vb::Routine<vb::ConvKey, Fn> (&rows)[N]) {
  std::vector<int32_t> s{1, 2};
  std::vector<int64_t> macs{0, 1, int64_t{1} << 40}, weights{0, 1, int64_t{1} << 30};
  for (const auto& r : rows) {
    add_edges(&s, r.key.max_stride, 1, 1 << 20);
    add_edges(&macs, r.key.min_macs, 0, INT64_MAX);
    add_edges(&weights, r.key.min_weights, 0, INT64_MAX);
  }
  std::vector<vb::ConvCall> calls;
  for (int32_t sy : unique_sorted(s))
    for (int32_t sx : unique_sorted(s))
      for (int64_t m : unique_sorted(macs))
        for (int64_t w : unique_sorted(weights))
          for (int32_t fits : {0, 1, 2}) {
            if (w > m) continue;  // a call has at least its weights' products
            vb::ConvCall c{3, 3, sx, sy, m, w, nullptr, 0, nullptr};
            // 2: the 8-bit key holds, and with it the 16-bit condition.
            c.fits_i16 = fits != 0;
            c.fits_i8 = fits == 2;
            calls.push_back(c);
          }
  return calls;
}

// Inputs that fit 16 bits and inputs that do not; 2: the 8-bit key holds,
// and with it the 16-bit condition.
template <typename Fn, size_t N>
std::vector<vb::DenseCall> probe_calls(const vb::Routine<vb::DenseKey, Fn> (&)[N]) {
  std::vector<vb::DenseCall> calls;
  for (int32_t fits : {0, 1, 2}) {
    vb::DenseCall c{nullptr, 0};
    c.fits_i16 = fits != 0;
    c.fits_i8 = fits == 2;
    calls.push_back(c);
  }
  return calls;
}

std::string text(const vb::AnyCall&) { return "any call"; }
std::string text(const vb::KernelSize& k) {
  return std::to_string(k.kh) + "x" + std::to_string(k.kw);
}
std::string text(const vb::PoolPlane& p) {
  return std::to_string(p.kh) + "x" + std::to_string(p.kw) + " stride " + std::to_string(p.sy) +
         "," + std::to_string(p.sx);
}
std::string text(const vb::DenseCall& c) {
  return "fits16 " + std::to_string(c.fits_i16) + " fits8 " + std::to_string(c.fits_i8);
}
std::string text(const vb::WarpCall& c) { return "width " + std::to_string(c.dstWidth); }
std::string text(const vb::ConvCall& c) {
  return "stride " + std::to_string(c.sy) + "," + std::to_string(c.sx) + " macs " +
         std::to_string(c.macs) + " weights " + std::to_string(c.weights) + " fits16 " +
         std::to_string(c.fits_i16) + " fits8 " + std::to_string(c.fits_i8);
}

template <typename Row>
std::string row_text(const Row& r) {
  std::ostringstream s;
  vb::PrintTo(r, &s);
  return s.str();
}

// The row the choice takes for call when the CPU offers exactly the ISA
// bits of allowed: the rule of select_routine, without asking the CPU.
template <typename Row, size_t N, typename Call>
size_t chosen(const Row (&rows)[N], const Call& call, uint32_t allowed) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if ((rows[i].isa & ~allowed) == 0 && rows[i].key.matches(call)) return i;
  }
  return N - 1;
}

struct CheckList {
  int lists = 0;
  template <typename Row, size_t N>
  void operator()(const char* family, const char* list, const Row (&rows)[N]) {
    ++lists;
    SCOPED_TRACE(std::string(family) + " " + list);
    const auto calls = probe_calls(rows);
    ASSERT_FALSE(calls.empty());
    const Row& last = rows[N - 1];
    EXPECT_EQ(last.isa, vb::kIsaGeneric) << row_text(last);
    for (const auto& c : calls) {
      EXPECT_TRUE(last.key.matches(c)) << row_text(last) << " misses " << text(c);
    }
    std::set<std::string> names;
    for (const Row& r : rows) {
      EXPECT_TRUE(names.insert(r.name).second) << "name twice: " << r.name;
      EXPECT_GE(r.block.lanes, 1) << row_text(r);
      EXPECT_EQ(r.block.step % r.block.lanes, 0) << row_text(r);
      EXPECT_GE(r.block.filters, 1) << row_text(r);
    }
    // The last row is the reference, taken when no other row serves a call;
    // a list may keep a faster generic row above it (kDotRoutines), so it
    // alone may be shadowed.
    for (size_t j = 0; j + 1 < N; ++j) {
      // Shadowed: every call the row matches is taken by an earlier row
      // that needs no ISA bit the row does not need.
      bool matched = false, unshadowed = false;
      for (const auto& c : calls) {
        if (!rows[j].key.matches(c)) continue;
        matched = true;
        if (chosen(rows, c, rows[j].isa) == j) unshadowed = true;
      }
      EXPECT_TRUE(matched) << row_text(rows[j]) << " matches no call the tests build";
      EXPECT_TRUE(unshadowed) << row_text(rows[j]) << " is shadowed by an earlier row";
      // Reached: the choice on the running CPU takes the row for some call
      // once the ISAs of rows it must not take are capped away.
      if (vbt::cpu_has(rows[j].isa)) {
        vbt::IsaCap cap(rows[j].isa);
        bool reached = false;
        for (const auto& c : calls) reached = reached || &vb::select_routine(rows, c) == &rows[j];
        EXPECT_TRUE(reached) << row_text(rows[j]) << " is never chosen";
      }
    }
  }
};

TEST(RoutineLists, EveryListKeepsTheInvariants) {
  CheckList check;
  vb::for_each_list(check);
  EXPECT_GE(check.lists, 29);
}

}  // namespace
