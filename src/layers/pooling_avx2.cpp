// SPDX-License-Identifier: Apache-2.0
// AVX2 pooling kernels for 2 x 2 and 3 x 3 windows at stride 2, and the
// maximum across groups. Outputs go eight at a time (sixteen from bytes).
// Every load lies inside the windows of the outputs it serves, so nothing
// past the plane is read; the output buffer (its own rows only) and small
// stack buffers hold partial results.
#include <immintrin.h>
#include <stdint.h>

#include "frame/divide_avx2.h"
#include "layers/pooling.h"

namespace vb {

namespace {

enum class Reduce { kMax, kSum, kMean };

VB_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline void store8(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <Reduce R>
VB_TARGET_AVX2 inline __m256i combine(__m256i a, __m256i b) {
  if constexpr (R == Reduce::kMax) return _mm256_max_epi32(a, b);
  return _mm256_add_epi32(a, b);  // wraps, as the generic uint32_t sum
}

// The last step per window: the maximum never goes below its start value
// (max is order-free, so applying it last is the same), the mean divides.
template <Reduce R>
VB_TARGET_AVX2 inline __m256i finish(__m256i v, const DivMagicAvx2& m) {
  if constexpr (R == Reduce::kMax) return _mm256_max_epi32(v, _mm256_set1_epi32(kPoolMaxStart));
  if constexpr (R == Reduce::kMean) return div_magic_epi32(v, m);
  return v;
}

// Of the sixteen values a:b, the even-indexed and the odd-indexed ones, in
// the order [0 1 4 5 | 2 3 6 7] of the eight pairs.
VB_TARGET_AVX2 inline __m256i evens(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}

VB_TARGET_AVX2 inline __m256i odds(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xdd));
}

// [0 1 4 5 | 2 3 6 7] back to 0..7.
VB_TARGET_AVX2 inline __m256i in_order(__m256i v) { return _mm256_permute4x64_epi64(v, 0xd8); }

// Planes narrower than one vector of outputs go whole through the generic
// kernel. In wider ones the outputs of a row past its last whole vector are
// done by computing the vector that ends at the row's last output once more,
// from rows still in cache: the outputs it shares with the previous vector
// get the same values again.

// Planes in cache are read row after row, each input row in a pass of its
// own: there that ran faster than rows side by side (by 10-25 %, measured
// on 1 MiB planes), the partial results of an output row waiting in that
// row or a stack buffer for the next input row. Planes far larger than the
// caches make each output row in one pass over its input rows side by
// side, each prefetched kAhead bytes ahead: the loads wait on memory, and
// the prefetches keep more lines in flight than the few loop turns the core
// holds (0.85 -> 1.05 of a plain read-and-write loop for 2 x 2, 0.8 -> 1.05
// for 3 x 3 on 64 MiB planes, measured).
constexpr uintptr_t kAhead = 1024;

// Bytes of the input rows a plane's windows read, at least kPoolFarBytes
// (sizes in 64 bits: the product cannot wrap for any accepted plane).
template <typename T>
inline bool far_plane(const PoolPlane& p) {
  return 2 * p.out_h * p.width * static_cast<int64_t>(sizeof(T)) >= kPoolFarBytes;
}

VB_TARGET_AVX2 inline void prefetch_ahead_of(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p) + kAhead;  // never dereferenced
  _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
}

// The horizontal part of a window over one row, eight outputs at a time in
// the order [0 1 4 5 | 2 3 6 7]; in_order() puts them right when the last
// row is in. 2 wide: columns 2k, 2k + 1.
template <Reduce R>
VB_TARGET_AVX2 inline __m256i row_pairs(const int32_t* p) {
  const __m256i a = load8(p);
  const __m256i b = load8(p + 8);
  return combine<R>(evens(a, b), odds(a, b));
}

// 3 wide: columns 2k, 2k + 1, 2k + 2. The third is the odd-indexed column of
// columns 1..16: 1..8 are loaded, 9..16 are b moved down one column with
// column 16 (the last of output 7, so never past the plane) broadcast in.
// Loading 9..16 instead crosses a cache line on every aligned row, which
// measured slower than the two shuffles.
template <Reduce R>
VB_TARGET_AVX2 inline __m256i row_triples(const int32_t* p) {
  const __m256i a = load8(p);
  const __m256i b = load8(p + 8);
  const __m256i a1 = load8(p + 1);
  const __m256i top = _mm256_permute2x128_si256(b, _mm256_set1_epi32(p[16]), 0x21);
  const __m256i b1 = _mm256_alignr_epi8(top, b, 4);
  return combine<R>(combine<R>(evens(a, b), odds(a, b)), odds(a1, b1));
}

// Applies the last step to an output row whose values are still in cache.
template <Reduce R>
VB_TARGET_AVX2 inline void finish_row(int32_t* o, int64_t whole, const DivMagicAvx2& m) {
  for (int64_t j = 0; j < whole; j += 8) store8(o + j, finish<R>(in_order(load8(o + j)), m));
}

template <Reduce R>
VB_TARGET_AVX2 void i32_2x2s2(const int32_t* in, int32_t* out, const PoolPlane& p,
                              PoolI32Fn generic) {
  const DivMagicAvx2 m = div_magic_avx2(p.mean);
  const int64_t whole = p.out_w & ~int64_t{7};
  if (whole == 0) return generic(in, out, p);
  const bool far = far_plane<int32_t>(p);
  for (int64_t i = 0; i < p.out_h; ++i) {
    const int32_t* r0 = in + 2 * i * p.width;
    const int32_t* r1 = r0 + p.width;
    int32_t* o = out + i * p.out_w;
    if (far) {
      for (int64_t j = 0; j < whole; j += 8) {
        prefetch_ahead_of(r0 + 2 * j);
        prefetch_ahead_of(r1 + 2 * j);
        const __m256i v = combine<R>(row_pairs<R>(r0 + 2 * j), row_pairs<R>(r1 + 2 * j));
        store8(o + j, finish<R>(in_order(v), m));
      }
    } else {
      for (int64_t j = 0; j < whole; j += 8) store8(o + j, row_pairs<R>(r0 + 2 * j));
      for (int64_t j = 0; j < whole; j += 8) {
        const __m256i v = combine<R>(load8(o + j), row_pairs<R>(r1 + 2 * j));
        store8(o + j, finish<R>(in_order(v), m));
      }
    }
    if (whole < p.out_w) {
      const int64_t j = p.out_w - 8;
      const __m256i v = combine<R>(row_pairs<R>(r0 + 2 * j), row_pairs<R>(r1 + 2 * j));
      store8(o + j, finish<R>(in_order(v), m));
    }
  }
}

// Input row 2i + 2 closes output row i and opens row i + 1, so every input
// row is read once. Its sums for row i + 1 wait in a stack buffer of
// kI32Chunk values (in the next output row when the row is wider). In row
// passes the mean's division goes in a pass of its own over the cached
// output row: inside the closing loop it made that loop markedly slower
// (measured), the maximum's last step did not.
constexpr int64_t kI32Chunk = 2048;

template <Reduce R>
VB_TARGET_AVX2 void i32_3x3s2(const int32_t* in, int32_t* out, const PoolPlane& p,
                              PoolI32Fn generic) {
  constexpr bool kFinishApart = R == Reduce::kMean;
  const DivMagicAvx2 m = div_magic_avx2(p.mean);
  const int64_t whole = p.out_w & ~int64_t{7};
  if (whole == 0) return generic(in, out, p);
  const bool far = far_plane<int32_t>(p);
  alignas(32) int32_t buf[kI32Chunk];
  const bool in_buf = whole <= kI32Chunk;
  int32_t* first = in_buf ? buf : out;
  for (int64_t j = 0; j < whole; j += 8) store8(first + j, row_triples<R>(in + 2 * j));
  for (int64_t i = 0; i < p.out_h; ++i) {
    const int32_t* r1 = in + (2 * i + 1) * p.width;
    const int32_t* r2 = r1 + p.width;
    int32_t* o = out + i * p.out_w;
    const int32_t* from = in_buf ? buf : o;
    int32_t* to = in_buf ? buf : o + p.out_w;
    const bool carry = i + 1 < p.out_h;
    if (far) {
      for (int64_t j = 0; j < whole; j += 8) {
        prefetch_ahead_of(r1 + 2 * j);
        prefetch_ahead_of(r2 + 2 * j);
        const __m256i h = row_triples<R>(r2 + 2 * j);
        const __m256i v = combine<R>(combine<R>(load8(from + j), row_triples<R>(r1 + 2 * j)), h);
        store8(o + j, finish<R>(in_order(v), m));
        if (carry) store8(to + j, h);
      }
    } else {
      for (int64_t j = 0; j < whole; j += 8) {
        store8(o + j, combine<R>(load8(from + j), row_triples<R>(r1 + 2 * j)));
      }
      for (int64_t j = 0; j < whole; j += 8) {
        const __m256i h = row_triples<R>(r2 + 2 * j);
        const __m256i v = combine<R>(load8(o + j), h);
        store8(o + j, kFinishApart ? v : finish<R>(in_order(v), m));
        if (carry) store8(to + j, h);
      }
      if (kFinishApart) finish_row<R>(o, whole, m);
    }
    if (whole < p.out_w) {
      const int64_t j = p.out_w - 8;
      const __m256i v = combine<R>(combine<R>(row_triples<R>(r1 - p.width + 2 * j),
                                              row_triples<R>(r1 + 2 * j)),
                                   row_triples<R>(r2 + 2 * j));
      store8(o + j, finish<R>(in_order(v), m));
    }
  }
}

// Byte windows: sixteen sums of at most 9 * 255 in 16-bit lanes, in output
// order. vpmaddubsw with ones adds neighbouring samples (at most 510, no
// saturation). The partial sums of a row wait in a stack buffer of
// kByteChunk outputs; wider rows go in chunks of that many outputs.
constexpr int64_t kByteChunk = 4096;

VB_TARGET_AVX2 inline __m256i load16(const uint16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

VB_TARGET_AVX2 inline void store16(uint16_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

VB_TARGET_AVX2 inline __m256i pair_sums(const uint8_t* p) {
  return _mm256_maddubs_epi16(load32(p), _mm256_set1_epi8(1));
}

// Columns 2k, 2k + 1 as a pair sum, column 2k + 2 as the high byte of the
// 16-bit lane one column further: the loads end at the last column of
// output 15.
VB_TARGET_AVX2 inline __m256i triple_sums(const uint8_t* p) {
  return _mm256_add_epi16(pair_sums(p), _mm256_srli_epi16(load32(p + 1), 8));
}

// Means of 16-bit window sums by a multiply-high: with m = ceil(2^16 / d) =
// (2^16 + e) / d, 0 <= e < d, and n = q * d + r, (n * m) >> 16 is
// q + (r + n * e / 2^16) / d rounded down, which is q whenever n * e < 2^16.
// Byte windows of d samples sum to n <= 255 * d, and 255 * d * (d - 1) <
// 2^16 for every d <= 16: exact for the 4- and 9-sample windows served here.
VB_TARGET_AVX2 inline __m256i mean_multiplier(int64_t count) {
  const uint16_t m = static_cast<uint16_t>((65536 + count - 1) / count);
  return _mm256_set1_epi16(static_cast<int16_t>(m));
}

// Sixteen means (0..255 in 16-bit lanes) stored in output order.
VB_TARGET_AVX2 inline void store_means(int32_t* o, __m256i q) {
  store8(o, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(q)));
  store8(o + 8, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(q, 1)));
}

// The means fit a byte, so the saturating pack is exact.
VB_TARGET_AVX2 inline void store_means(uint8_t* o, __m256i q) {
  const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), b);
}

template <typename Out>
VB_TARGET_AVX2 void byte_2x2s2(const uint8_t* in, Out* out, const PoolPlane& p,
                               void (*generic)(const uint8_t*, Out*, const PoolPlane&)) {
  const __m256i m = mean_multiplier(p.count);
  const int64_t whole = p.out_w & ~int64_t{15};
  if (whole == 0) return generic(in, out, p);
  const bool far = far_plane<uint8_t>(p);
  alignas(32) uint16_t part[kByteChunk];
  for (int64_t i = 0; i < p.out_h; ++i) {
    const uint8_t* r0 = in + 2 * i * p.width;
    const uint8_t* r1 = r0 + p.width;
    Out* o = out + i * p.out_w;
    if (far) {
      for (int64_t j = 0; j < whole; j += 16) {
        prefetch_ahead_of(r0 + 2 * j);
        prefetch_ahead_of(r1 + 2 * j);
        const __m256i s = _mm256_add_epi16(pair_sums(r0 + 2 * j), pair_sums(r1 + 2 * j));
        store_means(o + j, _mm256_mulhi_epu16(s, m));
      }
    } else {
      for (int64_t c = 0; c < whole; c += kByteChunk) {
        const int64_t n = whole - c < kByteChunk ? whole - c : kByteChunk;
        for (int64_t j = 0; j < n; j += 16) store16(part + j, pair_sums(r0 + 2 * (c + j)));
        for (int64_t j = 0; j < n; j += 16) {
          const __m256i s = _mm256_add_epi16(load16(part + j), pair_sums(r1 + 2 * (c + j)));
          store_means(o + c + j, _mm256_mulhi_epu16(s, m));
        }
      }
    }
    if (whole < p.out_w) {
      const int64_t j = p.out_w - 16;
      const __m256i s = _mm256_add_epi16(pair_sums(r0 + 2 * j), pair_sums(r1 + 2 * j));
      store_means(o + j, _mm256_mulhi_epu16(s, m));
    }
  }
}

// As for int32 planes, input row 2i + 2 closes output row i and opens row
// i + 1, its sums waiting in the row buffer. Rows of more than kByteChunk
// outputs go in chunks, each input row of a chunk read once per output row
// that uses it.
template <typename Out>
VB_TARGET_AVX2 void byte_3x3s2(const uint8_t* in, Out* out, const PoolPlane& p,
                               void (*generic)(const uint8_t*, Out*, const PoolPlane&)) {
  const __m256i m = mean_multiplier(p.count);
  const int64_t whole = p.out_w & ~int64_t{15};
  if (whole == 0) return generic(in, out, p);
  const bool far = far_plane<uint8_t>(p);
  alignas(32) uint16_t part[kByteChunk];
  const bool carry = whole <= kByteChunk;
  if (carry) {
    for (int64_t j = 0; j < whole; j += 16) store16(part + j, triple_sums(in + 2 * j));
  }
  for (int64_t i = 0; i < p.out_h; ++i) {
    const uint8_t* r0 = in + 2 * i * p.width;
    const uint8_t* r1 = r0 + p.width;
    const uint8_t* r2 = r1 + p.width;
    Out* o = out + i * p.out_w;
    for (int64_t c = 0; c < whole; c += kByteChunk) {
      const int64_t n = whole - c < kByteChunk ? whole - c : kByteChunk;
      if (!carry) {
        for (int64_t j = 0; j < n; j += 16) store16(part + j, triple_sums(r0 + 2 * (c + j)));
      }
      if (far) {
        for (int64_t j = 0; j < n; j += 16) {
          prefetch_ahead_of(r1 + 2 * (c + j));
          prefetch_ahead_of(r2 + 2 * (c + j));
          const __m256i h = triple_sums(r2 + 2 * (c + j));
          const __m256i s = _mm256_add_epi16(
              _mm256_add_epi16(load16(part + j), triple_sums(r1 + 2 * (c + j))), h);
          store_means(o + c + j, _mm256_mulhi_epu16(s, m));
          if (carry) store16(part + j, h);
        }
        continue;
      }
      for (int64_t j = 0; j < n; j += 16) {
        store16(part + j, _mm256_add_epi16(load16(part + j), triple_sums(r1 + 2 * (c + j))));
      }
      for (int64_t j = 0; j < n; j += 16) {
        const __m256i h = triple_sums(r2 + 2 * (c + j));
        store_means(o + c + j, _mm256_mulhi_epu16(_mm256_add_epi16(load16(part + j), h), m));
        if (carry) store16(part + j, h);
      }
    }
    if (whole < p.out_w) {
      const int64_t j = p.out_w - 16;
      const __m256i s = _mm256_add_epi16(
          _mm256_add_epi16(triple_sums(r0 + 2 * j), triple_sums(r1 + 2 * j)),
          triple_sums(r2 + 2 * j));
      store_means(o + j, _mm256_mulhi_epu16(s, m));
    }
  }
}

}  // namespace

// Every fast row is keyed to 4- or 9-value windows, so p.mean is of kind
// kMagic.

void pool_max_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_2x2s2<Reduce::kMax>(in, out, p, pool_max_generic);
}

void pool_max_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_3x3s2<Reduce::kMax>(in, out, p, pool_max_generic);
}

void pool_sum_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_2x2s2<Reduce::kSum>(in, out, p, pool_sum_generic);
}

void pool_sum_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_3x3s2<Reduce::kSum>(in, out, p, pool_sum_generic);
}

void pool_avg_2x2s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_2x2s2<Reduce::kMean>(in, out, p, pool_avg_generic);
}

void pool_avg_3x3s2_avx2(const int32_t* in, int32_t* out, const PoolPlane& p) {
  i32_3x3s2<Reduce::kMean>(in, out, p, pool_avg_generic);
}

void pool_avg_byte_2x2s2_avx2(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  byte_2x2s2<int32_t>(in, out, p, pool_avg_byte_generic);
}

void pool_avg_byte_3x3s2_avx2(const uint8_t* in, int32_t* out, const PoolPlane& p) {
  byte_3x3s2<int32_t>(in, out, p, pool_avg_byte_generic);
}

void pool_avg_byte_byte_2x2s2_avx2(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  byte_2x2s2<uint8_t>(in, out, p, pool_avg_byte_byte_generic);
}

void pool_avg_byte_byte_3x3s2_avx2(const uint8_t* in, uint8_t* out, const PoolPlane& p) {
  byte_3x3s2<uint8_t>(in, out, p, pool_avg_byte_byte_generic);
}

// Software prefetch kGroupAhead bytes ahead in every block: with more
// blocks read side by side than the hardware prefetcher follows (nine
// measured markedly slower than four without it), the loads would wait for
// memory. A prefetch never faults, and the address is formed as an integer,
// so running past the array is harmless.
constexpr uintptr_t kGroupAhead = 2048;

VB_TARGET_AVX2 inline void prefetch_ahead(const int32_t* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p) + kGroupAhead;
  _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(a + 64), _MM_HINT_T0);
}

// Thirty-two values of the first block at a time: each is read, compared
// with the same position of every other block and written once, where the
// generic kernel rewrites the first block once per group. Values past the
// last whole vector: the vector ending at the block's end once more (the
// maximum is idempotent, so the values it revisits stay right).
VB_TARGET_AVX2 void group_max_avx2(int32_t* values, int64_t size, int32_t groups) {
  int64_t i = 0;
  for (; i + 32 <= size; i += 32) {
    int32_t* v = values + i;
    prefetch_ahead(v);
    __m256i m0 = load8(v), m1 = load8(v + 8), m2 = load8(v + 16), m3 = load8(v + 24);
    for (int32_t g = 1; g < groups; ++g) {
      const int32_t* b = v + g * size;
      prefetch_ahead(b);
      m0 = _mm256_max_epi32(m0, load8(b));
      m1 = _mm256_max_epi32(m1, load8(b + 8));
      m2 = _mm256_max_epi32(m2, load8(b + 16));
      m3 = _mm256_max_epi32(m3, load8(b + 24));
    }
    store8(v, m0);
    store8(v + 8, m1);
    store8(v + 16, m2);
    store8(v + 24, m3);
  }
  for (; i + 8 <= size; i += 8) {
    int32_t* v = values + i;
    __m256i m = load8(v);
    for (int32_t g = 1; g < groups; ++g) m = _mm256_max_epi32(m, load8(v + g * size));
    store8(v, m);
  }
  if (i == size) return;
  if (size >= 8) {
    int32_t* v = values + size - 8;
    __m256i m = load8(v);
    for (int32_t g = 1; g < groups; ++g) m = _mm256_max_epi32(m, load8(v + g * size));
    store8(v, m);
    return;
  }
  group_max_generic(values, size, groups);
}

}  // namespace vb
