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
 * 2. Aligns the photograph in grey to the 25 x 25 window of a small face
 *    network (trained on scikit-image's faces and non-faces by
 *    examples/tools/train_faces.py and converted by python3 -m vorabase
 *    convert into examples/models/faces/net.c) and prints its probability of
 *    a face.
 * 3. Runs that network and a digit network (scikit-learn's 8 x 8 digits,
 *    examples/tools/train_digits.py, examples/models/digits/net.c) on their
 *    held-out images (digits_test.txt, faces_test.txt) and prints their
 *    accuracy next to the float networks'.
 * The networks are the C the converter emitted, compiled in: they call the
 * library's layers with their weights as constant arrays.
 * Every buffer the library returns is released with freeMemory. Images are
 * read and written with stb_image and stb_image_write.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "digits/net.h"
#include "faces/net.h"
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
  return skip_blanks(f) != EOF && fscanf(f, "%ld", v) == 1;
}

/* ---- 1. alignment ---- */

#define WIN 112
#define CROP 128
/* Left eye, right eye, nose tip, left and right mouth corner, as seen in the
 * image, in a 112 x 112 window. */
static const Point2f kTemplate[5] = {{38.2946f, 51.6963f}, {73.5318f, 51.5014f},
                                     {56.0252f, 71.7366f}, {41.5493f, 92.3655f},
                                     {70.7299f, 92.2041f}};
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

/* ---- 2. the converted networks ---- */

typedef int (*net_run_fn)(const uint8_t* image, int32_t* outputs);
typedef float (*net_meaning_fn)(const int32_t* outputs, int index);

/* The class: the output of the largest float meaning, or -1 on failure. */
static int classify(net_run_fn run, net_meaning_fn meaning, int classes, const uint8_t* image) {
  int32_t out[16];
  int c, best = 0;
  if (classes > 16 || run(image, out) != 0) return -1;
  for (c = 1; c < classes; ++c)
    if (meaning(out, c) > meaning(out, best)) best = c;
  return best;
}

/* Runs a network on the held-out images of file (count, then per line the
 * label, the float network's prediction and the samples) and prints both
 * networks' accuracy, their agreement and the time per image. */
static int held_out(const char* dir, const char* file, const char* title, long samples,
                    net_run_fn run, net_meaning_fn meaning, int classes) {
  char path[1024];
  FILE* f;
  long count = 0, size = 0, i, j, v, float_ok = 0, int_ok = 0, agree = 0, passes = 0;
  uint8_t* images = NULL;
  int *labels = NULL, *float_pred = NULL, *int_pred = NULL, ok = 0;
  clock_t start;
  double seconds;

  snprintf(path, sizeof path, "%s/%s", dir, file);
  f = fopen(path, "r");
  if (f == NULL || !read_long(f, &count) || !read_long(f, &size) || count < 1 ||
      count > 100000 || size != samples) {
    fprintf(stderr, "cannot read the images in %s\n", path);
    goto done;
  }
  images = (uint8_t*)malloc((size_t)count * (size_t)samples);
  labels = (int*)malloc((size_t)count * sizeof *labels);
  float_pred = (int*)malloc((size_t)count * sizeof *float_pred);
  int_pred = (int*)malloc((size_t)count * sizeof *int_pred);
  if (images == NULL || labels == NULL || float_pred == NULL || int_pred == NULL) goto done;
  for (i = 0; i < count; ++i) {
    long label, pred;
    if (!read_long(f, &label) || !read_long(f, &pred)) goto bad;
    labels[i] = (int)label;
    float_pred[i] = (int)pred;
    for (j = 0; j < samples; ++j) {
      if (!read_long(f, &v) || v < 0 || v > 255) goto bad;
      images[i * samples + j] = (uint8_t)v;
    }
  }

  /* Time whole passes over the held-out set until a quarter second is spent. */
  start = clock();
  do {
    for (i = 0; i < count; ++i)
      int_pred[i] = classify(run, meaning, classes, images + i * samples);
    ++passes;
    seconds = (double)(clock() - start) / CLOCKS_PER_SEC;
  } while (seconds < 0.25 && passes < 100000);
  for (i = 0; i < count; ++i) {
    if (int_pred[i] < 0) {
      fprintf(stderr, "the network failed on image %ld\n", i);
      goto done;
    }
    float_ok += float_pred[i] == labels[i];
    int_ok += int_pred[i] == labels[i];
    agree += int_pred[i] == float_pred[i];
  }

  printf("\n== network: %s, %ld held out ==\n", title, count);
  printf("%-22s %-12s %s\n", "network", "correct", "accuracy");
  printf("%-22s %4ld / %-5ld %6.2f %%\n", "float (PyTorch)", float_ok, count,
         100.0 * (double)float_ok / (double)count);
  printf("%-22s %4ld / %-5ld %6.2f %%\n", "integer (vorabase)", int_ok, count,
         100.0 * (double)int_ok / (double)count);
  printf("%-22s %4ld / %-5ld %6.2f %%\n", "agreement", agree, count,
         100.0 * (double)agree / (double)count);
  printf("time per image: %.1f us (integer network, %ld images x %ld passes)\n",
         seconds * 1e6 / ((double)count * (double)passes), count, passes);
  ok = 1;
  goto done;
bad:
  fprintf(stderr, "cannot read the images in %s\n", path);
done:
  if (f != NULL) fclose(f);
  free(images); free(labels); free(float_pred); free(int_pred);
  return ok;
}

/* Where the five landmarks sit in the face network's 25 x 25 window: the
 * framing of its training faces. */
static const Point2f kFaceTemplate[5] = {{7.5f, 10.0f}, {17.5f, 10.0f}, {12.5f, 14.5f},
                                         {8.7f, 19.5f}, {16.3f, 19.5f}};

/* The photograph, aligned to the face network's window in grey, through the
 * face network. */
static int demo_face(const char* dir, const char* out) {
  char path[1024];
  Point2f landmarks[5];
  AffineMatrix* m;
  uint8_t *rgb, *grey = NULL, window[FACES_INPUT_HEIGHT * FACES_INPUT_WIDTH];
  uint8_t big[FACES_INPUT_HEIGHT * 4 * FACES_INPUT_WIDTH * 4 * 3];
  int32_t scores[FACES_OUTPUTS];
  int w, h, comp, i, x, y, ok = 0;

  snprintf(path, sizeof path, "%s/astronaut.png", dir);
  rgb = stbi_load(path, &w, &h, &comp, 3);
  snprintf(path, sizeof path, "%s/astronaut_landmarks.txt", dir);
  if (rgb == NULL || read_points(path, landmarks, 5) != 5) goto done;
  grey = (uint8_t*)malloc((size_t)w * h);
  if (grey == NULL) goto done;
  for (i = 0; i < w * h; ++i) /* ITU-R BT.601 luma, in integers */
    grey[i] = (uint8_t)((77 * rgb[i * 3] + 150 * rgb[i * 3 + 1] + 29 * rgb[i * 3 + 2]) >> 8);
  m = imageNormByShape(grey, 1, w, h, landmarks, 5, window, FACES_INPUT_WIDTH,
                       FACES_INPUT_HEIGHT, kFaceTemplate, NULL);
  if (m == NULL) goto done;
  freeMemory(m);
  if (faces_run(window, scores) != 0) goto done;
  printf("\n== face network on the aligned photograph (%d x %d grey window) ==\n",
         FACES_INPUT_WIDTH, FACES_INPUT_HEIGHT);
  printf("scores %ld %ld; probability of a face: %.4f\n", (long)scores[0], (long)scores[1],
         faces_meaning(scores, 0));
  for (y = 0; y < FACES_INPUT_HEIGHT * 4; ++y) /* four times larger, to be seen */
    for (x = 0; x < FACES_INPUT_WIDTH * 4; ++x)
      memset(big + ((size_t)y * FACES_INPUT_WIDTH * 4 + x) * 3,
             window[(y / 4) * FACES_INPUT_WIDTH + x / 4], 3);
  ok = write_png(out, "aligned_face.png", big, FACES_INPUT_WIDTH * 4, FACES_INPUT_HEIGHT * 4,
                 "the face network's window, shown 4x");
done:
  if (!ok) fprintf(stderr, "the face network failed on the photograph\n");
  free(grey);
  stbi_image_free(rgb);
  return ok;
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "examples/data";
  const char* out = argc > 2 ? argv[2] : ".";

  printf("vorabase %d.%d.%d\n\n", VORABASE_VERSION_MAJOR, VORABASE_VERSION_MINOR,
         VORABASE_VERSION_PATCH);
  if (!demo_alignment(dir, out)) return 1;
  if (!demo_face(dir, out)) return 1;
  if (!held_out(dir, "digits_test.txt", "8 x 8 handwritten digits (scikit-learn)", 64,
                digits_run, digits_meaning, DIGITS_OUTPUTS))
    return 1;
  if (!held_out(dir, "faces_test.txt", "25 x 25 faces against non-faces (scikit-image)", 625,
                faces_run, faces_meaning, FACES_OUTPUTS))
    return 1;
  return 0;
}
