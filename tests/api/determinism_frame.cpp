// SPDX-License-Identifier: Apache-2.0
// Frame functions through the shared library: fixed inputs, hashed outputs,
// the same golden values on every platform.
#include <vector>

#include "support/golden.h"
#include "vorabase.h"

namespace {

// C may be 0, which gives empty maps, and negative amounts can outweigh the extent: H = 1 with py1
// = py2 = -4.
TEST(Determinism, Padding) {
  vbt::Rng rng(0x5eed0001);
  vbt::Hash h;
  for (int round = 0; round < 40; ++round) {
    const int32_t C = rng.range(0, 4), H = rng.range(1, 9), W = rng.range(1, 9);
    const int32_t py1 = rng.range(-4, 4), py2 = rng.range(-4, 4);
    const int32_t px1 = rng.range(-4, 4), px2 = rng.range(-4, 4);
    std::vector<int32_t> map(static_cast<size_t>(C) * H * W);
    std::vector<uint8_t> img(map.size());
    for (size_t i = 0; i < map.size(); ++i) {
      map[i] = rng.edgy_i32();
      img[i] = rng.u8();
    }
    net_shape s = {C, H, W};
    // Each call gets a shape of its own, because the shape is passed by address and read back
    // afterwards.
    net_shape sb = s;
    // Text printed by the two calls is part of the hashed result, so the capture encloses both.
    testing::internal::CaptureStdout();
    int32_t* out = net_layer_padding(map.data(), &s, py1, py2, px1, px2);
    uint8_t* outb = net_layer_padding_byte(img.data(), &sb, py1, py2, px1, px2);
    const std::string printed = testing::internal::GetCapturedStdout();
    h.bytes(printed.data(), printed.size());
    h.value(s);
    h.value(sb);
    // A null result adds no samples, but its shape and text are already hashed.
    if (out) h.values(out, static_cast<size_t>(s.channels) * s.height * s.width);
    if (outb) h.values(outb, static_cast<size_t>(sb.channels) * sb.height * sb.width);
    freeMemory(out);
    freeMemory(outb);
  }
  EXPECT_GOLDEN(h, 0x32d32fef4dedfe15ull);
}

}  // namespace
