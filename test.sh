#!/usr/bin/env bash
# Installs what is needed (the test profile of scripts/setup.sh), builds, and runs the whole test suite:
#   1. every unit and integration test (GCC build, ctest), with a PostgreSQL
#      server of its own for the ODBC driver (scripts/postgres.sh);
#   2. the clang build: lock discipline checked by -Wthread-safety, and each
#      fuzz target run for a bounded time;
#   3. the concurrent tests again under ThreadSanitizer;
#   4. Windows: the programs and the tests cross-built with mingw-w64
#      (scripts/build-windows.sh), the tests run under Wine when
#      HUBSVC_WINE_TESTS=1 (scripts/test-windows.sh), then the Windows
#      programs end to end under Wine against the Linux ones
#      (scripts/wine-endtoend.sh).
# FUZZ_SECONDS (default 20) sets the time each fuzz target runs.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --tests
jobs=$(nproc)

echo "== unit and integration tests"
scripts/build.sh build -DHUBSVC_TESTS=ON -DHUBSVC_BENCH=ON
# A real PostgreSQL server for the ODBC driver's tests (every ctest below may
# use it), stopped and removed however this script ends; the tests that stop
# and start their server run their own on the next ports, beside it. Its data
# lives in a private folder under the temporary folder, owned by the server's
# account when run as root: the project folder may sit where that account
# cannot reach (root's home, mode 0700).
pg_root=$(mktemp -d "${TMPDIR:-/tmp}/hubsvc-test-pg.XXXXXX")
if [ "$(id -u)" -eq 0 ]; then chown postgres: "$pg_root"; fi
export HUBSVC_TEST_PG_PORT=61432 HUBSVC_TEST_PG_DIR="$pg_root/postgres"
trap 'scripts/postgres.sh stop "$HUBSVC_TEST_PG_DIR" "$HUBSVC_TEST_PG_PORT" || true
      scripts/postgres.sh stop "$HUBSVC_TEST_PG_DIR-restart" $((HUBSVC_TEST_PG_PORT + 1)) || true
      scripts/postgres.sh stop "$HUBSVC_TEST_PG_DIR-datamodule" $((HUBSVC_TEST_PG_PORT + 2)) || true
      scripts/postgres.sh stop "$HUBSVC_TEST_PG_DIR-scaleout" $((HUBSVC_TEST_PG_PORT + 3)) || true
      rm -rf "$pg_root"' EXIT
scripts/postgres.sh start "$HUBSVC_TEST_PG_DIR" "$HUBSVC_TEST_PG_PORT"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== clang: lock discipline and fuzz targets"
CXX=clang++ scripts/build.sh build-clang -DHUBSVC_TESTS=OFF -DHUBSVC_BENCH=OFF -DHUBSVC_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
for target in build-clang/tests/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=$(mktemp -d)
  mkdir "$work/corpus"
  cp tests/fuzz/corpus/"$name"/* "$work/corpus/" 2>/dev/null || true
  if ! "$target" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    echo "fuzz target $name failed; the input is in $work" >&2
    exit 1
  fi
  echo "-- $name: $(grep -o 'number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') inputs, no failure"
  rm -rf "$work"
done

echo "== ThreadSanitizer"
scripts/build.sh build-tsan -DHUBSVC_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
# Every test labelled "concurrent" where it is declared; the 500-client tests
# stay out: 500 threads under the sanitizer outgrow the machine.
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -L concurrent -E FiveHundredth

echo "== Windows under Wine"
windows_started=$(date +%s)
# The tests' run under Wine waits for HUBSVC_WINE_TESTS=1: Wine 8's server
# now and then stops answering midway through the run, after which every
# case takes half a minute. Without it the tests are built, not run.
if [ "${HUBSVC_WINE_TESTS:-0}" = 1 ]; then
  scripts/test-windows.sh build-windows
else
  scripts/build-windows.sh --tests build-windows
fi
scripts/wine-endtoend.sh build-windows build
echo "== Windows stage: $(awk -v s="$(($(date +%s) - windows_started))" 'BEGIN { printf "%.1f", s / 60 }') min"
