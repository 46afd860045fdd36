// SPDX-License-Identifier: Apache-2.0
// The three convolutions: small layers against a plain window sum with
// 32-bit wrap-around, the dispatched call against the generic path and
// every row of the layer lists that serves the call, invalid arguments
// refused with NULL and the shape unchanged.
#include "frame/registry.h"
#include "fuzz_support.h"
#include "vorabase.h"

namespace {

// kShared and kByte use one filter per output channel; kLocal has its own filter and bias for each
// output value. The byte layer is picked by element type, so only kLocal is ever tested for.
enum Layer { kShared, kLocal, kByte };

// C, H and W describe the input and K the output channels. sx and px act along the width, sy and
// py along the height. Only the byte layer reads mode.
struct Args {
  int32_t C, H, W, K, kh, kw, sx, sy, px, py, divisor, mode;
};

// One draw in sixteen gives lo - 1 and one an extreme of int32_t; the others stay within lo and
// hi.
int32_t small_or_bad(FuzzedDataProvider& in, int32_t lo, int32_t hi) {
  // Now and then a value below the limit (0, negative) or far above it.
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: return lo - 1;
    case 1: return in.ConsumeBool() ? INT32_MIN : INT32_MAX;
    default: return in.ConsumeIntegralInRange<int32_t>(lo, hi);
  }
}

// Decides whether the library must accept the call; the outputs are set only when it returns true.
// Zero channels, height or width are allowed as long as the window fits the padded map.
bool valid(const Args& a, int64_t* outH, int64_t* outW) {
  if (a.C < 0 || a.K < 0 || a.H < 0 || a.W < 0 || a.kh < 1 || a.kw < 1 || a.sx < 1 ||
      a.sy < 1 || a.px < 0 || a.py < 0 || a.divisor == 0) {
    return false;
  }
  // Widened first, because the extremes from small_or_bad would overflow 32 bits here. For H=12,
  // py=1, kh=3 and sy=2, Hp is 14 and the output height (14 - 3) / 2 + 1 = 6.
  const int64_t Hp = int64_t{a.H} + 2 * int64_t{a.py}, Wp = int64_t{a.W} + 2 * int64_t{a.px};
  if (Hp > INT32_MAX || Wp > INT32_MAX || a.kh > Hp || a.kw > Wp) return false;
  *outH = (Hp - a.kh) / a.sy + 1;
  *outW = (Wp - a.kw) / a.sx + 1;
  return true;
}

// Padded-input sample as the layer reads it.
template <typename T>
int32_t sample(const std::vector<T>& input, const Args& a, int64_t c, int64_t y, int64_t x) {
  // y and x count from the edge of the padding, so with px=1 an x of 0 lies outside the map and
  // reads as zero.
  const int64_t sy = y - a.py, sx = x - a.px;
  const bool inside = sy >= 0 && sy < a.H && sx >= 0 && sx < a.W;
  const int32_t v = inside ? static_cast<int32_t>(input[(c * a.H + sy) * a.W + sx]) : 0;
  // The shift applies to padding too: a padded 0 becomes -127, not 0. It keeps the low eight bits,
  // so 255 gives 128 and then reads as -128.
  if (sizeof(T) == 1 && a.mode != 0) return static_cast<int8_t>(static_cast<uint8_t>(v - 127));
  return v;
}

// With C at 0 the window sum stays 0 and each output comes from the bias and divisor alone.
template <typename T>
std::vector<int32_t> reference(Layer layer, const std::vector<T>& input, const Args& a,
                               const std::vector<int16_t>& w, const std::vector<int32_t>& bias,
                               int64_t outH, int64_t outW) {
  std::vector<int32_t> out(static_cast<size_t>(a.K * outH * outW));
  const int64_t filter = int64_t{a.C} * a.kh * a.kw;
  for (int64_t k = 0; k < a.K; ++k) {
    for (int64_t oy = 0; oy < outH; ++oy) {
      for (int64_t ox = 0; ox < outW; ++ox) {
        const int64_t o = (k * outH + oy) * outW + ox;
        // Local weights are ordered by position first, then by output channel. With outW=4, K=3
        // and 18 weights per filter, position (1, 2) in channel 1 starts at (6 * 3 + 1) * 18 =
        // 342; a shared filter for that channel starts at 18.
        const int64_t f = layer == kLocal ? ((oy * outW + ox) * a.K + k) * filter : k * filter;
        uint32_t s = 0;
        for (int64_t c = 0; c < a.C; ++c) {
          for (int64_t r = 0; r < a.kh; ++r) {
            for (int64_t q = 0; q < a.kw; ++q) {
              const int32_t x = sample(input, a, c, oy * a.sy + r, ox * a.sx + q);
              // Unsigned arithmetic makes the wrap-around defined, where signed overflow would not
              // be. Widening the weight through int32_t keeps its sign: -1 times 5 still ends as
              // -5.
              s += static_cast<uint32_t>(int32_t{w[f + (c * a.kh + r) * a.kw + q]}) *
                   static_cast<uint32_t>(x);
            }
          }
        }
        // Local biases follow the output order, channel first, unlike the local weights.
        const int32_t b = layer == kLocal ? bias[o] : bias[k];
        // Half the divisor goes in before the division, and both additions may wrap. The half
        // truncates toward zero: 5 for a divisor of 10, -3 for -7.
        const int32_t total = vbf::wrap_add(vbf::wrap_add(static_cast<int32_t>(s), b), a.divisor / 2);
        out[o] = vbf::div_ref(total, a.divisor);
      }
    }
  }
  return out;
}

template <typename T>
int32_t* call(Layer layer, const std::vector<T>& input, const Args& a,
              const std::vector<int16_t>& w, const std::vector<int32_t>& bias, net_shape* shape) {
  const T* in = input.empty() ? nullptr : input.data();
  const int16_t* wp = w.empty() ? nullptr : w.data();
  const int32_t* bp = bias.empty() ? nullptr : bias.data();
  // Resolved at compile time, because the byte and 32-bit functions take different input pointer
  // types and only the matching branch may be instantiated.
  if constexpr (sizeof(T) == 1) {
    return net_layer_convolution_byte(in, a.C, a.H, a.W, a.K, wp, a.kh, a.kw, bp, a.sx, a.sy,
                                      a.px, a.py, shape, a.divisor, a.mode);
  } else if (layer == kLocal) {
    return net_layer_convlocal(in, a.C, a.H, a.W, a.K, wp, a.kh, a.kw, bp, a.sx, a.sy, a.px,
                               a.py, shape, a.divisor);
  } else {
    return net_layer_convolution(in, a.C, a.H, a.W, a.K, wp, a.kh, a.kw, bp, a.sx, a.sy, a.px,
                                 a.py, shape, a.divisor);
  }
}

template <typename T>
void run(FuzzedDataProvider& in, Layer layer) {
  Args a;
  a.C = small_or_bad(in, 0, 5);
  a.H = small_or_bad(in, 0, 12);
  a.W = small_or_bad(in, 0, 12);
  a.K = small_or_bad(in, 0, 8);
  a.kh = small_or_bad(in, 1, 6);
  a.kw = small_or_bad(in, 1, 6);
  a.sx = small_or_bad(in, 1, 4);
  a.sy = small_or_bad(in, 1, 4);
  a.px = small_or_bad(in, 0, 3);
  a.py = small_or_bad(in, 0, 3);
  a.divisor = vbf::edgy_i32(in);
  a.mode = in.ConsumeBool() ? 0 : vbf::edgy_i32(in);

  int64_t outH = 0, outW = 0;
  const bool ok = valid(a, &outH, &outW);
  // Buffers of the stated sizes for the valid small calls; a refused call
  // gets empty ones and must read nothing.
  const bool small = ok && a.C <= 5 && a.H <= 12 && a.W <= 12 && a.K <= 8;
  // Extremes can be valid, such as K at INT32_MAX, but would need huge buffers. Strides are not
  // limited here: a huge one just leaves a single output along its axis.
  if (ok && !small) return;
  const int64_t n_in = small ? int64_t{a.C} * a.H * a.W : 0;
  const int64_t filter = small ? int64_t{a.C} * a.kh * a.kw : 0;
  // With C=2, a 3 by 3 window and K=4, a filter has 18 weights and the shared layer 72; a local
  // layer with a 5 by 5 output needs 1800.
  const int64_t n_w = small ? (layer == kLocal ? outH * outW * a.K * filter : a.K * filter) : 0;
  const int64_t n_b = small ? (layer == kLocal ? a.K * outH * outW : a.K) : 0;
  // Maps whose values all fit in 16 bits take rows of their own.
  const bool narrow = in.ConsumeBool();
  const std::vector<T> input = vbf::fill<T>(n_in, [&] {
    if (sizeof(T) == 1) return static_cast<T>(in.ConsumeIntegral<uint8_t>());
    return static_cast<T>(narrow ? in.ConsumeIntegral<int16_t>() : vbf::edgy_i32(in));
  });
  const std::vector<int16_t> w = vbf::fill<int16_t>(n_w, [&] { return vbf::edgy_i16(in); });
  const std::vector<int32_t> bias = vbf::fill<int32_t>(n_b, [&] { return vbf::edgy_i32(in); });
  const std::vector<T> input_before = input;

  // Negative markers cannot be mistaken for a real shape, since K is never negative in a valid
  // call. They must survive both a refusal and a null shape pointer.
  net_shape shape = {-7, -8, -9};
  int32_t* out = call(layer, input, a, w, bias, in.ConsumeBool() ? &shape : nullptr);
  VBF_CHECK(vbf::same(input, input_before));
  if (!ok) {
    VBF_CHECK(out == nullptr);
    VBF_CHECK(shape.channels == -7 && shape.height == -8 && shape.width == -9);
    return;
  }
  VBF_CHECK(out != nullptr);
  VBF_CHECK(shape.channels == -7 || (shape.channels == a.K && shape.height == outH && shape.width == outW));
  // Copied out so that the library's buffer can be freed at once; got then serves as the expected
  // result for the generic path and each row.
  const std::vector<int32_t> got(out, out + a.K * outH * outW);
  freeMemory(out);
  VBF_CHECK(got == reference(layer, input, a, w, bias, outH, outW));
  int32_t* gen = vbf::on_generic_path([&] { return call(layer, input, a, w, bias, nullptr); });
  VBF_CHECK(gen != nullptr);
  VBF_CHECK(got.empty() || memcmp(gen, got.data(), got.size() * sizeof(int32_t)) == 0);
  freeMemory(gen);

  // Rows take a prepared layer, not the raw arguments, so it is built from the same values. mode
  // is forced to 0 for 32-bit input, whose public calls have no such argument.
  vb::ConvLayer L;
  VBF_CHECK(vb::conv_layer(a.C, a.H, a.W, a.K, w.empty() ? nullptr : w.data(), a.kh, a.kw,
                           bias.empty() ? nullptr : bias.data(), a.sx, a.sy, a.px, a.py, nullptr,
                           a.divisor, sizeof(T) == 1 ? a.mode : 0, &L));
  const T* ip = input.empty() ? nullptr : input.data();
  // A generic lambda, since the three lists may hold different row types. Each row returns its own
  // buffer, which is freed here.
  auto check_row = [&](const auto& row) {
    int32_t* r = row.fn(ip, L);
    VBF_CHECK(r != nullptr);
    VBF_CHECK(got.empty() || memcmp(r, got.data(), got.size() * sizeof(int32_t)) == 0);
    freeMemory(r);
  };
  if constexpr (sizeof(T) == 1) {
    vbf::for_each_row(vb::kConvU8Routines, vb::conv_call(L, nullptr), check_row);
  } else if (layer == kLocal) {
    vbf::for_each_row(vb::kConvlocalI32Routines, vb::conv_call(L, ip), check_row);
  } else {
    vbf::for_each_row(vb::kConvI32Routines, vb::conv_call(L, ip), check_row);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: run<int32_t>(in, kShared); break;
    case 1: run<int32_t>(in, kLocal); break;
    default: run<uint8_t>(in, kByte); break;
  }
  return 0;
}
