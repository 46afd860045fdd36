/* SPDX-License-Identifier: Apache-2.0 */
/* A few calls a program built against the installed library makes, with
 * results worked out by hand. No C runtime is used, so the freestanding
 * Windows host runs the same checks. */
#ifndef VORABASE_CONSUMER_CHECKS_H
#define VORABASE_CONSUMER_CHECKS_H

#include <stdint.h>

#include "vorabase.h"

#define CONSUMER_STR2(x) #x
#define CONSUMER_STR(x) CONSUMER_STR2(x)
#define CONSUMER_HEADER_VERSION \
  CONSUMER_STR(VORABASE_VERSION_MAJOR) "." CONSUMER_STR(VORABASE_VERSION_MINOR) "." \
  CONSUMER_STR(VORABASE_VERSION_PATCH)

#define CONSUMER_CHECK_COUNT 7

#ifdef VORABASE_PACKAGE_VERSION
static int consumer_same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
#endif

/* Returns a mask with bit i set when check i failed. */
static unsigned consumer_checks(void) {
  unsigned failed = 0;
  int i;

  /* 0: the records have the layout hosts rely on. */
  if (sizeof(net_shape) != 12 || sizeof(Point2f) != 8 || sizeof(AffineMatrix) != 24 ||
      sizeof(CornerQuad) != 32)
    failed |= 1u << 0;

  /* 1: the version the package reports is the header's. */
#ifdef VORABASE_PACKAGE_VERSION
  if (!consumer_same_text(VORABASE_PACKAGE_VERSION, CONSUMER_HEADER_VERSION)) failed |= 1u << 1;
#endif

  /* 2: 1*5 - 2*6 + 3*7 + 4*8 */
  {
    int32_t a[4];
    int16_t b[4];
    a[0] = 1; a[1] = 2; a[2] = 3; a[3] = 4;
    b[0] = 5; b[1] = -6; b[2] = 7; b[3] = 8;
    if (vector_cmul(a, b, 4) != 46) failed |= 1u << 2;
  }

  /* 3: a 2 x 2 box over 1..9 (sums 12, 16, 24, 28), bias 2, divisor 4:
   * (S + 2 + 2) / 4 = 4, 5, 7, 8. */
  {
    int32_t in[9];
    int16_t w[4];
    int32_t bias = 2;
    net_shape s;
    int32_t* out;
    for (i = 0; i < 9; ++i) in[i] = i + 1;
    for (i = 0; i < 4; ++i) w[i] = 1;
    s.channels = s.height = s.width = 0;
    out = net_layer_convolution(in, 1, 3, 3, 1, w, 2, 2, &bias, 1, 1, 0, 0, &s, 4);
    if (out == 0 || s.channels != 1 || s.height != 2 || s.width != 2 || out[0] != 4 ||
        out[1] != 5 || out[2] != 7 || out[3] != 8)
      failed |= 1u << 3;
    freeMemory(out);
  }

  /* 4: x = (2 * 3 + 0.5 * 5) + 10 = 18.5, y = (-1 * 3 + 3 * 5) - 4 = 8 */
  {
    AffineMatrix m;
    Point2f p, r;
    m.a00 = 2.0f; m.a01 = 0.5f; m.a10 = -1.0f; m.a11 = 3.0f; m.tx = 10.0f; m.ty = -4.0f;
    p.x = 3.0f; p.y = 5.0f;
    r.x = r.y = 0.0f;
    pointTransformAffine(&m, &p, &r);
    if (r.x != 18.5f || r.y != 8.0f) failed |= 1u << 4;
  }

  /* 5: the identity warp copies every byte, the last row and column too. */
  {
    AffineMatrix id;
    uint8_t src[12], dst[12];
    id.a00 = 1.0f; id.a01 = 0.0f; id.a10 = 0.0f; id.a11 = 1.0f; id.tx = 0.0f; id.ty = 0.0f;
    for (i = 0; i < 12; ++i) {
      src[i] = (uint8_t)(i * 21 + 3);
      dst[i] = 0;
    }
    imageTransformAffine(&id, src, 4, 3, dst, 4, 3);
    for (i = 0; i < 12; ++i)
      if (dst[i] != src[i]) failed |= 1u << 5;
  }

  /* 6: equal source points give scale 1 and the pure translation; the record
   * comes from the library's heap and goes back through freeMemory. */
  {
    Point2f src[3], dst[3];
    AffineMatrix* m;
    for (i = 0; i < 3; ++i) {
      src[i].x = 1.0f; src[i].y = 1.0f;
      dst[i].x = 4.0f; dst[i].y = 6.0f;
    }
    m = findSimilarityTransform(src, dst, 3);
    if (m == 0 || m->a00 != 1.0f || m->a01 != 0.0f || m->a10 != 0.0f || m->a11 != 1.0f ||
        m->tx != 3.0f || m->ty != 5.0f)
      failed |= 1u << 6;
    freeMemory(m);
  }
  return failed;
}

#endif
