#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library as Windows users get it: the installed tree of the mingw
# build (DLL, vorabase.dll.a, vorabase.lib for the Microsoft linker, header,
# CMake package), and the consumer checks run under wine four ways: a CMake
# project through find_package, a C program that mingw's linker links
# against vorabase.lib, and a freestanding program that clang (Microsoft
# target) compiles and lld-link links against vorabase.lib, by hand and as
# a CMake project with clang-cl through find_package.
source "$(dirname "$0")/common.sh"
for tool in llvm-dlltool-14 llvm-nm-14 lld-link-14 clang-14 clang-cl-14 llvm-lib-14 llvm-rc-14 \
  llvm-mt-14 x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool not found (scripts/setup.sh --tests)"; exit 1; }
done
b=$build_root/windows-lib
stage=$b/stage
rm -rf "$stage" "$b/find" "$b/mingw" "$b/lld" "$b/find-msvc"
toolchain=$root/cmake/mingw-w64-x86_64.cmake
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake -S . -B "$b/lib" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON -DVORABASE_BUILD_TESTS=OFF \
  -DVORABASE_BUILD_EXAMPLES=OFF -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$b/lib" -j "$jobs" >/dev/null
cmake --install "$b/lib" --prefix "$stage" >/dev/null
for f in bin/vorabase.dll lib/vorabase.dll.a lib/vorabase.lib include/vorabase.h \
  share/doc/vorabase/LICENSE lib/cmake/vorabase/vorabaseConfig.cmake \
  lib/cmake/vorabase/vorabaseConfigVersion.cmake lib/pkgconfig/vorabase.pc; do
  [ -e "$stage/$f" ] || fail "not installed: $f"
done
# vorabase.lib imports exactly the exported names, from vorabase.dll.
imports=$(llvm-nm-14 "$stage/lib/vorabase.lib" 2>/dev/null | sed -n 's/.* T __imp_\(.*\)$/\1/p' | sort -u)
[ "$imports" = "$(sort -u "$b/lib/exports.txt")" ] || fail "vorabase.lib does not import exactly exports.txt"
# (grep reads to the end: with -q it would stop early and the writer's broken
# pipe would fail the test under pipefail.)
strings "$stage/lib/vorabase.lib" | grep -x vorabase.dll >/dev/null ||
  fail "vorabase.lib does not name vorabase.dll"

version=$(sed -n 's/^#define VORABASE_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  include/vorabase.h | paste -sd.)

source "$(dirname "$0")/wine.sh"
trap wine_stop EXIT

run_host() {
  local how=$1 exe=$2 expected=$3 out rc=0
  cp "$stage/bin/vorabase.dll" "$(dirname "$exe")/"
  out=$("$wine" "$exe" </dev/null | tr -d '\r') || rc=$?
  [ "$rc" -eq 0 ] || fail "$how: exit status $rc, printed '$out'"
  [ "$out" = "$expected" ] || fail "$how printed '$out'"
  echo "$how: $out"
}

# 1. CMake project through find_package (links vorabase.dll.a).
cmake -S tests/package -B "$b/find" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$stage" \
  -DVORABASE_CONSUMER=find_package -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$b/find" >/dev/null
run_host "find_package (mingw)" "$b/find/consumer.exe" "vorabase $version consumer: 7 checks passed"

# 2. mingw's linker and vorabase.lib.
mkdir -p "$b/mingw"
x86_64-w64-mingw32-gcc-posix -std=c99 -O2 -Wall -Wextra -Werror \
  -DVORABASE_PACKAGE_VERSION="\"$version\"" -I"$stage/include" tests/package/consumer.c \
  "$stage/lib/vorabase.lib" -o "$b/mingw/consumer.exe"
x86_64-w64-mingw32-objdump -p "$b/mingw/consumer.exe" | grep "DLL Name: vorabase.dll" >/dev/null ||
  fail "the mingw host does not import vorabase.dll"
run_host "vorabase.lib (mingw ld)" "$b/mingw/consumer.exe" "vorabase $version consumer: 7 checks passed"

# 3. The Microsoft toolchain's conventions: clang for the MSVC target and
# lld-link, no C runtime, kernel32.lib made from a three-line .def.
mkdir -p "$b/lld"
llvm-dlltool-14 -m i386:x86-64 -d tests/package/kernel32.def -l "$b/lld/kernel32.lib"
clang-14 --target=x86_64-pc-windows-msvc -ffreestanding -O2 -Wall -Wextra -Werror \
  -DVORABASE_PACKAGE_VERSION="\"$version\"" -I"$stage/include" -c tests/package/freestanding_win.c \
  -o "$b/lld/host.obj"
lld-link-14 /nologo /nodefaultlib /entry:entry /subsystem:console /out:"$b/lld/host.exe" \
  "$b/lld/host.obj" "$stage/lib/vorabase.lib" "$b/lld/kernel32.lib"
run_host "vorabase.lib (lld-link)" "$b/lld/host.exe" \
  "vorabase $version freestanding consumer: 7 checks passed"

# 4. The same through find_package with clang-cl: the package hands the
# Microsoft toolchain vorabase.lib.
cmake -S tests/package -B "$b/find-msvc" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_TOOLCHAIN_FILE="$root/tests/package/clang-cl-x86_64.cmake" -DVORABASE_CONSUMER=find_package \
  >/dev/null
cmake --build "$b/find-msvc" >/dev/null
grep -q "vorabase\.lib" "$b/find-msvc/CMakeFiles/consumer.dir/link.txt" ||
  fail "find_package gave clang-cl another import library than vorabase.lib"
run_host "find_package (clang-cl, lld-link)" "$b/find-msvc/consumer.exe" \
  "vorabase $version freestanding consumer: 7 checks passed"
