#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux, optimised, warnings as errors. The benchmark is built here (not run)
# so that it keeps compiling.
source "$(dirname "$0")/common.sh"
cmake -S . -B "$build_root/release" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
  -DVORABASE_BUILD_BENCH=ON
cmake --build "$build_root/release" -j "$jobs"
run_ctest "$build_root/release" -j "$jobs"
