#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library as users get it on Linux: the installed tree (header, library
# with its SONAME, licence, CMake package, vorabase.pc), a small consumer
# project built and run against it through find_package, pkg-config and
# add_subdirectory, and the ABI compared with abi/vorabase.abi.
source "$(dirname "$0")/common.sh"
b=$build_root/package
rm -rf "$b/stage" "$b/find" "$b/pc" "$b/sub"

# The library, built as for the ABI dump. The prefix /usr gives Debian's
# multiarch libdir, so the packages must find the tree three levels up.
abi_rc=0
bash scripts/abi-dump.sh --check "$b/lib" -DVORABASE_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr ||
  abi_rc=$?
cmake --install "$b/lib" --prefix "$b/stage" >/dev/null
stage=$b/stage
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$b/lib/CMakeCache.txt")
version=$(sed -n 's/^#define VORABASE_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  include/vorabase.h | paste -sd.)
major=${version%%.*}
echo "installed tree of vorabase $version, libdir $libdir"

fail() { echo "FAILED: $*" >&2; exit 1; }
for f in include/vorabase.h "$libdir/libvorabase.so.$version" "$libdir/libvorabase.so.$major" \
  "$libdir/libvorabase.so" share/doc/vorabase/LICENSE \
  "$libdir/cmake/vorabase/vorabaseConfig.cmake" \
  "$libdir/cmake/vorabase/vorabaseConfigVersion.cmake" \
  "$libdir/cmake/vorabase/vorabaseTargets.cmake" "$libdir/pkgconfig/vorabase.pc"; do
  [ -e "$stage/$f" ] || fail "not installed: $f"
done
soname=$(readelf -d "$stage/$libdir/libvorabase.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvorabase.so.$major" ] || fail "SONAME is '$soname', not libvorabase.so.$major"
cmp -s include/vorabase.h "$stage/include/vorabase.h" || fail "installed header differs"

expected="vorabase $version consumer: 7 checks passed"
run_consumer() {
  local how=$1 out
  shift
  out=$("$@") || fail "$how consumer: $out"
  [ "$out" = "$expected" ] || fail "$how consumer printed '$out'"
  echo "$how: $out"
}

# find_package, with the version the package gives compiled in and checked.
cmake -S tests/package -B "$b/find" -DCMAKE_PREFIX_PATH="$stage" -DVORABASE_CONSUMER=find_package \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$b/find" >/dev/null
run_consumer find_package "$b/find/consumer"

# pkg-config, found through PKG_CONFIG_PATH only.
export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
pc_version=$(pkg-config --modversion vorabase)
[ "$pc_version" = "$version" ] || fail "vorabase.pc says version $pc_version"
mkdir -p "$b/pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -DVORABASE_PACKAGE_VERSION="\"$pc_version\"" \
  tests/package/consumer.c $(pkg-config --cflags --libs vorabase) -o "$b/pc/consumer"
run_consumer pkg-config env LD_LIBRARY_PATH="$stage/$libdir" "$b/pc/consumer"

# add_subdirectory: the parent builds the library, none of its tests.
cmake -S tests/package -B "$b/sub" -DVORABASE_CONSUMER=add_subdirectory \
  -DVORABASE_SOURCE_DIR="$root" >/dev/null
cmake --build "$b/sub" -j "$jobs" >/dev/null
run_consumer add_subdirectory "$b/sub/consumer"

[ "$abi_rc" -eq 0 ] || fail "the ABI differs from abi/vorabase.abi (see above)"
