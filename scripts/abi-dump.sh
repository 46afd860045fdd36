#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The ABI of libvorabase.so as binaries built against it see it: exported
# functions, their parameter and return types, and every record reachable
# from them with its fields, read from the debug information of a
# RelWithDebInfo build (no sanitizers, no tests).
#
#   scripts/abi-dump.sh                 rebuilds build/abi and rewrites abi/vorabase.abi
#                                       (after a deliberate change of the ABI)
#   scripts/abi-dump.sh --check [DIR [CMAKE-ARGS...]]
#                                       builds in DIR (default build/abi) and compares
#                                       the library with abi/vorabase.abi; any
#                                       difference (a function or record added,
#                                       removed or changed) exits non-zero
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
build=${1:-$root/build/abi}
[ "$#" -gt 0 ] && shift

for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || {
    echo "$tool not found: install abigail-tools (scripts/setup.sh --tests)" >&2
    exit 2
  }
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_SANITIZE=OFF \
  -DVORABASE_BUILD_TESTS=OFF -DVORABASE_BUILD_EXAMPLES=OFF "$@" >/dev/null
cmake --build "$build" --target vorabase -j "${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
lib=$(readlink -f "$build/lib/libvorabase.so")

# Only what the version script exports and the public header declares; no
# paths of this checkout, so that the dump is the same from any folder.
dump() {
  abidw --exported-interfaces-only --headers-dir "$root/include" --drop-private-types \
    --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$2" "$1"
  sed -i "s|path='$root/|path='|" "$2"
}

if [ "$check" -eq 0 ]; then
  dump "$lib" "$root/abi/vorabase.abi"
  echo "wrote abi/vorabase.abi from $lib"
  exit 0
fi

fresh="$build/vorabase.abi"
dump "$lib" "$fresh"
rc=0
abidiff "$root/abi/vorabase.abi" "$fresh" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "the ABI of $lib differs from abi/vorabase.abi (abidiff status $rc)." >&2
  echo "If the change is deliberate, run: bash scripts/abi-dump.sh" >&2
  exit 1
fi
echo "ABI unchanged: $lib matches abi/vorabase.abi"
