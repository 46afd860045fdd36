/* Example host: uses the library only through its public header, as a real
 * application would. Reads a small feature map from the data folder, pads
 * and crops it, shows the error line of an invalid size, and releases every
 * buffer the library returned.
 *
 *   vorabase_demo [data-folder]     (default: examples/data)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorabase.h"

static int32_t* read_map(const char* path, net_shape* shape) {
  FILE* f = fopen(path, "r");
  char line[256];
  int32_t* map = NULL;
  long n, i;
  if (f == NULL) return NULL;
  /* Skip comment lines, then read the shape. */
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

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "examples/data";
  char path[1024];
  net_shape shape, padded_shape, cropped_shape, bad_shape;
  int32_t *map, *padded, *cropped, *bad;

  snprintf(path, sizeof path, "%s/map.txt", dir);
  map = read_map(path, &shape);
  if (map == NULL) {
    fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  printf("vorabase %d.%d.%d\n\n", VORABASE_VERSION_MAJOR, VORABASE_VERSION_MINOR,
         VORABASE_VERSION_PATCH);
  print_map("input", map, &shape);

  /* One zero row on top, two on the right. */
  padded_shape = shape;
  padded = net_layer_padding(map, &padded_shape, 1, 0, 0, 2);
  if (padded == NULL) return 1;
  printf("\n");
  print_map("padded (top 1, right 2)", padded, &padded_shape);

  /* Negative pads crop: drop the first row and the outer columns. */
  cropped_shape = shape;
  cropped = net_layer_padding(map, &cropped_shape, -1, 0, -1, -1);
  if (cropped == NULL) return 1;
  printf("\n");
  print_map("cropped (top -1, left -1, right -1)", cropped, &cropped_shape);

  /* Removing more rows than there are is refused with one line on stdout. */
  printf("\nan invalid size:\n");
  fflush(stdout);
  bad_shape = shape;
  bad = net_layer_padding(map, &bad_shape, -2, -1, 0, 0);
  printf("result %s, shape still %d x %d x %d\n", bad == NULL ? "NULL" : "non-NULL",
         bad_shape.channels, bad_shape.height, bad_shape.width);

  freeMemory(bad);
  freeMemory(cropped);
  freeMemory(padded);
  free(map);
  return 0;
}
