# Sourced by the service benchmarks (service.sh, soak.sh) from the project's
# root: installs what is missing, builds hubsvc and service_load in release
# mode in build-bench/ with rmo, sets $hubsvc, $load and $rmo to them, and raises the
# descriptor limit as far as allowed (499 clients and the server's own
# descriptors need more than the usual 1024).
scripts/setup.sh --tests
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUBSVC_TESTS=OFF >/dev/null
build_log=$(cmake --build build-bench -j "$(nproc)" --target hubsvc service_load rmo 2>&1) || { echo "$build_log" >&2; exit 1; }
hubsvc=$PWD/build-bench/host/hubsvc
load=$PWD/build-bench/bench/service_load
rmo=$PWD/build-bench/tools/rmo
ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 4096 2>/dev/null || true
