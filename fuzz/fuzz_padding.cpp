// SPDX-License-Identifier: Apache-2.0
// net_layer_padding and net_layer_padding_byte: small maps against a plain
// window copy, extreme pads refused with NULL and the shape unchanged.
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// Runs a padding layer on a small random map and compares each output cell with a direct window
// copy, or expects NULL and an unchanged shape when the requested size is impossible. check works
// out the size in 64 bits first and so knows which outcome applies. The entry point chooses the
// int32 or the byte layer.
int32_t pad_value(FuzzedDataProvider& in) {
  static const int32_t kFar[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 1 << 30,
                                 -(1 << 30), 46341, -46341, 65536, -65536};
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) return in.PickValueInArray(kFar);
  return in.ConsumeIntegralInRange<int32_t>(-14, 14);
}

template <typename T, typename Pad>
void check(FuzzedDataProvider& in, Pad pad) {
  const int32_t C = in.ConsumeIntegralInRange<int32_t>(in.ConsumeBool() ? -1 : 0, 3);
  const int32_t H = in.ConsumeIntegralInRange<int32_t>(0, 12);
  const int32_t W = in.ConsumeIntegralInRange<int32_t>(0, 12);
  const int32_t y1 = pad_value(in), y2 = pad_value(in), x1 = pad_value(in), x2 = pad_value(in);
  const int64_t n = C > 0 ? int64_t{C} * H * W : 0;
  const std::vector<T> map = vbf::fill<T>(n, [&] { return static_cast<T>(vbf::edgy_i32(in)); });
  const std::vector<T> before = map;

  const int64_t Hn = int64_t{H} + y1 + y2, Wn = int64_t{W} + x1 + x2;
  // Dividing the limit by C avoids a product that could pass 64 bits: Hn * Wn alone can reach
  // almost 2^62. For C = 3 the plane may hold at most 715827882 elements.
  const bool fits = C >= 0 && Hn > 0 && Wn > 0 && Hn <= INT32_MAX && Wn <= INT32_MAX &&
                    (C == 0 || Hn * Wn <= INT32_MAX / C);
  // A valid window too large for a fuzz run is not asked for.
  if (fits && int64_t{C} * Hn * Wn > (1 << 16)) return;

  net_shape shape = {C, H, W};
  T* out = pad(map.empty() ? nullptr : map.data(), &shape, y1, y2, x1, x2);
  VBF_CHECK(vbf::same(map, before));
  if (!fits) {
    VBF_CHECK(out == nullptr);
    VBF_CHECK(shape.channels == C && shape.height == H && shape.width == W);
    return;
  }
  VBF_CHECK(out != nullptr);
  VBF_CHECK(shape.channels == C && shape.height == Hn && shape.width == Wn);
  for (int64_t c = 0; c < C; ++c) {
    for (int64_t y = 0; y < Hn; ++y) {
      for (int64_t x = 0; x < Wn; ++x) {
        // With y1 = 2, output row 2 reads input row 0; with y1 = -2, output row 0 reads input row
        // 2.
        const int64_t sy = y - y1, sx = x - x1;
        const T want = (sy >= 0 && sy < H && sx >= 0 && sx < W) ? map[(c * H + sy) * W + sx] : T{0};
        VBF_CHECK(out[(c * Hn + y) * Wn + x] == want);
      }
    }
  }
  // Refused calls returned earlier, so this releases a real buffer, also for C = 0.
  freeMemory(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    check<int32_t>(in, net_layer_padding);
  } else {
    check<uint8_t>(in, net_layer_padding_byte);
  }
  return 0;
}
