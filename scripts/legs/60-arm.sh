#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux on aarch64: the library and the same tests cross-built with
# g++-aarch64-linux-gnu and run under qemu-user, against the same golden
# results. ARM makes other NaNs, saturates float-to-int conversions and
# evaluates call arguments in another order: this leg shows none of that
# leaks into a result.
source "$(dirname "$0")/common.sh"
cmake -S . -B "$build_root/arm" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;/usr/aarch64-linux-gnu"
cmake --build "$build_root/arm" -j "$jobs"
ctest --test-dir "$build_root/arm" -j "$jobs" --output-on-failure
