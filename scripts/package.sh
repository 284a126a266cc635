#!/usr/bin/env bash
# Builds the Debian packages from a release build:
#   scripts/package.sh [DIR]   (default: build-release)
# leaves hubsvc_<version>_amd64.deb and hubsvc-windows_<version>_amd64.deb in
# DIR. Only what the packages hold is built.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$source/build-release}")
"$source/scripts/setup.sh" --package
cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUBSVC_TESTS=OFF -DHUBSVC_BENCH=OFF >/dev/null
cmake --build "$dir" --target hubsvc rmo hubsvc-windows hubsvc-package-files -j "$(nproc)"
cd "$dir"
cpack -G DEB
