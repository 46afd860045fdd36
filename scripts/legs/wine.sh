# SPDX-License-Identifier: Apache-2.0
# Sourced by the legs that run Windows programs: a private wine prefix with
# its background services started detached (they inherit the output pipe of
# the first wine process and would keep ctest waiting), and no crash
# debugger, so that a crashing program exits non-zero. Sets $wine and
# $server; wine_stop ends the services and removes the prefix.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorabase-wine.XXXXXX")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
wine=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver
"$server" -p </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
wine_stop() { "$server" -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
