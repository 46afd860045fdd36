#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The unit and interface tests on an emulated CPU whose CPUID reports no AVX,
# AVX2 or FMA (qemu-x86_64 -cpu Nehalem): the dispatcher must fall back to
# the generic routines as the hardware reports it, not only through the
# test cap, and every AVX2 row must be reported as skipped.
source "$(dirname "$0")/common.sh"
qemu=$(command -v qemu-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "skipped: qemu-x86_64 is not installed"
  exit 77
fi
dir="$build_root/nehalem"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON -DVORABASE_BUILD_EXAMPLES=OFF
cmake --build "$dir" -j "$jobs" --target vorabase_unit vorabase_api
log="$dir/unit.log"
"$qemu" -cpu Nehalem "$dir/bin/vorabase_unit" --gtest_color=no >"$log" 2>&1 || { cat "$log"; exit 1; }
tail -3 "$log"
# The emulated CPU really lacks AVX2: every AVX2 row says so.
if grep -q "avx2" "$dir/bin/vorabase_unit" && ! grep -q "this CPU lacks avx2" "$log"; then
  echo "no AVX2 row was skipped: the emulated CPU reported AVX2"
  exit 1
fi
"$qemu" -cpu Nehalem "$dir/bin/vorabase_api" --gtest_color=no >"$dir/api.log" 2>&1 || { cat "$dir/api.log"; exit 1; }
tail -3 "$dir/api.log"
