#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux on aarch64: the library and the same tests cross-built with
# g++-aarch64-linux-gnu and run under qemu-user, against the same golden
# results. ARM makes other NaNs, saturates float-to-int conversions and
# evaluates call arguments in another order: this leg shows none of that
# leaks into a result. The emulated CPU is qemu's "max" (ARMv8.x with the
# dot products); the arm-a53 leg runs the same build on a Cortex-A53, which
# lacks them, so that the rows for both and the fallbacks are proven.
source "$(dirname "$0")/common.sh"
cpu=${VORABASE_ARM_CPU:-max}
dir="$build_root/arm"
# The ARM benchmark's driver is built here (not run) so that it keeps
# compiling.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORABASE_WERROR=ON -DVORABASE_BUILD_ARM_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;/usr/aarch64-linux-gnu"
cmake --build "$dir" -j "$jobs"
# qemu-user takes the CPU model from QEMU_CPU.
export QEMU_CPU=$cpu
run_ctest "$dir" -j "$jobs"
# The dispatcher saw the CPU that was asked for.
log="$dir/cpu-$cpu.log"
qemu-aarch64 -L /usr/aarch64-linux-gnu "$dir/bin/vorabase_unit" --gtest_color=no \
  --gtest_filter='CpuIsa.*' >"$log" 2>&1 || { cat "$log"; exit 1; }
detected=$(grep "^detected ISA:" "$log")
echo "$cpu: $detected"
case $cpu in
  max) want="detected ISA: neon dotprod" ;;
  cortex-a53) want="detected ISA: neon" ;;
  *) want=$detected ;;
esac
if [ "$detected" != "$want" ]; then
  echo "expected '$want' on $cpu"
  exit 1
fi
