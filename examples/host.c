/* SPDX-License-Identifier: Apache-2.0 */
/* Example host: uses the library only through its public header, as a real
 * application would, on real data bundled in examples/data.
 *
 *   vorabase_demo [data-folder [output-folder]]
 *
 * 1. Aligns a photograph (astronaut.png) to the common 112 x 112 five-point
 *    face template from five landmarks measured by hand
 *    (astronaut_landmarks.txt), with imageNormByShapeRGB on the interleaved
 *    pixels and with imageNormByShape on three planes; crops the window's
 *    bounding box with cropImageFrom; writes the results as PNG files, and
 *    the source with the window's corners drawn on it.
 * 2. Runs a small convolutional network, trained on scikit-learn's 8 x 8
 *    handwritten digits and converted to integers by
 *    examples/tools/train_digits.py (digits_net.txt), on the held-out digits
 *    (digits_test.txt), and prints its accuracy next to the float network's.
 * Every buffer the library returns is released with freeMemory. Images are
 * read and written with stb_image and stb_image_write.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "stb_image.h"
#include "stb_image_write.h"
#include "vorabase.h"

/* ---- small file helpers (the host's business, not the library's) ---- */

static int read_points(const char* path, Point2f* pts, int max) {
  /* Returns the number of points stored, 0 if the file can't be opened. Lines starting with '#'
     and lines without two leading numbers are skipped without an error, so the caller has to check
     the count. Reading stops at max, and further points go unnoticed. */
  FILE* f = fopen(path, "r");
  char line[256];
  int n = 0;
  if (f == NULL) return 0;
  while (n < max && fgets(line, sizeof line, f) != NULL) {
    if (line[0] == '#') continue;
    /* n advances only when both numbers parse; a line giving just x leaves a value that the next
       good line overwrites. */
    if (sscanf(line, "%f %f", &pts[n].x, &pts[n].y) == 2) ++n;
  }
  fclose(f);
  return n;
}

/* Skips white space and '#' comments (to the end of their line); returns
 * the next character, left unread, or EOF. */
static int skip_blanks(FILE* f) {
  /* ch is an int because EOF must stay distinct from every byte value. */
  int ch;
  for (;;) {
    ch = fgetc(f);
    /* The inner loop consumes the comment up to its newline, then the outer loop carries on, so
       blanks and comments may alternate freely. */
    if (ch == '#') {
      while (ch != '\n' && ch != EOF) ch = fgetc(f);
    } else if (ch == EOF || !(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')) {
      break;
    }
  }
  /* One pushed-back character is what C guarantees, and one is enough for the fscanf that follows
     to see its token whole. */
  if (ch != EOF) ungetc(ch, f);
  return ch;
}

static int read_long(FILE* f, long* v) {
  /* Returns 1 only when a number was read, so calls can be chained with &&; comments may stand
     between any two numbers. */
  return skip_blanks(f) != EOF && fscanf(f, "%ld", v) == 1;
}

static int read_word(FILE* f, const char* word) {
  /* The width 31 leaves room for the terminator. A longer word is cut at 31 characters and so
     can't equal the short tags used here. */
  char got[32];
  return skip_blanks(f) != EOF && fscanf(f, "%31s", got) == 1 && strcmp(got, word) == 0;
}

/* Returns a malloc'ed array that the caller frees, or NULL if memory runs out, a number is missing
   or one doesn't fit 16 bits. A partly filled array is freed before returning. The callers bound n
   before calling. */
static int16_t* read_i16(FILE* f, long n) {
  int16_t* w = (int16_t*)malloc((size_t)n * sizeof *w);
  long i, v;
  for (i = 0; w != NULL && i < n; ++i) {
    if (!read_long(f, &v) || v < -32768 || v > 32767) { free(w); return NULL; }
    w[i] = (int16_t)v;
  }
  return w;
}

static int32_t* read_i32(FILE* f, long n) {
  int32_t* b = (int32_t*)malloc((size_t)n * sizeof *b);
  long i, v;
  for (i = 0; b != NULL && i < n; ++i) {
    /* The lower limit is written as a subtraction because 2147483648 doesn't fit a 32-bit long. */
    if (!read_long(f, &v) || v < -2147483647L - 1 || v > 2147483647L) { free(b); return NULL; }
    b[i] = (int32_t)v;
  }
  return b;
}

/* ---- 1. alignment ---- */

#define WIN 112
/* The side of the square crop; it also sizes crop_rgb on the stack. */
#define CROP 128
/* Left eye, right eye, nose tip, left and right mouth corner, as seen in the
 * image, in a 112 x 112 window. */
static const Point2f kTemplate[5] = {{38.2946f, 51.6963f}, {73.5318f, 51.5014f},
                                     {56.0252f, 71.7366f}, {41.5493f, 92.3655f},
                                     {70.7299f, 92.2041f}};
/* Same order as kTemplate and the landmark file, since the residual table uses one index for all
   three. */
static const char* const kNames[5] = {"left eye", "right eye", "nose tip", "mouth left",
                                      "mouth right"};

/* Pixels outside the image are dropped, so the drawing code may run over the edges without
   clipping first. */
static void put_pixel(uint8_t* rgb, int w, int h, int x, int y, const uint8_t* c) {
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  memcpy(rgb + ((size_t)y * w + x) * 3, c, 3);
}

/* Takes one step more than the longer axis needs, so steps stay under a pixel and leave no gaps;
   the + 1 also keeps n from being 0 when a equals b. From (0,0) to (3,1), n is 4 and the points
   are (0,0), (1,0), (2,1), (2,1), (3,1). */
static void draw_line(uint8_t* rgb, int w, int h, Point2f a, Point2f b, const uint8_t* c) {
  float dx = b.x - a.x, dy = b.y - a.y;
  int i, n = (int)(fabsf(dx) > fabsf(dy) ? fabsf(dx) : fabsf(dy)) + 1;
  for (i = 0; i <= n; ++i) {
    float t = (float)i / (float)n;
    /* floorf of the value plus a half rounds to the nearest pixel for negative coordinates too,
       where a plain cast would round towards zero. */
    int x = (int)floorf(a.x + t * dx + 0.5f), y = (int)floorf(a.y + t * dy + 0.5f);
    put_pixel(rgb, w, h, x, y, c);
    put_pixel(rgb, w, h, x + 1, y, c); /* two pixels wide, to be seen */
  }
}

/* rgb is tightly packed, hence the row stride of w * 3 bytes. Returns 1 on success and 0 after
   reporting the path that failed. */
static int write_png(const char* dir, const char* name, const uint8_t* rgb, int w, int h,
                     const char* what) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  if (!stbi_write_png(path, w, h, 3, rgb, w * 3)) {
    fprintf(stderr, "cannot write %s\n", path);
    return 0;
  }
  printf("  written: %s (%s)\n", path, what);
  return 1;
}

static int demo_alignment(const char* dir, const char* out) {
  static const uint8_t green[3] = {0, 255, 0}, red[3] = {255, 0, 0};
  char path[1024];
  Point2f landmarks[5], lo, hi;
  CornerQuad corners;
  AffineMatrix* m;
  /* planar and crop start as NULL because a jump to done can come before either is assigned. */
  uint8_t *rgb, *planar = NULL, *crop = NULL, aligned[WIN * WIN * 3], planes[3 * WIN * WIN];
  uint8_t interleaved[WIN * WIN * 3], crop_rgb[CROP * CROP * 3];
  int w, h, comp, n, i, c, ok = 0;

  snprintf(path, sizeof path, "%s/astronaut.png", dir);
  /* The last argument asks the decoder for three channels whatever the file holds; comp receives
     the file's own count. */
  rgb = stbi_load(path, &w, &h, &comp, 3);
  snprintf(path, sizeof path, "%s/astronaut_landmarks.txt", dir);
  n = read_points(path, landmarks, 5);
  /* If decoding fails, w and h are not set, so nothing may use them before this test. */
  if (rgb == NULL || n != 5) {
    fprintf(stderr, "cannot read astronaut.png or its five landmarks in %s\n", dir);
    stbi_image_free(rgb);
    return 0;
  }
  printf("== alignment: astronaut.png, %d x %d, five landmarks measured by hand ==\n", w, h);

  /* The interleaved pixels straight from the decoder. */
  m = imageNormByShapeRGB(rgb, w, h, landmarks, 5, aligned, WIN, WIN, kTemplate, &corners);
  if (m == NULL) goto done;
  printf("window %d x %d; window -> source: a00 %.4f a01 %.4f a10 %.4f a11 %.4f tx %.2f ty %.2f\n",
         WIN, WIN, m->a00, m->a01, m->a10, m->a11, m->tx, m->ty);
  printf("window corners in the source:");
  for (i = 0; i < 4; ++i) printf(" (%.1f, %.1f)", corners.points[i].x, corners.points[i].y);
  printf("\n%-12s %-18s %-18s %s\n", "landmark", "measured", "template mapped", "residual");
  /* Mapping the template back through m shows what the fit left over at each landmark. This must
     come before m is released. */
  for (i = 0; i < 5; ++i) {
    Point2f p;
    pointTransformAffine(m, &kTemplate[i], &p);
    printf("%-12s (%6.1f, %6.1f)   (%6.1f, %6.1f)   %.1f px\n", kNames[i], landmarks[i].x,
           landmarks[i].y, p.x, p.y,
           sqrt((double)(p.x - landmarks[i].x) * (p.x - landmarks[i].x) +
                (double)(p.y - landmarks[i].y) * (p.y - landmarks[i].y)));
  }
  freeMemory(m);
  if (!write_png(out, "aligned_rgb.png", aligned, WIN, WIN, "imageNormByShapeRGB")) goto done;

  /* The same alignment over three byte planes, as a network would read it. */
  planar = (uint8_t*)malloc((size_t)w * h * 3);
  if (planar == NULL) goto done;
  /* Sample c of pixel i moves from rgb[3 * i + c] to plane c. In a 4 x 2 image, blue (c = 2) of
     pixel 5 goes from index 17 to 2 * 8 + 5 = 21. */
  for (i = 0; i < w * h; ++i)
    for (c = 0; c < 3; ++c) planar[(size_t)c * w * h + i] = rgb[(size_t)i * 3 + c];
  /* No corners are requested here: those of the first call came from the same landmarks and
     template, and they serve the steps below. */
  m = imageNormByShape(planar, 3, w, h, landmarks, 5, planes, WIN, WIN, kTemplate, NULL);
  if (m == NULL) goto done;
  freeMemory(m);
  /* The inverse reordering, since the PNG writer takes interleaved pixels. */
  for (i = 0; i < WIN * WIN; ++i)
    for (c = 0; c < 3; ++c) interleaved[i * 3 + c] = planes[c * WIN * WIN + i];
  if (!write_png(out, "aligned_planes.png", interleaved, WIN, WIN, "imageNormByShape, 3 planes"))
    goto done;

  /* The window's bounding box, cut out by cropImageFrom. */
  lo = hi = corners.points[0];
  /* The window lies turned in the source, so any corner may hold an extreme. Corners (10,5),
     (30,9), (26,29), (6,25) give lo = (6,5) and hi = (30,29), a crop of 24 x 24. */
  for (i = 1; i < 4; ++i) {
    lo.x = corners.points[i].x < lo.x ? corners.points[i].x : lo.x;
    lo.y = corners.points[i].y < lo.y ? corners.points[i].y : lo.y;
    hi.x = corners.points[i].x > hi.x ? corners.points[i].x : hi.x;
    hi.y = corners.points[i].y > hi.y ? corners.points[i].y : hi.y;
  }
  crop = cropImageFrom(planar, 3, w, h, lo.x, lo.y, hi.x - lo.x, hi.y - lo.y, CROP, CROP);
  if (crop == NULL) goto done;
  for (i = 0; i < CROP * CROP; ++i)
    for (c = 0; c < 3; ++c) crop_rgb[i * 3 + c] = crop[c * CROP * CROP + i];
  printf("  crop rectangle (%.1f, %.1f) %.1f x %.1f -> %d x %d\n", lo.x, lo.y, hi.x - lo.x,
         hi.y - lo.y, CROP, CROP);
  if (!write_png(out, "crop.png", crop_rgb, CROP, CROP, "cropImageFrom")) goto done;

  /* The window drawn on the source, the landmarks as small crosses. */
  for (i = 0; i < 4; ++i) draw_line(rgb, w, h, corners.points[i], corners.points[(i + 1) % 4], green);
  /* The marks go into rgb itself, so this has to follow the copy into planar and the crop made
     from it. */
  for (i = 0; i < 5; ++i) {
    int x = (int)floorf(landmarks[i].x + 0.5f), y = (int)floorf(landmarks[i].y + 0.5f), d;
    for (d = -3; d <= 3; ++d) {
      put_pixel(rgb, w, h, x + d, y, red);
      put_pixel(rgb, w, h, x, y + d, red);
    }
  }
  if (!write_png(out, "source_corners.png", rgb, w, h, "the window's corners on the source"))
    goto done;
  ok = 1;
done:
  /* Each buffer returns to its own allocator: crop to the library, planar to free, rgb to
     stb_image. */
  freeMemory(crop);
  free(planar);
  stbi_image_free(rgb);
  return ok;
}

/* ---- 2. the digit network ---- */

typedef struct conv_layer {
  /* The sizes are long because read_long stores a long; classify narrows them to int32_t. weights
     holds k * c * kh * kw values and bias holds k, both owned by the layer and released by
     free_net. */
  long k, c, kh, kw, stride, pad, divisor;
  int16_t* weights;
  int32_t* bias;
} conv_layer;

typedef struct digit_net {
  conv_layer conv1, conv2;
  long bn_divisor, linear_m, linear_n, linear_divisor;
  /* bn_scales and bn_biases hold one value per conv1 output channel, linear_weights holds linear_m
     * linear_n values and linear_biases linear_m. */
  int16_t *bn_scales, *linear_weights;
  int32_t *bn_biases, *linear_biases;
} digit_net;

static int read_conv(FILE* f, const char* name, conv_layer* l) {
  if (!read_word(f, name) || !read_long(f, &l->k) || !read_long(f, &l->c) ||
      !read_long(f, &l->kh) || !read_long(f, &l->kw) || !read_long(f, &l->stride) ||
      !read_long(f, &l->pad) || !read_long(f, &l->divisor))
    return 0;
  /* These limits protect later code: k up to 256 fits classify's fixed buffers, the largest
     product, 256 * 256 * 7 * 7 = 3211264, fits a long, and no division by a zero divisor can
     arise. */
  if (l->k < 1 || l->k > 256 || l->c < 1 || l->c > 256 || l->kh < 1 || l->kh > 7 ||
      l->kw < 1 || l->kw > 7 || l->stride < 1 || l->pad < 0 || l->pad > 3 || l->divisor == 0)
    return 0;
  /* Whatever was read stays in the layer even on failure, for free_net to release. */
  l->weights = read_i16(f, l->k * l->c * l->kh * l->kw);
  l->bias = read_i32(f, l->k);
  return l->weights != NULL && l->bias != NULL;
}

/* Works on a partly read network too, because read_net zeroes the struct first and free ignores
   NULL. */
static void free_net(digit_net* n) {
  free(n->conv1.weights); free(n->conv1.bias); free(n->conv2.weights); free(n->conv2.bias);
  free(n->bn_scales); free(n->bn_biases); free(n->linear_weights); free(n->linear_biases);
}

static int read_net(const char* path, digit_net* n) {
  FILE* f = fopen(path, "r");
  int ok;
  /* Comes before the test of f so that the caller may pass n to free_net after any failure. */
  memset(n, 0, sizeof *n);
  if (f == NULL) return 0;
  /* The chain reads in file order and stops at the first mismatch. linear_m first holds the
     normalisation's channel count, just for comparison with conv1.k, and is later overwritten with
     the linear layer's output count. */
  ok = read_conv(f, "conv_byte", &n->conv1) && n->conv1.c == 1 && read_word(f, "bn") &&
       read_long(f, &n->linear_m) && n->linear_m == n->conv1.k &&
       read_long(f, &n->bn_divisor) && n->bn_divisor != 0 &&
       (n->bn_scales = read_i16(f, n->conv1.k)) != NULL &&
       (n->bn_biases = read_i32(f, n->conv1.k)) != NULL &&
       read_conv(f, "conv", &n->conv2) && n->conv2.c == n->conv1.k &&
       read_word(f, "linear") && read_long(f, &n->linear_m) && read_long(f, &n->linear_n) &&
       read_long(f, &n->linear_divisor) && n->linear_divisor != 0 && n->linear_m >= 1 &&
       n->linear_m <= 1000 && n->linear_n >= 1 && n->linear_n <= 100000 &&
       (n->linear_weights = read_i16(f, n->linear_m * n->linear_n)) != NULL &&
       (n->linear_biases = read_i32(f, n->linear_m)) != NULL;
  fclose(f);
  return ok;
}

/* One 8 x 8 digit through the integer layers; returns the class, or -1. */
static int classify(const digit_net* n, const uint8_t* digit, int side) {
  const conv_layer *a = &n->conv1, *b = &n->conv2;
  net_shape s1, s2;
  /* Room for 256 channels of up to 16 values after the first pooling and 4 after the second, and
     for the 1000 classes read_net allows. */
  int32_t *f1, *f2 = NULL, pooled1[256 * 16], pooled2[256 * 4], scores[1000];
  int32_t ph, pw, qh, qw, c, best = -1;

  f1 = net_layer_convolution_byte(digit, 1, side, side, (int32_t)a->k, a->weights,
                                  (int32_t)a->kh, (int32_t)a->kw, a->bias, (int32_t)a->stride,
                                  (int32_t)a->stride, (int32_t)a->pad, (int32_t)a->pad, &s1,
                                  (int32_t)a->divisor, 0);
  if (f1 == NULL) return -1;
  ph = s1.height / 2;
  pw = s1.width / 2;
  /* Keeps the pooled planes within pooled1. An 8 x 8 feature map pools to 4 x 4, exactly the 16
     allowed. */
  if (ph * pw > 16) goto done;
  /* Normalisation and relu both overwrite f1, and relu must see the normalised values. */
  net_layer_bn(f1, &s1, n->bn_scales, n->bn_biases, (int32_t)n->bn_divisor);
  activate_relu(f1, s1.channels * s1.height * s1.width);
  for (c = 0; c < s1.channels; ++c) /* 2 x 2 max pooling, plane by plane */
    pooling_max(f1 + c * s1.height * s1.width, s1.height, s1.width, pooled1 + c * ph * pw, 2, 2,
                2, 2);

  f2 = net_layer_convolution(pooled1, s1.channels, ph, pw, (int32_t)b->k, b->weights,
                             (int32_t)b->kh, (int32_t)b->kw, b->bias, (int32_t)b->stride,
                             (int32_t)b->stride, (int32_t)b->pad, (int32_t)b->pad, &s2,
                             (int32_t)b->divisor);
  if (f2 == NULL) goto done;
  qh = s2.height / 2;
  qw = s2.width / 2;
  /* The linear layer reads linear_n values from pooled2, so the pooled size must match exactly as
     well as fit. */
  if (qh * qw > 4 || s2.channels * qh * qw != n->linear_n) goto done;
  activate_relu(f2, s2.channels * s2.height * s2.width);
  for (c = 0; c < s2.channels; ++c) /* 2 x 2 average pooling */
    pooling_avg(f2 + c * s2.height * s2.width, s2.height, s2.width, pooled2 + c * qh * qw, 2, 2,
                2, 2);

  net_layer_linear(pooled2, (int32_t)n->linear_n, scores, (int32_t)n->linear_m,
                   n->linear_weights, n->linear_biases, (int32_t)n->linear_divisor);
  /* The strict comparison keeps the lowest class on a tie. */
  best = 0;
  for (c = 1; c < n->linear_m; ++c)
    if (scores[c] > scores[best]) best = c;
done:
  freeMemory(f2);
  freeMemory(f1);
  return best;
}

static int demo_digits(const char* dir) {
  char path[1024];
  digit_net net;
  FILE* f;
  long count = 0, side2 = 0, i, j, v, float_ok = 0, int_ok = 0, agree = 0, passes = 0;
  uint8_t* digits = NULL;
  int *labels = NULL, *float_pred = NULL, *int_pred = NULL, ok = 0, side;
  clock_t start;
  double seconds;

  snprintf(path, sizeof path, "%s/digits_net.txt", dir);
  /* f has no value yet, and the code at done reads it, so this path cleans up by itself. */
  if (!read_net(path, &net)) {
    fprintf(stderr, "cannot read the network in %s\n", path);
    free_net(&net);
    return 0;
  }
  snprintf(path, sizeof path, "%s/digits_test.txt", dir);
  f = fopen(path, "r");
  /* The file starts with the image count and the pixels per image; each image then gives its
     label, the float network's class and 64 pixel values. */
  if (f == NULL || !read_long(f, &count) || !read_long(f, &side2) || count < 1 ||
      count > 100000 || side2 != 64) {
    fprintf(stderr, "cannot read the digits in %s\n", path);
    goto done;
  }
  side = 8;
  digits = (uint8_t*)malloc((size_t)count * 64);
  labels = (int*)malloc((size_t)count * sizeof *labels);
  float_pred = (int*)malloc((size_t)count * sizeof *float_pred);
  int_pred = (int*)malloc((size_t)count * sizeof *int_pred);
  if (digits == NULL || labels == NULL || float_pred == NULL || int_pred == NULL) goto done;
  for (i = 0; i < count; ++i) {
    long label, pred;
    if (!read_long(f, &label) || !read_long(f, &pred)) goto bad;
    labels[i] = (int)label;
    float_pred[i] = (int)pred;
    for (j = 0; j < 64; ++j) {
      if (!read_long(f, &v) || v < 0 || v > 255) goto bad;
      digits[i * 64 + j] = (uint8_t)v;
    }
  }

  /* Time whole passes over the held-out set until a quarter second is spent. */
  start = clock();
  /* The body runs at least once, so int_pred is filled and passes is never 0 in the division
     below. The quarter second makes the clock's step small against the total. */
  do {
    for (i = 0; i < count; ++i) int_pred[i] = classify(&net, digits + i * 64, side);
    ++passes;
    seconds = (double)(clock() - start) / CLOCKS_PER_SEC;
  } while (seconds < 0.25 && passes < 100000);
  for (i = 0; i < count; ++i) {
    if (int_pred[i] < 0) {
      fprintf(stderr, "the network failed on digit %ld\n", i);
      goto done;
    }
    float_ok += float_pred[i] == labels[i];
    int_ok += int_pred[i] == labels[i];
    /* Counts equal answers, right or wrong: if the label is 3 and both networks say 8, only agree
       grows. */
    agree += int_pred[i] == float_pred[i];
  }

  printf("\n== network: 8 x 8 handwritten digits (scikit-learn), %ld held out ==\n", count);
  printf("conv_byte 1->%ld 3x3 (divisor %ld), bn (%ld), relu, max pool 2x2, conv %ld->%ld 3x3 "
         "(%ld), relu, average pool 2x2, linear %ld->%ld (%ld), argmax\n",
         net.conv1.k, net.conv1.divisor, net.bn_divisor, net.conv2.c, net.conv2.k,
         net.conv2.divisor, net.linear_n, net.linear_m, net.linear_divisor);
  printf("%-22s %-12s %s\n", "network", "correct", "accuracy");
  printf("%-22s %4ld / %-5ld %6.2f %%\n", "float (PyTorch)", float_ok, count,
         100.0 * (double)float_ok / (double)count);
  printf("%-22s %4ld / %-5ld %6.2f %%\n", "integer (vorabase)", int_ok, count,
         100.0 * (double)int_ok / (double)count);
  printf("%-22s %4ld / %-5ld %6.2f %%\n", "agreement", agree, count,
         100.0 * (double)agree / (double)count);
  /* For example, 0.3 s over 360 images and 10 passes gives 83.3 us. */
  printf("time per image: %.1f us (integer network, %ld images x %ld passes)\n",
         seconds * 1e6 / ((double)count * (double)passes), count, passes);
  ok = 1;
  /* Skips the message at bad, which falls through into the same cleanup. */
  goto done;
bad:
  fprintf(stderr, "cannot read the digits in %s\n", path);
done:
  if (f != NULL) fclose(f);
  free(digits); free(labels); free(float_pred); free(int_pred);
  free_net(&net);
  return ok;
}

int main(int argc, char** argv) {
  /* The default folder is relative to the working directory, so without arguments the program is
     meant to run from the repository root. */
  const char* dir = argc > 1 ? argv[1] : "examples/data";
  const char* out = argc > 2 ? argv[2] : ".";

  printf("vorabase %d.%d.%d\n\n", VORABASE_VERSION_MAJOR, VORABASE_VERSION_MINOR,
         VORABASE_VERSION_PATCH);
  /* A failed alignment ends the program with status 1 before the digits are tried. */
  if (!demo_alignment(dir, out)) return 1;
  if (!demo_digits(dir)) return 1;
  return 0;
}
