/* SPDX-License-Identifier: Apache-2.0 */
/*
 * vorabase — integer fixed-point CNN layers and landmark-based image
 * alignment, as stateless C functions.
 *
 * Conventions shared by every function
 * ------------------------------------
 * Feature map: C planes of H rows of W int32 values; element (c, y, x) is at
 *   index (c * H + y) * W + x. Byte images use the same planar layout with
 *   uint8 samples; float planes with 32-bit floats. Interleaved three-sample
 *   pixels only where a function says so.
 * Weights are int16 (sign-extended before use); biases int32; one int32
 *   divisor per layer call.
 * Arithmetic: 32-bit two's complement with wrap-around. A product keeps its
 *   low 32 bits, sums and the bias and rounding additions wrap, divisions are
 *   signed and truncate toward zero. Nothing saturates. Convolutions rescale a
 *   window sum S as (S + bias + divisor / 2) / divisor.
 * Output size of a windowed layer along one axis:
 *   out = (n + 2 * pad - kernel) / stride + 1.
 * Floats: single precision except where a function names a double step.
 *   Results are bit-identical on every platform and build of the library.
 *   A float converted to int32 truncates toward zero; NaN and values outside
 *   [-2^31, 2^31) become -2147483648.
 *   A NaN that a function's own arithmetic makes from infinite inputs
 *   (inf - inf, 0 * inf, 0 / 0) is returned as the bits 0xffc00000 on every
 *   target; a NaN among the caller's floats passes on with its payload.
 *
 * Ownership
 * ---------
 * A function that returns a pointer allocates that buffer from the C runtime
 * heap; it belongs to the caller, who releases it once with freeMemory().
 * Buffers the caller passes are never released by the library. Scratch
 * buffers are released before a call returns.
 *
 * Failures
 * --------
 * There are no error codes. A function that returns a buffer returns NULL
 * when the heap refuses an allocation or when the buffer would hold 2^31
 * elements or more; it then writes nothing through the missing buffer and
 * leaks nothing. An empty result (for instance zero channels) is a valid
 * non-NULL buffer, so NULL always means failure. Only the padding layer
 * prints (one line on standard output, for an invalid size).
 *
 * Threads
 * -------
 * The library starts no threads and takes no locks. Every function is
 * reentrant; concurrent calls are safe as long as no buffer one call writes
 * is read or written by another. The one thing kept between calls is a word
 * of CPU features: on first use the library asks the CPU which instruction
 * sets it offers (AVX2 on x86-64) and stores the answer in one atomic word,
 * which picks the fast routines from then on. Racing first calls store the
 * same value; nothing runs when the library is loaded. Every routine gives
 * the same bits as the plain one, so the choice never changes a result.
 */
#ifndef VORABASE_H
#define VORABASE_H

#include <stdint.h>

/* The one source of the version: the build, the SONAME's major number, the
 * CMake package and vorabase.pc take it from these lines. */
#define VORABASE_VERSION_MAJOR 0
#define VORABASE_VERSION_MINOR 1
#define VORABASE_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch */
#define VORABASE_VERSION 100

#if defined(_WIN32)
#  if defined(VORABASE_BUILDING)
#    define VORABASE_API __declspec(dllexport)
#  elif defined(VORABASE_STATIC)
#    define VORABASE_API
#  else
#    define VORABASE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VORABASE_API __attribute__((visibility("default")))
#else
#  define VORABASE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Shape of a map: number of planes, rows per plane, values per row. */
typedef struct net_shape {
  int32_t channels;
  int32_t height;
  int32_t width;
} net_shape;

/* A landmark or image position; an integer position is a sample centre. */
typedef struct Point2f {
  float x;
  float y;
} Point2f;

/* Maps (x, y) to (a00 * x + a01 * y + tx, a10 * x + a11 * y + ty). */
typedef struct AffineMatrix {
  float a00;
  float a01;
  float a10;
  float a11;
  float tx;
  float ty;
} AffineMatrix;

/* The corners (0, 0), (W, 0), (W, H), (0, H) of a W x H output window mapped
 * into the source image: top-left, top-right, bottom-right, bottom-left. */
typedef struct CornerQuad {
  Point2f points[4];
} CornerQuad;

/* Landmark count that selects the two-point mode of the alignment functions. */
#define SHAPE_MODE_TWO_POINTS 9200000

/* ======================================================================== */
/* Frame                                                                    */
/* ======================================================================== */

/* Releases a buffer returned by any function of this library (maps, crops,
 * AffineMatrix records) to the heap it came from. NULL does nothing. Each
 * buffer is released once, and only through this function. */
VORABASE_API void freeMemory(void* p);

/* ======================================================================== */
/* Padding and cropping                                                     */
/* ======================================================================== */

/* Adds zero rows and columns to every plane of a feature map, or removes them
 * where a pad is negative.
 *   map    C x H x W int32 values, read only (C, H, W from shape).
 *   shape  read as the input shape; on success height and width become
 *          H' = H + padY1 + padY2 and W' = W + padX1 + padX2. Channels never
 *          change.
 *   padY1  rows added at the top (negative: removed), padY2 at the bottom,
 *   padX1  columns added at the left, padX2 at the right.
 * Returns a new C x H' x W' map (release with freeMemory): output (c, y, x)
 * is input (c, y - padY1, x - padX1) where that lies inside the input, zero
 * elsewhere. A window that misses the input entirely gives an all-zero map;
 * C = 0 gives an empty non-NULL map.
 * If H' <= 0 or W' <= 0, prints exactly one line to standard output,
 *   "Invalid Padding: height=%d, width=%d, padY1=%d, padY2=%d, padX1=%d, padX2=%d\n"
 * with the input height and width and the four pads, flushes it, and returns
 * NULL with the shape unchanged.
 * Returns NULL without printing, shape unchanged, when C < 0, when H' or
 * W' or C x H' x W' is 2^31 or more (H' and W' are computed without
 * wrapping; this holds for C = 0 too), or when the heap refuses the buffer. */
VORABASE_API int32_t* net_layer_padding(const int32_t* map, net_shape* shape,
                                        int32_t padY1, int32_t padY2,
                                        int32_t padX1, int32_t padX2);

/* net_layer_padding for a byte image: the same rules, the same error line,
 * 8-bit samples. */
VORABASE_API uint8_t* net_layer_padding_byte(const uint8_t* image, net_shape* shape,
                                             int32_t padY1, int32_t padY2,
                                             int32_t padX1, int32_t padX2);

/* ======================================================================== */
/* Convolution layers                                                       */
/* ======================================================================== */

/* Common to the three convolution layers
 * --------------------------------------
 * K filters of kh x kw weights over all C input channels slide over the
 * input after an optional symmetric zero border: px zero columns are added on
 * the left and again on the right of every row, py zero rows at the top and
 * again at the bottom of every plane. With Hp = H + 2 * py, Wp = W + 2 * px:
 *   outH = (Hp - kh) / sy + 1,  outW = (Wp - kw) / sx + 1
 * (a last window that would run past the padded input is dropped). sx and px
 * are horizontal, sy and py vertical; the kernel extents come height first.
 * Output (k, oy, ox), at index (k * outH + oy) * outW + ox, is
 *   (S + bias + divisor / 2) / divisor
 * where S is the sum over c, r, q of weight[c][r][q] * input[c][oy*sy + r]
 * [ox*sx + q] of the padded input, every product kept to its low 32 bits and
 * every addition wrapping modulo 2^32; divisor / 2 and the division truncate
 * toward zero (a divisor of -5 adds -2). INT32_MIN / -1 gives INT32_MIN.
 *
 * Returns a new K x outH x outW feature map (release with freeMemory). K = 0
 * gives an empty non-NULL map; C = 0 gives (bias + divisor / 2) / divisor at
 * every position. If shape is not NULL it receives (K, outH, outW) once the
 * output exists, before any value is computed; a NULL shape is accepted.
 * The input, weights and bias are only read. A padded (or, for the byte
 * layer, shifted) working copy is made once per call and released before it
 * returns; otherwise the caller's input is read in place.
 *
 * Working memory: on x86-64 CPUs with AVX2 and on aarch64, a call with
 * enough work (a few thousand products) and strides of 1 or 2 (any stride
 * for net_layer_convlocal) takes a faster path with the same results. It
 * allocates one scratch block, before the output, and releases it before
 * it returns. The work is split into bands of output rows so that the block
 * stays within 96 KiB; only a layer whose single output row needs more
 * (many channels or a wide input) takes more, in bytes at most
 *   net_layer_convolution       40*C*kh*kw + 4*C*((kh+1)*(Wp+2) + 4*kw + 92)
 *   net_layer_convolution_byte  40*(C*kh+1)*(kw+1) + 4*(C*kh+1)*(Wp+kw+23)
 *   net_layer_convlocal         4*C*kh*(Wp+kw+2) + 160
 * So the block comes from memory the heap keeps, not from pages mapped for
 * one call. (A heap that keeps less between calls than the output and the
 * block together still trims and grows again on every call of a loop:
 * glibc's does while its thresholds are at their start values, before the
 * host first frees a block above 128 KiB.) If the heap refuses the block
 * (or it would exceed 2^31 - 1 elements), the call takes the generic path,
 * which needs only the working copy above, so that the result is the same;
 * only a refused output gives NULL. Nothing derived from the caller's data is kept
 * from one call to the next.
 *
 * Limits the caller keeps: C, K, H, W >= 0; kh, kw, sx, sy >= 1;
 * px, py >= 0; kh <= Hp and kw <= Wp; divisor != 0; C * Hp * Wp and
 * K * outH * outW below 2^31 (computed in 64 bits); arrays of the sizes
 * stated per function. Outside them (zero or negative strides, negative pads
 * or extents, a kernel larger than the padded input, a zero divisor, a count
 * of 2^31 or more) the function returns NULL, computes nothing and leaves the
 * shape untouched; pads cannot crop: use net_layer_padding for that. A refused
 * allocation also gives NULL with nothing written and nothing leaked. */

/* Shared-weight convolution over a feature map.
 *   input    C x H x W int32 values.
 *   weights  K x C x kh x kw int16 values: filter k starts at k * C * kh * kw
 *            and is ordered by input channel, kernel row, kernel column.
 *   bias     K int32 values, one per output channel.
 *   sx, sy   strides; px, py pads; shape optional; divisor of the rescale. */
VORABASE_API int32_t* net_layer_convolution(const int32_t* input, int32_t C, int32_t H,
                                            int32_t W, int32_t K, const int16_t* weights,
                                            int32_t kh, int32_t kw, const int32_t* bias,
                                            int32_t sx, int32_t sy, int32_t px, int32_t py,
                                            net_shape* shape, int32_t divisor);

/* Locally connected convolution: net_layer_convolution with a filter and a
 * bias of its own for every output value. The two arrays are ordered
 * differently:
 *   weights  outH x outW x K x C x kh x kw int16 values, position-major: the
 *            filter of output (k, oy, ox) starts at
 *            ((oy * outW + ox) * K + k) * C * kh * kw.
 *   bias     K x outH x outW int32 values, channel-major like the output: the
 *            bias of output (k, oy, ox) is element (k * outH + oy) * outW + ox.
 * In addition to the common limits, outH * outW * K * C * kh * kw must stay
 * below 2^31; otherwise NULL is returned as above. */
VORABASE_API int32_t* net_layer_convlocal(const int32_t* input, int32_t C, int32_t H,
                                          int32_t W, int32_t K, const int16_t* weights,
                                          int32_t kh, int32_t kw, const int32_t* bias,
                                          int32_t sx, int32_t sy, int32_t px, int32_t py,
                                          net_shape* shape, int32_t divisor);

/* Convolution over a byte image; parameters 1 to 15 as net_layer_convolution
 * (weights K x C x kh x kw, bias K values), the input C x H x W bytes.
 *   mode  0: samples are the bytes read as 0..255; the zero border reads 0.
 *         any other value: every byte v, border included, is read as
 *         (v - 127) mod 256 taken as a signed byte: v - 127 for v = 0..254,
 *         -128 for v = 255, and a zero border cell reads -127.
 * The caller's image is never modified: the signed mode works on a private
 * copy. Returns a new int32 feature map. */
VORABASE_API int32_t* net_layer_convolution_byte(const uint8_t* input, int32_t C, int32_t H,
                                                 int32_t W, int32_t K, const int16_t* weights,
                                                 int32_t kh, int32_t kw, const int32_t* bias,
                                                 int32_t sx, int32_t sy, int32_t px, int32_t py,
                                                 net_shape* shape, int32_t divisor,
                                                 int32_t mode);



/* ======================================================================== */
/* Dense, normalization, activation, pooling and head layers                */
/* ======================================================================== */

/* --- Fully connected layer and dot product ------------------------------ */

/* Dot product of the first count elements: the sum of a[i] * b[i], each
 * weight b[i] sign-extended, every product and the running sum taken modulo
 * 2^32.
 *   a      count int32 values, read only.
 *   b      count int16 weights, read only.
 *   count  0 or less returns 0 and reads nothing. */
VORABASE_API int32_t vector_cmul(const int32_t* a, const int16_t* b, int32_t count);

/* Fully connected layer: for i = 0 .. m - 1,
 *   output[i] = (vector_cmul(input, weights + i * n, n) + biases[i]) / divisor,
 * the bias added with wrap-around, the division truncating toward zero with
 * no rounding term (20 / -7 = -2, -3 / 4 = 0).
 *   input    n int32 values, read only (a feature map may be passed flat).
 *   n        input length; 0 or less makes every dot product 0, so that
 *            output[i] = biases[i] / divisor, and no weight is read.
 *   output   caller buffer of m int32 values, written; nothing is allocated.
 *   m        number of outputs; 0 or less writes nothing.
 *   weights  m rows of n int16 values, row i for output i, read only.
 *   biases   m int32 values, read only.
 *   divisor  not zero. INT32_MIN / -1 wraps to INT32_MIN; a zero divisor
 *            gives 0 instead of a trap.
 * Allocates nothing. On aarch64 CPUs with the dot-product instructions, a
 * call whose inputs all lie in 0..255 (or all in -128..127) takes a path
 * with the same results that keeps 4 KiB of narrowed inputs on the stack;
 * if a weight lies outside -128..127 it gives way to another path. The
 * caller's floating-point status register (FPSR) is left as it was. */
VORABASE_API void net_layer_linear(const int32_t* input, int32_t n, int32_t* output, int32_t m,
                                   const int16_t* weights, const int32_t* biases,
                                   int32_t divisor);

/* --- Batch normalization and rescaling ----------------------------------- */
/* These read C, H and W from shape (only read, never written). A shape with
 * any extent of zero or less changes nothing and reads nothing, also when
 * two negative extents would multiply to a positive count. The element
 * count is computed in 64 bits: maps of 2^31 elements or more are processed
 * whole. Divisions truncate toward zero; INT32_MIN / -1 wraps to INT32_MIN
 * and a zero divisor (not allowed) gives a quotient of 0 instead of a trap.
 * All three run in one pass and allocate nothing. */

/* Per-channel affine map, in place: every value x of plane c becomes
 *   (x * scales[c]) / divisor + biases[c],
 * the product keeping its low 32 bits, then the truncating division, then
 * the bias with wrap-around; no rounding term (scale 3, bias 10, divisor 4:
 * -7 becomes 5).
 *   map      C x H x W int32 values, rewritten.
 *   scales   C int16 values; biases C int32 values; both read only. */
VORABASE_API void net_layer_bn(int32_t* map, const net_shape* shape, const int16_t* scales,
                               const int32_t* biases, int32_t divisor);

/* net_layer_bn from a byte image into a caller buffer:
 *   output[i] = (input[i] * scales[c]) / divisor + biases[c]
 * for every element i of plane c, input samples read as 0 .. 255.
 *   input   C x H x W uint8 samples, read only.
 *   output  caller buffer of C x H x W int32 values, written; it must not
 *           overlap input. */
VORABASE_API void net_layer_bn_byte(const uint8_t* input, int32_t* output,
                                    const net_shape* shape, const int16_t* scales,
                                    const int32_t* biases, int32_t divisor);

/* Uniform rescaling in place: every value x of the map becomes
 * (x * multiplier) / divisor, the product first, wrapping (divisor 4,
 * multiplier 3: 2^30 becomes -2^28). Note the order: divisor, then
 * multiplier.
 *   map  C x H x W int32 values, rewritten.
 * Returns C * H * W as a 32-bit product that wraps around, whether or not
 * anything changed (a -1 x 2 x 3 shape returns -6 and changes nothing). */
VORABASE_API int32_t scale_data(int32_t* map, const net_shape* shape, int32_t divisor,
                                int32_t multiplier);

/* --- Heads: embedding normalization and two-class softmax --------------- */

/* Scales an embedding to unit length at an integer output scale, in place.
 * Value v stands for v / scale. With S = (float)scale:
 *   sum  = sum of ((float)v / S)^2 in index order, in single precision;
 *   norm = sqrtf(((float)addend + sum) + 1e-10f);
 *   v   <- trunc((((float)(outScale * v)) / norm) / S + (float)(outScale / 2)),
 * outScale * v wrapping in 32 bits, outScale / 2 truncated toward zero. The
 * shift by outScale / 2 is part of the output code, not a rounding term:
 * results of a unit vector lie between -outScale / 2 and 3 * outScale / 2,
 * and an all-zero vector becomes outScale / 2 everywhere. trunc truncates
 * toward zero; NaN and values outside [-2^31, 2^31) give -2147483648 (so a
 * scale of 0, which is not allowed, makes every value -2147483648).
 *   values  count int32 values, rewritten.
 *   count   0 or less changes nothing.
 *   addend  added to the sum of squares, in units of (v / scale)^2.
 * Allocates nothing. */
VORABASE_API void normalize1D2(int32_t* values, int32_t count, int32_t addend, int32_t scale,
                               int32_t outScale);

/* Probability of class 0 from two fixed-point scores:
 *   x0 = (float)scores[0] / (float)scale, x1 likewise, m = max(x0, x1)
 *   (x0 unless x1 > x0), e_k = (float)exp((double)(x_k - m)),
 *   result = e0 / (e1 + e0) in single precision.
 *   scores  two int32 values, class 0 first, read only.
 *   scale   not zero (0 gives infinities or NaN, which propagate). */
VORABASE_API float v2_softmax(const int32_t* scores, int32_t scale);

/* v2_softmax on two float scores: x0 = score0, x1 = score1. */
VORABASE_API float fv2_softmax(float score0, float score1);


/* ---- Activations ---------------------------------------------------------
 * In place over an array of int32 values; nothing is allocated or returned.
 * A count (or channels, or per_channel) of zero or less changes nothing.
 * Float steps are single precision, evaluated in the order written; float(x)
 * rounds to nearest even; trunc() truncates toward zero, and NaN or a value
 * outside [-2^31, 2^31) becomes -2147483648. */

/* values[i] < 0 becomes 0. */
VORABASE_API void activate_relu(int32_t* values, int32_t count);

/* Parametric rectifier over channels consecutive groups of per_channel values
 * (a planar map with per_channel = height * width).
 *   slopes  channels floats, read only.
 * A negative x of group c becomes trunc(float(x) * slopes[c]): -3 with slope
 * 0.25 gives 0; a negative slope makes negative values positive. Values >= 0
 * stay. channels * per_channel may exceed 2^31 - 1 (offsets are 64-bit). */
VORABASE_API void activate_prelu(int32_t* values, int32_t channels, int32_t per_channel,
                                 const float* slopes);

/* Scaled hyperbolic tangent: with S = float(scale), x becomes
 * trunc(S * tanh(float(x) / S)), the quotient a float division. Results lie
 * between -|S| and |S|, truncated: within -|scale| and |scale| for
 * |scale| <= 2^24, where float(scale) is exact; above that float(scale) may
 * round up (scale 16777219 gives S = 16777220, and x = 2147483647 then gives
 * 16777220). tanh is the library's own correctly rounded
 * single-precision tangent, so results are the same on every platform.
 * scale == 0 sets every value to 0. */
VORABASE_API void activate_tanh(int32_t* values, int32_t count, int32_t scale);

/* Scaled logistic built on the same tangent: x becomes
 * trunc(((tanh(float(x) / S) + 1) * 0.5) * S), in exactly this order; this is
 * S times the logistic of 2x / S. For scale > 0 results lie in [0, S]
 * truncated, which is [0, scale] for scale <= 2^24 (above, float(scale) may
 * round up past scale, as for activate_tanh), and 0 maps to trunc(S / 2).
 * scale == 0 sets every value to 0. */
VORABASE_API void activate_sigmoid(int32_t* values, int32_t count, int32_t scale);

/* values[i] < threshold (signed) becomes replacement; values equal to the
 * threshold stay. */
VORABASE_API void activate_threshold(int32_t* values, int32_t count, int32_t threshold,
                                     int32_t replacement);

/* ---- Pooling ---------------------------------------------------------------
 * The window functions pool one height x width plane (row-major), without
 * padding, into a caller buffer of outHeight x outWidth elements:
 *   outHeight = (height - kernelHeight) / strideY + 1,
 *   outWidth  = (width - kernelWidth) / strideX + 1.
 * Output (i, j) covers the kernelHeight rows from i * strideY and the
 * kernelWidth columns from j * strideX; outputs are written row-major. The
 * input is read only; nothing is allocated. Pool a map of C planes with one
 * call per plane.
 * The caller keeps strideY, strideX >= 1 and kernelHeight <= height,
 * kernelWidth <= width. Outside those limits this library writes nothing: a
 * stride below 1, or a kernel extent larger than the plane's, gives no window
 * (the size formula above would give 1 for height 2, kernel 3, stride 2, a
 * window reaching past the plane). An empty kernel (an extent <= 0) reads
 * nothing: pooling_max writes -1000000000, pooling_sum and the averages write
 * 0 to every output. Sizes and offsets are computed in 64 bits. */

/* Window maximum, starting from -1000000000: a window whose values are all
 * -1000000000 or less yields -1000000000. */
VORABASE_API void pooling_max(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX);

/* Window sum, wrapping modulo 2^32. */
VORABASE_API void pooling_sum(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX);

/* Wrapping window sum / (kernelHeight * kernelWidth), truncating toward zero
 * (-1, -2 gives -1). No rounding term. The count of values is exact (64-bit)
 * for any window, so it never wraps into another divisor. */
VORABASE_API void pooling_avg(const int32_t* input, int32_t height, int32_t width,
                              int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                              int32_t strideY, int32_t strideX);

/* Mean of 8-bit samples, truncated (the floor of the mean): an int32 from 0
 * to 255. The sum is exact for any window size. */
VORABASE_API void pooling_avg_byte(const uint8_t* input, int32_t height, int32_t width,
                                   int32_t* output, int32_t kernelHeight, int32_t kernelWidth,
                                   int32_t strideY, int32_t strideX);

/* pooling_avg_byte writing each mean as one byte. */
VORABASE_API void pooling_avg_byte_byte(const uint8_t* input, int32_t height, int32_t width,
                                        uint8_t* output, int32_t kernelHeight,
                                        int32_t kernelWidth, int32_t strideY, int32_t strideX);

/* Maximum across groups, in place: with size = count / groups (truncating),
 * values[i] becomes the maximum of values[i + g * size] over g = 0 to
 * groups - 1, for i < size. Over a planar map whose groups are blocks of
 * whole planes this is a maximum across groups of channels. Only the first
 * block changes; the values after the last whole block take no part.
 * groups <= 1 (zero included) or size <= 0 changes nothing. */
VORABASE_API void fmpooling_max(int32_t* values, int32_t count, int32_t groups);



/* ======================================================================== */
/* Geometry and alignment                                                   */
/* ======================================================================== */

/* Common rules of this section
 * - Image coordinates: an integer position is a sample centre, with no
 *   half-pixel offset. Byte and float images are planar (plane after plane,
 *   rows of width samples); the interleaved image holds three consecutive
 *   bytes per pixel.
 * - Every AffineMatrix returned here maps output-window coordinates onto
 *   source coordinates: window pixel (k, j) samples the source at
 *   (a00 * k + a01 * j + tx, a10 * k + a11 * j + ty).
 * - The caller keeps width * height of every image below 2^31 samples
 *   (3 * width * height for the interleaved image). An image whose width and
 *   height are both positive but exceed that is refused: the warp writes
 *   nothing (the size is never wrapped into a shorter one), and the
 *   alignment and crop functions, which would then hand back a matrix or a
 *   window that was never written, return NULL instead, decided before any
 *   warp runs or anything is allocated.
 * - Any float input, NaN and infinity included, is safe: a coefficient whose
 *   fixed-point form does not fit becomes -2147483648 (see
 *   imageTransformAffine), which only moves where the pixels sample.
 * - A NULL image, matrix or point pointer makes the function that needed it
 *   write nothing through it; it does not crash. */

/* Least-squares similarity (uniform scale k >= 0, rotation, translation)
 * mapping the points src[i] onto dst[i] (Umeyama's estimator).
 *   src, dst  count points each, read only.
 *   count     number of point pairs.
 * Returns a new AffineMatrix (release with freeMemory) with dst ~ A * src + t.
 * Reflections are excluded: for a mirror-image pair of shapes the result is
 * the best proper transform (with equal spreads it is all zeros). The one
 * exception is a collinear set (two points, for instance), whose rank-1
 * covariance can yield a reflected linear part.
 * count 0 or a NULL src or dst gives a record of six zeros, still to be
 * released. All source points equal: scale 1 and the pure translation. All
 * destination points equal: zero linear part, translation to that point.
 * Returns NULL only when the heap refuses the record. */
VORABASE_API AffineMatrix* findSimilarityTransform(const Point2f* src, const Point2f* dst,
                                                   uint32_t count);

/* Maps one point: result->x = (a00 * x + a01 * y) + tx, then
 * result->y = (a10 * x + a11 * y) + ty, in single precision.
 *   matrix  read only.  point  read.  result  written (x first, then y).
 * point and result may be the same record; result->y is then formed from the
 * already stored result->x. A NULL pointer writes nothing. */
VORABASE_API void pointTransformAffine(const AffineMatrix* matrix, const Point2f* point,
                                       Point2f* result);

/* Resamples one byte plane through matrix (window -> source) with bilinear
 * 16.16 fixed-point sampling.
 *   matrix     read only.
 *   src        srcWidth x srcHeight bytes, read only.
 *   dst        dstWidth x dstHeight bytes, caller buffer, every byte written;
 *              must not overlap src.
 * Each coefficient v is converted once to fix(v) = (int32)(v * 65536.0f),
 * truncated; a product out of the int32 range or NaN gives -2147483648.
 * Positions step by these integers (32-bit, wrapping), so a truncated
 * coefficient's error accumulates along rows and columns. For a position
 * (X, Y): ix = X / 65536, iy = Y / 65536 truncating toward zero, weights
 * wx = (X - ix * 65536) / 256 and wy likewise, also truncating.
 *   ix < 0 or iy < 0                         -> 0
 *   ix <= srcWidth - 2 and iy <= srcHeight - 2 -> interpolated:
 *     top = s[p] * (256 - wx) + s[p+1] * wx, bottom likewise one row down,
 *     value = (top * (256 - wy) + bottom * wy) / 65536 (truncating); the low
 *     8 bits are stored. A coordinate in (-1, 0) has integer part 0 and a
 *     negative weight: the samples are extrapolated and the byte wraps
 *     (samples 0, 200 at x = -0.5 give -100, stored as 156).
 *   ix <= srcWidth - 1 and iy <= srcHeight - 1 -> the sample at (ix, iy)
 *   otherwise                                -> 0
 * dstWidth or dstHeight <= 0 writes nothing; srcWidth or srcHeight <= 0 makes
 * every pixel 0. Every sample read lies inside the source. Allocates nothing;
 * the vector path chosen for the CPU at run time writes the same bytes as
 * the plain one. */
VORABASE_API void imageTransformAffine(const AffineMatrix* matrix, const uint8_t* src,
                                       int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                                       int32_t dstWidth, int32_t dstHeight);

/* Aligns byte planes to a landmark template.
 *   src             planes planes of srcWidth x srcHeight bytes, read only.
 *   planes          number of planes; <= 0 warps nothing.
 *   srcWidth, srcHeight  source plane size.
 *   landmarks       detected points in source coordinates, read only.
 *   count           number of points in landmarks and template_shape;
 *                   1 selects the identity (no shape is read);
 *                   SHAPE_MODE_TWO_POINTS reads two points of each and
 *                   estimates scale and translation only (no rotation);
 *                   any other value is read as an unsigned point count.
 *   dst             planes planes of dstWidth x dstHeight bytes, caller
 *                   buffer, each plane written as by imageTransformAffine.
 *   dstWidth, dstHeight  window size.
 *   template_shape  where each landmark is to appear, window coordinates.
 *   corners         may be NULL; else receives the window corners (0, 0),
 *                   (W, 0), (W, H), (0, H) mapped into the source, W and H
 *                   the window size as floats (outer corners, not the
 *                   centres of the last pixels).
 * Returns the new matrix (window -> source; release with freeMemory). count
 * 0, or a NULL landmarks or template_shape (with any count but 1), gives the
 * zero matrix: every pixel samples source (0, 0) and the corners are all
 * (0, 0). A NULL src or dst warps nothing; the matrix and corners are still
 * produced. If the heap refuses the matrix, returns NULL and writes neither
 * dst nor corners. With planes > 0, a source or window of 2^31 samples or
 * more per plane, which the warp refuses, also gives NULL with nothing
 * written (for imageNormByShapeRGB: 3 x width x height samples, whatever
 * the plane count). */
VORABASE_API AffineMatrix* imageNormByShape(const uint8_t* src, int32_t planes,
                                            int32_t srcWidth, int32_t srcHeight,
                                            const Point2f* landmarks, int32_t count,
                                            uint8_t* dst, int32_t dstWidth,
                                            int32_t dstHeight, const Point2f* template_shape,
                                            CornerQuad* corners);

/* imageNormByShape for one interleaved image of three bytes per pixel
 * (src: 3 x srcWidth x srcHeight bytes; dst: 3 x dstWidth x dstHeight bytes).
 * Each channel is sampled as by imageTransformAffine, except that a position
 * whose integer part lies on the last source column or row gives 0 (no
 * nearest-sample case). */
VORABASE_API AffineMatrix* imageNormByShapeRGB(const uint8_t* src, int32_t srcWidth,
                                               int32_t srcHeight, const Point2f* landmarks,
                                               int32_t count, uint8_t* dst, int32_t dstWidth,
                                               int32_t dstHeight,
                                               const Point2f* template_shape,
                                               CornerQuad* corners);

/* imageNormByShape for float planes (src: planes x srcWidth x srcHeight
 * floats; dst: planes x dstWidth x dstHeight floats). Positions and weights
 * are those of imageTransformAffine; the blend is in single precision,
 * top = wx * s[p+1] + (256 - wx) * s[p], bottom likewise, value =
 * (top * (256 - wy) + bottom * wy) * (1/256) * (1/256), not clamped. A
 * position whose integer part lies on the last source column or row gives
 * 0.0 (no nearest-sample case). */
VORABASE_API AffineMatrix* imageNormByShapeFloat(const float* src, int32_t planes,
                                                 int32_t srcWidth, int32_t srcHeight,
                                                 const Point2f* landmarks, int32_t count,
                                                 float* dst, int32_t dstWidth,
                                                 int32_t dstHeight,
                                                 const Point2f* template_shape,
                                                 CornerQuad* corners);

/* Cuts the rectangle (x, y, width, height) of the source into a
 * dstWidth x dstHeight window. The transform is the similarity that maps the
 * window corners onto the rectangle corners: one uniform scale
 * (width * W + height * H) / (W^2 + H^2), no rotation, the window centre on
 * the rectangle centre; a rectangle of another aspect ratio is not
 * stretched. Pixels are sampled as by imageTransformAffine.
 *   src     planes byte planes of srcWidth x srcHeight, read only.
 *   planes  number of planes.
 * Returns a new buffer (release with freeMemory) of max(planes, 3) planes of
 * dstWidth x dstHeight bytes, planes of them written: for three planes or
 * fewer always 3 x dstWidth x dstHeight bytes, the bytes past the written
 * planes left unspecified. Returns NULL when dstWidth or dstHeight is
 * negative, when the buffer would hold 2^31 bytes or more, when src is NULL
 * with planes > 0, when planes > 0 and the source holds 2^31 samples or more
 * per plane, or when the heap refuses. */
VORABASE_API uint8_t* cropImageFrom(const uint8_t* src, int32_t planes, int32_t srcWidth,
                                    int32_t srcHeight, float x, float y, float width,
                                    float height, int32_t dstWidth, int32_t dstHeight);

/* cropImageFrom for float planes, sampled as by imageNormByShapeFloat.
 * Returns a new buffer of planes x dstWidth x dstHeight floats, all written
 * (an empty non-NULL buffer when any of them is 0). Returns NULL when an
 * extent is negative, when the buffer would hold 2^31 floats or more, when
 * src is NULL with planes > 0, when planes > 0 and the source holds 2^31
 * samples or more per plane, or when the heap refuses. */
VORABASE_API float* cropImageFloatFrom(const float* src, int32_t planes, int32_t srcWidth,
                                       int32_t srcHeight, float x, float y, float width,
                                       float height, int32_t dstWidth, int32_t dstHeight);



#ifdef __cplusplus
}
#endif

#endif /* VORABASE_H */
