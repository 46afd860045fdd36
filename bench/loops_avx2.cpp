// SPDX-License-Identifier: Apache-2.0
// Memory-bandwidth loops in AVX2 (never FMA): unaligned 32-byte loads and
// plain stores, four vectors per step, the tail byte by byte. They are what
// a layer streaming the same bytes is measured against.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "frame/cpu.h"
#include "loops.h"

namespace vbb {

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

VB_TARGET_AVX2 uint64_t read_avx2(const void* p, int64_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  int64_t i = 0;
  for (; i + 128 <= bytes; i += 128) {
    a0 = _mm256_or_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
    a1 = _mm256_or_si256(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32)));
    a2 = _mm256_or_si256(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 64)));
    a3 = _mm256_or_si256(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 96)));
  }
  for (; i + 32 <= bytes; i += 32) {
    a0 = _mm256_or_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
  }
  const __m256i a = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a);
  uint64_t r = lanes[0] | lanes[1] | lanes[2] | lanes[3];
  for (; i < bytes; ++i) r |= b[i];
  return r;
}

VB_TARGET_AVX2 void rmw_add1_avx2(int32_t* values, int64_t count) {
  const __m256i one = _mm256_set1_epi32(1);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i* p = reinterpret_cast<__m256i*>(values + i);
    const __m256i v0 = _mm256_loadu_si256(p);
    const __m256i v1 = _mm256_loadu_si256(p + 1);
    const __m256i v2 = _mm256_loadu_si256(p + 2);
    const __m256i v3 = _mm256_loadu_si256(p + 3);
    _mm256_storeu_si256(p, _mm256_add_epi32(v0, one));
    _mm256_storeu_si256(p + 1, _mm256_add_epi32(v1, one));
    _mm256_storeu_si256(p + 2, _mm256_add_epi32(v2, one));
    _mm256_storeu_si256(p + 3, _mm256_add_epi32(v3, one));
  }
  for (; i < count; ++i) values[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) + 1u);
}

namespace {

// The OR of n vectors.
VB_TARGET_AVX2 inline __m256i or_of(const __m256i* s, int64_t n) {
  __m256i acc = _mm256_setzero_si256();
  for (int64_t k = 0; k < n; ++k) acc = _mm256_or_si256(acc, _mm256_loadu_si256(s + k));
  return acc;
}

}  // namespace

VB_TARGET_AVX2 void read_write_avx2(const void* in, int64_t in_bytes, void* out,
                                    int64_t out_bytes) {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  const __m256i* s = reinterpret_cast<const __m256i*>(src);
  __m256i* d = reinterpret_cast<__m256i*>(dst);
  const int64_t nin = in_bytes / 32, nout = out_bytes / 32;
  // Shares spread like a line drawn from (0, 0) to (nout, nin): q or q + 1
  // vectors each, no division inside the loop. Two outputs of four vectors
  // each (every window pooling at stride 2) are written out, so that eight
  // loads are in flight; a share taken in a loop ran 20 % slower here.
  if (nout > 0 && nin >= nout) {
    const int64_t q = nin / nout, r = nin % nout;
    int64_t err = 0, i = 0;
    auto share = [&]() {
      int64_t take = q;
      err += r;
      if (err >= nout) {
        err -= nout;
        ++take;
      }
      return take;
    };
    int64_t j = 0;
    for (; j + 2 <= nout; j += 2) {
      const int64_t t0 = share(), t1 = share();
      __m256i a, b;
      if (t0 == 4 && t1 == 4) {
        a = _mm256_or_si256(
            _mm256_or_si256(_mm256_loadu_si256(s + i), _mm256_loadu_si256(s + i + 1)),
            _mm256_or_si256(_mm256_loadu_si256(s + i + 2), _mm256_loadu_si256(s + i + 3)));
        b = _mm256_or_si256(
            _mm256_or_si256(_mm256_loadu_si256(s + i + 4), _mm256_loadu_si256(s + i + 5)),
            _mm256_or_si256(_mm256_loadu_si256(s + i + 6), _mm256_loadu_si256(s + i + 7)));
        i += 8;
      } else {
        a = or_of(s + i, t0);
        b = or_of(s + i + t0, t1);
        i += t0 + t1;
      }
      _mm256_storeu_si256(d + j, a);
      _mm256_storeu_si256(d + j + 1, b);
    }
    if (j < nout) _mm256_storeu_si256(d + j, or_of(s + i, share()));
  } else if (nin > 0) {
    // More output than input: each input vector written to its q or q + 1
    // output vectors.
    const int64_t q = nout / nin, r = nout % nin;
    int64_t err = 0, j = 0;
    for (int64_t i = 0; i < nin; ++i) {
      int64_t take = q;
      err += r;
      if (err >= nin) {
        err -= nin;
        ++take;
      }
      const __m256i v = _mm256_loadu_si256(s + i);
      for (int64_t k = 0; k < take; ++k) _mm256_storeu_si256(d + j + k, v);
      j += take;
    }
  }
  uint8_t t = 0;
  for (int64_t i = nin * 32; i < in_bytes; ++i) t |= src[i];
  for (int64_t j = nout * 32; j < out_bytes; ++j) dst[j] = t;
}

VB_TARGET_AVX2 void copy_avx2(void* dst, const void* src, int64_t bytes) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  int64_t i = 0;
  for (; i + 128 <= bytes; i += 128) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), v2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), v3);
  }
  for (; i < bytes; ++i) d[i] = s[i];
}

namespace {

// All groups side by side, one output vector at a time.
VB_TARGET_AVX2 void read_groups_write_streams(int32_t* values, int64_t size, int32_t groups) {
  int64_t i = 0;
  for (; i + 8 <= size; i += 8) {
    __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    for (int32_t g = 1; g < groups; ++g) {
      acc = _mm256_or_si256(
          acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + g * size + i)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + i), acc);
  }
  for (; i < size; ++i) {
    int32_t acc = values[i];
    for (int32_t g = 1; g < groups; ++g) acc |= values[g * size + i];
    values[i] = acc;
  }
}

// Chunk by chunk: each group read as one sequential stream at a time, the
// chunk's result kept in L1 until it is written once.
VB_TARGET_AVX2 void read_groups_write_chunks(int32_t* values, int64_t size, int32_t groups) {
  constexpr int64_t kChunk = 2048;
  alignas(32) int32_t acc[kChunk];
  for (int64_t c0 = 0; c0 < size; c0 += kChunk) {
    const int64_t n = size - c0 < kChunk ? size - c0 : kChunk;
    int32_t* first = values + c0;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(acc + i),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i)));
    }
    for (; i < n; ++i) acc[i] = first[i];
    for (int32_t g = 1; g < groups; ++g) {
      const int32_t* block = first + g * size;
      for (i = 0; i + 8 <= n; i += 8) {
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(acc + i), _mm256_or_si256(a, b));
      }
      for (; i < n; ++i) acc[i] |= block[i];
    }
    for (i = 0; i + 8 <= n; i += 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + i),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i)));
    }
    for (; i < n; ++i) first[i] = acc[i];
  }
}

}  // namespace

void read_groups_write_avx2(int32_t* values, int64_t size, int32_t groups) {
  // Measured here: side by side runs at 50-70 GB/s up to 4 groups but drops
  // to about 20 GB/s with 9 (more streams than the prefetchers follow); by
  // chunks holds 35-40 GB/s with 9. The reference takes the better one.
  if (groups <= 4) {
    read_groups_write_streams(values, size, groups);
  } else {
    read_groups_write_chunks(values, size, groups);
  }
}

}  // namespace vbb
