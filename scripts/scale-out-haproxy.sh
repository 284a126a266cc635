#!/usr/bin/env bash
# Prints the HAProxy configuration of docs/scale-out.md as it stands there,
# moved onto this machine for the tests and benchmarks: the balancer on
# 127.0.0.1:PORT, the instances hq1 and hq2 on 127.0.0.1 at their data and
# HTTP ports, TOKEN in place of CHANGE-ME. Nothing else of the text changes.
#   scripts/scale-out-haproxy.sh PORT HQ1_PORT HQ1_HTTP_PORT HQ2_PORT HQ2_HTTP_PORT TOKEN
set -euo pipefail
(($# == 6)) || { echo "usage: $0 PORT HQ1_PORT HQ1_HTTP_PORT HQ2_PORT HQ2_HTTP_PORT TOKEN" >&2; exit 2; }
doc="$(dirname "$0")/../docs/scale-out.md"
config=$(sed -n '/^```haproxy$/,/^```$/p' "$doc" | sed '1d;$d')
[ -n "$config" ] || { echo "no haproxy block in $doc" >&2; exit 1; }
moved=$(printf '%s\n' "$config" | sed \
  -e "s/^\(    bind \):5482$/\1127.0.0.1:$1/" \
  -e "/^    server hq1 /s/10\.0\.0\.11:5482 check port 8482/127.0.0.1:$2 check port $3/" \
  -e "/^    server hq2 /s/10\.0\.0\.12:5482 check port 8482/127.0.0.1:$4 check port $5/" \
  -e "s/CHANGE-ME/$6/")
# A line of the block that no longer reads as expected would leave an
# address of the example (or every address) in place: every bind and server
# line must be on loopback now, or nothing is printed.
if grep -E '^ *(bind|server) ' <<<"$moved" | grep -Evq '^ *(bind 127\.0\.0\.1:[0-9]+|server hq[12] 127\.0\.0\.1:[0-9]+ check port [0-9]+)$' ||
  grep -q 'CHANGE-ME' <<<"$moved"; then
  echo "$doc: its haproxy block no longer has the lines this script moves onto loopback" >&2
  exit 1
fi
printf '%s\n' "$moved"
