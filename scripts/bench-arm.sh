#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The ARM benchmark: builds the driver (bench/arm/) for aarch64 and the
# project's instruction-counting qemu plugin (bench/arm/icount.c) for this
# machine, runs the driver once under qemu-aarch64 and prints the table of
# instructions per call and per unit of work for every layer and routine
# level. These are executed instruction counts, not times.
# Usage: scripts/bench-arm.sh [FAMILY]   (only the cases of that family,
#                                         e.g. pooling, dense, warp)
# Environment: VORABASE_ARM_CPU (qemu CPU model, default max).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh --bench-arm

build=$root/build/bench-arm
jobs=${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_ARM_BENCH=ON \
  -DVORABASE_BUILD_TESTS=OFF -DVORABASE_BUILD_EXAMPLES=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j "$jobs" --target vorabase_bench_arm >/dev/null
gcc -shared -fPIC -O2 -Wall -Wextra -o "$build/icount.so" bench/arm/icount.c

cpu=${VORABASE_ARM_CPU:-max}
echo "qemu: $(qemu-aarch64 --version | head -1), -cpu $cpu"
echo "compiler: $(aarch64-linux-gnu-g++ --version | head -1)"
start=$SECONDS
qemu-aarch64 -cpu "$cpu" -plugin "$build/icount.so,out=$build/counts.txt" \
  "$build/bin/vorabase_bench_arm" ${1:+"$1"} >"$build/spans.txt"
echo "took $((SECONDS - start)) s"
# XNNPACK's arm64 figures would need its arm64 packages unpacked beside
# the driver and a driver of their own.
echo "XNNPACK arm64 figures: skipped (no arm64 XNNPACK is set up here)"
echo
/usr/bin/python3 bench/arm/table.py "$build/spans.txt" "$build/counts.txt"
