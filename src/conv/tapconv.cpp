// SPDX-License-Identifier: Apache-2.0
// Planning of the tap engine (conv/tapconv.h), for every target: layout,
// plane filling, weight packing and the tiling into bands of output rows
// that keeps the scratch block small.
//
// 32-bit maps, strides 1 and 2 on either axis: the copy is split into
// sy x sx phase planes, phase (a, b) holding padded element
// (sy * y + a, sx * x + b) at (y, x), so that tap (r, q) reads phase
// (r % sy, q % sx) at offset (r / sy) * Wv + q / sx and every stride is a
// stride-1 walk.
//
// 8-bit images: the kernel rows are folded into channels: virtual channel
// (c, r, b) holds at (oy, x) the sample of padded row oy * sy + r, column
// x * sx + b, so the kernel becomes 1 x ceil(kw / sx) over C * kh * sx
// virtual channels, taken one 32-bit sample a word, four signed bytes a
// word, or in pairs of 16-bit samples (below). The pair product is
// exact here for any int16 weight: a sample is at most 255, so no product or
// pair sum leaves 32 bits. The signed reading of byte v is
// ((v + 1) mod 256) - 128: (v - 127) mod 256 read as int8_t is that byte
// plus 128, modulo 256, less 128. So the samples are stored as the unsigned
// t = (v + 1) mod 256 (byte 255 gives 0, not 256) and every filter's sum is
// corrected by -128 x (sum of its weights), folded into its bias. A zero
// border cell, which reads -127, is stored as 1.
#include "conv/tapconv.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "conv/conv.h"
#include "frame/arith.h"
#include "frame/divide.h"
#include "frame/memory.h"
#include "frame/scratch.h"

namespace vb {

namespace {

int64_t round_up(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

int32_t pack_pair(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                              (static_cast<uint32_t>(lo) & 0xffffu));
}

// Columns x of a phase row whose source column x * sx + b - px lies inside
// a row of W values: [*lo, *hi).
void inside_columns(int32_t Wv, int32_t W, int32_t px, int32_t sx, int32_t b, int32_t* lo,
                    int32_t* hi) {
  const int64_t first = px - b > 0 ? (int64_t{px} - b + sx - 1) / sx : 0;
  const int64_t end = (int64_t{W} + px - b + sx - 1) / sx;
  *lo = static_cast<int32_t>(first < Wv ? first : Wv);
  *hi = static_cast<int32_t>(end < Wv ? (end > *lo ? end : *lo) : Wv);
}

// Where the working planes of one band lie: Cp planes per phase (channels,
// or channel pairs), sy * sx phases, each plane pitch values apart. Without
// pads, strides or pairs the first in_place channels are read in the input
// itself (rows W apart, as the copy would hold them): only the last ones,
// whose reads past their plane would run past the input, are copied.
struct I32Layout {
  int32_t G;  // channels per word
  int32_t Cp, sy, sx;
  int32_t Wv;          // row pitch of a phase plane
  int32_t reach_rows;  // phase rows a tap reads below its position's row
  int32_t taps;
  int32_t in_place;
  bool in_weights;   // the weight pairs are read where they lie
  bool packed_once;  // every filter's multipliers packed before the bands
  int32_t band;      // output rows per band
  int64_t pitch;
  int64_t n_packed, n_planes;  // int32 values
  int64_t count;               // int32 values of the scratch block, or -1
};

// Filters whose multipliers are packed: all of them (rounded up to whole
// blocks where a block's taps lie side by side), or one block's worth.
int64_t packed_filters(const ConvLayer& L, const TapShape& s, bool once) {
  if (!once) return s.filters;
  return s.tap_major ? round_up(L.K, s.filters) : L.K;
}

int64_t i32_pitch(const ConvLayer& L, const I32Layout& g, const TapShape& s, int32_t rows) {
  const int64_t reach = int64_t{g.reach_rows} * g.Wv + (L.kw - 1) / L.sx;
  const int64_t need = round_up(tap_positions(rows, L.e.outW, g.Wv), s.read_step) + reach;
  const int64_t filled = (int64_t{rows} + g.reach_rows) * g.Wv;
  return round_up(need > filled ? need : filled, s.lanes);
}

// With once, the multipliers of all filters are packed before the bands;
// else a block's worth, repacked for every band.
I32Layout i32_layout_with(const ConvLayer& L, TapProduct P, const TapShape& s, bool once) {
  I32Layout g{};
  g.G = tap_group(P);
  const bool pairs = P == TapProduct::kPairs;
  g.Cp = (L.C + g.G - 1) / g.G;
  g.sy = L.sy;
  g.sx = L.sx;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  g.reach_rows = (L.kh - 1) / L.sy;
  g.taps = g.Cp * L.kh * L.kw;
  const int64_t hw = int64_t{L.H} * L.W;
  if (g.G == 1 && L.px == 0 && L.py == 0 && L.sx == 1 && L.sy == 1 && hw > 0) {
    // Channel c is read up to (c + 1) * H * W + positions - 2.
    const int64_t tail = (s.read_step - 1 + hw - 1) / hw;
    g.in_place = static_cast<int32_t>(L.C > tail ? L.C - tail : 0);
  }
  // A 1 x 1 kernel over an even number of channels has its weight pairs
  // side by side already.
  g.in_weights = pairs && !s.tap_major && L.kh == 1 && L.kw == 1 && L.C % 2 == 0;
  g.packed_once = once;
  g.n_packed = g.in_weights ? 0 : checked_count({packed_filters(L, s, once), g.taps});
  const int64_t copied = checked_count({g.Cp - g.in_place, g.sy, g.sx});
  g.count = -1;
  if (g.n_packed < 0 || copied < 0) return g;
  const int64_t fixed = 2 * int64_t{g.taps} + g.n_packed;  // tap pointers, packed weights
  g.band = band_rows(L.e.outH,
                     [&](int32_t rows) { return 4 * (fixed + copied * i32_pitch(L, g, s, rows)); });
  g.pitch = i32_pitch(L, g, s, g.band);
  g.n_planes = checked_count({copied, g.pitch});
  if (g.n_planes < 0 || g.n_planes > kMaxElements - fixed) return g;
  g.count = fixed + g.n_planes;
  return g;
}

// Packing once pays when all multipliers take a small share of the budget
// and the whole block still fits it.
I32Layout i32_layout(const ConvLayer& L, TapProduct P, const TapShape& s) {
  const int32_t G = tap_group(P);
  const int64_t taps = int64_t{(L.C + G - 1) / G} * L.kh * L.kw;
  if (packed_filters(L, s, true) * taps * 4 <= kScratchBudgetBytes / 4) {
    const I32Layout once = i32_layout_with(L, P, s, true);
    if (once.count >= 0 && 4 * once.count <= kScratchBudgetBytes) return once;
  }
  return i32_layout_with(L, P, s, false);
}

// The phase planes of one band, from output row oy0: phase row y holds
// padded row (oy0 + y) * sy + a; zero outside the input.
// With quads a cell outside the input holds the byte -offset four times.
void fill_planes(const int32_t* input, const ConvLayer& L, const I32Layout& g, uint32_t offset,
                 int32_t oy0, const TapEngine& E, int32_t* planes) {
  const ptrdiff_t in_plane = static_cast<ptrdiff_t>(plane_size(L.W, L.H));
  const int32_t rows = g.band + g.reach_rows;
  const bool pairs = g.G == 2, quads = g.G == 4;
  const int border = quads ? static_cast<int>((0u - offset) & 0xffu) : 0;
  const int32_t border_word = static_cast<int32_t>(static_cast<uint32_t>(border) * 0x01010101u);
  // A phase no tap reads (a >= kh or b >= kw, as for a 1 x 1 kernel at
  // stride 2) is left unwritten.
  for (int32_t a = 0; a < g.sy && a < L.kh; ++a) {
    for (int32_t b = 0; b < g.sx && b < L.kw; ++b) {
      int32_t lo, hi;
      inside_columns(g.Wv, L.W, L.px, g.sx, b, &lo, &hi);
      for (int32_t cp = g.in_place; cp < g.Cp; ++cp) {
        const int32_t c0 = g.G * cp;
        const bool has_c1 = pairs && c0 + 1 < L.C;
        int32_t* plane = planes + ((int64_t{cp - g.in_place} * g.sy + a) * g.sx + b) * g.pitch;
        // The first rows of a band are the last ones of the band before:
        // copied, not gathered again (with a one-row band, half the rows).
        int32_t y = 0;
        if (oy0 > 0) {
          y = g.reach_rows;
          memmove(plane, plane + static_cast<ptrdiff_t>(g.band) * g.Wv,
                  sizeof(int32_t) * static_cast<size_t>(int64_t{y} * g.Wv));
        }
        for (; y < rows; ++y) {
          int32_t* dst = plane + static_cast<ptrdiff_t>(y) * g.Wv;
          const int64_t iy = (int64_t{oy0} + y) * g.sy + a - L.py;
          if (iy < 0 || iy >= L.H || lo == hi) {
            memset(dst, border, sizeof(int32_t) * static_cast<size_t>(g.Wv));
            continue;
          }
          const int32_t* s0 = input + c0 * in_plane + iy * L.W;
          const int32_t* s1 = has_c1 ? s0 + in_plane : nullptr;
          const ptrdiff_t shift = b - L.px;  // source column of x: x * sx + shift
          // The side borders are a cell or two: no call.
          for (int32_t x = 0; x < lo; ++x) dst[x] = border_word;
          if (quads) {
            const int32_t* s4[4];
            for (int32_t i = 0; i < 4; ++i) {
              s4[i] = c0 + i < L.C ? s0 + i * in_plane + (lo * g.sx + shift) : nullptr;
            }
            if (g.sx == 1) {
              E.quad_values(dst + lo, s4, offset, hi - lo);
            } else {
              for (int32_t x = 0; x < hi - lo; ++x) {
                uint32_t v = 0;
                for (int32_t i = 0; i < 4; ++i) {
                  const uint32_t u = s4[i] != nullptr ? static_cast<uint32_t>(s4[i][x * g.sx]) : 0;
                  v |= ((u - offset) & 0xffu) << (8 * i);
                }
                dst[lo + x] = static_cast<int32_t>(v);
              }
            }
          } else if (!pairs && g.sx == 1) {
            memcpy(dst + lo, s0 + (lo + shift), sizeof(int32_t) * static_cast<size_t>(hi - lo));
          } else if (!pairs && g.sx == 2) {
            // A constant stride lets the compiler vectorise the gather.
            for (int32_t x = lo; x < hi; ++x) dst[x] = s0[x * 2 + shift];
          } else if (!pairs) {
            for (int32_t x = lo; x < hi; ++x) dst[x] = s0[x * g.sx + shift];
          } else if (s1 != nullptr && g.sx == 1) {
            E.pack_pairs(dst + lo, s0 + (lo + shift), s1 + (lo + shift), hi - lo);
          } else if (s1 != nullptr && g.sx == 2) {
            for (int32_t x = lo; x < hi; ++x) {
              dst[x] = pack_pair(s0[x * 2 + shift], s1[x * 2 + shift]);
            }
          } else if (s1 != nullptr) {
            for (int32_t x = lo; x < hi; ++x) {
              dst[x] = pack_pair(s0[x * g.sx + shift], s1[x * g.sx + shift]);
            }
          } else if (g.sx == 1) {
            // The last channel of an odd count, alone in its pairs.
            for (int32_t x = lo; x < hi; ++x) dst[x] = pack_pair(s0[x + shift], 0);
          } else {
            for (int32_t x = lo; x < hi; ++x) dst[x] = pack_pair(s0[x * g.sx + shift], 0);
          }
          for (int32_t x = hi; x < g.Wv; ++x) dst[x] = border_word;
        }
        const int64_t filled = int64_t{rows} * g.Wv;
        // Only dropped positions read past the band's rows, and every band
        // fills the same rows: the rest is set once.
        if (oy0 == 0) {
          memset(plane + filled, 0, sizeof(int32_t) * static_cast<size_t>(g.pitch - filled));
        }
      }
    }
  }
}

// Tap pointers of the band from output row oy0 (channel or pair, kernel
// row, kernel column: the weights' order).
void set_taps(const int32_t* input, const ConvLayer& L, const I32Layout& g, int32_t oy0,
              const int32_t* planes, const int32_t** tap_at) {
  int32_t t = 0;
  const int64_t hw = int64_t{L.H} * L.W;
  for (int32_t cp = 0; cp < g.Cp; ++cp) {
    for (int32_t r = 0; r < L.kh; ++r) {
      for (int32_t q = 0; q < L.kw; ++q, ++t) {
        if (cp < g.in_place) {
          tap_at[t] = input + (cp * hw + (int64_t{oy0} + r) * L.W + q);
          continue;
        }
        const int64_t plane = (int64_t{cp - g.in_place} * g.sy + r % g.sy) * g.sx + q % g.sx;
        tap_at[t] = planes + (plane * g.pitch + int64_t{r / g.sy} * g.Wv + q / g.sx);
      }
    }
  }
}

// Points the job at the multipliers of filters k0 .. k0 + nf - 1, tap after
// tap (the weights widened to 32 bits, or their channel pairs, or, read in
// place, the weights), packing them first when pack is set.
void pack_i32_block(const ConvLayer& L, const I32Layout& g, const TapShape& s, int32_t k0,
                    int32_t nf, bool pack, const TapEngine& E, int32_t* packed, TapJob* job) {
  if (g.packed_once) packed += int64_t{k0} * g.taps;
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const int64_t kernel = int64_t{L.kh} * L.kw;
  job->tap_step = 4;
  if (g.in_weights) {
    job->weights = reinterpret_cast<const unsigned char*>(L.weights + k0 * filter);
    job->filter_step = int64_t{L.C} * 2;
    return;
  }
  job->weights = reinterpret_cast<const unsigned char*>(packed);
  job->filter_step = int64_t{g.taps} * 4;
  if (s.tap_major) {
    job->tap_step = int64_t{s.filters} * 4;
    job->filter_step = 4;
  }
  if (!pack) return;
  const int16_t* w = L.weights + k0 * filter;
  if (g.G == 1 && !s.tap_major) {
    E.widen(w, nf * filter, packed);
    return;
  }
  if (g.G == 1) {
    if (nf < s.filters) memset(packed, 0, sizeof(int32_t) * static_cast<size_t>(s.filters * g.taps));
    E.widen_tap_major(packed, w, filter, nf, s.filters);
    return;
  }
  if (g.G == 2 && !s.tap_major) {
    for (int32_t f = 0; f < nf; ++f) {
      E.pack_weight_pairs(packed + int64_t{f} * g.taps, w + f * filter, L.C, kernel);
    }
    return;
  }
  if (g.G == 4 && s.tap_major) {
    if (nf < s.filters) memset(packed, 0, sizeof(int32_t) * static_cast<size_t>(s.filters * g.taps));
    E.pack_weight_quads(packed, w, L.C, kernel, nf, s.filters);
    return;
  }
  // The other layouts word by word: tap (cp, i) holds channels G cp ..
  // G cp + G - 1 at kernel position i, one weight per 32 / G bits.
  const int64_t ts = job->tap_step / 4, fs = job->filter_step / 4;
  const int32_t bits = 32 / g.G;
  const uint32_t mask = bits == 32 ? 0xffffffffu : (1u << bits) - 1;
  for (int32_t f = 0; f < s.filters && (s.tap_major || f < nf); ++f) {
    for (int32_t cp = 0; cp < g.Cp; ++cp) {
      for (int64_t i = 0; i < kernel; ++i) {
        uint32_t v = 0;
        for (int32_t u = 0; u < g.G && f < nf; ++u) {
          const int32_t c = g.G * cp + u;
          if (c < L.C) v |= (static_cast<uint32_t>(w[f * filter + c * kernel + i]) & mask) << (bits * u);
        }
        packed[(cp * kernel + i) * ts + f * fs] = static_cast<int32_t>(v);
      }
    }
  }
}

// bias + divisor / 2 + offset x (sum of the filter's weights), wrapped.
int32_t corrected_bias(const ConvLayer& L, int32_t k, uint32_t half, uint32_t offset) {
  uint32_t bh = static_cast<uint32_t>(L.bias[k]) + half;
  if (offset != 0) {
    const int64_t filter = int64_t{L.C} * L.kh * L.kw;
    const int16_t* wk = L.weights + int64_t{k} * filter;
    uint32_t sum = 0;
    for (int64_t i = 0; i < filter; ++i) sum += static_cast<uint32_t>(wk[i]);
    bh += offset * sum;
  }
  return static_cast<int32_t>(bh);
}

// ---------------------------------------------------------------------------
// 8-bit images.

struct ByteLayout {
  int32_t G;    // virtual channels per word
  int32_t V;    // virtual channels C * kh * sx
  int32_t V2;   // groups of G of them
  int32_t kwv;  // taps per virtual channel, ceil(kw / sx)
  int32_t Wv;   // row pitch, ceil(Wp / sx)
  int32_t taps;
  bool packed_once;  // every filter's multipliers packed before the bands
  int32_t band;      // output rows per band
  int64_t pitch;
  int64_t n_packed, n_planes;
  int64_t count;  // int32 values of the scratch block, or -1
};

int64_t byte_pitch(const ConvLayer& L, const ByteLayout& g, const TapShape& s, int32_t rows) {
  const int64_t need = round_up(tap_positions(rows, L.e.outW, g.Wv), s.read_step) + (g.kwv - 1);
  const int64_t filled = int64_t{rows} * g.Wv;
  return round_up(need > filled ? need : filled, s.lanes);
}

ByteLayout byte_layout_with(const ConvLayer& L, TapProduct P, const TapShape& s, bool once) {
  ByteLayout g{};
  g.G = tap_group(P);
  g.V = L.C * L.kh * L.sx;
  g.V2 = (g.V + g.G - 1) / g.G;
  g.kwv = (L.kw + L.sx - 1) / L.sx;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  g.taps = g.V2 * g.kwv;
  g.packed_once = once;
  g.n_packed = checked_count({packed_filters(L, s, once), g.taps});
  g.count = -1;
  if (g.n_packed < 0) return g;
  const int64_t fixed = 2 * int64_t{g.taps} + g.n_packed;
  g.band = band_rows(L.e.outH, [&](int32_t rows) {
    return 4 * (fixed + int64_t{g.V2} * byte_pitch(L, g, s, rows));
  });
  g.pitch = byte_pitch(L, g, s, g.band);
  g.n_planes = checked_count({g.V2, g.pitch});
  if (g.n_planes < 0 || g.n_planes > kMaxElements - fixed) return g;
  g.count = fixed + g.n_planes;
  return g;
}

ByteLayout byte_layout(const ConvLayer& L, TapProduct P, const TapShape& s) {
  const int32_t G = tap_group(P);
  const int64_t taps = int64_t{(L.C * L.kh * L.sx + G - 1) / G} * ((L.kw + L.sx - 1) / L.sx);
  if (packed_filters(L, s, true) * taps * 4 <= kScratchBudgetBytes / 4) {
    const ByteLayout once = byte_layout_with(L, P, s, true);
    if (once.count >= 0 && 4 * once.count <= kScratchBudgetBytes) return once;
  }
  return byte_layout_with(L, P, s, false);
}

// One virtual channel's source for one output row: the input row (null
// when the padded row lies in the border), the columns x whose sample
// x * sx + shift lies inside it, and the stored values of the reading.
struct RowSource {
  const uint8_t* row;
  int32_t lo, hi;
  ptrdiff_t shift;
  int32_t sx;
  uint32_t add;     // 0 unsigned, 1 signed
  uint32_t border;  // stored value of a border cell
};

// Virtual channel v = (c * kh + r) * sx + b, with its source columns (the
// same on every row); v >= V is the missing half of the last pair (its
// weights are 0).
struct Virtual {
  bool present;
  int32_t c, r, b;
  int32_t lo, hi;  // columns x whose source column x * sx + b - px is inside
};

Virtual virtual_of(const ConvLayer& L, const ByteLayout& g, int32_t v) {
  if (v >= g.V) return {false, 0, 0, 0, 0, 0};
  Virtual u{true, v / (L.sx * L.kh), (v / L.sx) % L.kh, v % L.sx, 0, 0};
  inside_columns(g.Wv, L.W, L.px, L.sx, u.b, &u.lo, &u.hi);
  return u;
}

RowSource row_source(const uint8_t* input, const ConvLayer& L, const Virtual& v, int32_t oy,
                     uint32_t add) {
  RowSource s{nullptr, v.lo, v.hi, v.b - L.px, L.sx, add, add & 0xffu};
  if (!v.present) {
    s.border = 0;
    return s;
  }
  const int64_t iy = int64_t{oy} * L.sy + v.r - L.py;
  if (iy >= 0 && iy < L.H && L.W > 0) s.row = input + (int64_t{v.c} * L.H + iy) * L.W;
  return s;
}

uint32_t stored(const RowSource& s, int32_t x) {
  if (s.row == nullptr || x < s.lo || x >= s.hi) return s.border;
  return (s.row[x * s.sx + s.shift] + s.add) & 0xffu;
}

void fill_pair_row(int32_t* dst, int32_t Wv, const RowSource& s0, const RowSource& s1,
                   const TapEngine& E) {
  int32_t x = 0;
  if (s0.row != nullptr && s1.row != nullptr) {
    // Columns inside both rows (with sx = 1 their inside columns are the same).
    const int32_t lo = s0.lo > s1.lo ? s0.lo : s1.lo, hi = s0.hi < s1.hi ? s0.hi : s1.hi;
    for (; x < lo; ++x) dst[x] = static_cast<int32_t>(stored(s0, x) | stored(s1, x) << 16);
    if (s0.sx == 1 && hi > x) {
      E.pair_bytes(dst + x, s0.row + (x + s0.shift), s1.row + (x + s1.shift), s0.add, hi - x);
      x = hi;
    }
    for (; x < hi; ++x) {
      // Index first: the row pointer plus a negative shift could point
      // before the image.
      const uint32_t a = (s0.row[x * s0.sx + s0.shift] + s0.add) & 0xffu;
      const uint32_t b = (s1.row[x * s1.sx + s1.shift] + s1.add) & 0xffu;
      dst[x] = static_cast<int32_t>(a | b << 16);
    }
  }
  for (; x < Wv; ++x) dst[x] = static_cast<int32_t>(stored(s0, x) | stored(s1, x) << 16);
}

// One sample a word, the stored byte read as int8_t when as_signed.
void fill_single_row(int32_t* dst, int32_t Wv, const RowSource& s, bool as_signed,
                     const TapEngine& E) {
  // (b ^ 128) - 128 sign-extends a byte: both readings cost the same.
  const uint32_t flip = as_signed ? 0x80u : 0u;
  const auto word = [flip](uint32_t b) { return static_cast<int32_t>((b ^ flip) - flip); };
  int32_t x = 0;
  if (s.row != nullptr) {
    for (; x < s.lo; ++x) dst[x] = word(s.border);
    if (s.sx == 1 && s.hi > x) {
      E.widen_bytes(dst + x, s.row + (x + s.shift), s.add, as_signed, s.hi - x);
      x = s.hi;
    }
    for (; x < s.hi; ++x) dst[x] = word((s.row[x * s.sx + s.shift] + s.add) & 0xffu);
  }
  for (; x < Wv; ++x) dst[x] = word(stored(s, x));
}

// A missing virtual channel (weights 0) reads as a border cell.
void fill_quad_row(int32_t* dst, int32_t Wv, const RowSource (&s)[4], const TapEngine& E) {
  int32_t lo = 0, hi = Wv;
  bool any = false;
  for (const RowSource& u : s) {
    if (u.row == nullptr) continue;
    any = true;
    lo = u.lo > lo ? u.lo : lo;
    hi = u.hi < hi ? u.hi : hi;
  }
  const auto word = [&](int32_t x) {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) v |= (s[i].row == nullptr ? s[0].add & 0xffu : stored(s[i], x)) << (8 * i);
    return static_cast<int32_t>(v);
  };
  int32_t x = 0;
  if (any && s[0].sx == 1 && hi > lo) {
    for (; x < lo; ++x) dst[x] = word(x);
    const uint8_t* rows[4];
    for (int32_t i = 0; i < 4; ++i) rows[i] = s[i].row == nullptr ? nullptr : s[i].row + (x + s[i].shift);
    E.quad_bytes(dst + x, rows, s[0].add, hi - x);
    x = hi;
  }
  for (; x < Wv; ++x) dst[x] = word(x);
}

}  // namespace

void tap_widen_generic(const int16_t* w, int64_t n, int32_t* dst) {
  for (int64_t i = 0; i < n; ++i) dst[i] = w[i];
}

void tap_pack_pairs_generic(int32_t* dst, const int32_t* s0, const int32_t* s1, int32_t n) {
  for (int32_t x = 0; x < n; ++x) dst[x] = pack_pair(s0[x], s1[x]);
}

void tap_pack_weight_pairs_generic(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel) {
  for (int32_t c = 0; c < C; c += 2, w += 2 * kernel, dst += kernel) {
    for (int64_t i = 0; i < kernel; ++i) dst[i] = pack_pair(w[i], c + 1 < C ? w[kernel + i] : 0);
  }
}

void tap_pair_bytes_generic(int32_t* dst, const uint8_t* s0, const uint8_t* s1, uint32_t add,
                            int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    dst[x] = static_cast<int32_t>(((s0[x] + add) & 0xffu) | ((s1[x] + add) & 0xffu) << 16);
  }
}

void tap_widen_bytes_generic(int32_t* dst, const uint8_t* s, uint32_t add, bool as_signed,
                             int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t b = (s[x] + add) & 0xffu;
    dst[x] = as_signed ? int32_t{static_cast<int8_t>(b)} : static_cast<int32_t>(b);
  }
}

void tap_quad_bytes_generic(int32_t* dst, const uint8_t* const* s, uint32_t add, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) v |= ((s[i] != nullptr ? s[i][x] + add : add) & 0xffu) << (8 * i);
    dst[x] = static_cast<int32_t>(v);
  }
}

void tap_quad_values_generic(int32_t* dst, const int32_t* const* s, uint32_t offset, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t u = s[i] != nullptr ? static_cast<uint32_t>(s[i][x]) : 0;
      v |= ((u - offset) & 0xffu) << (8 * i);
    }
    dst[x] = static_cast<int32_t>(v);
  }
}

void tap_widen_tap_major_generic(int32_t* dst, const int16_t* w, int64_t filter, int32_t nf,
                                 int32_t stride) {
  for (int32_t f = 0; f < nf; ++f) {
    for (int64_t t = 0; t < filter; ++t) dst[t * stride + f] = w[f * filter + t];
  }
}

void tap_pack_weight_quads_generic(int32_t* dst, const int16_t* w, int32_t C, int64_t kernel,
                                   int32_t nf, int32_t stride) {
  const int64_t filter = int64_t{C} * kernel;
  for (int32_t f = 0; f < nf; ++f) {
    for (int32_t c0 = 0; c0 < C; c0 += 4) {
      const int16_t* r = w + f * filter + c0 * kernel;
      int32_t* d = dst + (c0 / 4) * kernel * stride + f;
      for (int64_t i = 0; i < kernel; ++i) {
        uint32_t v = 0;
        for (int32_t u = 0; u < 4 && c0 + u < C; ++u) {
          v |= (static_cast<uint32_t>(r[u * kernel + i]) & 0xffu) << (8 * u);
        }
        d[i * stride] = static_cast<int32_t>(v);
      }
    }
  }
}

int64_t tapconv_i32_scratch_bytes(const ConvLayer& L, TapProduct P, const TapShape& shape) {
  const int64_t count = i32_layout(L, P, shape).count;
  return count < 0 ? -1 : 4 * count;
}

int64_t tapconv_u8_scratch_bytes(const ConvLayer& L, TapProduct P, const TapShape& shape) {
  const int64_t count = byte_layout(L, P, shape).count;
  return count < 0 ? -1 : 4 * count;
}

int32_t* tapconv_i32(const int32_t* input, const ConvLayer& L, TapProduct P, const TapEngine& E,
                     int32_t offset) {
  static_assert(sizeof(const int32_t*) == 2 * sizeof(int32_t), "64-bit pointers");
  const TapShape& s = E.shape;
  const I32Layout g = i32_layout(L, P, s);
  const uint32_t off = P == TapProduct::kQuads ? static_cast<uint32_t>(offset) : 0;
  // A refusal (too large, or the heap) leaves the call to the generic row,
  // which needs only the padded copy.
  if (g.count < 0) return conv_i32_planes(input, L);
  const Scratch<int32_t> scratch(g.count);
  if (!scratch) return conv_i32_planes(input, L);
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) return nullptr;
  const int32_t** tap_at = reinterpret_cast<const int32_t**>(scratch.get());
  int32_t* packed = scratch.get() + 2 * int64_t{g.taps};
  int32_t* planes = packed + g.n_packed;

  const TapBlockFn run = P == TapProduct::kPairs   ? E.block_pairs
                         : P == TapProduct::kQuads ? E.block_quads
                                                   : E.block_low32;
  const int32_t half = half_of(L.divisor);
  const int64_t out_plane = int64_t{L.e.outH} * L.e.outW;
  TapJob job{};
  job.tap_at = tap_at;
  job.taps = g.taps;
  job.Wv = g.Wv;
  job.outW = L.e.outW;
  job.out_plane = out_plane;
  job.div = div_magic(L.divisor);
  int32_t bias_half[kTapMaxFilters];
  job.bias_half = bias_half;
  if (g.packed_once) {
    for (int32_t k0 = 0; k0 < L.K; k0 += s.filters) {
      const int32_t nf = L.K - k0 < s.filters ? L.K - k0 : s.filters;
      pack_i32_block(L, g, s, k0, nf, true, E, packed, &job);
    }
  }
  for (int32_t oy0 = 0; oy0 < L.e.outH; oy0 += g.band) {
    job.rows = L.e.outH - oy0 < g.band ? L.e.outH - oy0 : g.band;
    fill_planes(input, L, g, off, oy0, E, planes);
    set_taps(input, L, g, oy0, planes, tap_at);
    for (int32_t k0 = 0; k0 < L.K; k0 += s.filters) {
      const int32_t nf = L.K - k0 < s.filters ? L.K - k0 : s.filters;
      if (off == 0) {
        for (int32_t f = 0; f < nf; ++f) bias_half[f] = wrap_add(L.bias[k0 + f], half);
      } else {
        for (int32_t f = 0; f < nf; ++f) {
          bias_half[f] = corrected_bias(L, k0 + f, static_cast<uint32_t>(half), off);
        }
      }
      for (int32_t f = nf; f < s.filters; ++f) bias_half[f] = 0;
      pack_i32_block(L, g, s, k0, nf, !g.packed_once, E, packed, &job);
      job.out = out + k0 * out_plane + int64_t{oy0} * L.e.outW;
      run(job, nf);
    }
  }
  return out;
}

int32_t* tapconv_u8(const uint8_t* input, const ConvLayer& L, TapProduct P, const TapEngine& E) {
  const TapShape& s = E.shape;
  const ByteLayout g = byte_layout(L, P, s);
  if (g.count < 0) return conv_u8_planes(input, L);
  const Scratch<int32_t> scratch(g.count);
  if (!scratch) return conv_u8_planes(input, L);
  int32_t* out = alloc_output(L.e, L.K, L.shape);
  if (out == nullptr) return nullptr;
  const int32_t** tap_at = reinterpret_cast<const int32_t**>(scratch.get());
  int32_t* packed = scratch.get() + 2 * int64_t{g.taps};
  int32_t* planes = packed + g.n_packed;

  // Taps (pair, column); the planes hold band-local rows, so the pointers
  // serve every band.
  for (int32_t j = 0; j < g.V2; ++j) {
    for (int32_t q = 0; q < g.kwv; ++q) tap_at[j * g.kwv + q] = planes + j * g.pitch + q;
  }
  // Weights of virtual channel v = (c * kh + r) * sx + b at column q': the
  // filter's weight [c][r][q' * sx + b].
  const int64_t filter = int64_t{L.C} * L.kh * L.kw;
  const auto weight = [&](int32_t k, const Virtual& v, int32_t q) -> int32_t {
    const int32_t col = q * L.sx + v.b;
    if (!v.present || col >= L.kw) return 0;
    return L.weights[k * filter + (int64_t{v.c} * L.kh + v.r) * L.kw + col];
  };
  const uint32_t half = static_cast<uint32_t>(half_of(L.divisor));
  const int64_t out_plane = int64_t{L.e.outH} * L.e.outW;
  TapJob job{};
  job.tap_at = tap_at;
  job.taps = g.taps;
  job.tap_step = s.tap_major ? int64_t{s.filters} * 4 : 4;
  job.filter_step = s.tap_major ? 4 : int64_t{g.taps} * 4;
  job.Wv = g.Wv;
  job.outW = L.e.outW;
  job.out_plane = out_plane;
  job.div = div_magic(L.divisor);
  int32_t bias_half[kTapMaxFilters];
  job.bias_half = bias_half;
  const int64_t ts = job.tap_step / 4, fs = job.filter_step / 4;
  // Multipliers of filters k0 .. k0 + nf - 1 at block, tap after tap; zero
  // for the rest of a tap-major block.
  const auto pack_block = [&](int32_t k0, int32_t nf, int32_t* block) {
    const int32_t nw = s.tap_major ? s.filters : nf;
    for (int32_t j = 0; j < g.V2; ++j) {
      Virtual v[4];
      for (int32_t u = 0; u < g.G; ++u) v[u] = virtual_of(L, g, g.G * j + u);
      for (int32_t q = 0; q < g.kwv; ++q) {
        int32_t* dst = block + (int64_t{j} * g.kwv + q) * ts;
        for (int32_t f = 0; f < nw; ++f) {
          uint32_t word = 0;
          if (f < nf && g.G == 1) {
            word = static_cast<uint32_t>(weight(k0 + f, v[0], q));
          } else if (f < nf && g.G == 2) {
            word = (static_cast<uint32_t>(weight(k0 + f, v[0], q)) & 0xffffu) |
                   static_cast<uint32_t>(weight(k0 + f, v[1], q)) << 16;
          } else if (f < nf) {
            for (int32_t u = 0; u < 4; ++u) {
              word |= (static_cast<uint32_t>(weight(k0 + f, v[u], q)) & 0xffu) << (8 * u);
            }
          }
          dst[int64_t{f} * fs] = static_cast<int32_t>(word);
        }
      }
    }
  };
  // The stored samples. Pairs: t = (v + 1) mod 256 read unsigned in the
  // signed mode, less 128 from every product. Bytes read as int8_t (quads,
  // and single samples in the signed mode): (v + 129) mod 256 reads as the
  // signed reading itself, and in quads (v + 128) mod 256 reads v - 128,
  // 128 x the weights' sum added back.
  const bool quads = P == TapProduct::kQuads, pairs = P == TapProduct::kPairs;
  const uint32_t add = L.mode != 0 ? (pairs ? 1u : 129u) : (quads ? 128u : 0u);
  const bool as_signed = !pairs && L.mode != 0;
  const bool corrected = quads ? L.mode == 0 : pairs && L.mode != 0;
  const auto bias_of = [&](int32_t k) {
    uint32_t bh = static_cast<uint32_t>(L.bias[k]) + half;
    if (corrected) {
      uint32_t sum = 0;
      const int16_t* wk = L.weights + int64_t{k} * filter;
      for (int64_t i = 0; i < filter; ++i) sum += static_cast<uint32_t>(wk[i]);
      bh += quads ? 128u * sum : 0u - 128u * sum;
    }
    return static_cast<int32_t>(bh);
  };
  const TapBlockFn run = P == TapProduct::kPairs   ? E.block_pairs
                         : P == TapProduct::kQuads ? E.block_quads
                                                   : E.block_low32;
  if (g.packed_once) {
    for (int32_t k0 = 0; k0 < L.K; k0 += s.filters) {
      const int32_t nf = L.K - k0 < s.filters ? L.K - k0 : s.filters;
      pack_block(k0, nf, packed + int64_t{k0} * g.taps);
    }
  }
  for (int32_t oy0 = 0; oy0 < L.e.outH; oy0 += g.band) {
    job.rows = L.e.outH - oy0 < g.band ? L.e.outH - oy0 : g.band;
    for (int32_t j = 0; j < g.V2; ++j) {
      int32_t* plane = planes + int64_t{j} * g.pitch;
      if (g.G == 2) {
        const Virtual v0 = virtual_of(L, g, 2 * j), v1 = virtual_of(L, g, 2 * j + 1);
        for (int32_t y = 0; y < job.rows; ++y) {
          fill_pair_row(plane + int64_t{y} * g.Wv, g.Wv, row_source(input, L, v0, oy0 + y, add),
                        row_source(input, L, v1, oy0 + y, add), E);
        }
      }
      Virtual v[4];
      for (int32_t u = 0; u < g.G && g.G != 2; ++u) v[u] = virtual_of(L, g, g.G * j + u);
      for (int32_t y = 0; y < job.rows && g.G != 2; ++y) {
        int32_t* dst = plane + int64_t{y} * g.Wv;
        if (g.G == 1) {
          fill_single_row(dst, g.Wv, row_source(input, L, v[0], oy0 + y, add), as_signed, E);
        } else {
          const RowSource rs[4] = {
              row_source(input, L, v[0], oy0 + y, add), row_source(input, L, v[1], oy0 + y, add),
              row_source(input, L, v[2], oy0 + y, add), row_source(input, L, v[3], oy0 + y, add)};
          fill_quad_row(dst, g.Wv, rs, E);
        }
      }
      // Only dropped positions read past the band's rows: set once (a
      // shorter last band leaves the rows before it there).
      if (oy0 == 0) {
        const int64_t filled = int64_t{job.rows} * g.Wv;
        memset(plane + filled, 0, sizeof(int32_t) * static_cast<size_t>(g.pitch - filled));
      }
    }
    for (int32_t k0 = 0; k0 < L.K; k0 += s.filters) {
      const int32_t nf = L.K - k0 < s.filters ? L.K - k0 : s.filters;
      int32_t* block = g.packed_once ? packed + int64_t{k0} * g.taps : packed;
      if (!g.packed_once) pack_block(k0, nf, block);
      job.weights = reinterpret_cast<const unsigned char*>(block);
      for (int32_t f = 0; f < nf; ++f) bias_half[f] = bias_of(k0 + f);
      for (int32_t f = nf; f < s.filters; ++f) bias_half[f] = 0;
      job.out = out + k0 * out_plane + int64_t{oy0} * L.e.outW;
      run(job, nf);
    }
  }
  return out;
}

}  // namespace vb
