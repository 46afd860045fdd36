#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux with GCC's ThreadSanitizer, running the one multi-threaded test:
# every exported function from 8 threads at once, the first calls of the
# process included (the unit tests are single-threaded and run elsewhere).
source "$(dirname "$0")/common.sh"
cmake -S . -B "$build_root/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORABASE_WERROR=ON \
  -DVORABASE_SANITIZERS=thread -DVORABASE_BUILD_EXAMPLES=OFF
cmake --build "$build_root/tsan" -j "$jobs" --target vorabase_threads
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build_root/tsan/bin/vorabase_threads"
