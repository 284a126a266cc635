#!/usr/bin/env bash
# Installs the Debian packages the project needs, by profile:
#   scripts/setup.sh [--run]   building the programs and running them
#                              (run.sh)
#   scripts/setup.sh --package that, and making the Debian packages
#                              (scripts/package.sh)
#   scripts/setup.sh --tests   all of the above, and the test and benchmark
#                              toolchain (test.sh, .ci/run, bench/)
#   scripts/setup.sh --windows the cross-build for Windows x86-64 and Wine
#                              to run its programs (scripts/build-windows.sh)
# It does nothing when everything is there.
set -euo pipefail

profile=${1:---run}
case "$profile" in
  --run | --package | --tests | --windows) ;;
  *)
    echo "usage: scripts/setup.sh [--run | --package | --tests | --windows]" >&2
    exit 2
    ;;
esac

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries
  zlib1g-dev libdeflate-dev libsqlite3-dev unixodbc-dev
  # the HTTP side (metrics, health check, status page): libmicrohttpd, which
  # bounds what each connection and each peer address may hold
  libmicrohttpd-dev
  # service notifications to systemd (sd_notify)
  libsystemd-dev
  # TLS for branches over the Internet
  libssl-dev
  # installer archives (libzip)
  libzip-dev
  # the windows (Qt 6 Widgets) and a CJK font for their Chinese texts,
  # standing in for the designed one
  qt6-base-dev fonts-wqy-microhei
  # ODBC drivers for server databases (SQL Server through FreeTDS, PostgreSQL)
  tdsodbc odbc-postgresql
  # the demo HQ database, made from SQL text converted to GBK (iconv is libc's)
  sqlite3
)
if [ "$profile" != --run ]; then
  packages+=(
    # the Debian packages: cpack's DEB generator computes their dependencies
    # with dpkg-shlibdeps (dpkg-dev) and finds the programs to strip with file
    dpkg-dev file
  )
fi
if [ "$profile" = --tests ]; then
  packages+=(
    # tests and benchmarks (systemd for systemd-analyze, which scores the
    # service's sandbox; openssl makes the tests' certificates; groff checks
    # the manual pages)
    systemd curl libgtest-dev libgmock-dev libbenchmark-dev python3 openssl groff-base
    # a real PostgreSQL server for the ODBC tests, and the TCP balancer that
    # puts several hubsvc on it in front of the branches
    postgresql haproxy
    # Info-ZIP to make and compare installer archives in tests
    zip unzip
    # a real browser, headless, that the status page's test loads the page in
    chromium
    # promtool, which checks the metrics' text exposition in the tests
    prometheus
    # fuzzers and the lock-discipline check
    clang libclang-rt-14-dev
    # the windows on a bare X server, driven as a person would, and xprop
    # that reads their state
    xvfb xdotool x11-utils
  )
fi
if [ "$profile" = --windows ]; then
  packages+=(
    # the mingw-w64 cross compiler with POSIX threads (std::thread), its
    # tools, and zlib, the one library Debian builds for Windows
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    # the Windows programs and their tests run under Wine
    wine wine64
    # the tests: GoogleTest's sources, cross-built with them
    googletest
    # the other libraries are cross-built from their Debian source packages:
    # apt-get source (dpkg-dev), SQLite's generated sources (tcl), OpenSSL's
    # Configure (perl), libdeflate's and libmicrohttpd's make, libzip's CMake
    dpkg-dev tcl perl make
  )
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
