#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The ARM benchmark: builds the driver (bench/arm/) for aarch64 and the
# project's instruction-counting qemu plugin (bench/arm/icount.c) for this
# machine, runs the driver once under qemu-aarch64 and prints the table of
# instructions per call and per unit of work for every layer and routine
# level. These are executed instruction counts, not times.
# Usage: scripts/bench-arm.sh [FAMILY]   (only the cases of that family,
#                                         e.g. pooling, dense, warp)
# Environment: VORABASE_ARM_CPU (qemu CPU model, default max).
# Beside the convolutions and dense layers, XNNPACK's figures on the same
# shapes under -cpu max and cortex-a53, where Debian's arm64 packages can be
# fetched (skipped with a message where not).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh --bench-arm

build=$root/build/bench-arm
jobs=${VORABASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_ARM_BENCH=ON \
  -DVORABASE_BUILD_TESTS=OFF -DVORABASE_BUILD_EXAMPLES=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j "$jobs" --target vorabase_bench_arm >/dev/null
gcc -shared -fPIC -O2 -Wall -Wextra -o "$build/icount.so" bench/arm/icount.c

# XNNPACK's arm64 packages (Debian's), fetched through a private apt
# configuration and unpacked with dpkg -x under the build folder: nothing is
# installed, so the machine's own (amd64) packages stay as they are. Sets
# xnn_root on success; prints one line and returns 1 where they cannot be had.
xnn_root=""
fetch_xnnpack_arm64() {
  local dir=$build/xnnpack-arm64
  local apt=$dir/apt root=$dir/root
  if [ -f "$root/usr/include/xnnpack.h" ] && [ -f "$root/usr/include/pthreadpool.h" ]; then
    xnn_root=$root
    return 0
  fi
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/etc/parts" \
    "$apt/etc/prefs" "$apt/debs" "$root"
  : >"$apt/state/status"
  echo "deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main" >"$apt/etc/sources.list"
  local opts=(-o Dir::State="$apt/state" -o Dir::State::status="$apt/state/status"
    -o Dir::Cache="$apt/cache" -o Dir::Etc::SourceList="$apt/etc/sources.list"
    -o Dir::Etc::SourceParts="$apt/etc/parts" -o Dir::Etc::PreferencesParts="$apt/etc/prefs"
    -o APT::Architecture=arm64 -o APT::Architectures=arm64 -o Acquire::Languages=none
    -o APT::Sandbox::User=root -o Acquire::Retries=1 -o Acquire::http::Timeout=30 -qq)
  if ! apt-get "${opts[@]}" update >"$dir/apt.log" 2>&1 ||
    ! (cd "$apt/debs" && apt-get "${opts[@]}" download libxnnpack0 libxnnpack-dev \
      libpthreadpool0 libpthreadpool-dev libcpuinfo0) >>"$dir/apt.log" 2>&1; then
    echo "XNNPACK arm64 figures: skipped (Debian's arm64 packages cannot be fetched; see $dir/apt.log)"
    return 1
  fi
  local deb
  for deb in "$apt"/debs/*.deb; do
    if ! dpkg -x "$deb" "$root" 2>>"$dir/apt.log"; then
      echo "XNNPACK arm64 figures: skipped ($(basename "$deb") does not unpack; see $dir/apt.log)"
      return 1
    fi
  done
  xnn_root=$root
}

# XNNPACK's driver (bench/arm/xnnpack.c), run under each CPU model; its
# spans and counts go to xnnpack-CPU-{spans,counts}.txt, and the library's
# disassembly, from which the table names the kernels chosen, beside them.
xnn_args=()
run_xnnpack() {
  local lib=$xnn_root/usr/lib/aarch64-linux-gnu
  if ! aarch64-linux-gnu-gcc -O2 -Wall -Wextra -std=c11 -I"$xnn_root/usr/include" \
    bench/arm/xnnpack.c -o "$build/xnnpack_bench_arm" -L"$lib" -Wl,-rpath-link,"$lib" \
    -Wl,-z,now -lXNNPACK -ldl 2>"$build/xnnpack-build.log"; then
    echo "XNNPACK arm64 figures: skipped (its driver does not build; see $build/xnnpack-build.log)"
    return 0
  fi
  aarch64-linux-gnu-objdump -d --no-show-raw-insn "$lib/libXNNPACK.so.0" >"$build/xnnpack.dis" ||
    : >"$build/xnnpack.dis"
  local c
  for c in max cortex-a53; do
    # Bound at load: the dynamic linker resolves nothing inside a span.
    if ! qemu-aarch64 -cpu "$c" -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH="$lib" \
      -E LD_BIND_NOW=1 -plugin "$build/icount.so,out=$build/xnnpack-$c-counts.txt" \
      "$build/xnnpack_bench_arm" ${1:+"$1"} >"$build/xnnpack-$c-spans.txt"; then
      echo "XNNPACK arm64 figures under -cpu $c: skipped (the driver failed)"
      continue
    fi
    xnn_args+=(--xnnpack "$c" "$build/xnnpack-$c-spans.txt" "$build/xnnpack-$c-counts.txt")
  done
  if [ "${#xnn_args[@]}" -gt 0 ] && [ -s "$build/xnnpack.dis" ]; then
    xnn_args+=(--xnnpack-dis "$build/xnnpack.dis")
  fi
  local version
  version=$(ls "$build/xnnpack-arm64/apt/debs" 2>/dev/null |
    sed -n 's/^libxnnpack0_\(.*\)_arm64\.deb$/\1/p') || true
  echo "XNNPACK: Debian's libxnnpack0:arm64 ${version:-?}, one thread, -cpu max and -cpu cortex-a53"
}

cpu=${VORABASE_ARM_CPU:-max}
echo "qemu: $(qemu-aarch64 --version | head -1), -cpu $cpu"
echo "compiler: $(aarch64-linux-gnu-g++ --version | head -1)"
start=$SECONDS
qemu-aarch64 -cpu "$cpu" -plugin "$build/icount.so,out=$build/counts.txt" \
  "$build/bin/vorabase_bench_arm" ${1:+"$1"} >"$build/spans.txt"
case "${1:-conv dense}" in
  *conv* | *dense*) fetch_xnnpack_arm64 && run_xnnpack ${1:+"$1"} || true ;;
esac
echo "took $((SECONDS - start)) s"
echo
/usr/bin/python3 bench/arm/table.py "$build/spans.txt" "$build/counts.txt" "${xnn_args[@]}"

# llvm-mca's cycle estimates of the hot loops of the NEON convolution, dense
# and pooling kernels, compiled with the library's own flags.
case "${1:-conv dense pooling}" in
  *conv* | *dense* | *pooling*)
    if command -v llvm-mca-14 >/dev/null; then
      flags_make=$build/CMakeFiles/vorabase_objects.dir/flags.make
      flags="$(sed -n 's/^CXX_FLAGS = //p; s/^CXX_INCLUDES = //p; s/^CXX_DEFINES = //p' \
        "$flags_make" | tr '\n' ' ')"
      echo
      echo "llvm-mca-14 estimates (block reciprocal throughput of each hot loop, cycles per" \
        "iteration; a scheduling model's, not measured):"
      echo
      /usr/bin/python3 bench/arm/mca.py llvm-mca-14 aarch64-linux-gnu-g++ "$flags" \
        cortex-a55,cortex-a72 src/conv/tapconv_neon.cpp src/conv/convlocal_neon.cpp \
        src/layers/dense_neon.cpp src/layers/pooling_neon.cpp ||
        echo "llvm-mca estimates: failed (above)"
    else
      echo "llvm-mca estimates: skipped (llvm-mca-14 is not installed)"
    fi
    ;;
esac
