/* SPDX-License-Identifier: Apache-2.0 */
/* Compiled as C99 with -Wall -Wextra -Werror -pedantic: the public header is
 * valid C, and the library links and runs from C. */
#include "vorabase.h"

#include <stdio.h>

int main(void) {
  const int32_t map[4] = {1, 2, 3, 4};
  net_shape shape = {1, 2, 2};
  AffineMatrix m = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  CornerQuad q;
  int32_t* out;
  q.points[0].x = m.tx;
  q.points[0].y = m.ty;
  freeMemory(NULL);
  out = net_layer_padding(map, &shape, 1, 1, 1, 1);
  if (out == NULL || shape.height != 4 || shape.width != 4 || out[5] != 1 || out[10] != 4) {
    printf("unexpected result\n");
    return 1;
  }
  freeMemory(out);
  return q.points[0].x == 0.0f && SHAPE_MODE_TWO_POINTS == 9200000 ? 0 : 1;
}
