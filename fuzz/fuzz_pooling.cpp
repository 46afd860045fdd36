// SPDX-License-Identifier: Apache-2.0
// The window poolings and fmpooling_max against plain loops, every row of
// their routine lists that serves the window against the exported call;
// output buffers of exactly the stated size, none at all when the limits
// give no window.
#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Checks the window poolings and fmpooling_max against simple loops. For a window pooling,
// window_case draws the plane, kernel and strides, sizes the output with windows, and compares the
// exported call with a generic-path run, with the rows that serve the plane, and with a reference
// applied to the collected values of each window. The entry point pairs each function with its
// reference and row list; fmpooling_max has its own case because it works in place on groups.
int64_t windows(int32_t n, int32_t k, int32_t s) {
  // The difference is taken in 64 bits because k may be INT32_MIN. A negative one must stop here:
  // for n = 4, k = 5, s = 3 the division would truncate to 0 and the formula would report one
  // window.
  if (s < 1 || int64_t{n} - k < 0) return 0;
  return (int64_t{n} - k) / s + 1;
}

// Case 0 can still return lo itself, so its result is not necessarily out of range.
int32_t small_or_bad(FuzzedDataProvider& in, int32_t lo, int32_t hi) {
  switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: return in.ConsumeIntegralInRange<int32_t>(-2, lo);
    case 1: return in.ConsumeBool() ? INT32_MIN : INT32_MAX;
    default: return in.ConsumeIntegralInRange<int32_t>(lo, hi);
  }
}

template <typename In, typename Out, typename Fn, typename Ref, typename Rows>
void window_case(FuzzedDataProvider& in, Fn fn, Ref ref, const Rows& rows) {
  const int32_t h = in.ConsumeIntegralInRange<int32_t>(0, 14);
  const int32_t w = in.ConsumeIntegralInRange<int32_t>(0, 14);
  const int32_t kh = small_or_bad(in, 1, 6), kw = small_or_bad(in, 1, 6);
  const int32_t sy = small_or_bad(in, 1, 4), sx = small_or_bad(in, 1, 4);
  int64_t oh = windows(h, kh, sy), ow = windows(w, kw, sx);
  // Without windows on one axis there is no output at all; clearing both lets oh > 0 stand for the
  // whole plane below.
  if (oh == 0 || ow == 0) oh = ow = 0;
  // An empty kernel of a very negative extent has billions of windows: a
  // caller buffer that size is not for a fuzz run.
  if (oh * ow > 512) return;
  const std::vector<In> input = vbf::fill<In>(int64_t{h} * w, [&] {
    return static_cast<In>(sizeof(In) == 1 ? in.ConsumeIntegral<uint8_t>() : vbf::edgy_i32(in));
  });
  const std::vector<In> before = input;
  std::vector<Out> out = vbf::fill<Out>(oh * ow, [] { return Out(0x5a); });
  std::vector<Out> gen = out;
  const In* ip = input.empty() ? nullptr : input.data();
  fn(ip, h, w, out.empty() ? nullptr : out.data(), kh, kw, sy, sx);
  vbf::on_generic_path([&] { fn(ip, h, w, gen.empty() ? nullptr : gen.data(), kh, kw, sy, sx); });
  VBF_CHECK(vbf::same(input, before) && out == gen);
  vb::PoolPlane plane;
  // pool_plane has to agree with windows on whether there is any output, and plane is handed to
  // the rows only when it does report one.
  VBF_CHECK(vb::pool_plane(h, w, kh, kw, sy, sx, &plane) == (oh > 0));
  if (oh > 0) {
    vbf::for_each_row(rows, plane, [&](const auto& row) {
      // This filler differs from the 0x5a in out, so an element that both the exported call and
      // the row leave unwritten still compares unequal.
      std::vector<Out> r = vbf::fill<Out>(oh * ow, [] { return Out(0x3c); });
      row.fn(ip, r.data(), plane);
      VBF_CHECK(r == out);
    });
  }
  // An empty kernel still has windows: height 0, kernel -1 and stride 1 give (0 + 1) / 1 + 1 = 2.
  // ref then gets an empty vector and supplies the value expected for it.
  const bool empty = kh <= 0 || kw <= 0;
  std::vector<In> win;
  for (int64_t i = 0; i < oh; ++i) {
    for (int64_t j = 0; j < ow; ++j) {
      win.clear();
      for (int64_t r = 0; r < (empty ? 0 : kh); ++r) {
        for (int64_t c = 0; c < kw; ++c) win.push_back(input[(i * sy + r) * w + j * sx + c]);
      }
      VBF_CHECK(out[i * ow + j] == ref(win));
    }
  }
}

int32_t max_ref(const std::vector<int32_t>& v) {
  int32_t m = -1000000000;
  for (int32_t x : v) m = x > m ? x : m;
  return m;
}
int32_t sum_ref(const std::vector<int32_t>& v) {
  // Summing unsigned gives the wrap-around that signed overflow would leave undefined.
  uint32_t s = 0;
  for (int32_t x : v) s += static_cast<uint32_t>(x);
  return static_cast<int32_t>(s);
}
int32_t avg_ref(const std::vector<int32_t>& v) {
  // The size is cast to signed so that a negative sum is not converted to unsigned: -3 over 2
  // values must give -1.
  return v.empty() ? 0 : static_cast<int32_t>(int64_t{sum_ref(v)} / static_cast<int64_t>(v.size()));
}
uint64_t byte_mean(const std::vector<uint8_t>& v) {
  uint64_t s = 0;
  for (uint8_t x : v) s += x;
  return v.empty() ? 0 : s / v.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: window_case<int32_t, int32_t>(in, pooling_max, max_ref, vb::kPoolMaxRoutines); break;
    case 1: window_case<int32_t, int32_t>(in, pooling_sum, sum_ref, vb::kPoolSumRoutines); break;
    case 2: window_case<int32_t, int32_t>(in, pooling_avg, avg_ref, vb::kPoolAvgRoutines); break;
    case 3:
      window_case<uint8_t, int32_t>(in, pooling_avg_byte,
                                    [](const std::vector<uint8_t>& v) { return static_cast<int32_t>(byte_mean(v)); },
                                    vb::kPoolAvgByteRoutines);
      break;
    case 4:
      window_case<uint8_t, uint8_t>(in, pooling_avg_byte_byte,
                                    [](const std::vector<uint8_t>& v) { return static_cast<uint8_t>(byte_mean(v)); },
                                    vb::kPoolAvgByteByteRoutines);
      break;
    default: {
      const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, 60);
      const int32_t groups = small_or_bad(in, 0, 7);
      const std::vector<int32_t> v = vbf::fill<int32_t>(count, [&] { return vbf::edgy_i32(in); });
      std::vector<int32_t> got = v, gen = v, want = v;
      fmpooling_max(got.empty() ? nullptr : got.data(), count, groups);
      vbf::on_generic_path([&] { fmpooling_max(gen.empty() ? nullptr : gen.data(), count, groups); });
      // Ten values in 3 groups give blocks of 3: element 0 becomes the maximum of elements 0, 3
      // and 6, and element 9 takes no part. A negative count gives no positive block size, so
      // nothing changes.
      const int64_t per = groups > 1 ? count / groups : 0;
      for (int64_t i = 0; i < per; ++i) {
        for (int64_t g = 1; g < groups; ++g) want[i] = want[i] > v[g * per + i] ? want[i] : v[g * per + i];
      }
      VBF_CHECK(got == want && gen == want);
      if (per > 0 && groups > 1) {
        vbf::for_each_row(vb::kGroupMaxRoutines, [&](const auto& row) {
          std::vector<int32_t> r = v;
          row.fn(r.data(), per, groups);
          VBF_CHECK(r == want);
        });
      }
      break;
    }
  }
  return 0;
}
