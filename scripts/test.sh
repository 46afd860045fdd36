#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the whole test suite in three configurations:
#   release   Linux, optimised, warnings as errors
#   sanitize  Linux, AddressSanitizer + UndefinedBehaviorSanitizer; any
#             undefined behaviour aborts the test
#   windows   the Windows x64 DLL and the same tests, cross-built with
#             mingw-w64 and run under wine
#   v3        Linux built for x86-64-v3 (AVX2, FMA): the golden results must
#             not depend on the target the compiler was allowed to use; run
#             only where the CPU has AVX2 and FMA
# Usage: scripts/test.sh [release|sanitize|windows|v3 ...]   (default: all four)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh --tests

jobs=$(nproc 2>/dev/null || echo 2)
configs=("$@")
[ "${#configs[@]}" -eq 0 ] && configs=(release sanitize windows v3)
build_root=${VORABASE_BUILD_ROOT:-$root/build}

run_release() {
  cmake -S . -B "$build_root/release" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON
  cmake --build "$build_root/release" -j "$jobs"
  ctest --test-dir "$build_root/release" -j "$jobs" --output-on-failure
}

run_sanitize() {
  cmake -S . -B "$build_root/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_WERROR=ON \
    -DVORABASE_SANITIZE=ON
  cmake --build "$build_root/sanitize" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build_root/sanitize" -j "$jobs" --output-on-failure
}

run_v3() {
  if ! grep -qw avx2 /proc/cpuinfo || ! grep -qw fma /proc/cpuinfo; then
    echo "skipped: this CPU lacks AVX2 or FMA"
    return 0
  fi
  cmake -S . -B "$build_root/v3" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
    -DVORABASE_BUILD_EXAMPLES=OFF -DCMAKE_C_FLAGS=-march=x86-64-v3 -DCMAKE_CXX_FLAGS=-march=x86-64-v3
  cmake --build "$build_root/v3" -j "$jobs"
  ctest --test-dir "$build_root/v3" -j "$jobs" --output-on-failure
}

run_windows() {
  local prefix
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorabase-wine.XXXXXX")
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
  local wine=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64
  [ -x "$server" ] || server=/usr/lib/wine/wineserver
  # Wine's background services inherit the output pipe of the first wine
  # process and would keep ctest waiting: start them detached first.
  "$server" -p </dev/null >/dev/null 2>&1
  "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
  # No crash debugger: a crashing test must exit non-zero.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
  local rc=0
  {
    cmake -S . -B "$build_root/windows" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" &&
    cmake --build "$build_root/windows" -j "$jobs" &&
    ctest --test-dir "$build_root/windows" -j "$jobs" --output-on-failure
  } || rc=$?
  "$server" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  return "$rc"
}

for c in "${configs[@]}"; do
  echo "=== $c ==="
  "run_$c"
done
echo "all configurations passed: ${configs[*]}"
