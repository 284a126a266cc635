#!/usr/bin/env bash
# Installs what is needed, builds, and runs hubsvc with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build -DHUBSVC_TESTS=OFF -DHUBSVC_BENCH=OFF
exec build/host/hubsvc "$@"
