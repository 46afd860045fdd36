// SPDX-License-Identifier: Apache-2.0
// vector_cmul and net_layer_linear against a plain wrapping dot product, the
// dispatched call against the generic path and every row of their routine
// lists.
#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Sums in unsigned so that overflow wraps: 2147483647 times 2 gives -2. With n at 0 or below,
// neither pointer is read.
int32_t dot_ref(const int32_t* a, const int16_t* b, int32_t n) {
  uint32_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += static_cast<uint32_t>(a[i]) * static_cast<uint32_t>(int32_t{b[i]});
  return static_cast<int32_t>(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(-3, 80);
    const std::vector<int32_t> a = vbf::fill<int32_t>(count, [&] { return vbf::edgy_i32(in); });
    const std::vector<int16_t> b = vbf::fill<int16_t>(count, [&] { return vbf::edgy_i16(in); });
    const int32_t* ap = a.empty() ? nullptr : a.data();
    const int16_t* bp = b.empty() ? nullptr : b.data();
    const int32_t got = vector_cmul(ap, bp, count);
    VBF_CHECK(got == (count > 0 ? dot_ref(ap, bp, count) : 0));
    VBF_CHECK(got == vbf::on_generic_path([&] { return vector_cmul(ap, bp, count); }));
    if (count > 0) {
      vbf::for_each_row(vb::kDotRoutines, [&](const auto& row) { VBF_CHECK(row.fn(ap, bp, count) == got); });
    }
    return 0;
  }
  const int32_t n = in.ConsumeIntegralInRange<int32_t>(-2, 48);
  const int32_t m = in.ConsumeIntegralInRange<int32_t>(-2, 10);
  const int32_t divisor = vbf::edgy_i32(in);
  const int64_t nn = n > 0 ? n : 0, mm = m > 0 ? m : 0;
  const std::vector<int32_t> input = vbf::fill<int32_t>(nn, [&] { return vbf::edgy_i32(in); });
  const std::vector<int16_t> w = vbf::fill<int16_t>(nn * mm, [&] { return vbf::edgy_i16(in); });
  const std::vector<int32_t> biases = vbf::fill<int32_t>(mm, [&] { return vbf::edgy_i32(in); });
  const std::vector<int32_t> input_before = input;
  const std::vector<int16_t> w_before = w;
  std::vector<int32_t> out(mm), gen(mm);
  auto call = [&](std::vector<int32_t>& o) {
    net_layer_linear(input.empty() ? nullptr : input.data(), n, o.empty() ? nullptr : o.data(), m,
                     w.empty() ? nullptr : w.data(), biases.empty() ? nullptr : biases.data(),
                     divisor);
  };
  call(out);
  vbf::on_generic_path([&] { call(gen); });
  VBF_CHECK(vbf::same(input, input_before) && vbf::same(w, w_before));
  VBF_CHECK(out == gen);
  for (int64_t i = 0; i < mm; ++i) {
    const int32_t d = nn > 0 ? dot_ref(input.data(), w.data() + i * nn, n) : 0;
    VBF_CHECK(out[i] == vbf::div_ref(vbf::wrap_add(d, biases[i]), divisor));
  }
  if (nn > 0 && mm > 0 && divisor != 0) {
    vbf::for_each_row(vb::kLinearRoutines, vb::DenseCall{input.data(), nn}, [&](const auto& row) {
      std::vector<int32_t> r(mm, 0x5a5a5a5a);
      row.fn(input.data(), nn, r.data(), mm, w.data(), biases.data(), divisor);
      VBF_CHECK(r == out);
    });
  }
  return 0;
}
