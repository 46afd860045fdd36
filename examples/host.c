/* SPDX-License-Identifier: Apache-2.0 */
/* Example host: uses the library only through its public header, as a real
 * application would.
 *
 *   vorabase_demo [data-folder [output.png]]
 *
 * 1. Pads and crops a small feature map (map.txt) and shows the padding
 *    layer's error line for an invalid size.
 * 2. Aligns a face image (face.ppm) to a 64 x 64 landmark template from its
 *    five detected landmarks (face_landmarks.txt) and writes the aligned
 *    window as a PNG file.
 * 3. Runs a small integer network on the aligned window: a convolution over
 *    the 8-bit planes, batch normalization, PReLU, max pooling, a second
 *    convolution, ReLU, average pooling, a dense embedding normalized to unit
 *    length and a two-class head. The weights are drawn from a fixed seed.
 * Every buffer the library returns is released with freeMemory.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorabase.h"

/* ---- small file helpers (the host's business, not the library's) ---- */

static int32_t* read_map(const char* path, net_shape* shape) {
  FILE* f = fopen(path, "r");
  char line[256];
  int32_t* map = NULL;
  long n, i;
  if (f == NULL) return NULL;
  while (fgets(line, sizeof line, f) != NULL) {
    if (line[0] == '#') continue;
    if (sscanf(line, "%d %d %d", &shape->channels, &shape->height, &shape->width) == 3) break;
  }
  n = (long)shape->channels * shape->height * shape->width;
  if (n > 0 && n < 1000000) map = (int32_t*)malloc((size_t)n * sizeof *map);
  for (i = 0; map != NULL && i < n; ++i) {
    if (fscanf(f, "%d", &map[i]) != 1) {
      free(map);
      map = NULL;
    }
  }
  fclose(f);
  return map;
}

/* Binary PPM (P6, maxval 255) without comments, interleaved RGB. */
static uint8_t* read_ppm(const char* path, int* w, int* h) {
  FILE* f = fopen(path, "rb");
  uint8_t* px = NULL;
  int maxval;
  if (f == NULL) return NULL;
  if (fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && *w > 0 && *h > 0 &&
      *w < 10000 && *h < 10000 && fgetc(f) != EOF) {
    size_t n = (size_t)*w * (size_t)*h * 3;
    px = (uint8_t*)malloc(n);
    if (px != NULL && fread(px, 1, n, f) != n) {
      free(px);
      px = NULL;
    }
  }
  fclose(f);
  return px;
}

static int read_points(const char* path, Point2f* pts, int max) {
  FILE* f = fopen(path, "r");
  char line[256];
  int n = 0;
  if (f == NULL) return 0;
  while (n < max && fgets(line, sizeof line, f) != NULL) {
    if (line[0] == '#') continue;
    if (sscanf(line, "%f %f", &pts[n].x, &pts[n].y) == 2) ++n;
  }
  fclose(f);
  return n;
}

/* PNG with stored (uncompressed) deflate blocks: no zlib needed. */
static uint32_t crc_table[256];

static void crc_init(void) {
  uint32_t c, n, k;
  for (n = 0; n < 256; ++n) {
    for (c = n, k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  while (n--) crc = crc_table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return crc;
}

static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

static void png_chunk(FILE* f, const char* type, const uint8_t* data, size_t n) {
  uint8_t b[4];
  uint32_t crc = crc_update(0xffffffffu, (const uint8_t*)type, 4);
  crc = crc_update(crc, data, n) ^ 0xffffffffu;
  put32(b, (uint32_t)n); fwrite(b, 1, 4, f);
  fwrite(type, 1, 4, f);
  if (n) fwrite(data, 1, n, f);
  put32(b, crc); fwrite(b, 1, 4, f);
}

static int write_png_rgb(const char* path, const uint8_t* rgb, int w, int h) {
  const size_t row = (size_t)w * 3 + 1, raw_n = row * (size_t)h;
  const size_t blocks = (raw_n + 65534) / 65535, z_n = 2 + raw_n + blocks * 5 + 4;
  uint8_t* raw = (uint8_t*)malloc(raw_n);
  uint8_t* z = (uint8_t*)malloc(z_n);
  uint8_t ihdr[13];
  uint32_t a = 1, b = 0;
  size_t i, pos = 0, done = 0;
  FILE* f;
  if (raw == NULL || z == NULL) { free(raw); free(z); return 0; }
  for (i = 0; i < (size_t)h; ++i) {
    raw[i * row] = 0; /* filter: none */
    memcpy(raw + i * row + 1, rgb + i * (size_t)w * 3, (size_t)w * 3);
  }
  z[pos++] = 0x78; z[pos++] = 0x01;
  while (done < raw_n) {
    size_t len = raw_n - done > 65535 ? 65535 : raw_n - done;
    z[pos++] = done + len == raw_n ? 1 : 0;
    z[pos++] = (uint8_t)len; z[pos++] = (uint8_t)(len >> 8);
    z[pos++] = (uint8_t)~len; z[pos++] = (uint8_t)(~len >> 8);
    memcpy(z + pos, raw + done, len);
    pos += len; done += len;
  }
  for (i = 0; i < raw_n; ++i) { a = (a + raw[i]) % 65521; b = (b + a) % 65521; }
  put32(z + pos, (b << 16) | a); pos += 4;
  put32(ihdr, (uint32_t)w); put32(ihdr + 4, (uint32_t)h);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  crc_init();
  f = fopen(path, "wb");
  if (f != NULL) {
    fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    png_chunk(f, "IHDR", ihdr, 13);
    png_chunk(f, "IDAT", z, pos);
    png_chunk(f, "IEND", NULL, 0);
    fclose(f);
  }
  free(raw);
  free(z);
  return f != NULL;
}

static void print_map(const char* title, const int32_t* map, const net_shape* s) {
  int c, y, x;
  printf("%s: %d x %d x %d\n", title, s->channels, s->height, s->width);
  for (c = 0; c < s->channels; ++c) {
    for (y = 0; y < s->height; ++y) {
      printf("  ");
      for (x = 0; x < s->width; ++x) printf(" %4d", map[((long)c * s->height + y) * s->width + x]);
      printf("\n");
    }
    if (c + 1 < s->channels) printf("\n");
  }
}

/* Fixed-seed weights for the example network. */
static uint32_t seed = 20261222u;
static int32_t draw(int32_t lo, int32_t hi) {
  seed = seed * 1664525u + 1013904223u;
  return lo + (int32_t)((seed >> 8) % (uint32_t)(hi - lo + 1));
}
static int16_t* draw_weights(size_t n, int32_t lo, int32_t hi) {
  int16_t* w = (int16_t*)malloc(n * sizeof *w);
  size_t i;
  for (i = 0; w != NULL && i < n; ++i) w[i] = (int16_t)draw(lo, hi);
  return w;
}
static int32_t* draw_biases(size_t n, int32_t lo, int32_t hi) {
  int32_t* b = (int32_t*)malloc(n * sizeof *b);
  size_t i;
  for (i = 0; b != NULL && i < n; ++i) b[i] = draw(lo, hi);
  return b;
}

/* ---- 1. padding ---- */

static int demo_padding(const char* dir) {
  char path[1024];
  net_shape shape, padded_shape, cropped_shape, bad_shape;
  int32_t *map, *padded, *cropped, *bad;

  snprintf(path, sizeof path, "%s/map.txt", dir);
  map = read_map(path, &shape);
  if (map == NULL) {
    fprintf(stderr, "cannot read %s\n", path);
    return 0;
  }
  printf("== padding and cropping ==\n");
  print_map("input", map, &shape);

  padded_shape = shape; /* one zero row on top, two zero columns on the right */
  padded = net_layer_padding(map, &padded_shape, 1, 0, 0, 2);
  if (padded == NULL) return 0;
  printf("\n");
  print_map("padded (top 1, right 2)", padded, &padded_shape);

  cropped_shape = shape; /* negative pads crop */
  cropped = net_layer_padding(map, &cropped_shape, -1, 0, -1, -1);
  if (cropped == NULL) return 0;
  printf("\n");
  print_map("cropped (top -1, left -1, right -1)", cropped, &cropped_shape);

  printf("\nan invalid size:\n");
  fflush(stdout);
  bad_shape = shape;
  bad = net_layer_padding(map, &bad_shape, -2, -1, 0, 0);
  printf("result %s, shape still %d x %d x %d\n\n", bad == NULL ? "NULL" : "non-NULL",
         bad_shape.channels, bad_shape.height, bad_shape.width);

  freeMemory(bad);
  freeMemory(cropped);
  freeMemory(padded);
  free(map);
  return 1;
}

/* ---- 2. alignment ---- */

#define WIN 64
static const Point2f kTemplate[5] = {
    {20.0f, 24.0f}, {44.0f, 24.0f}, {32.0f, 36.0f}, {23.0f, 47.0f}, {41.0f, 47.0f}};

static int demo_alignment(const char* dir, const char* png, uint8_t* planes_out) {
  char path[1024];
  Point2f landmarks[5];
  CornerQuad corners;
  AffineMatrix* m;
  uint8_t *rgb, *planar, aligned_rgb[WIN * WIN * 3];
  int w, h, n, i, c;
  Point2f eye, mapped;

  snprintf(path, sizeof path, "%s/face.ppm", dir);
  rgb = read_ppm(path, &w, &h);
  snprintf(path, sizeof path, "%s/face_landmarks.txt", dir);
  n = read_points(path, landmarks, 5);
  if (rgb == NULL || n != 5) {
    fprintf(stderr, "cannot read the face image or its five landmarks in %s\n", dir);
    free(rgb);
    return 0;
  }
  printf("== alignment ==\nsource %d x %d, landmarks:", w, h);
  for (i = 0; i < n; ++i) printf(" (%.2f, %.2f)", landmarks[i].x, landmarks[i].y);
  printf("\n");

  /* The interleaved image, for a picture of the window. */
  m = imageNormByShapeRGB(rgb, w, h, landmarks, n, aligned_rgb, WIN, WIN, kTemplate, &corners);
  if (m == NULL) { free(rgb); return 0; }
  printf("window -> source: a00 %.4f a01 %.4f a10 %.4f a11 %.4f tx %.2f ty %.2f\n", m->a00,
         m->a01, m->a10, m->a11, m->tx, m->ty);
  printf("window corners in the source:");
  for (i = 0; i < 4; ++i) printf(" (%.1f, %.1f)", corners.points[i].x, corners.points[i].y);
  printf("\n");
  eye = kTemplate[0];
  pointTransformAffine(m, &eye, &mapped);
  printf("template left eye (%.0f, %.0f) lands on (%.2f, %.2f) in the source\n", eye.x, eye.y,
         mapped.x, mapped.y);
  freeMemory(m);
  if (write_png_rgb(png, aligned_rgb, WIN, WIN))
    printf("aligned window written to %s\n", png);
  else
    fprintf(stderr, "cannot write %s\n", png);

  /* The same alignment over three byte planes: the network's input. */
  planar = (uint8_t*)malloc((size_t)w * h * 3);
  if (planar == NULL) { free(rgb); return 0; }
  for (i = 0; i < w * h; ++i)
    for (c = 0; c < 3; ++c) planar[(size_t)c * w * h + i] = rgb[(size_t)i * 3 + c];
  m = imageNormByShape(planar, 3, w, h, landmarks, n, planes_out, WIN, WIN, kTemplate, NULL);
  free(planar);
  free(rgb);
  if (m == NULL) return 0;
  freeMemory(m);
  return 1;
}

/* ---- 3. a small integer network on the window ---- */

static int demo_network(const uint8_t* window) {
  enum { K1 = 8, K2 = 16, EMB = 8 };
  net_shape s1, s2;
  int16_t *w1 = draw_weights(K1 * 3 * 9, -64, 64), *w2 = draw_weights(K2 * K1 * 9, -48, 48);
  int16_t *bn_scale = draw_weights(K1, 8, 24), *wl = draw_weights(EMB * K2, -100, 100);
  int16_t* wh = draw_weights(2 * EMB, -100, 100);
  int32_t *b1 = draw_biases(K1, -500, 500), *b2 = draw_biases(K2, -500, 500);
  int32_t *bn_bias = draw_biases(K1, -50, 50), *bl = draw_biases(EMB, -50, 50);
  int32_t bh[2] = {0, 0};
  float slopes[K1];
  int32_t pooled1[K1 * 16 * 16], pooled2[K2], embedding[EMB], scores[2];
  int32_t *f1 = NULL, *f2 = NULL;
  int c, i, ok = 0;

  for (c = 0; c < K1; ++c) slopes[c] = 0.125f * (float)(c + 1);
  if (!w1 || !w2 || !bn_scale || !wl || !wh || !b1 || !b2 || !bn_bias || !bl) goto done;

  /* 3 x 64 x 64 bytes -> 8 x 32 x 32: 3 x 3, stride 2, pad 1, samples shifted to signed */
  f1 = net_layer_convolution_byte(window, 3, WIN, WIN, K1, w1, 3, 3, b1, 2, 2, 1, 1, &s1, 64, 1);
  if (f1 == NULL) goto done;
  net_layer_bn(f1, &s1, bn_scale, bn_bias, 16);
  activate_prelu(f1, s1.channels, s1.height * s1.width, slopes);
  for (c = 0; c < s1.channels; ++c) /* 2 x 2 max pooling per plane: 8 x 16 x 16 */
    pooling_max(f1 + c * s1.height * s1.width, s1.height, s1.width, pooled1 + c * 256, 2, 2, 2, 2);

  /* 8 x 16 x 16 -> 16 x 8 x 8 */
  f2 = net_layer_convolution(pooled1, K1, 16, 16, K2, w2, 3, 3, b2, 2, 2, 1, 1, &s2, 128);
  if (f2 == NULL) goto done;
  activate_relu(f2, s2.channels * s2.height * s2.width);
  for (c = 0; c < s2.channels; ++c) /* global average per plane */
    pooling_avg(f2 + c * s2.height * s2.width, s2.height, s2.width, pooled2 + c, s2.height,
                s2.width, 1, 1);

  net_layer_linear(pooled2, K2, embedding, EMB, wl, bl, 64);
  net_layer_linear(embedding, EMB, scores, 2, wh, bh, 256);
  normalize1D2(embedding, EMB, 0, 256, 1000);

  printf("\n== network ==\nconvolution over the window: %d x %d x %d, then %d x %d x %d\n",
         s1.channels, s1.height, s1.width, s2.channels, s2.height, s2.width);
  printf("embedding (unit length x 1000, shifted by 500):");
  for (i = 0; i < EMB; ++i) printf(" %d", embedding[i]);
  printf("\nscores %d %d, probability of class 0: %.6f\n", scores[0], scores[1],
         (double)v2_softmax(scores, 256));
  ok = 1;
done:
  freeMemory(f2);
  freeMemory(f1);
  free(w1); free(w2); free(bn_scale); free(wl); free(wh);
  free(b1); free(b2); free(bn_bias); free(bl);
  return ok;
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "examples/data";
  const char* png = argc > 2 ? argv[2] : "aligned.png";
  static uint8_t window[3 * WIN * WIN];

  printf("vorabase %d.%d.%d\n\n", VORABASE_VERSION_MAJOR, VORABASE_VERSION_MINOR,
         VORABASE_VERSION_PATCH);
  if (!demo_padding(dir)) return 1;
  if (!demo_alignment(dir, png, window)) return 1;
  if (!demo_network(window)) return 1;
  return 0;
}
