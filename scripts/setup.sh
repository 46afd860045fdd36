#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what building (and with --tests, testing) vorabase needs on
# Debian 12, only when something is missing. The package lists are
# scripts/packages/base.txt and, for the tests, every test-*.txt beside it
# (for the benchmark alone, test-bench.txt; for the ARM benchmark,
# bench-arm.txt; for training the example networks offline, train.txt).
# Usage: scripts/setup.sh [--tests | --bench | --bench-arm | --train]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here/packages/base.txt")
if [ "${1:-}" = "--tests" ]; then
  lists+=("$here"/packages/test-*.txt)
elif [ "${1:-}" = "--bench" ]; then
  lists+=("$here/packages/test-bench.txt")
elif [ "${1:-}" = "--bench-arm" ]; then
  lists+=("$here/packages/bench-arm.txt")
elif [ "${1:-}" = "--train" ]; then
  lists+=("$here/packages/train.txt")
fi

pkgs=()
while read -r p; do
  [ -z "$p" ] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || pkgs+=("$p")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | sort -u)

if [ "${#pkgs[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${pkgs[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${pkgs[@]}"
fi
