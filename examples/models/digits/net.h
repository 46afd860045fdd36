/* SPDX-License-Identifier: Apache-2.0 */
/* Written by python3 -m vorabase convert: an integer network over
 * 1 x 8 x 8 byte images through the vorabase library
 * (conv_byte, relu, maxpool, conv, relu, avgpool, linear). */
#ifndef DIGITS_NET_H
#define DIGITS_NET_H

#include <stdint.h>

#define DIGITS_INPUT_CHANNELS 1
#define DIGITS_INPUT_HEIGHT 8
#define DIGITS_INPUT_WIDTH 8
#define DIGITS_OUTPUTS 10

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the network on one image of DIGITS_INPUT_CHANNELS planes of
 * DIGITS_INPUT_HEIGHT x DIGITS_INPUT_WIDTH bytes and writes DIGITS_OUTPUTS
 * integer outputs. Returns 0, or -1 when a buffer was refused (nothing is
 * then kept). */
int digits_run(const uint8_t* image, int32_t* outputs);

/* The float meaning of output index: (outputs[index] - 0) / 2048.0. */
float digits_meaning(const int32_t* outputs, int index);

#ifdef __cplusplus
}
#endif

#endif
