// SPDX-License-Identifier: Apache-2.0
// Fixed-seed generator of the test suite: splitmix64, so a seed gives the
// same stream on every compiler and platform (no <random> distributions,
// whose output is implementation-defined).
#ifndef VORABASE_TESTS_RNG_H
#define VORABASE_TESTS_RNG_H

#include <stdint.h>
#include <string.h>

#include <vector>

namespace vbt {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  uint32_t u32() { return static_cast<uint32_t>(next() >> 32); }
  int32_t i32() { return static_cast<int32_t>(u32()); }

  // Uniform in [lo, hi], both inclusive.
  int32_t range(int32_t lo, int32_t hi) {
    const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
    return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
  }

  // A value near the 32-bit limits or a small one half of the time, a
  // uniform 32-bit value otherwise: wrap-around is exercised every call.
  int32_t edgy_i32() {
    static const int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, INT32_MAX,
                                     INT32_MAX - 1, -1, 0, 1, 2, 1 << 30, -(1 << 30),
                                     (1 << 16) + 1, -(1 << 16) - 1};
    const uint64_t r = next();
    if (r & 1) return kEdges[(r >> 1) % (sizeof kEdges / sizeof kEdges[0])];
    return i32();
  }

  int16_t i16() { return static_cast<int16_t>(static_cast<uint16_t>(next() >> 48)); }

  int16_t edgy_i16() {
    static const int16_t kEdges[] = {-32768, -32767, 32767, 32766, -1, 0, 1};
    const uint64_t r = next();
    if (r & 1) return kEdges[(r >> 1) % (sizeof kEdges / sizeof kEdges[0])];
    return i16();
  }

  uint8_t u8() { return static_cast<uint8_t>(next() >> 56); }

  // Uniform float in [lo, hi) from 24 random bits; exact on every platform.
  float uniform(float lo, float hi) {
    const float t = static_cast<float>(next() >> 40) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * t;
  }

  template <typename T, typename F>
  std::vector<T> fill(size_t n, F gen) {
    std::vector<T> v(n);
    for (auto& x : v) x = static_cast<T>(gen(*this));
    return v;
  }

 private:
  uint64_t state_;
};

// FNV-1a over the bytes of results; floats are hashed by their bits.
class Hash {
 public:
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= b[i];
      h_ *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void values(const T* p, size_t n) {
    bytes(p, n * sizeof(T));
  }
  template <typename T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
  uint64_t get() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace vbt

#endif  // VORABASE_TESTS_RNG_H
