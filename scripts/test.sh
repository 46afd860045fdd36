#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs every test leg. Each leg is a script of its own in
# scripts/legs/ (NN-name.sh, run in that order) so that legs can be added
# side by side; a leg exits 0 when it passed, 77 when it was skipped (a CPU
# or tool it needs is missing; it says why), anything else when it failed.
# Usage: scripts/test.sh [name ...]   (default: every leg)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh --tests

export VORABASE_ROOT=$root
export VORABASE_BUILD_ROOT=${VORABASE_BUILD_ROOT:-$root/build}
export VORABASE_JOBS=${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}

legs=()
if [ "$#" -eq 0 ]; then
  for f in scripts/legs/[0-9]*-*.sh; do legs+=("$f"); done
else
  for name in "$@"; do
    f=$(ls scripts/legs/[0-9]*-"$name".sh 2>/dev/null | head -1 || true)
    [ -n "$f" ] || { echo "no such leg: $name" >&2; exit 2; }
    legs+=("$f")
  done
fi

passed=() failed=() skipped=()
for f in "${legs[@]}"; do
  name=$(basename "$f" .sh); name=${name#*-}
  echo "=== $name ==="
  start=$SECONDS
  rc=0
  bash "$f" || rc=$?
  took=$((SECONDS - start))
  case $rc in
    0) passed+=("$name"); echo "=== $name: passed (${took} s) ===" ;;
    77) skipped+=("$name"); echo "=== $name: skipped (${took} s) ===" ;;
    *) failed+=("$name"); echo "=== $name: FAILED with status $rc (${took} s) ===" ;;
  esac
done

echo
echo "passed: ${passed[*]:-none}"
echo "skipped: ${skipped[*]:-none}"
echo "failed: ${failed[*]:-none}"
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ "${#failed[@]}" -eq 0 ]
