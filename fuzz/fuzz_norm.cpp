// SPDX-License-Identifier: Apache-2.0
// net_layer_bn, net_layer_bn_byte and scale_data against plain per-element
// formulas; every row of their routine lists against the generic row.
#include "frame/divide.h"
#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Decodes fuzz bytes into one call, runs it, and aborts when the result differs from a reference
// worked out in plain wrapping arithmetic. A selector picks net_layer_bn (0), net_layer_bn_byte
// (1), scale_data (2) or the routine rows themselves (3). The layer cases run twice on equal data,
// once with the CPU's normal routine choice and once capped to the generic routines, before the
// per-element formula is applied. About one extent in ten is zero or negative, and such a shape
// must leave the call with nothing to do.
int32_t extent(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int>(0, 9) == 0 ? in.ConsumeIntegralInRange<int32_t>(-3, 0)
                                                   : in.ConsumeIntegralInRange<int32_t>(1, 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, 3);
  // Braced initialisers are evaluated left to right, so the same input bytes give the same shape
  // on replay.
  const net_shape shape = {extent(in), extent(in), extent(in)};
  // Each extent is tested alone because a product can mislead: -1 x -2 x 3 multiplies to 6 but
  // counts as empty.
  const bool any = shape.channels > 0 && shape.height > 0 && shape.width > 0;
  const int64_t plane = any ? int64_t{shape.height} * shape.width : 0;
  const int64_t n = any ? shape.channels * plane : 0;
  const int32_t divisor = vbf::edgy_i32(in);
  const int64_t C = any ? shape.channels : 0;
  const std::vector<int16_t> scales = vbf::fill<int16_t>(C, [&] { return vbf::edgy_i16(in); });
  const std::vector<int32_t> biases = vbf::fill<int32_t>(C, [&] { return vbf::edgy_i32(in); });
  const net_shape shape_before = shape;

  if (op == 3) {
    // The rows themselves, on one run of values; the length straddles the
    // vector width.
    const int64_t len = in.ConsumeIntegralInRange<int64_t>(0, 67);
    const std::vector<int32_t> v = vbf::fill<int32_t>(len, [&] { return vbf::edgy_i32(in); });
    const std::vector<uint8_t> b = vbf::fill<uint8_t>(len, [&] { return in.ConsumeIntegral<uint8_t>(); });
    const int32_t scale = vbf::edgy_i32(in), bias = vbf::edgy_i32(in);
    // All rows share this one value, so op 3 shows only that they agree with the generic row;
    // agreement with div_ref is checked by the other ops.
    const vb::DivMagic d = vb::div_magic(divisor);
    std::vector<int32_t> want = v;
    vb::generic_routine(vb::kBnRoutines).fn(want.data(), len, scale, bias, d);
    vbf::for_each_row(vb::kBnRoutines, [&](const auto& row) {
      std::vector<int32_t> got = v;
      row.fn(got.data(), len, scale, bias, d);
      VBF_CHECK(got == want);
    });
    want = v;
    vb::generic_routine(vb::kScaleRoutines).fn(want.data(), len, scale, d);
    vbf::for_each_row(vb::kScaleRoutines, [&](const auto& row) {
      std::vector<int32_t> got = v;
      row.fn(got.data(), len, scale, d);
      VBF_CHECK(got == want);
    });
    // The byte rows take a sign-extended 16-bit scale, as the layer passes.
    const int32_t scale16 = vbf::edgy_i16(in);
    // Reference and rows start from the same filler, so an element that a row skips shows up
    // wherever the generic row wrote something else.
    std::vector<int32_t> want_b(len, 0x5a5a5a5a);
    vb::generic_routine(vb::kBnByteRoutines).fn(b.data(), want_b.data(), len, scale16, bias, d);
    vbf::for_each_row(vb::kBnByteRoutines, [&](const auto& row) {
      std::vector<int32_t> got(len, 0x5a5a5a5a);
      row.fn(b.data(), got.data(), len, scale16, bias, d);
      VBF_CHECK(got == want_b);
    });
    return 0;
  }

  if (op == 1) {
    const std::vector<uint8_t> input = vbf::fill<uint8_t>(n, [&] { return in.ConsumeIntegral<uint8_t>(); });
    const std::vector<uint8_t> before = input;
    std::vector<int32_t> out(n, 0x5a5a5a5a), gen(n, 0x5a5a5a5a);
    auto call = [&](std::vector<int32_t>& o) {
      net_layer_bn_byte(input.empty() ? nullptr : input.data(), o.empty() ? nullptr : o.data(),
                        &shape, scales.empty() ? nullptr : scales.data(),
                        biases.empty() ? nullptr : biases.data(), divisor);
    };
    call(out);
    vbf::on_generic_path([&] { call(gen); });
    VBF_CHECK(vbf::same(input, before) && out == gen);
    for (int64_t i = 0; i < n; ++i) {
      // With 2 x 3 planes, element 13 falls in channel 13 / 6 = 2. An empty shape has plane 0, but
      // then n is 0 too and this division is not reached.
      const int64_t c = i / plane;
      VBF_CHECK(out[i] == vbf::wrap_add(vbf::div_ref(vbf::wrap_mul(input[i], scales[c]), divisor), biases[c]));
    }
    return 0;
  }

  const std::vector<int32_t> map = vbf::fill<int32_t>(n, [&] { return vbf::edgy_i32(in); });
  const int32_t multiplier = vbf::edgy_i32(in);
  std::vector<int32_t> got = map, gen = map;
  int32_t ret = 0, ret_gen = 0;
  auto call = [&](std::vector<int32_t>& m) {
    int32_t* p = m.empty() ? nullptr : m.data();
    if (op == 0) {
      net_layer_bn(p, &shape, scales.empty() ? nullptr : scales.data(),
                   biases.empty() ? nullptr : biases.data(), divisor);
      // net_layer_bn returns nothing, so ret and ret_gen are both 0 for op 0.
      return 0;
    }
    return scale_data(p, &shape, divisor, multiplier);
  };
  ret = call(got);
  ret_gen = vbf::on_generic_path([&] { return call(gen); });
  VBF_CHECK(got == gen && ret == ret_gen);
  VBF_CHECK(shape.channels == shape_before.channels && shape.height == shape_before.height &&
            shape.width == shape_before.width);
  if (op == 2) {
    // The count is checked for empty shapes as well: -3 x 2 x 4 must return -24 although n is 0.
    VBF_CHECK(ret == vbf::wrap_mul(vbf::wrap_mul(shape.channels, shape.height), shape.width));
  }
  for (int64_t i = 0; i < n; ++i) {
    const int64_t c = i / plane;
    // For op 2, a value of 10 with multiplier 3 and divisor -4 gives 30 / -4 = -7, truncated
    // toward zero.
    const int32_t want = op == 0
        ? vbf::wrap_add(vbf::div_ref(vbf::wrap_mul(map[i], scales[c]), divisor), biases[c])
        : vbf::div_ref(vbf::wrap_mul(map[i], multiplier), divisor);
    VBF_CHECK(got[i] == want);
  }
  return 0;
}
