#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with. Both
# run.sh and test.sh call it; it does nothing when everything is there.
set -euo pipefail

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
  # TLS for branches over the Internet, and the tool the tests make
  # certificates with
  libssl-dev openssl
  # ODBC drivers for server databases (SQL Server through FreeTDS, PostgreSQL)
  tdsodbc odbc-postgresql
  # tests and benchmarks (systemd for systemd-analyze, which scores the
  # service's sandbox)
  systemd curl libgtest-dev libgmock-dev libbenchmark-dev python3 sqlite3
  # a real PostgreSQL server for the ODBC tests, and the TCP balancer that
  # puts several hubsvc on it in front of the branches
  postgresql haproxy
  # installer archives (libzip) and Info-ZIP to make and compare them in tests
  libzip-dev zip unzip
  # a real browser, headless, that the status page's test loads the page in
  chromium
  # promtool, which checks the metrics' text exposition in the tests
  prometheus
  # the Debian packages: cpack's DEB generator computes their dependencies
  # with dpkg-shlibdeps (dpkg-dev) and finds the programs to strip with file
  dpkg-dev file
  # fuzzers and the lock-discipline check
  clang libclang-rt-14-dev
  # the windows (Qt 6 Widgets, tested offscreen) and a CJK font for their
  # Chinese texts, standing in for the designed one
  qt6-base-dev fonts-wqy-microhei
  # the installer's windows on a bare X server, driven as a person would
  xvfb xdotool
)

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
