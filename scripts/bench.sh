#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmark (Release, its own build folder), runs every entry on
# one thread, the repetitions of all entries in random interleaved order,
# and prints the ratio table of the fast-path goals: each ratio from the
# medians over the repetitions, measured side by side in this one run.
# Usage: scripts/bench.sh [--quick] [--rows] [--reps N] [--entries] [benchmark flags...]
#   --quick    small sizes and 3 repetitions: a smoke check of the whole
#              run in seconds (its ratios are not the goals'); it includes
#              the per-row entries
#   --rows     also every row of every routine list called directly
#              (rows/<list>/<case>/<row>; about four times the run time)
#   --reps N   repetitions of every entry (default 9)
#   --entries  also list every entry with its median time and rates
#   anything else goes to the benchmark, e.g. --benchmark_filter=conv/
# The JSON results and the console output stay in build/bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0 reps="" entries="" pass=()
while [ "$#" -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --rows) pass+=(--vb_rows) ;;
    --reps) reps=$2; shift ;;
    --entries) entries=--entries ;;
    *) pass+=("$1") ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  reps=${reps:-3}
  pass+=(--vb_quick)
else
  reps=${reps:-9}
fi

scripts/setup.sh --bench
build=$root/build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_BENCH=ON \
  -DVORABASE_BUILD_TESTS=OFF -DVORABASE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target vorabase_bench >/dev/null

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -1)"
echo "running the benchmark ($reps repetitions; console output in build/bench/console.txt)"
start=$SECONDS
"$build/bin/vorabase_bench" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$build/results.json" --benchmark_out_format=json \
  ${pass[@]+"${pass[@]}"} >"$build/console.txt" 2>&1 || {
  tail -n 20 "$build/console.txt" >&2
  echo "the benchmark failed; its output is in build/bench/console.txt" >&2
  exit 1
}
echo "took $((SECONDS - start)) s"
echo
/usr/bin/python3 bench/ratios.py "$build/results.json" $entries
