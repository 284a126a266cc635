#!/usr/bin/env bash
# Builds the programs and the tests for Windows (scripts/build-windows.sh
# --tests) and runs the tests under Wine:
#   scripts/test-windows.sh [build folder, default build-windows] [ctest options]
# Every test runs through scripts/wine-run.sh in the build folder's Wine
# prefix (<build>/wine-prefix, made once); one Wine server stays up for the
# whole run, so that no test pays its start, and is stopped at the end. The
# tests talk to 127.0.0.1 only. The cases on a PostgreSQL server run when
# HUBSVC_TEST_PG_PORT names one on 127.0.0.1 (./test.sh starts it), through
# Wine's odbc32 and the machine's PostgreSQL ODBC driver; without it they
# are skipped. Exits non-zero when a
# test fails. What does not run on Windows, and why, is in
# <build>/hubsvc-windows-tests-not-applicable.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$(realpath -m "$1")
  shift
fi
started=$(date +%s)

"$root/scripts/build-windows.sh" --tests "$build"

prefix=$build/wine-prefix
export WINEPREFIX=$prefix WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all
# The prefix, made now rather than by the first test, and one Wine server
# with Wine's own processes kept up until the end.
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit
wineserver -k 2>/dev/null || true
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
# At the end the server and what it runs stop; should the server have
# crashed (Wine 8's has, now and then, on a loaded machine), the processes
# it left behind in this prefix stop too.
# shellcheck disable=SC2317  # called by the trap
stop_wine() {
  wineserver -k 2>/dev/null || true
  local pid
  for pid in $(pgrep -u "$(id -u)" -f '\.exe|wine' || true); do
    if [ "$pid" != $$ ] && tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$prefix"; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}
trap stop_wine EXIT

# Wine under load now and then loses a program's start (a case ends at once
# with no output) or a loopback reply: a case that fails is run once more
# before it counts as failed.
status=0
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --repeat until-pass:2 "$@" || status=$?

# ctest includes one file a program whose cases it lists and runs.
echo "Windows test programs run: $(grep -c '_include.cmake' "$build/CTestTestfile.cmake")"
echo "Not run on Windows (cmake/HubsvcWindowsTests.cmake):"
sed 's/^/  /' "$build/hubsvc-windows-tests-not-applicable.txt"
echo "Tests waiting for a target that does not compile for Windows yet:"
grep '_test ' "$build/hubsvc-windows-pending.txt" | sed 's/^/  /' || echo "  none"
echo "Done in $(($(date +%s) - started)) s"
exit $status
