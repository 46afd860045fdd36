// SPDX-License-Identifier: Apache-2.0
// Element-wise layers: the rectifiers, the threshold, batch normalization and
// scale_data in place over a large map, net_layer_bn_byte from bytes, and
// small calls through both paths.
#include <string.h>

#include <string>

#include "bench.h"
#include "loops.h"
#include "vorabase.h"

namespace vbb {

namespace {

// In-place layers run over one large map that is put back, untimed, before each call, while the
// 16-value calls copy their input back inside the timing. The byte normalization needs neither,
// since it reads one buffer and writes another. register_eltwise drives the first and last kinds
// from tables of function pointers and adds a goal for each row. The channel count here sizes the
// slope, scale and bias arrays, so the shapes passed with them must not have more channels.
constexpr int32_t kChannels = 64;
constexpr int32_t kDivisor = 1000;  // a general divisor: neither 1, -1 nor a power of two
constexpr int32_t kSmall = 16;

// One slope per channel; the 16-value call passes a single channel and so needs only the first.
const float* slopes() {
  return kept<float>("eltwise.slopes", kChannels,
                     [](float* p, int64_t n) { fill_f32(p, n, 11, 0.05f, 0.5f); });
}
const int16_t* scales() {
  return kept<int16_t>("eltwise.scales", kChannels,
                       [](int16_t* p, int64_t n) { fill_i16(p, n, 12, -32768, 32767); });
}
const int32_t* biases() {
  return kept<int32_t>("eltwise.biases", kChannels,
                       [](int32_t* p, int64_t n) { fill_i32(p, n, 13, -100000, 100000); });
}

// One in-place layer over the whole map, restored before every call.
template <typename Layer>
void add_inplace(const std::string& stem, int64_t bytes, Layer layer) {
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      int32_t* map = inplace_map(bytes);
      const int32_t* pristine = inplace_map_pristine(bytes);
      // Four bytes per value spread over 64 channels with a width of 1: 256 MiB is 67,108,864
      // values, so the height is 1,048,576. The width of 1 is why channels * height counts the
      // whole map in the rows below.
      net_shape shape{kChannels, static_cast<int32_t>(bytes / 4 / kChannels), 1};
      time_library_restored(
          st, p, [&] { restore_copy(map, pristine, bytes); }, [&] { layer(map, shape); });
      benchmark::DoNotOptimize(map[0]);
      // Counted twice because an in-place layer reads the map and writes it back.
      count_bytes(st, 2.0 * static_cast<double>(bytes));
    });
  }
}

// A small call, its 16 values copied back from a pristine copy inside the
// timed loop (64 bytes, the same on both paths).
template <typename Layer>
void add_small(const std::string& stem, Layer layer) {
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      int32_t v[kSmall];
      const int32_t* pristine = kept<int32_t>(
          "eltwise.small", kSmall, [](int32_t* q, int64_t n) { fill_i32_any(q, n, 14); });
      // Pausing the timer around so short a call would cost more than the call itself, so the copy
      // stays in the timing. It adds equal work to both paths and pulls their ratio slightly
      // towards 1.
      time_library(st, p, [&] {
        memcpy(v, pristine, sizeof v);
        layer(v);
        benchmark::DoNotOptimize(v);
      });
    });
  }
}

}  // namespace

void register_eltwise(const Sizes& z) {
  const int64_t bytes = z.pick(int64_t{256} << 20, int64_t{4} << 20);
  const std::string size = size_name(bytes);
  // One baseline serves all five in-place goals, on the same number of bytes and with the map
  // restored as well.
  const std::string rmw = ref_rmw_add1_restored(bytes);

  // The layers are plain function pointers, so the lambdas in the table must capture nothing;
  // whatever else a layer needs comes from the constants and helpers above.
  struct Row {
    const char* fn;
    const char* fast;
    void (*layer)(int32_t* map, const net_shape& shape);
  };
  static const Row rows[] = {
      {"activate_relu", "relu",
       [](int32_t* m, const net_shape& s) { activate_relu(m, s.channels * s.height); }},
      {"activate_prelu", "prelu",
       [](int32_t* m, const net_shape& s) { activate_prelu(m, s.channels, s.height, slopes()); }},
      {"activate_threshold", "threshold",
       [](int32_t* m, const net_shape& s) {
         activate_threshold(m, s.channels * s.height, 1000, 0);
       }},
      {"net_layer_bn", "bn",
       [](int32_t* m, const net_shape& s) { net_layer_bn(m, &s, scales(), biases(), kDivisor); }},
      {"scale_data", "scale",
       [](int32_t* m, const net_shape& s) {
         // This layer returns a value, which is consumed so that the compiler cannot treat it as
         // unused.
         benchmark::DoNotOptimize(scale_data(m, &s, kDivisor, 3));
       }},
  };
  for (const Row& r : rows) {
    const std::string stem = std::string("eltwise/") + r.fn + "/" + size;
    add_inplace(stem, bytes, r.layer);
    add_goal(9, std::string(r.fn) + " " + size + " in place / in-place add-one loop",
             entry_name(stem, Path::kDispatched), rmw, 0.9, r.fast);
  }

  // Bytes in, int32 out: the output is the in-place map of four times the size.
  const int64_t in_bytes = z.pick(int64_t{64} << 20, int64_t{1} << 20);
  const std::string bn_byte = "eltwise/net_layer_bn_byte/" + size_name(in_bytes);
  // The plain read and copy of that size, for the record.
  ref_read(in_bytes);
  ref_copy(in_bytes);
  for (Path p : kPaths) {
    add_entry(entry_name(bn_byte, p), [=](benchmark::State& st) {
      const uint8_t* in = kept<uint8_t>("eltwise.bytes." + std::to_string(in_bytes), in_bytes,
                                        [](uint8_t* q, int64_t n) { fill_u8(q, n, 15); });
      int32_t* out = inplace_map(in_bytes * 4);
      // One byte per value here, so there is no division by 4: 64 MiB of input gives the same
      // height of 1,048,576 as the in-place map.
      const net_shape shape{kChannels, static_cast<int32_t>(in_bytes / kChannels), 1};
      // No restore is needed: the input is a separate buffer, so each call starts from the same
      // bytes.
      time_library(st, p, [&] {
        net_layer_bn_byte(in, out, &shape, scales(), biases(), kDivisor);
        benchmark::ClobberMemory();
      });
      // Each value costs one byte read and four written, so 64 MiB of input counts as 320 MiB. The
      // baseline below is given the same two amounts.
      count_bytes(st, 5.0 * static_cast<double>(in_bytes));
    });
  }
  add_goal(10, "net_layer_bn_byte " + size_name(in_bytes) + " / read bytes + write int32 loop",
           entry_name(bn_byte, Path::kDispatched), ref_read_write(in_bytes, in_bytes * 4), 0.8,
           "bn_byte");

  struct SmallRow {
    const char* fn;
    const char* fast;
    void (*layer)(int32_t* v);
  };
  static const SmallRow small[] = {
      {"activate_relu", "relu", [](int32_t* v) { activate_relu(v, kSmall); }},
      {"activate_prelu", "prelu", [](int32_t* v) { activate_prelu(v, 1, kSmall, slopes()); }},
      {"activate_threshold", "threshold", [](int32_t* v) { activate_threshold(v, kSmall, 0, -1); }},
  };
  // These rows hold the dispatched path against the generic one: at 0.95, a 16-value call may lose
  // about 5% to the choice of a fast routine, not more.
  for (const SmallRow& r : small) {
    const std::string stem = std::string("eltwise/") + r.fn + "/n16";
    add_small(stem, r.layer);
    add_goal(9, std::string(r.fn) + " 16 values: dispatched / generic",
             entry_name(stem, Path::kDispatched), entry_name(stem, Path::kGeneric), 0.95, r.fast);
  }
}

}  // namespace vbb
