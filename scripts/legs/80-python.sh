#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package against a Release build of the library: pytest from the
# source tree, the same against a sanitizer build (any read or write of the
# library outside the arrays the wrappers pass aborts), then offline pip
# installs into virtual environments: a library copied beside the package,
# the README's one step (CMake builds it into the package; then the Python
# README's example runs), and one without it that finds it by its SONAME.
source "$(dirname "$0")/common.sh"
py=/usr/bin/python3
build="$build_root/python"
# Builds print only when they fail.
quiet() {
  local log rc=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || cat "$log"
  rm -f "$log"
  return "$rc"
}
quiet cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORABASE_BUILD_TESTS=OFF \
  -DVORABASE_BUILD_EXAMPLES=OFF
quiet cmake --build "$build" -j "$jobs" --target vorabase
lib="$build/lib/libvorabase.so.0"

# pytest exits 5 when it collected nothing: that is a failure here.
run_pytest() {
  local rc=0
  "$@" -m pytest -q -p no:cacheprovider "$root/python/tests" || rc=$?
  [ "$rc" -eq 5 ] && echo "pytest collected no tests"
  return "$rc"
}

echo "--- pytest, package from the source tree"
VORABASE_LIBRARY="$lib" run_pytest "$py"

echo "--- pytest, library built with AddressSanitizer + UndefinedBehaviorSanitizer"
quiet cmake -S . -B "$build_root/python-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORABASE_SANITIZE=ON -DVORABASE_BUILD_TESTS=OFF -DVORABASE_BUILD_EXAMPLES=OFF
quiet cmake --build "$build_root/python-sanitize" -j "$jobs" --target vorabase
# Python itself is not instrumented: the runtimes are preloaded, leaks not
# tracked (the interpreter keeps its own allocations to the end).
(export LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
 export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
 export VORABASE_LIBRARY="$build_root/python-sanitize/lib/libvorabase.so.0"
 run_pytest "$py")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorabase-python.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

echo "--- pip install with the library bundled"
mkdir -p src/include
cp "$root/include/vorabase.h" src/include/
cp -rL "$root/python" src/python
rm -rf src/python/build src/python/*.egg-info
cp "$lib" src/python/vorabase/
"$py" -m venv --system-site-packages bundled
bundled/bin/pip install -q --no-build-isolation --no-index --no-cache-dir src/python
env -u VORABASE_LIBRARY -u LD_LIBRARY_PATH bundled/bin/python -c '
import os, vorabase
here = os.path.dirname(vorabase.__file__)
assert vorabase.library_path == os.path.join(here, "libvorabase.so.0"), vorabase.library_path
assert "site-packages" in here, here
print("installed", vorabase.__version__, "loads", vorabase.library_path)'
(unset VORABASE_LIBRARY LD_LIBRARY_PATH; export VORABASE_TEST_INSTALLED=1; run_pytest bundled/bin/python)

echo "--- pip install as the README says: CMake builds the library into the package"
"$py" -m venv --system-site-packages plain
(cd "$root" && VORABASE_JOBS="$jobs" "$tmp/plain/bin/pip" install -q --no-build-isolation \
  --no-index --no-cache-dir python/)
# A new shell with nothing set: the library comes from inside the package.
env -i PATH=/usr/bin:/bin HOME="$tmp" plain/bin/python -c '
import os, vorabase
here = os.path.dirname(vorabase.__file__)
assert vorabase.library_path == os.path.join(here, "libvorabase.so.0"), vorabase.library_path
print("installed", vorabase.__version__, "loads", vorabase.library_path)'
grep -qx "Tag: py3-none-linux_x86_64" plain/lib/python3*/site-packages/vorabase-*.dist-info/WHEEL ||
  { echo "the wheel is not tagged for its platform:"; cat plain/lib/python3*/site-packages/vorabase-*.dist-info/WHEEL; exit 1; }

echo "--- the Python README's example, as written"
# Its paths are the repository's; what it writes lands here, not in the tree.
awk '/^```python$/{on=1; next} /^```$/{on=0} on' "$root/python/README.md" > example.py
ln -s "$root/examples" examples
env -i PATH=/usr/bin:/bin HOME="$tmp" plain/bin/python example.py
[ -s face.png ]

echo "--- pip install without the library, which then comes from the system loader"
"$py" -m venv --system-site-packages system
(cd "$root" && VORABASE_PYTHON_SYSTEM_LIBRARY=1 "$tmp/system/bin/pip" install -q \
  --no-build-isolation --no-index --no-cache-dir python/)
env -u VORABASE_LIBRARY LD_LIBRARY_PATH="$(dirname "$lib")" VORABASE_TEST_INSTALLED=1 \
  system/bin/python -c '
import vorabase
assert vorabase.library_path == "libvorabase.so.0", vorabase.library_path
print("installed", vorabase.__version__, "loads", vorabase.library_path)'
