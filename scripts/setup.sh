#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what building and testing vorabase needs on Debian 12, only when
# something is missing. Usage: scripts/setup.sh [--tests]
set -euo pipefail

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1

pkgs=()
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || pkgs+=("$1"); }
need cmake
need g++
need make
need binutils
if [ "$want_tests" = 1 ]; then
  need libgtest-dev
  need g++-mingw-w64-x86-64-posix
  need binutils-mingw-w64-x86-64
  need wine64
fi

if [ "${#pkgs[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${pkgs[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${pkgs[@]}"
fi
