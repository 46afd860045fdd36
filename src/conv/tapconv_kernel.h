// SPDX-License-Identifier: Apache-2.0
// The microkernels of the tap engine (conv/tapconv.h), written once for
// every target. A target's file includes this inside a namespace of its own
// (one per target, so the instances never meet), after defining
// VB_TAP_TARGET (its target attribute, empty where the ISA is the
// baseline) and these names in that namespace:
//   V, kLanes                    the vector of kLanes int32 lanes
//   vzero(), vset1(x), vload(p), vstore(p, v), vadd(a, b)
//   vstore_first(p, v, n)        lanes i < n of v (n >= 1; all when n >= kLanes),
//                                touching no memory past them
//   vproduct<TapProduct>(x, w)   low 32 bits of x * w, or the 16-bit pair products added
//   VDiv, vdiv_setup(DivMagic), vdiv(n, kind, VDiv)   truncated n / divisor
// A block is six filters by two vectors of positions (twelve accumulators);
// the engine's shape is {6, 2 * kLanes, kLanes}.
// No include guard: one inclusion per target file.

constexpr int32_t kFilters = 6;
constexpr int32_t kPositions = 2 * kLanes;

// Rescales and stores the block of NF filters at the positions from
// (oy, ox) of the band: straight into the output when they are consecutive
// outputs (one row, or rows with no dropped column), else row segment by
// row segment, dropping the columns past outW and rows past the band.
// Out of line: inlined, it costs the tap loop its registers (a third of its
// speed, measured on AVX2).
template <int NF>
__attribute__((noinline)) VB_TAP_TARGET void tap_store(const TapJob& j, int32_t oy, int32_t ox,
                                                       const V (&acc)[kFilters][2], const VDiv& m) {
  const ptrdiff_t band = static_cast<ptrdiff_t>(j.rows) * j.outW;
  const ptrdiff_t first = static_cast<ptrdiff_t>(oy) * j.outW + ox;
  const bool straight = j.Wv == j.outW ? first + kPositions <= band : ox + kPositions <= j.outW;
  for (int f = 0; f < NF; ++f) {
    const V bh = vset1(j.bias_half[f]);
    const V v0 = vdiv(vadd(acc[f][0], bh), j.div.kind, m);
    const V v1 = vdiv(vadd(acc[f][1], bh), j.div.kind, m);
    int32_t* out = j.out + f * j.out_plane;
    if (straight) {
      vstore(out + first, v0);
      vstore(out + first + kLanes, v1);
      continue;
    }
    alignas(64) int32_t lanes[kPositions + kLanes];
    vstore(lanes, v0);
    vstore(lanes + kLanes, v1);
    vstore(lanes + kPositions, vzero());
    int32_t i = 0, x = ox;
    for (int32_t y = oy; i < kPositions && y < j.rows; ++y) {
      const int32_t run = j.Wv - x < kPositions - i ? j.Wv - x : kPositions - i;
      const int32_t keep = j.outW - x < run ? (j.outW > x ? j.outW - x : 0) : run;
      int32_t* row = out + static_cast<ptrdiff_t>(y) * j.outW + x;
      for (int32_t q = 0; q < keep; q += kLanes)
        vstore_first(row + q, vload(lanes + i + q), keep - q);
      i += run;
      x = 0;
    }
  }
}

// acc0 += x0 * w, acc1 += x1 * w for one filter of the block.
template <TapProduct P>
VB_TAP_TARGET inline void tap_mac(V x0, V x1, const unsigned char* w, V& acc0, V& acc1) {
  int32_t v;
  memcpy(&v, w, sizeof v);
  const V wf = vset1(v);
  acc0 = vadd(acc0, vproduct<P>(x0, wf));
  acc1 = vadd(acc1, vproduct<P>(x1, wf));
}

// acc += x * w for one filter, one vector of positions.
template <TapProduct P>
VB_TAP_TARGET inline void tap_mac1(V x, const unsigned char* w, V& acc) {
  int32_t v;
  memcpy(&v, w, sizeof v);
  acc = vadd(acc, vproduct<P>(x, vset1(v)));
}

// The last block of positions when it holds one vector or fewer.
template <TapProduct P, int NF>
__attribute__((noinline)) VB_TAP_TARGET void tap_half_block(const TapJob& j, int64_t p0, int32_t oy,
                                                            int32_t ox, const VDiv& m) {
  const unsigned char* w = j.weights;
  const int64_t fs = j.filter_step;
  const V z = vzero();
  V a0 = z, a1 = z, a2 = z, a3 = z, a4 = z, a5 = z;
  for (int32_t t = 0; t < j.taps; ++t, w += j.tap_step) {
    const V x = vload(j.tap_at[t] + p0);
    tap_mac1<P>(x, w + 0 * fs, a0);
    if constexpr (NF > 1) tap_mac1<P>(x, w + 1 * fs, a1);
    if constexpr (NF > 2) tap_mac1<P>(x, w + 2 * fs, a2);
    if constexpr (NF > 3) tap_mac1<P>(x, w + 3 * fs, a3);
    if constexpr (NF > 4) tap_mac1<P>(x, w + 4 * fs, a4);
    if constexpr (NF > 5) tap_mac1<P>(x, w + 5 * fs, a5);
  }
  // The second vector's lanes lie past the last position: the store drops them.
  const V acc[kFilters][2] = {{a0, z}, {a1, z}, {a2, z}, {a3, z}, {a4, z}, {a5, z}};
  tap_store<NF>(j, oy, ox, acc, m);
}

// Every position block of the band for NF filters. The twelve accumulators
// are named variables, not an array, so that they stay in registers.
template <TapProduct P, int NF>
VB_TAP_TARGET void tap_filter_block(const TapJob& j, const VDiv& m) {
  const int64_t fs = j.filter_step;
  const int64_t np = tap_positions(j.rows, j.outW, j.Wv);
  // (oy, ox) of p0, stepped along with it: no division per block.
  int32_t oy = 0, ox = 0;
  for (int64_t p0 = 0; p0 < np; p0 += kPositions) {
    if (np - p0 <= kLanes) {
      tap_half_block<P, NF>(j, p0, oy, ox, m);
      break;
    }
    const V z = vzero();
    V a0 = z, b0 = z, a1 = z, b1 = z, a2 = z, b2 = z, a3 = z, b3 = z, a4 = z, b4 = z, a5 = z,
      b5 = z;
    const unsigned char* w = j.weights;
    for (int32_t t = 0; t < j.taps; ++t, w += j.tap_step) {
      const int32_t* x = j.tap_at[t] + p0;
      const V x0 = vload(x);
      const V x1 = vload(x + kLanes);
      tap_mac<P>(x0, x1, w + 0 * fs, a0, b0);
      if constexpr (NF > 1) tap_mac<P>(x0, x1, w + 1 * fs, a1, b1);
      if constexpr (NF > 2) tap_mac<P>(x0, x1, w + 2 * fs, a2, b2);
      if constexpr (NF > 3) tap_mac<P>(x0, x1, w + 3 * fs, a3, b3);
      if constexpr (NF > 4) tap_mac<P>(x0, x1, w + 4 * fs, a4, b4);
      if constexpr (NF > 5) tap_mac<P>(x0, x1, w + 5 * fs, a5, b5);
    }
    const V acc[kFilters][2] = {{a0, b0}, {a1, b1}, {a2, b2}, {a3, b3}, {a4, b4}, {a5, b5}};
    tap_store<NF>(j, oy, ox, acc, m);
    for (ox += kPositions; ox >= j.Wv; ox -= j.Wv) ++oy;
  }
}

template <TapProduct P>
VB_TAP_TARGET void tap_blocks(const TapJob& j, int32_t nf) {
  const VDiv m = vdiv_setup(j.div);
  switch (nf) {
    case 1:
      tap_filter_block<P, 1>(j, m);
      break;
    case 2:
      tap_filter_block<P, 2>(j, m);
      break;
    case 3:
      tap_filter_block<P, 3>(j, m);
      break;
    case 4:
      tap_filter_block<P, 4>(j, m);
      break;
    case 5:
      tap_filter_block<P, 5>(j, m);
      break;
    default:
      tap_filter_block<P, 6>(j, m);
      break;
  }
}

constexpr TapShape kShape{kFilters, kPositions, kLanes};
