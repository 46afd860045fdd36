// SPDX-License-Identifier: Apache-2.0
// Every exported function from 8 threads at once, on shared read-only inputs
// and outputs of each thread's own, through the shared library: the results
// equal those of a single-threaded run made afterwards. The threads make the
// very first calls of the process, so the one-time CPU-feature detection is
// raced too. Meant for ThreadSanitizer (the tsan leg runs only this test).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vorabase.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds the raw object bytes of n elements to the end of out, so results of different types can be
// joined into one array and compared bit for bit. Floats are therefore compared by their bits,
// with no tolerance.
template <typename T>
void append(Bytes& out, const T* p, size_t n) {
  // An empty vector may return a null data(), which must not reach memcpy even with a length of
  // zero.
  if (n == 0) return;
  // The offset is taken before the resize and data() is read after it, because growing the vector
  // may move its storage.
  const size_t at = out.size();
  out.resize(at + n * sizeof(T));
  memcpy(out.data() + at, p, n * sizeof(T));
}

template <typename T>
Bytes bytes_of(const std::vector<T>& v) {
  Bytes out;
  append(out, v.data(), v.size());
  return out;
}

// Shared inputs, written once before any thread starts and only read after.
struct Inputs {
  // The tables hold 3 x 13 x 17 = 663 samples. The odd height and width leave a remainder for the
  // jobs that step by 2.
  static constexpr int32_t C = 3, H = 13, W = 17, K = 4;
  std::vector<int32_t> map;
  std::vector<uint8_t> image;  // C x H x W bytes; with C = 3 also one interleaved W x H image
  std::vector<float> fimage;
  std::vector<int16_t> weights;
  std::vector<int32_t> bias;
  std::vector<float> slopes;
  Point2f marks[5], tmpl[5];
  AffineMatrix matrix;
  Inputs() {
    // A small linear congruential generator modulo 2^32. Its low bits repeat with short periods,
    // so the bytes and weights below are taken from the top bits.
    uint32_t s = 12345;
    auto next = [&s] {
      s = s * 1103515245u + 12345u;
      return s;
    };
    map.resize(C * H * W);
    // The random shift of 0 to 23 bits mixes magnitudes: some values span the full 32-bit range,
    // others only -256 to 255.
    for (int32_t& v : map) v = static_cast<int32_t>(next()) >> (next() % 24);
    image.resize(C * H * W);
    for (uint8_t& v : image) v = static_cast<uint8_t>(next() >> 24);
    // The same samples as image, converted to floats from 0 to 255.
    fimage.assign(image.begin(), image.end());
    // Enough for the locally connected layer: outH x outW x K x C x 3 x 3.
    weights.resize(H * W * K * C * 9);
    // There are 13 x 17 x 4 x 3 x 9 = 23868 weights, enough for an output as large as the input.
    // The other jobs that take weights read from the start of the same array.
    for (int16_t& v : weights) v = static_cast<int16_t>(next() >> 16);
    bias.resize(K * H * W);
    // The unsigned shift comes before the cast, so these values lie between 0 and 2^24 - 1 and are
    // never negative.
    for (int32_t& v : bias) v = static_cast<int32_t>(next() >> 8);
    // One slope for each of the C = 3 channels; raising C needs more entries here.
    slopes = {0.25f, -1.5f, 3.0f};
    const float mk[5][2] = {{4.1f, 3.2f}, {12.3f, 3.9f}, {8.2f, 7.7f}, {5.0f, 10.4f}, {11.6f, 10.1f}};
    const float tp[5][2] = {{3.0f, 3.0f}, {11.0f, 3.0f}, {7.0f, 7.0f}, {4.0f, 11.0f}, {10.0f, 11.0f}};
    for (int i = 0; i < 5; ++i) {
      marks[i] = {mk[i][0], mk[i][1]};
      tmpl[i] = {tp[i][0], tp[i][1]};
    }
    matrix = {0.9f, -0.2f, 0.25f, 1.1f, 1.5f, -0.75f};
  }
};

// One library call with fixed arguments. All threads call the same run object at once, so it must
// keep no state that changes: it reads Inputs, writes to its own locals and returns the outputs as
// bytes.
struct Job {
  const char* name;
  std::function<Bytes(const Inputs&)> run;
};

// A copy of a shared array for a function that works in place.
template <typename T>
std::vector<T> own(const std::vector<T>& v) {
  return v;
}

// Takes over an array of n elements allocated by the library: copies its bytes, then releases it.
// The caller must not use p afterwards.
template <typename T>
Bytes take(T* p, size_t n) {
  Bytes out;
  append(out, p, n);
  freeMemory(p);  // the release runs concurrently too
  return out;
}

// Builds the table of calls. The lambdas outlive this function, so they must not hold references
// to its locals.
std::vector<Job> jobs() {
  using I = Inputs;
  const int32_t C = I::C, H = I::H, W = I::W, K = I::K;
  return {
      {"net_layer_padding",
       [=](const I& in) {
         net_shape s = {C, H, W};
         // The pads are given as top, bottom, left, right. The height becomes 13 + 2 - 1 = 14 and
         // the width 17 - 3 + 4 = 18, so s changes from input shape to output shape.
         int32_t* p = net_layer_padding(in.map.data(), &s, 2, -1, -3, 4);
         // The call stands in a statement of its own because this length needs the updated s.
         // Inside one argument list, the length could be computed before the call.
         Bytes b = take(p, static_cast<size_t>(s.channels) * s.height * s.width);
         append(b, &s, 1);
         return b;
       }},
      {"net_layer_padding_byte",
       [=](const I& in) {
         net_shape s = {C, H, W};
         uint8_t* p = net_layer_padding_byte(in.image.data(), &s, 1, 1, 1, 1);
         Bytes b = take(p, static_cast<size_t>(s.channels) * s.height * s.width);
         append(b, &s, 1);
         return b;
       }},
      {"net_layer_convolution",
       [=](const I& in) {
         net_shape s;
         int32_t* p = net_layer_convolution(in.map.data(), C, H, W, K, in.weights.data(), 3, 3,
                                            in.bias.data(), 1, 1, 1, 1, &s, 7);
         // A 3 x 3 kernel with stride 1 and one cell of padding keeps the 13 x 17 size, so the
         // length is known without reading s.
         return take(p, static_cast<size_t>(K) * H * W);
       }},
      {"net_layer_convlocal",
       [=](const I& in) {
         net_shape s;
         // Stride 2 across and padding of one row above and below give 13 rows of (17 - 3) / 2 + 1
         // = 8 columns, so the length comes from s.
         int32_t* p = net_layer_convlocal(in.map.data(), C, H, W, K, in.weights.data(), 3, 3,
                                          in.bias.data(), 2, 1, 0, 1, &s, -5);
         return take(p, static_cast<size_t>(s.channels) * s.height * s.width);
       }},
      {"net_layer_convolution_byte",
       [=](const I& in) {
         net_shape s;
         int32_t* p = net_layer_convolution_byte(in.image.data(), C, H, W, K, in.weights.data(),
                                                 3, 3, in.bias.data(), 1, 2, 1, 0, &s, 9, 1);
         return take(p, static_cast<size_t>(s.channels) * s.height * s.width);
       }},
      {"findSimilarityTransform",
       [](const I& in) { return take(findSimilarityTransform(in.tmpl, in.marks, 5), 1); }},
      {"pointTransformAffine",
       [](const I& in) {
         Point2f r;
         pointTransformAffine(&in.matrix, &in.marks[2], &r);
         Bytes b;
         append(b, &r, 1);
         return b;
       }},
      {"imageTransformAffine",
       [=](const I& in) {
         // The vector starts out zeroed, so a pixel the warp leaves unwritten still compares equal
         // between runs. The image functions take width before height, unlike the layer and
         // pooling calls.
         std::vector<uint8_t> dst(12 * 11);
         imageTransformAffine(&in.matrix, in.image.data(), W, H, dst.data(), 12, 11);
         return bytes_of(dst);
       }},
      {"imageNormByShape",
       [=](const I& in) {
         std::vector<uint8_t> dst(C * 14 * 14);
         CornerQuad q;
         // This call must come before the two appends, since it also fills dst and q. All three
         // outputs go into the compared bytes.
         Bytes b = take(imageNormByShape(in.image.data(), C, W, H, in.marks, 5, dst.data(), 14,
                                         14, in.tmpl, &q),
                        1);
         append(b, dst.data(), dst.size());
         append(b, &q, 1);
         return b;
       }},
      {"imageNormByShapeRGB",
       [=](const I& in) {
         // The C x H x W bytes read as one interleaved image of W x (H x C / 3) pixels.
         std::vector<uint8_t> dst(3 * 14 * 14);
         CornerQuad q;
         // The mode constant goes where the other two alignment jobs pass a point count of 5.
         Bytes b = take(imageNormByShapeRGB(in.image.data(), W, H, in.marks, SHAPE_MODE_TWO_POINTS,
                                            dst.data(), 14, 14, in.tmpl, &q),
                        1);
         append(b, dst.data(), dst.size());
         append(b, &q, 1);
         return b;
       }},
      {"imageNormByShapeFloat",
       [=](const I& in) {
         std::vector<float> dst(C * 14 * 14);
         CornerQuad q;
         Bytes b = take(imageNormByShapeFloat(in.fimage.data(), C, W, H, in.marks, 5, dst.data(),
                                              14, 14, in.tmpl, &q),
                        1);
         append(b, dst.data(), dst.size());
         append(b, &q, 1);
         return b;
       }},
      {"cropImageFrom",
       [=](const I& in) {
         return take(cropImageFrom(in.image.data(), C, W, H, 2.5f, 1.5f, 9.0f, 8.0f, 10, 9),
                     static_cast<size_t>(C) * 10 * 9);
       }},
      {"cropImageFloatFrom",
       [=](const I& in) {
         return take(cropImageFloatFrom(in.fimage.data(), C, W, H, 2.5f, 1.5f, 9.0f, 8.0f, 10, 9),
                     static_cast<size_t>(C) * 10 * 9);
       }},
      {"vector_cmul",
       [](const I& in) {
         // The odd length 301 is no multiple of an even block size, so a routine working in such
         // blocks has a remainder to handle.
         const int32_t v = vector_cmul(in.map.data(), in.weights.data(), 301);
         Bytes b;
         append(b, &v, 1);
         return b;
       }},
      {"net_layer_linear",
       [](const I& in) {
         std::vector<int32_t> out(9);
         net_layer_linear(in.map.data(), 70, out.data(), 9, in.weights.data(), in.bias.data(), -3);
         return bytes_of(out);
       }},
      {"net_layer_bn",
       [=](const I& in) {
         // The function overwrites its input, so each run works on a private copy. Passing in.map
         // itself would change the shared data under the other threads.
         std::vector<int32_t> m = own(in.map);
         const net_shape s = {C, H, W};
         net_layer_bn(m.data(), &s, in.weights.data(), in.bias.data(), 6);
         return bytes_of(m);
       }},
      {"net_layer_bn_byte",
       [=](const I& in) {
         std::vector<int32_t> out(in.image.size());
         const net_shape s = {C, H, W};
         net_layer_bn_byte(in.image.data(), out.data(), &s, in.weights.data(), in.bias.data(), -7);
         return bytes_of(out);
       }},
      {"scale_data",
       [=](const I& in) {
         std::vector<int32_t> m = own(in.map);
         const net_shape s = {C, H, W};
         // The returned number is compared along with the scaled values.
         const int32_t n = scale_data(m.data(), &s, 5, 3);
         Bytes b;
         append(b, m.data(), m.size());
         append(b, &n, 1);
         return b;
       }},
      {"normalize1D2",
       [](const I& in) {
         std::vector<int32_t> v(in.map.begin(), in.map.begin() + 128);
         // After the shift the values lie between -2^19 and 2^19 - 1.
         for (int32_t& x : v) x >>= 12;
         normalize1D2(v.data(), 128, 3, 1000, 10000);
         return bytes_of(v);
       }},
      {"v2_softmax",
       [](const I& in) {
         const float p = v2_softmax(in.map.data(), 1 << 20);
         Bytes b;
         append(b, &p, 1);
         return b;
       }},
      {"fv2_softmax",
       [](const I& in) {
         // Dividing by 16 brings the samples into the range 0 to 15.9375.
         const float p = fv2_softmax(in.fimage[0] / 16.0f, in.fimage[1] / 16.0f);
         Bytes b;
         append(b, &p, 1);
         return b;
       }},
      {"activate_relu",
       [](const I& in) {
         std::vector<int32_t> v = own(in.map);
         activate_relu(v.data(), static_cast<int32_t>(v.size()));
         return bytes_of(v);
       }},
      {"activate_prelu",
       [=](const I& in) {
         std::vector<int32_t> v = own(in.map);
         activate_prelu(v.data(), C, H * W, in.slopes.data());
         return bytes_of(v);
       }},
      {"activate_tanh",
       [](const I& in) {
         std::vector<int32_t> v = own(in.map);
         activate_tanh(v.data(), static_cast<int32_t>(v.size()), 1 << 22);
         return bytes_of(v);
       }},
      {"activate_sigmoid",
       [](const I& in) {
         std::vector<int32_t> v = own(in.map);
         activate_sigmoid(v.data(), static_cast<int32_t>(v.size()), 1 << 21);
         return bytes_of(v);
       }},
      {"activate_threshold",
       [](const I& in) {
         std::vector<int32_t> v = own(in.map);
         activate_threshold(v.data(), static_cast<int32_t>(v.size()), 1000, -7);
         return bytes_of(v);
       }},
      {"pooling_max",
       [=](const I& in) {
         // Only the first 13 x 17 plane is pooled. A 3 x 3 window with step 2 fits (13 - 3) / 2 +
         // 1 = 6 times down and 8 times across, which sets the size of out.
         std::vector<int32_t> out(6 * 8);
         pooling_max(in.map.data(), H, W, out.data(), 3, 3, 2, 2);
         return bytes_of(out);
       }},
      {"pooling_sum",
       [=](const I& in) {
         std::vector<int32_t> out(11 * 15);
         pooling_sum(in.map.data(), H, W, out.data(), 3, 3, 1, 1);
         return bytes_of(out);
       }},
      {"pooling_avg",
       [=](const I& in) {
         std::vector<int32_t> out(6 * 8);
         pooling_avg(in.map.data(), H, W, out.data(), 2, 2, 2, 2);
         return bytes_of(out);
       }},
      {"pooling_avg_byte",
       [=](const I& in) {
         std::vector<int32_t> out(12 * 16);
         pooling_avg_byte(in.image.data(), H, W, out.data(), 2, 2, 1, 1);
         return bytes_of(out);
       }},
      {"pooling_avg_byte_byte",
       [=](const I& in) {
         std::vector<uint8_t> out(6 * 8);
         pooling_avg_byte_byte(in.image.data(), H, W, out.data(), 3, 3, 2, 2);
         return bytes_of(out);
       }},
      {"fmpooling_max",
       [=](const I& in) {
         std::vector<int32_t> v = own(in.map);
         // The whole buffer is compared, including elements the function may leave as they were.
         fmpooling_max(v.data(), static_cast<int32_t>(v.size()), C);
         return bytes_of(v);
       }},
  };
}

TEST(Threads, EveryFunctionFromEightThreadsEqualsOneThread) {
  // Neither this line nor the next calls the library. A library call placed before the threads
  // start would take the first-call race out of the test.
  const Inputs in;
  const std::vector<Job> list = jobs();
  constexpr int kThreads = 8, kRounds = 3;
  // got[t][j]: thread t's result of job j; every round must give the same.
  std::vector<std::vector<Bytes>> got(kThreads, std::vector<Bytes>(list.size()));
  // Each thread writes only its own row of got and its own counter, so no lock is needed. Both
  // vectors get their full size here and must not grow while threads run.
  std::vector<int> unstable(kThreads, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; everything else is captured by reference
    // and stays alive until the joins below.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Spins until all threads have arrived, so that their first calls overlap. The number waited
      // for must match the number of threads created.
      while (ready.load() < kThreads) {
      }
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the list from its own starting point.
        for (size_t i = 0; i < list.size(); ++i) {
          // With 32 jobs the threads start at 0, 5, 10, 15, 20, 25, 30 and 35 % 32 = 3, so they
          // begin with different functions. Each round still visits every job once.
          const size_t j = (i + static_cast<size_t>(t) * 5) % list.size();
          Bytes r = list[j].run(in);
          if (round == 0) {
            got[t][j] = std::move(r);
          } else if (r != got[t][j]) {
            // Only counted here; the expectation is checked on the main thread after the joins.
            ++unstable[t];
          }
        }
      }
    });
  }
  // Joining also makes the threads' writes to got and unstable visible to the main thread, which
  // reads them without locks.
  for (std::thread& th : threads) th.join();

  for (size_t j = 0; j < list.size(); ++j) {
    const Bytes want = list[j].run(in);
    // Without this check, a job that returned no bytes would match on every thread and prove
    // nothing.
    EXPECT_FALSE(want.empty()) << list[j].name;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(got[t][j] == want) << list[j].name << " differs on thread " << t;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(unstable[t], 0) << "thread " << t;
  // Guards the table against lost entries: 33 - 1 = 32 jobs. Adding a job means raising this
  // number.
  EXPECT_EQ(list.size(), 33u - 1u) << "every exported function but freeMemory, which each job calls";
}

}  // namespace
