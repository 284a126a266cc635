#!/usr/bin/env bash
# Runs a program of the Windows build under Wine, in a Wine prefix of the
# build folder's own:
#   scripts/wine-run.sh <prefix folder> <program.exe> [arguments]
# ctest runs the Windows test programs through it (their
# CROSSCOMPILING_EMULATOR), to list their cases and to run each case. The
# prefix is made the first time (wineboot -i, about 11 s), by one caller
# while the others wait; it is thrown away with the build folder. Mono and
# Gecko are not installed (WINEDLLOVERRIDES), and Wine's own diagnostics
# stay off unless WINEDEBUG asks for them.
set -euo pipefail

prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDEBUG=${WINEDEBUG:--all}
ready=$prefix/.hubsvc-ready
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$ready" ]; then
  rm -rf "$prefix"
  wineboot -i >"$prefix.log" 2>&1 || {
    cat "$prefix.log" >&2
    exit 1
  }
  date -u +%FT%TZ >"$ready"
fi
# Wine's server and its own processes (services.exe and the like) are
# started here, away from the caller's output when none runs yet: the first
# program would start them with its standard streams, and a caller that
# reads those until they close (ctest listing a program's cases) would wait
# for them. The server stays 10 s after the last program ends
# (scripts/test-windows.sh keeps it for the whole run).
if wineserver -p10 2>/dev/null; then
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi
exec 9>&-
exec wine "$@"
