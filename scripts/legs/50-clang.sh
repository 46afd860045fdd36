#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux built with clang 14 and its UndefinedBehaviorSanitizer, every check
# fatal: clang also reports what GCC's does not, such as an offset applied
# to a null pointer. One clang build, so that further checks join it through
# VORABASE_SANITIZERS rather than a build of their own.
source "$(dirname "$0")/common.sh"
cmake -S . -B "$build_root/clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORABASE_SANITIZERS=undefined,float-cast-overflow
cmake --build "$build_root/clang" -j "$jobs"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build_root/clang" -j "$jobs" --output-on-failure
