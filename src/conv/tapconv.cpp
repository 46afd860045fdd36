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
// virtual channels, taken in pairs of 16-bit samples. The pair product is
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

int64_t i32_pitch(const ConvLayer& L, const I32Layout& g, const TapShape& s, int32_t rows) {
  const int64_t reach = int64_t{g.reach_rows} * g.Wv + (L.kw - 1) / L.sx;
  const int64_t need = round_up(tap_positions(rows, L.e.outW, g.Wv), s.positions) + reach;
  const int64_t filled = (int64_t{rows} + g.reach_rows) * g.Wv;
  return round_up(need > filled ? need : filled, s.lanes);
}

// With once, the multipliers of all filters are packed before the bands;
// else a block's worth, repacked for every band.
I32Layout i32_layout_with(const ConvLayer& L, bool pairs, const TapShape& s, bool once) {
  I32Layout g{};
  g.Cp = pairs ? (L.C + 1) / 2 : L.C;
  g.sy = L.sy;
  g.sx = L.sx;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  g.reach_rows = (L.kh - 1) / L.sy;
  g.taps = g.Cp * L.kh * L.kw;
  const int64_t hw = int64_t{L.H} * L.W;
  if (!pairs && L.px == 0 && L.py == 0 && L.sx == 1 && L.sy == 1 && hw > 0) {
    // Channel c is read up to (c + 1) * H * W + positions - 2.
    const int64_t tail = (s.positions - 1 + hw - 1) / hw;
    g.in_place = static_cast<int32_t>(L.C > tail ? L.C - tail : 0);
  }
  // A 1 x 1 kernel over an even number of channels has its weight pairs
  // side by side already.
  g.in_weights = pairs && L.kh == 1 && L.kw == 1 && L.C % 2 == 0;
  g.packed_once = once;
  g.n_packed = g.in_weights ? 0 : checked_count({once ? L.K : s.filters, g.taps});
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
I32Layout i32_layout(const ConvLayer& L, bool pairs, const TapShape& s) {
  const int64_t taps = int64_t{pairs ? (L.C + 1) / 2 : L.C} * L.kh * L.kw;
  if (int64_t{L.K} * taps * 4 <= kScratchBudgetBytes / 4) {
    const I32Layout once = i32_layout_with(L, pairs, s, true);
    if (once.count >= 0 && 4 * once.count <= kScratchBudgetBytes) return once;
  }
  return i32_layout_with(L, pairs, s, false);
}

// The phase planes of one band, from output row oy0: phase row y holds
// padded row (oy0 + y) * sy + a; zero outside the input.
void fill_planes(const int32_t* input, const ConvLayer& L, const I32Layout& g, bool pairs,
                 int32_t oy0, const TapEngine& E, int32_t* planes) {
  const ptrdiff_t in_plane = static_cast<ptrdiff_t>(plane_size(L.W, L.H));
  const int32_t rows = g.band + g.reach_rows;
  for (int32_t cp = g.in_place; cp < g.Cp; ++cp) {
    const int32_t c0 = pairs ? 2 * cp : cp;
    const bool has_c1 = pairs && c0 + 1 < L.C;
    // A phase no tap reads (a >= kh or b >= kw, as for a 1 x 1 kernel at
    // stride 2) is left unwritten.
    for (int32_t a = 0; a < g.sy && a < L.kh; ++a) {
      for (int32_t b = 0; b < g.sx && b < L.kw; ++b) {
        int32_t* plane = planes + ((int64_t{cp - g.in_place} * g.sy + a) * g.sx + b) * g.pitch;
        int32_t lo, hi;
        inside_columns(g.Wv, L.W, L.px, g.sx, b, &lo, &hi);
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
            memset(dst, 0, sizeof(int32_t) * static_cast<size_t>(g.Wv));
            continue;
          }
          const int32_t* s0 = input + c0 * in_plane + iy * L.W;
          const int32_t* s1 = has_c1 ? s0 + in_plane : nullptr;
          const ptrdiff_t shift = b - L.px;  // source column of x: x * sx + shift
          memset(dst, 0, sizeof(int32_t) * static_cast<size_t>(lo));
          if (!pairs && g.sx == 1) {
            memcpy(dst + lo, s0 + (lo + shift), sizeof(int32_t) * static_cast<size_t>(hi - lo));
          } else if (!pairs && g.sx == 2) {
            // A constant stride lets the compiler vectorise the gather.
            for (int32_t x = lo; x < hi; ++x) dst[x] = s0[x * 2 + shift];
          } else if (!pairs) {
            for (int32_t x = lo; x < hi; ++x) dst[x] = s0[x * g.sx + shift];
          } else if (s1 != nullptr && g.sx == 1) {
            E.pack_pairs(dst + lo, s0 + (lo + shift), s1 + (lo + shift), hi - lo);
          } else if (s1 != nullptr) {
            for (int32_t x = lo; x < hi; ++x) {
              dst[x] = pack_pair(s0[x * g.sx + shift], s1[x * g.sx + shift]);
            }
          } else {
            for (int32_t x = lo; x < hi; ++x) dst[x] = pack_pair(s0[x * g.sx + shift], 0);
          }
          memset(dst + hi, 0, sizeof(int32_t) * static_cast<size_t>(g.Wv - hi));
        }
        const int64_t filled = int64_t{rows} * g.Wv;
        memset(plane + filled, 0, sizeof(int32_t) * static_cast<size_t>(g.pitch - filled));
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
void pack_i32_block(const ConvLayer& L, const I32Layout& g, bool pairs, int32_t k0, int32_t nf,
                    bool pack, const TapEngine& E, int32_t* packed, TapJob* job) {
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
  if (!pack) return;
  if (!pairs) {
    E.widen(L.weights + k0 * filter, nf * filter, packed);
    return;
  }
  for (int32_t f = 0; f < nf; ++f) {
    E.pack_weight_pairs(packed + int64_t{f} * g.taps, L.weights + (int64_t{k0} + f) * filter, L.C,
                        kernel);
  }
}

// ---------------------------------------------------------------------------
// 8-bit images.

struct ByteLayout {
  int32_t V;    // virtual channels C * kh * sx
  int32_t V2;   // pairs of them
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
  const int64_t need = round_up(tap_positions(rows, L.e.outW, g.Wv), s.positions) + (g.kwv - 1);
  const int64_t filled = int64_t{rows} * g.Wv;
  return round_up(need > filled ? need : filled, s.lanes);
}

ByteLayout byte_layout_with(const ConvLayer& L, const TapShape& s, bool once) {
  ByteLayout g{};
  g.V = L.C * L.kh * L.sx;
  g.V2 = (g.V + 1) / 2;
  g.kwv = (L.kw + L.sx - 1) / L.sx;
  g.Wv = (L.e.Wp + L.sx - 1) / L.sx;
  g.taps = g.V2 * g.kwv;
  g.packed_once = once;
  g.n_packed = checked_count({once ? L.K : s.filters, g.taps});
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

ByteLayout byte_layout(const ConvLayer& L, const TapShape& s) {
  const int64_t taps = int64_t{(L.C * L.kh * L.sx + 1) / 2} * ((L.kw + L.sx - 1) / L.sx);
  if (int64_t{L.K} * taps * 4 <= kScratchBudgetBytes / 4) {
    const ByteLayout once = byte_layout_with(L, s, true);
    if (once.count >= 0 && 4 * once.count <= kScratchBudgetBytes) return once;
  }
  return byte_layout_with(L, s, false);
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

RowSource row_source(const uint8_t* input, const ConvLayer& L, const Virtual& v, int32_t oy) {
  RowSource s{nullptr, v.lo, v.hi, v.b - L.px, L.sx, L.mode != 0 ? 1u : 0u, L.mode != 0 ? 1u : 0u};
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

int64_t tapconv_i32_scratch_bytes(const ConvLayer& L, bool pairs, const TapShape& shape) {
  const int64_t count = i32_layout(L, pairs, shape).count;
  return count < 0 ? -1 : 4 * count;
}

int64_t tapconv_u8_scratch_bytes(const ConvLayer& L, const TapShape& shape) {
  const int64_t count = byte_layout(L, shape).count;
  return count < 0 ? -1 : 4 * count;
}

int32_t* tapconv_i32(const int32_t* input, const ConvLayer& L, bool pairs, const TapEngine& E) {
  static_assert(sizeof(const int32_t*) == 2 * sizeof(int32_t), "64-bit pointers");
  const TapShape& s = E.shape;
  const I32Layout g = i32_layout(L, pairs, s);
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

  const TapBlockFn run = pairs ? E.block_pairs : E.block_low32;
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
      pack_i32_block(L, g, pairs, k0, nf, true, E, packed, &job);
    }
  }
  for (int32_t oy0 = 0; oy0 < L.e.outH; oy0 += g.band) {
    job.rows = L.e.outH - oy0 < g.band ? L.e.outH - oy0 : g.band;
    fill_planes(input, L, g, pairs, oy0, E, planes);
    set_taps(input, L, g, oy0, planes, tap_at);
    for (int32_t k0 = 0; k0 < L.K; k0 += s.filters) {
      const int32_t nf = L.K - k0 < s.filters ? L.K - k0 : s.filters;
      for (int32_t f = 0; f < nf; ++f) bias_half[f] = wrap_add(L.bias[k0 + f], half);
      pack_i32_block(L, g, pairs, k0, nf, !g.packed_once, E, packed, &job);
      job.out = out + k0 * out_plane + int64_t{oy0} * L.e.outW;
      run(job, nf);
    }
  }
  return out;
}

int32_t* tapconv_u8(const uint8_t* input, const ConvLayer& L, const TapEngine& E) {
  const TapShape& s = E.shape;
  const ByteLayout g = byte_layout(L, s);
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
  job.tap_step = 4;
  job.filter_step = int64_t{g.taps} * 4;
  job.Wv = g.Wv;
  job.outW = L.e.outW;
  job.out_plane = out_plane;
  job.div = div_magic(L.divisor);
  int32_t bias_half[kTapMaxFilters];
  job.bias_half = bias_half;
  // Multipliers of filters k0 .. k0 + nf - 1 at block, tap after tap.
  const auto pack_block = [&](int32_t k0, int32_t nf, int32_t* block) {
    for (int32_t j = 0; j < g.V2; ++j) {
      const Virtual v0 = virtual_of(L, g, 2 * j), v1 = virtual_of(L, g, 2 * j + 1);
      for (int32_t q = 0; q < g.kwv; ++q) {
        int32_t* dst = block + j * g.kwv + q;
        for (int32_t f = 0; f < nf; ++f) {
          const uint32_t v = (static_cast<uint32_t>(weight(k0 + f, v0, q)) & 0xffffu) |
                             static_cast<uint32_t>(weight(k0 + f, v1, q)) << 16;
          dst[int64_t{f} * g.taps] = static_cast<int32_t>(v);
        }
      }
    }
  };
  const auto bias_of = [&](int32_t k) {
    uint32_t bh = static_cast<uint32_t>(L.bias[k]) + half;
    if (L.mode != 0) {
      uint32_t sum = 0;
      const int16_t* wk = L.weights + int64_t{k} * filter;
      for (int64_t i = 0; i < filter; ++i) sum += static_cast<uint32_t>(wk[i]);
      bh -= 128u * sum;
    }
    return static_cast<int32_t>(bh);
  };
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
      const Virtual v0 = virtual_of(L, g, 2 * j), v1 = virtual_of(L, g, 2 * j + 1);
      for (int32_t y = 0; y < job.rows; ++y) {
        fill_pair_row(plane + int64_t{y} * g.Wv, g.Wv, row_source(input, L, v0, oy0 + y),
                      row_source(input, L, v1, oy0 + y), E);
      }
      const int64_t filled = int64_t{job.rows} * g.Wv;
      memset(plane + filled, 0, sizeof(int32_t) * static_cast<size_t>(g.pitch - filled));
    }
    for (int32_t k0 = 0; k0 < L.K; k0 += s.filters) {
      const int32_t nf = L.K - k0 < s.filters ? L.K - k0 : s.filters;
      int32_t* block = g.packed_once ? packed + int64_t{k0} * g.taps : packed;
      if (!g.packed_once) pack_block(k0, nf, block);
      job.weights = reinterpret_cast<const unsigned char*>(block);
      for (int32_t f = 0; f < nf; ++f) bias_half[f] = bias_of(k0 + f);
      job.out = out + k0 * out_plane + int64_t{oy0} * L.e.outW;
      E.block_pairs(job, nf);
    }
  }
  return out;
}

}  // namespace vb
