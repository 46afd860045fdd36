# SPDX-License-Identifier: Apache-2.0
# Sourced by every leg: where the tree and the build folders are.
set -euo pipefail
root=${VORABASE_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build_root=${VORABASE_BUILD_ROOT:-$root/build}
jobs=${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$root"

# ctest with its per-test lines (hundreds of characters each) kept in
# DIR/ctest.log. Prints ctest's summary, and on a failure the whole output of
# each test that did not pass. A build with no test fails too.
# Usage: run_ctest DIR [ctest options...]
run_ctest() {
  local dir=$1 log=$1/ctest.log rc=0
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    grep -E 'tests passed,|^Total Test time' "$log" || true
    local skipped
    skipped=$(sed -n '/^The following tests did not run:/,$p' "$log" | grep -c '^[[:space:]]*[0-9]* - ' || true)
    [ "$skipped" -eq 0 ] || echo "$skipped tests did not run (skipped or disabled; list in $log)"
    return 0
  fi
  if grep -q 'tests passed,' "$log"; then
    # A result line opens a test's block: kept unless the test passed or
    # was skipped or disabled (those are listed in the summary).
    awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /{
           show = $0 !~ /( Passed|\*\*\*Skipped|\*\*\*Not Run \(Disabled\)) +[0-9.]+ sec$/}
         /tests passed,/{show = 2}
         /^ +Start +[0-9]+: /{if (show < 2) next}
         show' "$log"
  else
    cat "$log"
  fi
  echo "ctest failed with status $rc (full output in $log)"
  return "$rc"
}
