#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The batch aligner against the OpenCV + scikit-image script a user would
# write (bench/align_script.py) on a generated data set; prints the table of
# bench/align_cli.py and keeps it in build/bench-align/results.md.
# Usage: scripts/bench-align.sh [--images N] [--workers 1,4] [--reps 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The packages of scripts/packages/bench-align.txt, only when missing.
pkgs=()
while read -r p; do
  [ -z "$p" ] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || pkgs+=("$p")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' scripts/packages/bench-align.txt)
if [ "${#pkgs[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${pkgs[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${pkgs[@]}"
fi
build=build/bench-align
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_TESTS=OFF \
  -DVORABASE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "${VORABASE_JOBS:-4}" --target vorabase >/dev/null
export VORABASE_LIBRARY="$root/$build/lib/libvorabase.so.0"
export PYTHONPATH="$root/python${PYTHONPATH:+:$PYTHONPATH}"
/usr/bin/python3 bench/align_cli.py "$build" "$@"
