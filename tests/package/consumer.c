/* SPDX-License-Identifier: Apache-2.0 */
/* A program built against the installed library, through find_package,
 * pkg-config or add_subdirectory. Exits non-zero when a check fails. */
#include <stdio.h>

#include "checks.h"

int main(void) {
  unsigned failed = consumer_checks();
  if (failed != 0) {
    printf("vorabase %s consumer: checks failed, mask 0x%x\n", CONSUMER_HEADER_VERSION, failed);
    return 1;
  }
  printf("vorabase %s consumer: %d checks passed\n", CONSUMER_HEADER_VERSION,
         CONSUMER_CHECK_COUNT);
  return 0;
}
