#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The converted example networks beside OpenCV's dnn running their float
# ONNX models, one thread, time per image (bench/convert_vs_opencv.py).
# Builds a Release library and the emitted networks with their timing loop in
# build/bench-convert/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh --bench
build=build/bench-convert
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_TESTS=OFF \
  -DVORABASE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "${VORABASE_JOBS:-4}" --target vorabase >/dev/null
lib="$root/$build/lib"
for net in digits faces; do
  gcc -O2 -std=c99 -Wall -Wextra -DPREFIX=$net -DUPREFIX=${net^^} -I "examples/models/$net" \
    -I include bench/convert_timing.c "examples/models/$net/net.c" \
    -o "$build/convert_timing_$net" -L "$lib" -l:libvorabase.so.0 -Wl,-rpath,"$lib"
done
VORABASE_LIBRARY="$lib/libvorabase.so.0" OMP_NUM_THREADS=1 \
  /usr/bin/python3 bench/convert_vs_opencv.py "$build"
