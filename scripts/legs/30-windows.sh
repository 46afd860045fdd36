#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows x64 DLL and the same tests, cross-built with mingw-w64 and run
# under wine.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/wine.sh"
rc=0
{
  cmake -S . -B "$build_root/windows" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" &&
  cmake --build "$build_root/windows" -j "$jobs" &&
  run_ctest "$build_root/windows" -j "$jobs"
} || rc=$?
wine_stop
exit "$rc"
