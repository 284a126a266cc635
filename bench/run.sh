#!/usr/bin/env bash
# Builds the benchmarks in release mode and prints each ratio against its
# peer, measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DHUBSVC_TESTS=OFF -DHUBSVC_BENCH=ON
python3 bench/compare.py build-bench/bench/*_bench
