// SPDX-License-Identifier: Apache-2.0
// oneDNN's int8 (u8 x s8 -> s32) and fp32 convolutions and inner products on
// the shapes of the library's conv and dense entries, one thread, each timed
// twice: the primitive alone on data already in the layout it prefers
// (format_tag::any), and as a caller holding planar NCHW maps uses it, with
// the reorders of the input and the output inside the timing. Weights are
// reordered once at set-up in both (a caller does that when loading the
// network). Beside them, the library on 8-bit inputs and weights, the
// case oneDNN's int8 kernels serve.
//
// The kernel oneDNN chose for each problem goes into the benchmark context
// (vb.impl.<entry>), from which the ratio table names it.
#include <omp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <unordered_map>

#include "bench.h"
#include "vorabase.h"

namespace vbb {

namespace {

namespace dn = dnnl;
using Tag = dn::memory::format_tag;
using Dt = dn::memory::data_type;

constexpr int32_t kDivisor = 1000;

// The conv entries' square shapes and names (bench/conv.cpp).
struct Shape {
  int32_t C, K, H, k, s, p;
  int32_t out() const { return (H + 2 * p - k) / s + 1; }
  double macs() const { return double(K) * out() * out() * C * k * k; }
  std::string name() const {
    return std::to_string(C) + "->" + std::to_string(K) + "," + std::to_string(H) + ",k" +
           std::to_string(k) + "s" + std::to_string(s) + "p" + std::to_string(p);
  }
};

Shape sized(const Sizes& z, Shape s) {
  if (z.quick) s.H = std::max(s.k + 1, s.H / 8);
  return s;
}

dn::engine& cpu_engine() {
  static dn::engine e(dn::engine::kind::cpu, 0);
  return e;
}

// One convolution (strides non-empty) or inner product, in logical dims.
struct Problem {
  bool int8;
  dn::memory::dims src, wei, bias, dst;
  Tag src_tag, wei_tag, dst_tag;  // the planar caller's layouts
  dn::memory::dims strides, pad;
  double macs;
};

Problem conv_problem(const Shape& s, bool int8) {
  return {int8,
          {1, s.C, s.H, s.H},
          {s.K, s.C, s.k, s.k},
          {s.K},
          {1, s.K, s.out(), s.out()},
          Tag::nchw,
          Tag::oihw,
          Tag::nchw,
          {s.s, s.s},
          {s.p, s.p},
          s.macs()};
}

Problem ip_problem(int32_t n, int32_t m, bool int8) {
  return {int8, {1, n}, {m, n}, {m}, {1, m}, Tag::nc, Tag::oi, Tag::nc, {}, {},
          double(n) * m};
}

Dt src_type(const Problem& p) { return p.int8 ? Dt::u8 : Dt::f32; }
Dt wei_type(const Problem& p) { return p.int8 ? Dt::s8 : Dt::f32; }
Dt acc_type(const Problem& p) { return p.int8 ? Dt::s32 : Dt::f32; }

// The primitive descriptor with every layout left to oneDNN.
dn::primitive_desc_base describe(const Problem& p) {
  const dn::memory::desc src(p.src, src_type(p), Tag::any);
  const dn::memory::desc wei(p.wei, wei_type(p), Tag::any);
  const dn::memory::desc bias(p.bias, acc_type(p), Tag::x);
  const dn::memory::desc dst(p.dst, acc_type(p), Tag::any);
  const auto kind = dn::prop_kind::forward_inference;
  if (!p.strides.empty()) {
    const dn::convolution_forward::desc d(kind, dn::algorithm::convolution_direct, src, wei, bias,
                                          dst, p.strides, p.pad, p.pad);
    return dn::convolution_forward::primitive_desc(d, cpu_engine());
  }
  const dn::inner_product_forward::desc d(kind, src, wei, bias, dst);
  return dn::inner_product_forward::primitive_desc(d, cpu_engine());
}

void fill(dn::memory& m, uint64_t seed) {
  const dn::memory::desc d = m.get_desc();
  void* q = m.get_data_handle();
  const int64_t bytes = static_cast<int64_t>(d.get_size());
  switch (d.data_type()) {
    case Dt::u8:
      fill_u8(static_cast<uint8_t*>(q), bytes, seed);
      break;
    case Dt::s8: {
      int8_t* w = static_cast<int8_t*>(q);
      Rng r(seed);
      for (int64_t i = 0; i < bytes; ++i) w[i] = static_cast<int8_t>(r.range(-128, 127));
      break;
    }
    case Dt::s32:
      fill_i32(static_cast<int32_t*>(q), bytes / 4, seed, -1000000, 1000000);
      break;
    default:
      fill_f32(static_cast<float*>(q), bytes / 4, seed, -1.0f, 1.0f);
      break;
  }
}

// A problem ready to run: its primitive, its operands in the primitive's
// layouts, and the planar input and output with the reorders between them.
struct Peer {
  dn::primitive prim;
  dn::memory src, wei, bias, dst;
  dn::memory user_src, user_dst;
  dn::primitive in, out;
  bool reorder_in = false, reorder_out = false;
};

std::unique_ptr<Peer> build(const Problem& p, uint64_t seed) {
  dn::engine& eng = cpu_engine();
  dn::stream strm(eng);
  const dn::primitive_desc_base pd = describe(p);
  auto peer = std::make_unique<Peer>();
  peer->prim = dn::primitive(pd.get());
  peer->user_src = dn::memory({p.src, src_type(p), p.src_tag}, eng);
  peer->user_dst = dn::memory({p.dst, acc_type(p), p.dst_tag}, eng);
  dn::memory user_wei({p.wei, wei_type(p), p.wei_tag}, eng);
  fill(peer->user_src, seed);
  fill(user_wei, seed + 1);
  peer->bias = dn::memory(pd.weights_desc(1), eng);
  fill(peer->bias, seed + 2);

  peer->wei = dn::memory(pd.weights_desc(0), eng);
  if (pd.weights_desc(0) != user_wei.get_desc()) {
    dn::reorder(user_wei, peer->wei).execute(strm, user_wei, peer->wei);
  } else {
    peer->wei = user_wei;
  }
  peer->reorder_in = pd.src_desc(0) != peer->user_src.get_desc();
  peer->src = peer->reorder_in ? dn::memory(pd.src_desc(0), eng) : peer->user_src;
  if (peer->reorder_in) {
    peer->in = dn::reorder(peer->user_src, peer->src);
    peer->in.execute(strm, {{DNNL_ARG_FROM, peer->user_src}, {DNNL_ARG_TO, peer->src}});
  }
  peer->reorder_out = pd.dst_desc(0) != peer->user_dst.get_desc();
  peer->dst = peer->reorder_out ? dn::memory(pd.dst_desc(0), eng) : peer->user_dst;
  if (peer->reorder_out) peer->out = dn::reorder(peer->dst, peer->user_dst);
  strm.wait();
  return peer;
}

void run(Peer& peer, dn::stream& strm, bool planar) {
  if (planar && peer.reorder_in) {
    peer.in.execute(strm, {{DNNL_ARG_FROM, peer.user_src}, {DNNL_ARG_TO, peer.src}});
  }
  peer.prim.execute(strm, {{DNNL_ARG_SRC, peer.src},
                           {DNNL_ARG_WEIGHTS, peer.wei},
                           {DNNL_ARG_BIAS, peer.bias},
                           {DNNL_ARG_DST, peer.dst}});
  if (planar && peer.reorder_out) {
    peer.out.execute(strm, {{DNNL_ARG_FROM, peer.dst}, {DNNL_ARG_TO, peer.user_dst}});
  }
  strm.wait();
}

// Registers the two entries of one problem, "<family>/onednn_<type>/<case>"
// (the primitive alone) and ".../onednn_<type>_planar/<case>", and returns
// the first. The primitive is made on the first run of either entry.
std::string add_peer(const std::string& family, const std::string& what, const Problem& p,
                     uint64_t seed) {
  const std::string type = p.int8 ? "int8" : "fp32";
  const std::string alone = family + "/onednn_" + type + "/" + what;
  const std::string planar = family + "/onednn_" + type + "_planar/" + what;
  if (has_entry(alone)) return alone;
  const std::string impl = describe(p).impl_info_str();
  benchmark::AddCustomContext("vb.impl." + alone, impl);
  benchmark::AddCustomContext("vb.impl." + planar, impl);
  const std::string key = family + "." + type + "." + what;
  for (bool reorders : {false, true}) {
    add_entry(reorders ? planar : alone, [=](benchmark::State& st) {
      static std::unordered_map<std::string, std::unique_ptr<Peer>> peers;
      std::unique_ptr<Peer>& peer = peers[key];
      if (!peer) peer = build(p, seed);
      dn::stream strm(cpu_engine());
      run(*peer, strm, reorders);  // first run: scratch and caches, not timed
      for (auto _ : st) run(*peer, strm, reorders);
      st.SetLabel(impl);
      count_macs(st, p.macs);
    });
  }
  return alone;
}

// The library on 8-bit values and 8-bit weights: int32 maps with values in
// 0..255 and byte maps, weights in -128..127.
const int16_t* weights8(const Shape& s) {
  const int64_t n = int64_t{s.K} * s.C * s.k * s.k;
  return kept<int16_t>("conv." + s.name() + ".w8", n,
                       [](int16_t* q, int64_t c) { fill_i16(q, c, 61, -128, 127); });
}
const int32_t* biases(const Shape& s) {
  return kept<int32_t>("conv." + s.name() + ".b8", s.K,
                       [](int32_t* q, int64_t c) { fill_i32(q, c, 62, -1000000, 1000000); });
}

std::string add_conv_i32_8bit(const Shape& s) {
  const std::string stem = "conv/net_layer_convolution/" + s.name() + "/8-bit";
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      const int32_t* in = kept<int32_t>("conv." + s.name() + ".in8", int64_t{s.C} * s.H * s.H,
                                        [](int32_t* q, int64_t c) { fill_i32(q, c, 63, 0, 255); });
      const int16_t* w = weights8(s);
      const int32_t* b = biases(s);
      time_library(st, p, [&] {
        int32_t* out = net_layer_convolution(in, s.C, s.H, s.H, s.K, w, s.k, s.k, b, s.s, s.s, s.p,
                                             s.p, nullptr, kDivisor);
        benchmark::DoNotOptimize(out);
        freeMemory(out);
      });
      count_macs(st, s.macs());
    });
  }
  return entry_name(stem, Path::kDispatched);
}

std::string add_conv_u8_8bit(const Shape& s, int32_t mode) {
  const std::string stem =
      "conv/net_layer_convolution_byte/" + s.name() + "/mode" + std::to_string(mode) + ",8-bit";
  for (Path p : kPaths) {
    add_entry(entry_name(stem, p), [=](benchmark::State& st) {
      const uint8_t* in = kept<uint8_t>("conv." + s.name() + ".in8.u8", int64_t{s.C} * s.H * s.H,
                                        [](uint8_t* q, int64_t c) { fill_u8(q, c, 64); });
      const int16_t* w = weights8(s);
      const int32_t* b = biases(s);
      time_library(st, p, [&] {
        int32_t* out = net_layer_convolution_byte(in, s.C, s.H, s.H, s.K, w, s.k, s.k, b, s.s, s.s,
                                                  s.p, s.p, nullptr, kDivisor, mode);
        benchmark::DoNotOptimize(out);
        freeMemory(out);
      });
      count_macs(st, s.macs());
    });
  }
  return entry_name(stem, Path::kDispatched);
}

}  // namespace

void register_onednn(const Sizes& z) {
  // oneDNN runs on OpenMP here: one thread, like the library and OpenCV.
  omp_set_num_threads(1);
  benchmark::AddCustomContext("vb.onednn", "1");

  static const Shape shapes[] = {
      {3, 32, 112, 3, 1, 1},   {32, 64, 56, 3, 1, 1},   {64, 64, 28, 3, 1, 1},
      {128, 128, 14, 3, 1, 1}, {128, 256, 14, 1, 1, 0}, {16, 32, 28, 5, 1, 2},
      {64, 128, 56, 3, 2, 1},
  };
  uint64_t seed = 700;
  for (const Shape& full : shapes) {
    const Shape s = sized(z, full);
    const bool wide = s.C >= 16;
    const std::string f32 = add_peer("conv", s.name(), conv_problem(s, false), seed += 10);
    const std::string i8 = add_peer("conv", s.name(), conv_problem(s, true), seed += 10);
    const std::string stem = "conv/net_layer_convolution/" + s.name();
    add_goal(18, "net_layer_convolution " + s.name() + " 16-bit values / oneDNN fp32",
             stem + "/int16/dispatched", f32, wide ? 1.5 : 1.0, "conv_i32");
    add_goal(18, "net_layer_convolution " + s.name() + " int32 values / oneDNN fp32",
             stem + "/int32/dispatched", f32, wide ? 0.75 : 0.6, "conv_i32");
    add_goal(18, "net_layer_convolution " + s.name() + " 8-bit values and weights / oneDNN int8",
             add_conv_i32_8bit(s), i8, wide ? 0.7 : 0.5, "conv_i32_8bit");
  }

  for (const Shape& full : {Shape{3, 32, 112, 3, 1, 1}, Shape{3, 32, 112, 5, 1, 2}}) {
    const Shape s = sized(z, full);
    // The 3x3 one is also among the shapes above: registered once.
    const std::string f32 = add_peer("conv", s.name(), conv_problem(s, false), 900);
    const std::string i8 = add_peer("conv", s.name(), conv_problem(s, true), 910);
    for (int32_t mode : {0, 1}) {
      const std::string m = " mode " + std::to_string(mode);
      add_goal(18, "net_layer_convolution_byte " + s.name() + m + " / oneDNN fp32",
               "conv/net_layer_convolution_byte/" + s.name() + "/mode" + std::to_string(mode) +
                   "/dispatched",
               f32, 1.0, "conv_u8");
      add_goal(18, "net_layer_convolution_byte " + s.name() + m + ", 8-bit weights / oneDNN int8",
               add_conv_u8_8bit(s, mode), i8, 0.5, "conv_u8_8bit");
    }
  }

  // The dense entries' two sizes: peers only, the dense goals are the
  // library's own loops.
  const int32_t big_n = static_cast<int32_t>(z.pick(25088, 2048));
  for (int32_t n : {big_n, int32_t{512}}) {
    const std::string what = std::to_string(n) + "->512";
    add_peer("dense", what, ip_problem(n, 512, false), seed += 10);
    add_peer("dense", what, ip_problem(n, 512, true), seed += 10);
  }
}

}  // namespace vbb
