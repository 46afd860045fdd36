/* SPDX-License-Identifier: Apache-2.0 */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
/* Times an emitted network (net.c of python3 -m vorabase convert) on the
 * images of a file, one at a time on one thread, and prints the nanoseconds
 * per image: passes over the whole set are repeated until a second is spent.
 *   convert_timing IMAGES.bin
 * Built with -DPREFIX=name -DUPREFIX=NAME by scripts/bench-convert.sh. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "net.h"

#define CAT_(a, b) a##b
#define CAT(a, b) CAT_(a, b)
#define SIZE (CAT(UPREFIX, _INPUT_CHANNELS) * CAT(UPREFIX, _INPUT_HEIGHT) * CAT(UPREFIX, _INPUT_WIDTH))

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  int32_t out[CAT(UPREFIX, _OUTPUTS)];
  uint8_t* images;
  long n = 0, i, passes = 0, sink = 0;
  double start, spent;
  FILE* f;
  if (argc != 2 || (f = fopen(argv[1], "rb")) == NULL) return 2;
  images = (uint8_t*)malloc((size_t)SIZE * 100000);
  if (images == NULL) return 2;
  while (n < 100000 && fread(images + (size_t)n * SIZE, 1, SIZE, f) == SIZE) ++n;
  fclose(f);
  if (n == 0) return 2;
  start = now();
  do {
    for (i = 0; i < n; ++i) {
      if (CAT(PREFIX, _run)(images + (size_t)i * SIZE, out) != 0) return 3;
      sink += out[0];
    }
    ++passes;
    spent = now() - start;
  } while (spent < 1.0);
  printf("%.1f %ld %ld\n", spent * 1e9 / ((double)n * (double)passes), n * passes, sink & 1);
  free(images);
  return 0;
}
