#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux built with clang 14, its UndefinedBehaviorSanitizer and
# AddressSanitizer, every check fatal: clang also reports what GCC's does
# not, such as an offset applied to a null pointer. One clang build serves
# the unit tests and the libFuzzer harnesses (scripts/fuzz.sh configures
# it), which then replay their seed corpora and fuzz for 10 s each.
source "$(dirname "$0")/common.sh"
bash scripts/fuzz.sh --build-only --build "$build_root/clang"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$build_root/clang" -j "$jobs"
bash scripts/fuzz.sh --smoke --build "$build_root/clang" --jobs "$jobs"
