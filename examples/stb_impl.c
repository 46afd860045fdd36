/* SPDX-License-Identifier: Apache-2.0 */
/* The stb image reader and writer used by the example host, compiled once
 * here (without the project's warnings: the code is stb's). */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image.h"
#include "stb_image_write.h"
