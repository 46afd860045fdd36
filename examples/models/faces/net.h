/* SPDX-License-Identifier: Apache-2.0 */
/* Written by python3 -m vorabase convert: an integer network over
 * 1 x 25 x 25 byte images through the vorabase library
 * (conv_byte, relu, maxpool, conv, prelu, maxpool, conv, relu, avgpool, linear, softmax2). */
#ifndef FACES_NET_H
#define FACES_NET_H

#include <stdint.h>

#define FACES_INPUT_CHANNELS 1
#define FACES_INPUT_HEIGHT 25
#define FACES_INPUT_WIDTH 25
#define FACES_OUTPUTS 2

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the network on one image of FACES_INPUT_CHANNELS planes of
 * FACES_INPUT_HEIGHT x FACES_INPUT_WIDTH bytes and writes FACES_OUTPUTS
 * integer outputs. Returns 0, or -1 when a buffer was refused (nothing is
 * then kept). */
int faces_run(const uint8_t* image, int32_t* outputs);

/* The float meaning of output index: the probability of class index (a two-class softmax). */
float faces_meaning(const int32_t* outputs, int index);

#ifdef __cplusplus
}
#endif

#endif
