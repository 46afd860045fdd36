#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux, AddressSanitizer + UndefinedBehaviorSanitizer (GCC): any undefined
# behaviour, over-read or leak aborts the test. The heap helper carries its
# fault hook here, so the allocation-failure tests run (and leak-check) too.
source "$(dirname "$0")/common.sh"
cmake -S . -B "$build_root/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_WERROR=ON \
  -DVORABASE_SANITIZE=ON -DVORABASE_ALLOC_FAULTS=ON
cmake --build "$build_root/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$build_root/sanitize" -j "$jobs"
