// SPDX-License-Identifier: Apache-2.0
// AVX2 warps. Positions of a block of 8 destination pixels are the row start
// plus lane times coefficient, wrapping modulo 2^32: the same integers the
// generic rows reach by repeated additions. A block is classified from those
// integer positions, so every vector read lies inside the source; a block
// that is neither wholly interpolated nor wholly outside, and the row tails,
// take the per-pixel rule of warp.h.
//
// Inside a row's interior span (geometry/warp_span.h) nothing wraps and
// every pixel interpolates: those blocks skip the classification and use
// plain shifts.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "geometry/warp.h"
#include "geometry/warp_span.h"

namespace vb {

namespace {

constexpr int32_t kLanes = 8;

// v / 2^K truncated toward zero: 2^K - 1 is added to negative values before
// the arithmetic shift (no overflow: the sum moves toward zero).
template <int K>
VB_TARGET_AVX2 inline __m256i div_pow2(__m256i v) {
  const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 32 - K);
  return _mm256_srai_epi32(_mm256_add_epi32(v, bias), K);
}

// 0 <= v <= limit per lane, as one unsigned compare (limit >= 0).
VB_TARGET_AVX2 inline __m256i within(__m256i v, __m256i limit) {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(v, limit), v);
}

VB_TARGET_AVX2 inline int lane_mask(__m256i m) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(m));
}

// The lane positions of the current block and the step to the next one
// (8 times the coefficient, wrapping).
struct Lanes {
  __m256i x, y, step_x, step_y;
};

// Lane offsets lane * coefficient and the block steps, once per call.
VB_TARGET_AVX2 inline Lanes lane_steps(const FixedMatrix& f) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  Lanes l;
  l.x = _mm256_mullo_epi32(lane, _mm256_set1_epi32(f.a00));
  l.y = _mm256_mullo_epi32(lane, _mm256_set1_epi32(f.a10));
  l.step_x = _mm256_set1_epi32(wrap_mul(kLanes, f.a00));
  l.step_y = _mm256_set1_epi32(wrap_mul(kLanes, f.a10));
  return l;
}

// The block whose first pixel is at (x, y).
VB_TARGET_AVX2 inline Lanes lanes_at(const Lanes& steps, int32_t x, int32_t y) {
  Lanes l = steps;
  l.x = _mm256_add_epi32(_mm256_set1_epi32(x), steps.x);
  l.y = _mm256_add_epi32(_mm256_set1_epi32(y), steps.y);
  return l;
}

VB_TARGET_AVX2 inline void next_block(Lanes& l) {
  l.x = _mm256_add_epi32(l.x, l.step_x);
  l.y = _mm256_add_epi32(l.y, l.step_y);
}

// Integer part of a position; with NonNegative (no lane below 0) the
// truncating division is a plain shift.
template <bool NonNegative>
VB_TARGET_AVX2 inline __m256i int_part(__m256i v) {
  if constexpr (NonNegative) return _mm256_srli_epi32(v, 16);
  return div_pow2<16>(v);
}

// The 8-bit weight (v - ipart * 65536) / 256, truncated toward zero.
template <bool NonNegative>
VB_TARGET_AVX2 inline __m256i weight(__m256i v, __m256i ipart) {
  if constexpr (NonNegative) {
    return _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xff));
  }
  return div_pow2<8>(_mm256_sub_epi32(v, _mm256_slli_epi32(ipart, 16)));
}

// Pair weights for vpmaddwd: (256 - w) in the low word, w in the high one,
// so that the words (a, b) give a * (256 - w) + b * w exactly. For w in
// -255..255, w * 65536 + (256 - w) is that dword: 256 - w lies in 1..511,
// so nothing carries into the high word.
VB_TARGET_AVX2 inline __m256i pair_weights(__m256i w) {
  return _mm256_add_epi32(_mm256_set1_epi32(256), _mm256_sub_epi32(_mm256_slli_epi32(w, 16), w));
}

// top * (256 - wy) + bottom * wy as (top << 8) + (bottom - top) * wy, the
// same integer, then divided by 65536 toward zero: the value of blend_u8
// before its low 8 bits are taken.
template <bool NonNegative>
VB_TARGET_AVX2 inline __m256i vertical(__m256i top, __m256i bottom, __m256i wy) {
  const __m256i total = _mm256_add_epi32(_mm256_slli_epi32(top, 8),
                                         _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), wy));
  return int_part<NonNegative>(total);
}

// The 8 lanes of v as offsets, read two at a time (64-bit moves instead of
// one extract per lane).
struct Offsets {
  uint32_t o[kLanes];
};

VB_TARGET_AVX2 inline Offsets offsets(__m256i v) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  const uint64_t q[4] = {static_cast<uint64_t>(_mm_cvtsi128_si64(lo)),
                         static_cast<uint64_t>(_mm_extract_epi64(lo, 1)),
                         static_cast<uint64_t>(_mm_cvtsi128_si64(hi)),
                         static_cast<uint64_t>(_mm_extract_epi64(hi, 1))};
  Offsets r;
  for (int i = 0; i < 4; ++i) {
    r.o[2 * i] = static_cast<uint32_t>(q[i]);
    r.o[2 * i + 1] = static_cast<uint32_t>(q[i] >> 32);
  }
  return r;
}

// How a block's sample indices c * (iy * W + ix) are formed, c the samples
// per pixel. For non-negative positions the high words of X and Y are ix
// and iy, so when c * W and H fit in 15 bits one vpmaddwd of the words
// (iy, ix) against (c * W, c) gives the index; otherwise a 32-bit multiply.
struct IndexRule {
  int32_t W, c;
  bool narrow;
  __m256i words;
};

VB_TARGET_AVX2 inline IndexRule index_rule(int32_t W, int32_t H, int32_t c) {
  IndexRule r;
  r.W = W;
  r.c = c;
  r.narrow = int64_t{c} * W <= 32767 && H <= 32768;
  r.words = _mm256_set1_epi32(((c * W) & 0xffff) | (c << 16));
  return r;
}

template <bool NonNegative>
VB_TARGET_AVX2 inline __m256i sample_index(const IndexRule& r, const Lanes& l, __m256i ix,
                                           __m256i iy) {
  if (NonNegative && r.narrow) {
    return _mm256_madd_epi16(_mm256_blend_epi16(_mm256_srli_epi32(l.y, 16), l.x, 0xaa), r.words);
  }
  const __m256i pix = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(r.W)), ix);
  return r.c == 1 ? pix : _mm256_mullo_epi32(pix, _mm256_set1_epi32(r.c));
}

// The index vector with lanes n..7 sent to index 0, a valid sample of every
// source a vector row serves: a partial block reads there and drops them.
VB_TARGET_AVX2 inline __m256i first_lanes(__m256i index, int32_t n) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_and_si256(index, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane));
}

inline uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Eight byte pairs at the given offsets, zero-extended to 16-bit words, one
// pair per 32-bit lane (the first byte in the low word).
VB_TARGET_AVX2 inline __m256i pairs_u8(const uint8_t* base, const uint32_t* o) {
  const uint64_t lo = uint64_t{load_u16(base + o[0])} | uint64_t{load_u16(base + o[1])} << 16 |
                      uint64_t{load_u16(base + o[2])} << 32 | uint64_t{load_u16(base + o[3])} << 48;
  const uint64_t hi = uint64_t{load_u16(base + o[4])} | uint64_t{load_u16(base + o[5])} << 16 |
                      uint64_t{load_u16(base + o[6])} << 32 | uint64_t{load_u16(base + o[7])} << 48;
  return _mm256_cvtepu8_epi16(_mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo)));
}

// The blocks are forced inline into the row loops: called out of line, the
// vectors pass through memory and the lane offsets are reloaded across a
// failed store forwarding, several times slower.
//
// Per-row driver shared by the three warps. Ops supplies, for one row:
// block<NonNegative>(lanes, ix, iy, k) for 8 interpolated pixels from column
// k, pair(lanes, lanes, k) for 16 of them inside the span, partial(lanes,
// n, k) for the first n < 8 of a block inside the span, zeros(k) for 8
// outside pixels, pixel(k, X, Y) for one pixel by the generic rule, and
// kNearest when the last column and row take the nearest sample (then a
// block is wholly outside only beyond them). Ops is taken by value: the
// byte stores could alias it otherwise, and its fields would be reloaded
// after every store.
template <typename Ops>
VB_TARGET_AVX2 void warp_rows(const FixedMatrix& f, int32_t W, int32_t H, int32_t dstWidth,
                              int32_t dstHeight, Ops ops) {
  const __m256i last_x = _mm256_set1_epi32(W - 2), last_y = _mm256_set1_epi32(H - 2);
  const __m256i edge_x = _mm256_set1_epi32(W - 1), edge_y = _mm256_set1_epi32(H - 1);
  const SpanLimits limits = span_limits(W, H);

  const Lanes steps = lane_steps(f);

  // Columns [from, to) with classified blocks, the rest one by one. Loop
  // bounds compare differences, so that no column index passes 2^31 - 1.
  // With lead, the columns that do not fill a block come first (left of
  // the span they are the far outside ones, cheap one by one), else last.
  auto classified = [&](int32_t row_x, int32_t row_y, int32_t from, int32_t to, bool lead)
                        VB_TARGET_AVX2 {
    int32_t k = from;
    if (k >= to) return;
    if (lead) {
      const int32_t first = from + (to - from) % kLanes;
      int32_t X = wrap_add(row_x, wrap_mul(k, f.a00)), Y = wrap_add(row_y, wrap_mul(k, f.a10));
      for (; k < first; ++k) {
        ops.pixel(k, X, Y);
        X = wrap_add(X, f.a00);
        Y = wrap_add(Y, f.a10);
      }
    }
    if (to - k >= kLanes) {
      Lanes l = lanes_at(steps, wrap_add(row_x, wrap_mul(k, f.a00)), wrap_add(row_y, wrap_mul(k, f.a10)));
      for (; to - k >= kLanes; k += kLanes, next_block(l)) {
        const bool nonneg = lane_mask(_mm256_or_si256(l.x, l.y)) == 0;
        const __m256i ix = nonneg ? int_part<true>(l.x) : int_part<false>(l.x);
        const __m256i iy = nonneg ? int_part<true>(l.y) : int_part<false>(l.y);
        if (lane_mask(_mm256_and_si256(within(ix, last_x), within(iy, last_y))) == 0xff) {
          if (nonneg) {
            ops.template block<true>(l, ix, iy, k);
          } else {
            ops.template block<false>(l, ix, iy, k);
          }
          continue;
        }
        const __m256i lx = Ops::kNearest ? edge_x : last_x, ly = Ops::kNearest ? edge_y : last_y;
        if (lane_mask(_mm256_and_si256(within(ix, lx), within(iy, ly))) == 0) {
          ops.zeros(k);
          continue;
        }
        alignas(32) int32_t xs[kLanes], ys[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(xs), l.x);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ys), l.y);
        for (int32_t i = 0; i < kLanes; ++i) ops.pixel(k + i, xs[i], ys[i]);
      }
    }
    int32_t X = wrap_add(row_x, wrap_mul(k, f.a00)), Y = wrap_add(row_y, wrap_mul(k, f.a10));
    for (; k < to; ++k) {
      ops.pixel(k, X, Y);
      X = wrap_add(X, f.a00);
      Y = wrap_add(Y, f.a10);
    }
  };

  int32_t row_x = f.tx, row_y = f.ty;
  for (int32_t j = 0; j < dstHeight; ++j) {
    ops.row(j);
    const RowSpan span = interior_span(f, limits, dstWidth, row_x, row_y, kLanes);
    const int32_t span_from = span.from, span_to = span.blocks_to;
    classified(row_x, row_y, 0, span_from, true);
    if (span_to > span_from) {
      Lanes l = lanes_at(steps, wrap_add(row_x, wrap_mul(span_from, f.a00)),
                         wrap_add(row_y, wrap_mul(span_from, f.a10)));
      int32_t k = span_from;
      for (; span_to - k >= 2 * kLanes; k += 2 * kLanes) {
        const Lanes a = l;
        next_block(l);
        ops.pair(a, l, k);
        next_block(l);
      }
      if (k < span_to) ops.template block<true>(l, int_part<true>(l.x), int_part<true>(l.y), k);
    }
    // The span's last columns, fewer than a block, as one partial block.
    const int32_t rest = span.to - span_to;
    if (rest > 0) {
      ops.partial(lanes_at(steps, wrap_add(row_x, wrap_mul(span_to, f.a00)),
                           wrap_add(row_y, wrap_mul(span_to, f.a10))),
                  rest, span_to);
    }
    classified(row_x, row_y, span.to, dstWidth, false);
    row_x = wrap_add(row_x, f.a01);
    row_y = wrap_add(row_y, f.a11);
  }
}

// ---------------------------------------------------------------------------
// One byte plane.

struct GrayOps {
  static constexpr bool kNearest = true;
  const uint8_t* src;
  int32_t W, H, dstWidth;
  uint8_t* dst;
  uint8_t* out;
  IndexRule index;

  void row(int32_t j) { out = dst + int64_t{j} * dstWidth; }

  // The blended values of 8 pixels, one per 32-bit lane (before their low
  // 8 bits are taken).
  template <bool NonNegative>
  [[gnu::always_inline]] VB_TARGET_AVX2 __m256i values(const Lanes& l, __m256i ix, __m256i iy,
                                                        int32_t n = kLanes) const {
    __m256i at = sample_index<NonNegative>(index, l, ix, iy);
    if (n < kLanes) at = first_lanes(at, n);
    const Offsets offs = offsets(at);
    const uint32_t* o = offs.o;
    const __m256i w = pair_weights(weight<NonNegative>(l.x, ix));
    const __m256i wy = weight<NonNegative>(l.y, iy);
    const __m256i top = _mm256_madd_epi16(pairs_u8(src, o), w);
    const __m256i bottom = _mm256_madd_epi16(pairs_u8(src + W, o), w);
    return vertical<NonNegative>(top, bottom, wy);
  }

  // The low byte of each lane, in lane order.
  VB_TARGET_AVX2 static void store8(uint8_t* p, __m256i v) {
    const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1);
    const __m256i b = _mm256_shuffle_epi8(v, pick);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                     _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)));
  }

  template <bool NonNegative>
  [[gnu::always_inline]] VB_TARGET_AVX2 void block(const Lanes& l, __m256i ix, __m256i iy,
                                                   int32_t k) {
    store8(out + k, values<NonNegative>(l, ix, iy));
  }

  [[gnu::always_inline]] VB_TARGET_AVX2 void partial(const Lanes& l, int32_t n, int32_t k) {
    uint8_t tmp[kLanes];
    store8(tmp, values<true>(l, int_part<true>(l.x), int_part<true>(l.y), n));
    memcpy(out + k, tmp, static_cast<size_t>(n));
  }

  // 16 pixels of the span, whose values lie in 0..255: two saturating packs
  // give [a0-3 b0-3 | a4-7 b4-7], put in order by one permutation.
  [[gnu::always_inline]] VB_TARGET_AVX2 void pair(const Lanes& a, const Lanes& b, int32_t k) {
    const __m256i va = values<true>(a, int_part<true>(a.x), int_part<true>(a.y));
    const __m256i vb = values<true>(b, int_part<true>(b.x), int_part<true>(b.y));
    const __m256i words = _mm256_packus_epi32(va, vb);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i order = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(order));
  }

  void zeros(int32_t k) { memset(out + k, 0, kLanes); }
  void pixel(int32_t k, int32_t X, int32_t Y) { out[k] = gray_pixel(src, W, H, X, Y); }
};

// ---------------------------------------------------------------------------
// One interleaved image of three bytes per pixel. Pixels a and a + 4 of a
// block share a vector, one per 128-bit half: three channel pairs of words
// per half, blended at once.

struct RgbOps {
  static constexpr bool kNearest = false;
  const uint8_t* src;
  int32_t W, H, dstWidth;
  uint8_t* dst;
  uint8_t* out;
  IndexRule index;

  void row(int32_t j) { out = dst + 3 * (int64_t{j} * dstWidth); }

  // Two 8-byte runs as the halves of one vector.
  VB_TARGET_AVX2 static __m256i two(const uint8_t* a, const uint8_t* b) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
  }

  // Eight pixels (24 bytes) at p; with n < 8 only the first n lanes read
  // their own samples.
  template <bool NonNegative>
  [[gnu::always_inline]] VB_TARGET_AVX2 void blend(const Lanes& l, __m256i ix, __m256i iy, uint8_t* p,
                            int32_t n = kLanes) const {
    // Byte indices of the upper-left samples. The upper run is read from
    // there (6 bytes used of 8, the last 2 still inside the source: the
    // lower row follows); the lower run from 2 bytes before the lower-left
    // sample, so that its 8 bytes end at or before the last source byte.
    __m256i at = sample_index<NonNegative>(index, l, ix, iy);
    if (n < kLanes) at = first_lanes(at, n);
    const Offsets offs = offsets(at);
    const uint32_t* o = offs.o;
    const uint8_t* lower = src + (3 * int64_t{W} - 2);
    const __m256i w = pair_weights(weight<NonNegative>(l.x, ix));
    const __m256i wy = weight<NonNegative>(l.y, iy);
    const __m256i up_words = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1,
                                              -1, 0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1,
                                              -1, -1);
    const __m256i low_words = _mm256_setr_epi8(2, -1, 5, -1, 3, -1, 6, -1, 4, -1, 7, -1, -1, -1,
                                               -1, -1, 2, -1, 5, -1, 3, -1, 6, -1, 4, -1, 7, -1,
                                               -1, -1, -1, -1);
    // Pixel a's weights across the low half, pixel a + 4's across the high.
    const __m256i wb[4] = {_mm256_shuffle_epi32(w, 0x00), _mm256_shuffle_epi32(w, 0x55),
                           _mm256_shuffle_epi32(w, 0xaa), _mm256_shuffle_epi32(w, 0xff)};
    const __m256i wyb[4] = {_mm256_shuffle_epi32(wy, 0x00), _mm256_shuffle_epi32(wy, 0x55),
                            _mm256_shuffle_epi32(wy, 0xaa), _mm256_shuffle_epi32(wy, 0xff)};
    __m256i v[4];
    for (int a = 0; a < 4; ++a) {
      const __m256i wa = wb[a], wya = wyb[a];
      const __m256i top = _mm256_madd_epi16(_mm256_shuffle_epi8(two(src + o[a], src + o[a + 4]), up_words), wa);
      const __m256i bottom =
          _mm256_madd_epi16(_mm256_shuffle_epi8(two(lower + o[a], lower + o[a + 4]), low_words), wa);
      v[a] = vertical<NonNegative>(top, bottom, wya);
      // Extrapolated values leave 0..255: keep their low 8 bits for the
      // saturating packs below.
      if constexpr (!NonNegative) v[a] = _mm256_and_si256(v[a], _mm256_set1_epi32(0xff));
    }
    // Halves: [p0 p1 | p4 p5] and [p2 p3 | p6 p7] as words, then bytes
    // [p0 p1 p2 p3 | p4 p5 p6 p7], four bytes a pixel (the fourth empty).
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]),
                                              _mm256_packus_epi32(v[2], v[3]));
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, squeeze),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
  }

  template <bool NonNegative>
  [[gnu::always_inline]] VB_TARGET_AVX2 void block(const Lanes& l, __m256i ix, __m256i iy,
                                                   int32_t k) {
    blend<NonNegative>(l, ix, iy, out + 3 * int64_t{k});
  }

  [[gnu::always_inline]] VB_TARGET_AVX2 void partial(const Lanes& l, int32_t n, int32_t k) {
    uint8_t tmp[3 * kLanes];
    blend<true>(l, int_part<true>(l.x), int_part<true>(l.y), tmp, n);
    memcpy(out + 3 * int64_t{k}, tmp, 3 * static_cast<size_t>(n));
  }

  [[gnu::always_inline]] VB_TARGET_AVX2 void pair(const Lanes& a, const Lanes& b, int32_t k) {
    block<true>(a, int_part<true>(a.x), int_part<true>(a.y), k);
    block<true>(b, int_part<true>(b.x), int_part<true>(b.y), k + kLanes);
  }

  void zeros(int32_t k) { memset(out + 3 * int64_t{k}, 0, 3 * kLanes); }
  void pixel(int32_t k, int32_t X, int32_t Y) { rgb_pixel(src, W, H, X, Y, out + 3 * int64_t{k}); }
};

// ---------------------------------------------------------------------------
// One float plane. The blend is that of blend_f32, operation by operation
// in the same order, no contraction.

struct FloatOps {
  static constexpr bool kNearest = false;
  const float* src;
  int32_t W, H, dstWidth;
  float* dst;
  float* out;
  IndexRule index;

  void row(int32_t j) { out = dst + int64_t{j} * dstWidth; }

  // Sample pairs (s[o], s[o + 1]) of lanes 0..7: the first samples of the
  // pairs in *first, the second ones in *second, in lane order.
  VB_TARGET_AVX2 static void pairs(const float* base, const uint32_t* o, __m256* first,
                                   __m256* second) {
    auto two = [base](uint32_t a, uint32_t b) VB_TARGET_AVX2 {
      const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + a)));
      return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(base + b));
    };
    // [p0 p1 | p4 p5] and [p2 p3 | p6 p7], pairs of floats each.
    const __m256 q0 = _mm256_insertf128_ps(_mm256_castps128_ps256(two(o[0], o[1])), two(o[4], o[5]), 1);
    const __m256 q1 = _mm256_insertf128_ps(_mm256_castps128_ps256(two(o[2], o[3])), two(o[6], o[7]), 1);
    *first = _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0));
    *second = _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1));
  }

  // Eight pixels at p; with n < 8 only the first n lanes read their own
  // samples.
  template <bool NonNegative>
  [[gnu::always_inline]] VB_TARGET_AVX2 void blend(const Lanes& l, __m256i ix, __m256i iy, float* p,
                            int32_t n = kLanes) const {
    __m256i at = sample_index<NonNegative>(index, l, ix, iy);
    if (n < kLanes) at = first_lanes(at, n);
    const Offsets offs = offsets(at);
    const uint32_t* o = offs.o;
    const __m256i wx = weight<NonNegative>(l.x, ix), wy = weight<NonNegative>(l.y, iy);
    const __m256i c256 = _mm256_set1_epi32(256);
    const __m256 fwx = _mm256_cvtepi32_ps(wx), iwx = _mm256_cvtepi32_ps(_mm256_sub_epi32(c256, wx));
    const __m256 fwy = _mm256_cvtepi32_ps(wy), iwy = _mm256_cvtepi32_ps(_mm256_sub_epi32(c256, wy));
    __m256 s00, s01, s10, s11;
    pairs(src, o, &s00, &s01);
    pairs(src + W, o, &s10, &s11);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(fwx, s01), _mm256_mul_ps(iwx, s00));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(fwx, s11), _mm256_mul_ps(iwx, s10));
    const __m256 inv = _mm256_set1_ps(0.00390625f);
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(top, iwy), _mm256_mul_ps(bottom, fwy));
    const __m256 v = _mm256_mul_ps(_mm256_mul_ps(sum, inv), inv);
    _mm256_storeu_ps(p, v);
    // A NaN lane (an infinite or NaN sample) is redone by the per-pixel
    // rule, which fixes the bits of every NaN the same way on every target.
    const int nan = _mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    if (nan != 0) redo_nan_lanes(l, nan, p, n);
  }

  [[gnu::cold, gnu::noinline]] VB_TARGET_AVX2 void redo_nan_lanes(const Lanes& l, int nan, float* p,
                                                                 int32_t n) const {
    alignas(32) int32_t xs[kLanes], ys[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(xs), l.x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ys), l.y);
    for (int32_t i = 0; i < n; ++i) {
      if (nan & (1 << i)) p[i] = float_pixel(src, W, H, xs[i], ys[i]);
    }
  }

  template <bool NonNegative>
  [[gnu::always_inline]] VB_TARGET_AVX2 void block(const Lanes& l, __m256i ix, __m256i iy,
                                                   int32_t k) {
    blend<NonNegative>(l, ix, iy, out + k);
  }

  [[gnu::always_inline]] VB_TARGET_AVX2 void partial(const Lanes& l, int32_t n, int32_t k) {
    float tmp[kLanes];
    blend<true>(l, int_part<true>(l.x), int_part<true>(l.y), tmp, n);
    memcpy(out + k, tmp, sizeof(float) * static_cast<size_t>(n));
  }

  [[gnu::always_inline]] VB_TARGET_AVX2 void pair(const Lanes& a, const Lanes& b, int32_t k) {
    block<true>(a, int_part<true>(a.x), int_part<true>(a.y), k);
    block<true>(b, int_part<true>(b.x), int_part<true>(b.y), k + kLanes);
  }

  void zeros(int32_t k) { memset(out + k, 0, kLanes * sizeof(float)); }
  void pixel(int32_t k, int32_t X, int32_t Y) { out[k] = float_pixel(src, W, H, X, Y); }
};

}  // namespace

VB_TARGET_AVX2 void warp_gray_avx2(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                                   int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                                   int32_t dstHeight) {
  // Without two source columns and rows nothing interpolates.
  if (srcWidth < 2 || srcHeight < 2) {
    warp_gray_generic(f, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return;
  }
  GrayOps ops{src, srcWidth, srcHeight, dstWidth, dst, dst, index_rule(srcWidth, srcHeight, 1)};
  warp_rows(f, srcWidth, srcHeight, dstWidth, dstHeight, ops);
}

VB_TARGET_AVX2 void warp_rgb_avx2(const FixedMatrix& f, const uint8_t* src, int32_t srcWidth,
                                  int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                                  int32_t dstHeight) {
  if (srcWidth < 2 || srcHeight < 2) {
    warp_rgb_generic(f, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return;
  }
  RgbOps ops{src, srcWidth, srcHeight, dstWidth, dst, dst, index_rule(srcWidth, srcHeight, 3)};
  warp_rows(f, srcWidth, srcHeight, dstWidth, dstHeight, ops);
}

VB_TARGET_AVX2 void warp_float_avx2(const FixedMatrix& f, const float* src, int32_t srcWidth,
                                    int32_t srcHeight, float* dst, int32_t dstWidth,
                                    int32_t dstHeight) {
  if (srcWidth < 2 || srcHeight < 2) {
    warp_float_generic(f, src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return;
  }
  FloatOps ops{src, srcWidth, srcHeight, dstWidth, dst, dst, index_rule(srcWidth, srcHeight, 1)};
  warp_rows(f, srcWidth, srcHeight, dstWidth, dstHeight, ops);
}

}  // namespace vb
