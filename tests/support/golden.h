// SPDX-License-Identifier: Apache-2.0
// Cross-platform determinism: each exported function runs on fixed
// pseudo-random inputs and its outputs are hashed; the hash must equal the
// committed golden value on Linux and on Windows alike. On a mismatch the
// message prints the new hash so a deliberate change can be re-recorded.
#ifndef VORABASE_TESTS_GOLDEN_H
#define VORABASE_TESTS_GOLDEN_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <cinttypes>
#include <cstdio>

#include "support/rng.h"

#define EXPECT_GOLDEN(hash, golden)                                                 \
  do {                                                                              \
    const uint64_t vbt_got_ = (hash).get();                                         \
    char vbt_buf_[32];                                                              \
    std::snprintf(vbt_buf_, sizeof vbt_buf_, "0x%016" PRIx64 "ull", vbt_got_);      \
    EXPECT_EQ(vbt_got_, static_cast<uint64_t>(golden)) << "hash is " << vbt_buf_;  \
  } while (0)

#endif  // VORABASE_TESTS_GOLDEN_H
