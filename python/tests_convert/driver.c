/* SPDX-License-Identifier: Apache-2.0 */
/* Runs an emitted network on every image of a file and writes its integer
 * outputs, then their float meanings, as raw little-endian values.
 *   driver IMAGES.bin OUT.bin
 * Built with -DPREFIX=name -DUPREFIX=NAME (the emitter's prefix). */
#include <stdio.h>
#include <stdlib.h>

#include "net.h"

#define CAT_(a, b) a##b
#define CAT(a, b) CAT_(a, b)
#define SIZE (CAT(UPREFIX, _INPUT_CHANNELS) * CAT(UPREFIX, _INPUT_HEIGHT) * CAT(UPREFIX, _INPUT_WIDTH))
#define OUTPUTS CAT(UPREFIX, _OUTPUTS)

int main(int argc, char** argv) {
  static uint8_t image[SIZE];
  int32_t out[OUTPUTS];
  float meaning[OUTPUTS];
  FILE *in, *res;
  int i;
  if (argc != 3 || (in = fopen(argv[1], "rb")) == NULL || (res = fopen(argv[2], "wb")) == NULL)
    return 2;
  while (fread(image, 1, SIZE, in) == SIZE) {
    if (CAT(PREFIX, _run)(image, out) != 0) return 3;
    for (i = 0; i < OUTPUTS; ++i) meaning[i] = CAT(PREFIX, _meaning)(out, i);
    if (fwrite(out, sizeof out, 1, res) != 1 || fwrite(meaning, sizeof meaning, 1, res) != 1)
      return 4;
  }
  fclose(in);
  return fclose(res) == 0 ? 0 : 4;
}
