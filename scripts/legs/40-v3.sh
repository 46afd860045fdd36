#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux built for x86-64-v3 (AVX2, FMA): the golden results must not depend
# on the target the compiler was allowed to use. Needs a CPU with both.
source "$(dirname "$0")/common.sh"
if ! grep -qw avx2 /proc/cpuinfo || ! grep -qw fma /proc/cpuinfo; then
  echo "skipped: this CPU lacks AVX2 or FMA"
  exit 77
fi
cmake -S . -B "$build_root/v3" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
  -DVORABASE_BUILD_EXAMPLES=OFF -DCMAKE_C_FLAGS=-march=x86-64-v3 -DCMAKE_CXX_FLAGS=-march=x86-64-v3
cmake --build "$build_root/v3" -j "$jobs"
run_ctest "$build_root/v3" -j "$jobs"
