#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The model converter (python3 -m vorabase convert): its tests against a
# Release build of the library, and the emitted C networks compiled against
# the Linux library, the Windows DLL (run under wine) and the aarch64 library
# (run under qemu), each giving the Python runner's bits. Only the library
# target is built for each platform. No training, no PyTorch.
source "$(dirname "$0")/common.sh"
py=/usr/bin/python3

build="$build_root/convert"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_TESTS=OFF \
  -DVORABASE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vorabase
export VORABASE_LIBRARY="$build/lib/libvorabase.so.0"
targets=linux

if command -v x86_64-w64-mingw32-gcc-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  cmake -S . -B "$build_root/convert-windows" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVORABASE_BUILD_TESTS=OFF \
    -DVORABASE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build_root/convert-windows" -j "$jobs" --target vorabase
  win=$(mktemp -d "${TMPDIR:-/tmp}/vorabase-convert-win.XXXXXX")
  cp "$(find "$build_root/convert-windows" -name vorabase.dll | head -1)" \
     "$(find "$build_root/convert-windows" -name vorabase.dll.a | head -1)" "$win/"
  export VORABASE_WINDOWS_LIB="$win"
  source "$(dirname "$0")/wine.sh"
  export VORABASE_WINE="$wine"
  trap 'wine_stop; rm -rf "$win"' EXIT
  targets+=,windows
else
  echo "no mingw-w64 compiler or wine64: the Windows DLL is not checked"
fi

if command -v aarch64-linux-gnu-gcc >/dev/null && command -v qemu-aarch64 >/dev/null; then
  cmake -S . -B "$build_root/convert-arm" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DVORABASE_BUILD_TESTS=OFF \
    -DVORABASE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build_root/convert-arm" -j "$jobs" --target vorabase
  export VORABASE_ARM_LIB="$build_root/convert-arm/lib"
  targets+=,arm
else
  echo "no aarch64 compiler or qemu-aarch64: the aarch64 library is not checked"
fi

export VORABASE_CONVERT_TARGETS="$targets"
echo "--- pytest python/tests_convert (emitted C on: $targets)"
rc=0
"$py" -m pytest -q -p no:cacheprovider "$root/python/tests_convert" || rc=$?
[ "$rc" -eq 5 ] && echo "pytest collected no tests"
exit "$rc"
