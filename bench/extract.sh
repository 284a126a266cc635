#!/usr/bin/env bash
# Payload extraction throughput: the installer's extraction component
# against Info-ZIP's unzip on the same ~200 MB archive, encrypted with the
# payload password (GBK bytes) as the installers carry it. Runs each side
# three times, alternating, keeps the best time of each and prints MB/s of
# uncompressed output and the ratio ours / unzip (above 1.0: faster).
#   bench/extract.sh [BUILD_DIR]   (default build-bench, Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUBSVC_TESTS=OFF -DHUBSVC_BENCH=ON >/dev/null
fi
cmake --build "$build" --target zip_extract -- -j2 >/dev/null
tool="$build/bench/zip_extract"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=$(printf '青松明月' | iconv -f UTF-8 -t GBK)

# A payload shaped like the suite's: programs and libraries (compress about
# 2:1), data files (compress well), some already compressed media (random).
mkdir -p "$work/src/bin" "$work/src/data" "$work/src/media"
for i in $(seq 1 20); do
  head -c 3000000 /dev/urandom | base64 -w 0 >"$work/src/bin/lib$i.dll"
done
for i in $(seq 1 20); do
  seq 1 300000 | sed "s/^/row $i,/" >"$work/src/data/table$i.dat"
done
for i in $(seq 1 10); do
  head -c 4000000 /dev/urandom >"$work/src/media/pic$i.jpg"
done
(cd "$work/src" && zip -q -r -P "$password" "$work/payload.zip" .)
size=$(du -sb "$work/src" | cut -f1)
echo "archive $(du -b "$work/payload.zip" | cut -f1) bytes, $size bytes unpacked, $(find "$work/src" -type f | wc -l) files"

calc() { awk "BEGIN { print $1 }"; }
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); calc "$end - $start"; }
best_ours=1e9
best_peer=1e9
for run in 1 2 3; do
  rm -rf "$work/ours" "$work/peer"
  t=$(seconds "$tool" "$work/payload.zip" "$work/ours" "$password")
  best_ours=$(calc "($t < $best_ours) ? $t : $best_ours")
  t=$(seconds unzip -qq -o -P "$password" "$work/payload.zip" -d "$work/peer")
  best_peer=$(calc "($t < $best_peer) ? $t : $best_peer")
done
diff -r "$work/src" "$work/ours" >/dev/null || { echo "extracted files differ from the source" >&2; exit 1; }
diff -r "$work/src" "$work/peer" >/dev/null || { echo "unzip's files differ from the source" >&2; exit 1; }

mb=$(calc "$size / 1000000")
printf 'zip_extract  %8.1f MB/s  (%.3f s)\n' "$(calc "$mb / $best_ours")" "$best_ours"
printf 'unzip -P     %8.1f MB/s  (%.3f s)\n' "$(calc "$mb / $best_peer")" "$best_peer"
printf 'ratio ours/unzip: %.2f\n' "$(calc "$best_peer / $best_ours")"
