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
 * The library starts no threads, keeps no state and takes no locks. Every
 * function is reentrant; concurrent calls are safe as long as no buffer one
 * call writes is read or written by another.
 */
#ifndef VORABASE_H
#define VORABASE_H

#include <stdint.h>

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
 * Returns NULL without printing, shape unchanged, when C < 0, when
 * C x H' x W' is 2^31 or more (H' and W' are computed without wrapping), or
 * when the heap refuses the buffer. */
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

/* @@CONV@@ */



/* ======================================================================== */
/* Dense, normalization, activation, pooling and head layers                */
/* ======================================================================== */

/* @@LAYERS_A@@ */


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
 * between -|scale| and |scale|. tanh is the library's own correctly rounded
 * single-precision tangent, so results are the same on every platform.
 * scale == 0 sets every value to 0. */
VORABASE_API void activate_tanh(int32_t* values, int32_t count, int32_t scale);

/* Scaled logistic built on the same tangent: x becomes
 * trunc(((tanh(float(x) / S) + 1) * 0.5) * S), in exactly this order; this is
 * S times the logistic of 2x / S. For scale > 0 results lie in [0, scale] and
 * 0 maps to scale / 2. scale == 0 sets every value to 0. */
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
 * (-1, -2 gives -1). No rounding term. */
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

/* @@GEOMETRY@@ */



#ifdef __cplusplus
}
#endif

#endif /* VORABASE_H */
