#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the libFuzzer harnesses of fuzz/ (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, every report fatal), built in the one clang
# configuration that the clang test leg also uses.
#
#   scripts/fuzz.sh --smoke [--jobs N]
#       every harness replays its seed corpus fuzz/corpus/NAME, then fuzzes
#       for at most 10 s; N harnesses at a time (default 2). Part of the
#       clang leg of scripts/test.sh.
#   scripts/fuzz.sh --time SECONDS [--jobs N] [NAME ...]
#   scripts/fuzz.sh --runs COUNT [NAME ...]
#       a long run: all harnesses (or the ones named) side by side, each
#       with libFuzzer's -fork over its share of the N cores (default: all),
#       for a wall time; or each for a number of inputs. New inputs collect
#       in build/fuzz-long/NAME/corpus; a finding is written to
#       build/fuzz-long/NAME/crash-* and makes the script fail. Add a finding
#       to fuzz/corpus/NAME/ together with a unit test.
#   scripts/fuzz.sh --build-only
#       configures and builds the whole clang configuration (library, tests
#       and harnesses): the clang leg's build.
#   --build DIR   the clang build folder (default build/clang; configured
#                 and built when missing or stale).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode="" amount="" jobs="" build="$root/build/clang" names=()
while [ "$#" -gt 0 ]; do
  case $1 in
    --smoke) mode=smoke; shift ;;
    --build-only) mode=build; shift ;;
    --time) mode=time; amount=$2; shift 2 ;;
    --runs) mode=runs; amount=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '3,26p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
[ -n "$mode" ] || { echo "usage: scripts/fuzz.sh --smoke | --time SECONDS | --runs COUNT | --build-only" >&2; exit 2; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORABASE_SANITIZERS=undefined,float-cast-overflow -DVORABASE_FUZZ=ON >/dev/null
if [ "$mode" = build ]; then
  exec cmake --build "$build" -j "${VORABASE_JOBS:-$(nproc)}"
fi
if [ "${#names[@]}" -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do n=$(basename "$f" .cpp); names+=("${n#fuzz_}"); done
fi
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
# The padding layer's error line goes to standard output: closed (1).
common=(-close_fd_mask=1 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1)

if [ "$mode" = smoke ]; then
  jobs=${jobs:-2}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  run_one() {
    local n=$1
    mkdir -p "$work/$n/new"
    # New inputs go to a scratch folder: the seed corpus stays as committed.
    if "$build/fuzz/fuzz_$n" "${common[@]}" -max_total_time=10 -artifact_prefix="$work/$n/" \
        "$work/$n/new" "fuzz/corpus/$n" >"$work/$n/log" 2>&1; then
      echo "fuzz_$n: passed ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$n/log" | grep -o '[0-9]*$') runs)"
    else
      echo "fuzz_$n: FAILED"; tail -n 40 "$work/$n/log"; return 1
    fi
  }
  export -f run_one
  export build work
  export common_flags="${common[*]}"
  failed=0
  printf '%s\n' "${names[@]}" |
    xargs -P "$jobs" -I{} bash -c 'common=($common_flags); run_one "$@"' _ {} || failed=1
  exit "$failed"
fi

# Long runs: each harness from a copy of its binary, so that rebuilding the
# tree meanwhile does not change what the forked jobs run.
out="$root/build/fuzz-long"
jobs=${jobs:-$(nproc)}
share=$(( jobs / ${#names[@]} )); [ "$share" -ge 1 ] || share=1
pids=()
for n in "${names[@]}"; do
  mkdir -p "$out/$n/corpus"
  cp "$build/fuzz/fuzz_$n" "$out/$n/fuzz_$n"
  if [ "$mode" = time ]; then
    args=(-fork="$share" -ignore_crashes=0 -max_total_time="$amount")
  else
    args=(-runs="$amount")
  fi
  ( cd "$out/$n" && ./"fuzz_$n" "${common[@]}" "${args[@]}" -artifact_prefix="$out/$n/" \
      corpus "$root/fuzz/corpus/$n" >log 2>&1 ) &
  pids+=($!)
done
status=0
for i in "${!names[@]}"; do
  n=${names[$i]}
  rc=0; wait "${pids[$i]}" || rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$n/log" | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$runs" ] || runs=$(grep -oE '#[0-9]+' "$out/$n/log" | tail -1 | tr -d '#' || true)
  found=$(ls "$out/$n"/crash-* "$out/$n"/leak-* "$out/$n"/timeout-* "$out/$n"/oom-* 2>/dev/null || true)
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz_$n: FINDING (status $rc, ${runs:-?} runs): ${found:-see $out/$n/log}"; status=1
  else
    echo "fuzz_$n: no finding, ${runs:-?} runs, corpus $(ls "$out/$n/corpus" | wc -l) inputs"
  fi
done
exit "$status"
