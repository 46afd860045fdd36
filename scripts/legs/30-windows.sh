#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows x64 DLL and the same tests, cross-built with mingw-w64 and run
# under wine.
source "$(dirname "$0")/common.sh"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorabase-wine.XXXXXX")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
wine=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64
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
rc=0
{
  cmake -S . -B "$build_root/windows" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" &&
  cmake --build "$build_root/windows" -j "$jobs" &&
  ctest --test-dir "$build_root/windows" -j "$jobs" --output-on-failure
} || rc=$?
"$server" -k >/dev/null 2>&1 || true
rm -rf "$prefix"
exit "$rc"
