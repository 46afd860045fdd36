// SPDX-License-Identifier: Apache-2.0
// The three convolutions on the shapes networks use, against OpenCV's fp32
// dnn convolution (one thread) on the same shapes, a plain read of the
// locally connected layer's weights and a plain scalar loop.
#include <algorithm>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>

#include "bench.h"
#include "loops.h"
#include "vorabase.h"

namespace vbb {

namespace {

// Each add_ function registers bodies that prepare their data and then time one call in a loop,
// and returns the entry name, or the stem that both paths share; register_conv pairs those names
// into goals. Nets, inputs and weights are made when a body first runs, ahead of its timed loop.
// Names built from the shape decide what is shared, so library entries of one shape can read the
// same buffers. The same divisor goes to the library calls and the scalar loop, which keeps their
// work comparable.
constexpr int32_t kDivisor = 1000;

// Square maps and kernels: channels in -> out, side, kernel, stride, pad.
struct Shape {
  int32_t C, K, H, k, s, p;
  // Integer division drops a last step that does not fit. For H 56, k 3, s 2, p 1 this is (56 + 2
  // - 3) / 2 + 1 = 27 + 1 = 28.
  int32_t out() const { return (H + 2 * p - k) / s + 1; }
  // The leading double makes the whole product a double, so it cannot overflow int32. 3->32 on
  // side 112 with k3s1p1 gives 32 * 112 * 112 * 3 * 9 = 10,838,016.
  double macs() const { return double(K) * out() * out() * C * k * k; }
  // Spells out all six fields, as in "3->32,112,k3s1p1", because entry names and buffer names are
  // both built from it: two shapes with the same text would share an entry and its data.
  std::string name() const {
    return std::to_string(C) + "->" + std::to_string(K) + "," + std::to_string(H) + ",k" +
           std::to_string(k) + "s" + std::to_string(s) + "p" + std::to_string(p);
  }
  std::string key() const { return "conv." + name(); }
};

// The quick run keeps channels and kernels, with maps an eighth of the side.
Shape sized(const Sizes& z, Shape s) {
  // The floor of k + 1 keeps the kernel inside the map even without padding: side 112 becomes 14,
  // but side 28 with k 5 becomes 6, not 3. The smaller side also shows in the entry names.
  if (z.quick) s.H = std::max(s.k + 1, s.H / 8);
  return s;
}

// The count is part of the buffer name because a convolution and a locally connected layer of one
// shape need different amounts. The 1->1 shape on side 4 with k 3 takes 9 weights for the first
// and 36 for the second, and kept() shares by name alone.
const int16_t* weights(const Shape& s, int64_t count) {
  return kept<int16_t>(s.key() + ".w." + std::to_string(count), count,
                       [](int16_t* q, int64_t n) { fill_i16(q, n, 51, -32768, 32767); });
}
// Named by count for the same reason as the weights: one bias per output channel for a
// convolution, one per output value for the locally connected layer.
const int32_t* biases(const Shape& s, int64_t count) {
  return kept<int32_t>(s.key() + ".b." + std::to_string(count), count,
                       [](int32_t* q, int64_t n) { fill_i32(q, n, 52, -1000000, 1000000); });
}

// One-layer network: a Convolution of the shape with random fp32 weights and
// bias, OpenCV's own CPU backend.
std::string add_opencv_conv(const Shape& s) {
  const std::string name = "conv/opencv_dnn/" + s.name();
  add_entry(name, [=](benchmark::State& st) {
    // A body can be run several times for one entry, so the nets outlive the call and are found
    // again by entry name. Only the first run builds one.
    static std::map<std::string, cv::dnn::Net> nets;
    static std::map<std::string, cv::Mat> inputs;
    auto it = nets.find(name);
    if (it == nets.end()) {
      cv::dnn::LayerParams lp;
      lp.name = "conv";
      lp.type = "Convolution";
      lp.set("kernel_h", s.k);
      lp.set("kernel_w", s.k);
      lp.set("stride_h", s.s);
      lp.set("stride_w", s.s);
      lp.set("pad_h", s.p);
      lp.set("pad_w", s.p);
      lp.set("num_output", s.K);
      lp.set("bias_term", true);
      // Blob order is outputs, inputs per output, kernel rows, kernel columns; the bias blob
      // pushed after it holds one value per output.
      const int wshape[] = {s.K, s.C, s.k, s.k};
      cv::Mat w(4, wshape, CV_32F);
      fill_f32(w.ptr<float>(), static_cast<int64_t>(w.total()), 53, -1.0f, 1.0f);
      cv::Mat b(1, s.K, CV_32F);
      fill_f32(b.ptr<float>(), s.K, 54, -1.0f, 1.0f);
      lp.blobs.push_back(w);
      lp.blobs.push_back(b);
      cv::dnn::Net net;
      net.addLayerToPrev(lp.name, lp.type, lp);
      net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      const int ishape[] = {1, s.C, s.H, s.H};
      cv::Mat in(4, ishape, CV_32F);
      fill_f32(in.ptr<float>(), static_cast<int64_t>(in.total()), 55, -1.0f, 1.0f);
      net.setInput(in);
      net.forward();  // first run: set-up and allocation, not timed
      inputs[name] = in;
      it = nets.emplace(name, net).first;
    }
    cv::dnn::Net& net = it->second;
    const cv::Mat& in = inputs[name];
    for (auto _ : st) {
      // Setting the input is inside the timed loop, so the peer's time covers it as well as the
      // forward pass.
      net.setInput(in);
      cv::Mat out = net.forward();
      benchmark::DoNotOptimize(out.data);
    }
    count_macs(st, s.macs());
  });
  return name;
}

// net_layer_convolution on int32 input values in [lo, hi].
std::string add_conv_i32(const Shape& s, const char* values, int32_t lo, int32_t hi) {
  // The label separates both the entry names and the input buffers of two value ranges on one
  // shape. The body keeps only the pointer and reads it when the entry runs, after this function
  // has returned, so callers must pass a string literal or other text that lives as long.
  const std::string stem = "conv/net_layer_convolution/" + s.name() + "/" + values;
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      const int64_t n = int64_t{s.C} * s.H * s.H;
      const int32_t* in = kept<int32_t>(s.key() + ".in." + values, n,
                                        [&](int32_t* q, int64_t c) { fill_i32(q, c, 56, lo, hi); });
      const int16_t* w = weights(s, int64_t{s.K} * s.C * s.k * s.k);
      const int32_t* b = biases(s, s.K);
      time_library(st, p, [&] {
        int32_t* out = net_layer_convolution(in, s.C, s.H, s.H, s.K, w, s.k, s.k, b, s.s, s.s, s.p,
                                             s.p, nullptr, kDivisor);
        benchmark::DoNotOptimize(out);
        // Releasing the result inside the timed call keeps memory from growing with the iteration
        // count, and makes the release part of the library's measured time.
        freeMemory(out);
      });
      count_macs(st, s.macs());
    });
  }
  return stem;
}

// The mode goes into the entry name but not into the buffer names, so both modes convolve the same
// image with the same weights.
std::string add_conv_u8(const Shape& s, int32_t mode) {
  const std::string stem =
      "conv/net_layer_convolution_byte/" + s.name() + "/mode" + std::to_string(mode);
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      const int64_t n = int64_t{s.C} * s.H * s.H;
      const uint8_t* in =
          kept<uint8_t>(s.key() + ".in.u8", n, [](uint8_t* q, int64_t c) { fill_u8(q, c, 57); });
      const int16_t* w = weights(s, int64_t{s.K} * s.C * s.k * s.k);
      const int32_t* b = biases(s, s.K);
      time_library(st, p, [&] {
        int32_t* out = net_layer_convolution_byte(in, s.C, s.H, s.H, s.K, w, s.k, s.k, b, s.s, s.s,
                                                  s.p, s.p, nullptr, kDivisor, mode);
        benchmark::DoNotOptimize(out);
        freeMemory(out);
      });
      count_macs(st, s.macs());
    });
  }
  return stem;
}

// Every output position has its own set of filters, so each weight serves one multiplication and
// the count equals macs(). 64->64 on side 28 with k3s1p0 has side 26 out: 26 * 26 * 64 * 64 * 9 =
// 24,920,064 weights.
int64_t convlocal_weight_count(const Shape& s) {
  return int64_t{s.out()} * s.out() * s.K * s.C * s.k * s.k;
}

std::string add_convlocal(const Shape& s) {
  const std::string stem = "conv/net_layer_convlocal/" + s.name();
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      const int64_t n = int64_t{s.C} * s.H * s.H;
      const int32_t* in = kept<int32_t>(s.key() + ".in.local", n,
                                        [](int32_t* q, int64_t c) { fill_i32_any(q, c, 58); });
      const int16_t* w = weights(s, convlocal_weight_count(s));
      const int32_t* b = biases(s, int64_t{s.K} * s.out() * s.out());
      time_library(st, p, [&] {
        int32_t* out = net_layer_convlocal(in, s.C, s.H, s.H, s.K, w, s.k, s.k, b, s.s, s.s, s.p,
                                           s.p, nullptr, kDivisor);
        benchmark::DoNotOptimize(out);
        freeMemory(out);
      });
      count_macs(st, s.macs());
      // Two bytes per int16 weight, the same amount the read-loop baseline is given in
      // register_conv, so the two byte rates can be set side by side.
      count_bytes(st, 2.0 * static_cast<double>(convlocal_weight_count(s)));
    });
  }
  return stem;
}

// The scalar loop is passed neither stride nor padding, so use it only with shapes of stride 1 and
// padding 0, as its one caller does. Input, weights and biases carry the same buffer names as in
// add_convlocal, so both entries work on the same data.
std::string add_convlocal_scalar(const Shape& s) {
  const std::string name = "ref/convlocal_scalar/" + s.name();
  add_entry(name, [=](benchmark::State& st) {
    const int64_t n = int64_t{s.C} * s.H * s.H;
    const int32_t* in = kept<int32_t>(s.key() + ".in.local", n,
                                      [](int32_t* q, int64_t c) { fill_i32_any(q, c, 58); });
    const int16_t* w = weights(s, convlocal_weight_count(s));
    const int32_t* b = biases(s, int64_t{s.K} * s.out() * s.out());
    // The output is a kept buffer with an empty fill, since the loop writes its results there;
    // this baseline has no allocation or release in its timed part.
    int32_t* out = kept<int32_t>(s.key() + ".out.scalar", int64_t{s.K} * s.out() * s.out(),
                                 [](int32_t*, int64_t) {});
    for (auto _ : st) {
      convlocal_scalar(in, s.C, s.H, s.H, s.K, w, s.k, s.k, b, kDivisor, out);
      benchmark::ClobberMemory();
    }
    count_macs(st, s.macs());
  });
  return name;
}

}  // namespace

void register_conv(const Sizes& z) {
  static const Shape shapes[] = {
      {3, 32, 112, 3, 1, 1},   {32, 64, 56, 3, 1, 1},   {64, 64, 28, 3, 1, 1},
      {128, 128, 14, 3, 1, 1}, {128, 256, 14, 1, 1, 0}, {16, 32, 28, 5, 1, 2},
      {64, 128, 56, 3, 2, 1},
  };
  for (const Shape& full : shapes) {
    const Shape s = sized(z, full);
    const std::string peer = add_opencv_conv(s);
    // The same shape is timed on the full int32 range and on values that fit 16 bits. Both are
    // held against one peer entry, with a higher goal for the narrow values.
    const std::string any = add_conv_i32(s, "int32", INT32_MIN, INT32_MAX);
    const std::string narrow = add_conv_i32(s, "int16", -32768, 32767);
    // The last argument must be a family name that fast_paths.cpp knows; another spelling would be
    // reported as "no list".
    add_goal(11, "net_layer_convolution " + s.name() + " int32 values / OpenCV dnn fp32",
             entry_name(any, Path::kDispatched), peer, 1.0, "conv_i32");
    add_goal(11, "net_layer_convolution " + s.name() + " 16-bit values / OpenCV dnn fp32",
             entry_name(narrow, Path::kDispatched), peer, 1.8, "conv_i32");
  }

  for (const Shape& full : {Shape{3, 32, 112, 3, 1, 1}, Shape{3, 32, 112, 5, 1, 2}}) {
    // The first of these shapes is also in the table above, so its peer is registered twice under
    // one name; add_entry ignores the second and both goals use the same entry.
    const Shape s = sized(z, full);
    // The peer convolves a float copy of the image, made outside the timing.
    const std::string peer = add_opencv_conv(s);
    for (int32_t mode : {0, 1}) {
      const std::string stem = add_conv_u8(s, mode);
      add_goal(11,
               "net_layer_convolution_byte " + s.name() + " mode " + std::to_string(mode) +
                   " / OpenCV dnn fp32",
               entry_name(stem, Path::kDispatched), peer, 2.0, "conv_u8");
    }
  }

  // The full shape reads 49,840,128 bytes of weights per call, the quick one 663,552. A goal of
  // 0.8 lets the layer take up to 1.25 times as long as merely reading them.
  const Shape big = z.quick ? Shape{16, 16, 14, 3, 1, 0} : Shape{64, 64, 28, 3, 1, 0};
  const std::string local_big = add_convlocal(big);
  add_goal(11, "net_layer_convlocal " + big.name() + ": weights / read loop",
           entry_name(local_big, Path::kDispatched), ref_read(2 * convlocal_weight_count(big)), 0.8,
           "convlocal");
  // Not reduced in the quick run: side 10 out gives 10 * 10 * 8 * 8 * 9 = 57,600 weights, or
  // 115,200 bytes.
  const Shape cached{8, 8, 12, 3, 1, 0};
  const std::string local_small = add_convlocal(cached);
  add_goal(11, "net_layer_convlocal " + cached.name() + " / plain scalar loop",
           entry_name(local_small, Path::kDispatched), add_convlocal_scalar(cached), 4.0,
           "convlocal");

  // Small calls: one 4 x 4 plane, one 3 x 3 filter.
  const Shape tiny{1, 1, 4, 3, 1, 0};
  const std::string t32 = add_conv_i32(tiny, "int32", INT32_MIN, INT32_MAX);
  // Here the generic path is the baseline. With only 36 multiplications per call, fixed costs
  // weigh heavily, and 0.95 allows the dispatched call about 5% more time than the generic one.
  add_goal(11, "net_layer_convolution 1x4x4, 3x3: dispatched / generic",
           entry_name(t32, Path::kDispatched), entry_name(t32, Path::kGeneric), 0.95, "conv_i32");
  const std::string t8 = add_conv_u8(tiny, 0);
  add_goal(11, "net_layer_convolution_byte 1x4x4, 3x3: dispatched / generic",
           entry_name(t8, Path::kDispatched), entry_name(t8, Path::kGeneric), 0.95, "conv_u8");
  const std::string tl = add_convlocal(tiny);
  add_goal(11, "net_layer_convlocal 1x4x4, 3x3: dispatched / generic",
           entry_name(tl, Path::kDispatched), entry_name(tl, Path::kGeneric), 0.95, "convlocal");
}

}  // namespace vbb
