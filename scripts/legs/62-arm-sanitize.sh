#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The aarch64 build under AddressSanitizer and UndefinedBehaviorSanitizer,
# run under qemu-user (-cpu max, so the NEON and dot-product rows run): an
# over-read of a NEON row, or arithmetic the compiler may assume does not
# overflow (GCC's arm_neon.h spells vaddq_s32 and its kin as C operators on
# signed lanes), aborts the test. Leaks are the sanitize leg's: the leak
# checker cannot stop the threads of an emulated process.
source "$(dirname "$0")/common.sh"
dir="$build_root/arm-sanitize"
export QEMU_CPU=max
# The test discovery at build time runs the tests' binaries under qemu too.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_WERROR=ON \
  -DVORABASE_SANITIZE=ON -DVORABASE_ALLOC_FAULTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;/usr/aarch64-linux-gnu"
cmake --build "$dir" -j "$jobs"
run_ctest "$dir" -j "$jobs"
