// SPDX-License-Identifier: Apache-2.0
// The heads and the padding layers, for the record (no goal names them):
// embedding normalization, the two-class softmax, and the zero border a
// convolution's input gets.
#include <string.h>

#include <string>

#include "bench.h"
#include "vorabase.h"

namespace vbb {

void register_heads(const Sizes& z) {
  for (int32_t n : {512, static_cast<int32_t>(z.pick(1 << 16, 1 << 12))}) {
    const std::string stem = "heads/normalize1D2/n" + std::to_string(n);
    for (Path p : kPaths) {
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        const int32_t* pristine =
            kept<int32_t>("heads.embedding." + std::to_string(n), n,
                          [](int32_t* q, int64_t c) { fill_i32(q, c, 71, -1000000, 1000000); });
        int32_t* v = kept<int32_t>("heads.work." + std::to_string(n), n, [](int32_t*, int64_t) {});
        // The embedding is copied back before each call, inside the timing:
        // n values, little beside the call's two passes over them.
        time_library(st, p, [&] {
          memcpy(v, pristine, static_cast<size_t>(n) * 4);
          normalize1D2(v, n, 0, 1000, 10000);
          benchmark::ClobberMemory();
        });
        count_bytes(st, 8.0 * n);
      });
    }
  }
  const std::string softmax = "heads/v2_softmax";
  for (Path p : kPaths) {
    add_entry(entry_name(softmax, p), [=](benchmark::State& st) {
      const int32_t scores[2] = {1234, -567};
      time_library(st, p, [&] { benchmark::DoNotOptimize(v2_softmax(scores, 1000)); });
    });
  }

  // One 64-channel 56 x 56 map and one 3-channel 112 x 112 image, a
  // one-sample border on every side.
  for (Path p : kPaths) {
    add_entry(entry_name("padding/net_layer_padding/64x56x56,p1", p), [=](benchmark::State& st) {
      const int32_t* map = kept<int32_t>("padding.map", 64 * 56 * 56,
                                         [](int32_t* q, int64_t c) { fill_i32_any(q, c, 72); });
      time_library(st, p, [&] {
        net_shape shape{64, 56, 56};
        int32_t* out = net_layer_padding(map, &shape, 1, 1, 1, 1);
        benchmark::DoNotOptimize(out);
        freeMemory(out);
      });
      count_bytes(st, 4.0 * 64 * (56 * 56 + 58 * 58));
    });
    add_entry(
        entry_name("padding/net_layer_padding_byte/3x112x112,p1", p), [=](benchmark::State& st) {
          const uint8_t* image = kept<uint8_t>("padding.image", 3 * 112 * 112,
                                               [](uint8_t* q, int64_t c) { fill_u8(q, c, 73); });
          time_library(st, p, [&] {
            net_shape shape{3, 112, 112};
            uint8_t* out = net_layer_padding_byte(image, &shape, 1, 1, 1, 1);
            benchmark::DoNotOptimize(out);
            freeMemory(out);
          });
          count_bytes(st, 3.0 * (112 * 112 + 114 * 114));
        });
  }
}

}  // namespace vbb
