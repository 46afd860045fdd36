#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and runs the example host on the bundled data; the
# images it writes land in build/demo/. VORABASE_JOBS sets the parallel
# build jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
jobs=${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$jobs" >/dev/null
build/demo/bin/vorabase_demo examples/data build/demo "$@"
if cmp -s build/demo/aligned_rgb.png build/demo/aligned_planes.png; then
  echo "aligned_rgb.png and aligned_planes.png are the same file: the interleaved and the"
  echo "planar warp share one fixed-point arithmetic, and they differ only where the window"
  echo "reaches the photograph's last row or column, which this one does not."
fi
