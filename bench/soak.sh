#!/usr/bin/env bash
# Memory over time: the Release server on 127.0.0.1 under a steady mixed load
# (499 clients looking goods up, updating them, sending small batches and
# reconnecting, each pausing THINK_MS between requests) on a table that does
# not grow, for SOAK_MINUTES (default 30). Prints the server's resident
# memory once a minute and, at the end, its growth over the second half of
# the run: a server whose memory levels off grows by little there.
#   SOAK_MINUTES=30 CLIENTS=499 THINK_MS=20 bench/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${SOAK_MINUTES:-30}
clients=${CLIENTS:-499}
think_ms=${THINK_MS:-20}
rows=100000
user=bench
password=bench-pw

# shellcheck source=bench/service-programs.sh
source bench/service-programs.sh
(($(ulimit -n) > 2 * clients + 100)) || { echo "soak.sh: ulimit -n is $(ulimit -n), too low for $clients clients" >&2; exit 1; }

work=$(mktemp -d /tmp/hubsvc-soak.XXXXXX)
server_pid=
load_pid=
cleanup() {
  local pid
  for pid in $load_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$load" prepare --db "$work/goods.mdb" --rows "$rows" >/dev/null
: >"$work/hubsvc.ini"
"$hubsvc" serve --ini "$work/hubsvc.ini" --port "$port" --bind 127.0.0.1 --db-type Access --db-name "$work/goods.mdb" \
  --login-user "$user" --login-password "$password" --log-dir "$work/log" >"$work/serve.out" 2>&1 &
server_pid=$!
for ((i = 0; i < 100; i++)); do
  grep -qs "数据服务启动成功" "$work/serve.out" && break
  sleep 0.1
done
grep -q "数据服务启动成功" "$work/serve.out" || { echo "soak.sh: the server did not start" >&2; exit 1; }

"$load" mixed --port "$port" --user "$user" --password "$password" --rows "$rows" --clients "$clients" \
  --seconds $((minutes * 60)) --think-ms "$think_ms" >"$work/mixed.out" 2>&1 &
load_pid=$!
echo "minute rss_kb"
samples=()
for ((minute = 0; minute <= minutes; minute++)); do
  samples+=("$(rss_kb "$server_pid")")
  echo "$minute ${samples[-1]}"
  ((minute < minutes)) && sleep 60
done
wait "$load_pid" || { cat "$work/mixed.out" >&2; echo "soak.sh: the load reported errors" >&2; exit 1; }
load_pid=
cat "$work/mixed.out"
half=$((minutes / 2))
awk -v a="${samples[$half]}" -v b="${samples[-1]}" -v m="$((minutes - half))" \
  'BEGIN { printf "rss growth over the last %d minutes: %.1f MiB (%.2f MiB/min)\n", m, (b - a) / 1024, (b - a) / 1024 / m }'
