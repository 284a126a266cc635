#!/usr/bin/env bash
# Scale-out under trouble: two hubsvc on one PostgreSQL behind HAProxy with
# the configuration of docs/scale-out.md, 499 branch clients at a mixed load
# through the balancer for the whole run (lookups, updates, small batches,
# reconnections; 20 ms between requests; a failed request or connect makes a
# client connect again after 100-200 ms, as branch programs do), and in turn:
#   1. one instance killed (SIGKILL), started again later;
#   2. PostgreSQL restarted (fast shutdown, then start);
#   3. PostgreSQL down for a while (BENCH_DB_DOWN seconds, 30).
# For each step it prints the errors the branches saw (and how many of them
# saw one), what HAProxy did and when, requests/s before and after, and the
# seconds until full service. Every batch writes ledger rows; at the end the
# ledger is counted against what each batch's client was told (OK:
# committed, error reply: rolled back, no reply: either, but whole). The
# last lines are "wrong answers: N" and "partial batches: N"; the exit
# status is non-zero when either is not 0 or anything the script started
# failed.
#
# Everything runs on 127.0.0.1 and whatever the script starts is stopped
# when it ends. BENCH_BASELINE (15) is the seconds of load before the first
# step, BENCH_SETTLE (15) the seconds given to each step before the next,
# BENCH_DB_DOWN (30) how long the database stays away in step 3.
# BENCH_BUILD_DIR names a build folder that already holds host/hubsvc and
# bench/service_load; without it the programs are built as for service.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=${BENCH_BASELINE:-15}
settle=${BENCH_SETTLE:-15}
db_down=${BENCH_DB_DOWN:-30}
clients=499
think_ms=20
rows=100000
user=bench
password=bench-pw
token=scale-out-bench-token
odbc_driver="PostgreSQL ANSI"
ledger=bench_batch_ledger
pg_max_connections=1200

if [ -n "${BENCH_BUILD_DIR:-}" ]; then
  hubsvc=$(realpath "$BENCH_BUILD_DIR/host/hubsvc")
  load=$(realpath "$BENCH_BUILD_DIR/bench/service_load")
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 4096 2>/dev/null || true
else
  # shellcheck source=bench/service-programs.sh
  source bench/service-programs.sh
fi
(($(ulimit -n) > 2 * clients + 100)) || { echo "scale-out.sh: ulimit -n is $(ulimit -n), too low" >&2; exit 1; }
for program in haproxy psql python3 iconv; do
  command -v "$program" >/dev/null || { echo "scale-out.sh: $program is missing (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hubsvc-scale-out.XXXXXX)
chmod 755 "$work"  # the PostgreSQL server runs as the postgres user when we are root
pg_dir=$work/pg
pg_started=
hq_pids=("" "")
haproxy_pid=
poller_pid=
load_pid=

# shellcheck source=bench/stop-process.sh
source bench/stop-process.sh

cleanup() {
  local pid
  for pid in $load_pid $poller_pid $haproxy_pid "${hq_pids[@]}"; do stop_process "$pid" || true; done
  if [ -n "$pg_started" ]; then scripts/postgres.sh stop "$pg_dir" "$pg_port" || true; fi
  if [ -n "${BENCH_KEEP:-}" ]; then echo "scale-out.sh: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "scale-out.sh: $1" >&2
  local out
  for out in "$work"/hq1.out "$work"/hq2.out "$work"/haproxy.log "$work"/load.err; do
    [ -s "$out" ] && { echo "--- $out" >&2; tail -n 10 "$out" >&2; }
  done
  exit 1
}

# Six distinct free loopback ports, held together while they are picked.
read -r lb_port hq1_port hq1_http hq2_port hq2_http pg_port < <(python3 -c '
import socket
held = [socket.socket() for _ in range(6)]
for s in held: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')
hq_ports=("$hq1_port" "$hq2_port")
hq_https=("$hq1_http" "$hq2_http")

now_ms() { date +%s%3N; }
# Seconds from the first epoch in ms to the second, one decimal.
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }
# When the database last said it was ready, as epoch ms (its log's clock).
pg_ready_ms() {
  local stamp
  stamp=$(grep -a 'database system is ready to accept connections' "$pg_dir/server.log" | tail -n 1 | cut -d' ' -f1-3)
  date -d "$stamp" +%s%3N
}
sleep_until_ms() {
  local left
  left=$(($1 - $(now_ms)))
  ((left <= 0)) || sleep "$(awk -v l="$left" 'BEGIN { printf "%.3f", l / 1000 }')"
}
export PGPASSWORD=hubsvc-test
sql() { psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U eComm -d DINE "$@"; }

echo "machine: $(nproc) cores, $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -n 1); load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The database: the HQ mark, the goods and the batches' ledger.
scripts/postgres.sh start "$pg_dir" "$pg_port"
pg_started=1
# Each instance's pools grow to as many database connections as it runs
# requests at once, beyond the 200 the throwaway server allows: the
# server's superuser raises the limit, over its Unix socket.
pg_admin() {
  local psql_admin=(psql -X -q -v ON_ERROR_STOP=1 -h "$pg_dir" -p "$pg_port" -U postgres -d postgres "$@")
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "${psql_admin[@]}"); else "${psql_admin[@]}"; fi
}
pg_admin -c "alter system set max_connections = $pg_max_connections" || fail "cannot raise max_connections"
scripts/postgres.sh stop "$pg_dir" "$pg_port"
scripts/postgres.sh start "$pg_dir" "$pg_port"
sql <<EOF || fail "cannot make the tables"
create table tbl_posInfo (name varchar(50), value varchar(200));
insert into tbl_posInfo values ('SysType', 'HQ');
create table bench_goods (id int primary key, bid int, abalance int, filler char(84));
insert into bench_goods select i, 1, 0, 'goods ' || i from generate_series(1, $rows) i;
create table $ledger (client int, batch int, line int);
analyze bench_goods;
EOF
echo "postgresql $(sql -tAc 'show server_version') on port $pg_port, max_connections $(sql -tAc 'show max_connections'): bench_goods rows=$rows"

# The instances, as an HQ runs them: the same catalog through the same ODBC
# driver, the same login; each with an empty settings file of its own (no
# registration) and its HTTP side for the health checks.
start_instance() {
  local n=$1 i
  local out=$work/hq$((n + 1)).out
  rm -f "$out"
  : >"$work/hq$((n + 1)).ini"
  HUBSVC_ODBC_DRIVER=$odbc_driver "$hubsvc" serve --ini "$work/hq$((n + 1)).ini" --bind 127.0.0.1 \
    --port "${hq_ports[n]}" --http "127.0.0.1:${hq_https[n]}" --http-token "$token" \
    --db-type MsSql --db-server 127.0.0.1 --db-port "$pg_port" --db-name DINE --db-user eComm \
    --db-password hubsvc-test --login-user "$user" --login-password "$password" \
    --log-dir "$work/hq$((n + 1))-log" >"$out" 2>&1 &
  hq_pids[n]=$!
  for ((i = 0; i < 300; i++)); do
    [ "$(healthz $n)" = 200 ] && return 0
    kill -0 "${hq_pids[n]}" 2>/dev/null || fail "hq$((n + 1)) ended at start"
    sleep 0.1
  done
  fail "hq$((n + 1)) did not become healthy within 30 s"
}
healthz() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 2 -H "Authorization: Bearer $token" \
    "http://127.0.0.1:${hq_https[$1]}/healthz" || true
}
start_instance 0
start_instance 1
echo "hq1 data port $hq1_port http $hq1_http, hq2 data port $hq2_port http $hq2_http: healthy"

# The balancer: a global section of ours (log to stdout, a stats socket to
# read the servers' states from), then the configuration of the docs moved
# onto loopback.
cat >"$work/global.cfg" <<EOF
global
    log stdout format raw local0
    stats socket $work/haproxy.sock mode 600 level admin
    maxconn 4000
EOF
scripts/scale-out-haproxy.sh "$lb_port" "$hq1_port" "$hq1_http" "$hq2_port" "$hq2_http" "$token" >"$work/balancer.cfg"
haproxy -c -q -f "$work/global.cfg" -f "$work/balancer.cfg" >"$work/haproxy-check.out" 2>&1 ||
  { cat "$work/haproxy-check.out" >&2; fail "HAProxy refuses the configuration"; }
haproxy -db -f "$work/global.cfg" -f "$work/balancer.cfg" >"$work/haproxy.log" 2>&1 &
haproxy_pid=$!

# The servers' states as HAProxy sees them, read from the stats socket every
# 0.1 s: "epoch_ms backend/server status" in states.log each time a state
# changes, "epoch_ms backend/server check_status check_duration_ms" in
# checks.log each time a health check's result changes.
cat >"$work/stats.py" <<'EOF'
import socket, sys, time

def show_stat(path):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.sendall(b"show stat\n")
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    for line in data.decode().splitlines():
        fields = line.split(",")
        if line.startswith("#") or len(fields) < 18 or fields[1] in ("FRONTEND", "BACKEND"):
            continue
        # server, status, current sessions, last check's result and duration
        # ("* " marks a check under way)
        yield fields[0] + "/" + fields[1], fields[17], fields[4], fields[36].lstrip("* "), fields[38]

if sys.argv[1] == "show":
    for server, status, sessions, _, _ in show_stat(sys.argv[2]):
        print(server, status, sessions)
    sys.exit(0)
last_state, last_check = {}, {}
with open(sys.argv[3], "a", buffering=1) as states_out, open(sys.argv[4], "a", buffering=1) as checks_out:
    while True:
        try:
            states = list(show_stat(sys.argv[2]))
        except OSError:
            states = []
        now = int(time.time() * 1000)
        for server, status, _, check, duration in states:
            if last_state.get(server) != status:
                states_out.write(f"{now} {server} {status}\n")
                last_state[server] = status
            if last_check.get(server) != (check, duration):
                checks_out.write(f"{now} {server} {check} {duration}\n")
                last_check[server] = (check, duration)
        time.sleep(0.1)
EOF
for ((i = 0; i < 100; i++)); do
  [ -S "$work/haproxy.sock" ] && python3 "$work/stats.py" show "$work/haproxy.sock" >/dev/null 2>&1 && break
  kill -0 "$haproxy_pid" 2>/dev/null || fail "HAProxy ended at start"
  sleep 0.1
done
python3 "$work/stats.py" poll "$work/haproxy.sock" "$work/states.log" "$work/checks.log" &
poller_pid=$!
# Both instances UP in both backends (rise 2, inter 1s).
for ((i = 0; i < 100; i++)); do
  (($(python3 "$work/stats.py" show "$work/haproxy.sock" | grep -c ' UP ') == 4)) && break
  sleep 0.1
done
(($(python3 "$work/stats.py" show "$work/haproxy.sock" | grep -c ' UP ') == 4)) ||
  fail "HAProxy does not see both instances UP: $(python3 "$work/stats.py" show "$work/haproxy.sock")"
echo "haproxy on 127.0.0.1:$lb_port: hq1 and hq2 UP in both backends"

# The load, for the whole scenario and a little after the last step.
run_seconds=$((baseline + 4 * settle + db_down))
"$load" mixed --port "$lb_port" --user "$user" --password "$password" --rows "$rows" --clients "$clients" \
  --think-ms "$think_ms" --seconds "$run_seconds" --allow-errors --timeline "$work/timeline" \
  --error-log "$work/errors.log" --ledger "$ledger" --outcomes "$work/outcomes" >"$work/load.out" 2>"$work/load.err" &
load_pid=$!
for ((i = 0; i < 600; i++)); do
  grep -qs '^mixed started ' "$work/load.out" && break
  kill -0 "$load_pid" 2>/dev/null || fail "the load ended before it started"
  sleep 0.1
done
started_ms=$(sed -n 's/^mixed started epoch_ms=//p' "$work/load.out")
[ -n "$started_ms" ] || fail "the load's $clients clients did not get in within 60 s"
echo "load: $clients clients through haproxy, ${think_ms} ms between requests, ${run_seconds} s"

# Step 1: an instance is killed, and started again later.
kill_ms=$((started_ms + baseline * 1000))
sleep_until_ms "$kill_ms"
kill_ms=$(now_ms)
kill -KILL "${hq_pids[0]}"
wait "${hq_pids[0]}" 2>/dev/null || true
hq_pids[0]=
restart_ms=$((kill_ms + settle * 1000))
sleep_until_ms "$restart_ms"
restart_ms=$(now_ms)
start_instance 0
restarted_ms=$(now_ms)

# Step 2: the database restarted.
pg_restart_ms=$((kill_ms + 2 * settle * 1000))
sleep_until_ms "$pg_restart_ms"
sessions_before_restart=$(python3 "$work/stats.py" show "$work/haproxy.sock")
sessions_ms=$(now_ms)
db_connections=$(sql -tAc "select count(*) from pg_stat_activity where datname = 'DINE' and pid <> pg_backend_pid()")
pg_restart_ms=$(now_ms)
scripts/postgres.sh stop "$pg_dir" "$pg_port"
pg_stopped_ms=$(now_ms)
scripts/postgres.sh start "$pg_dir" "$pg_port"
pg_ready_1=$(pg_ready_ms)

# Step 3: the database away for db_down seconds.
pg_down_ms=$((kill_ms + 3 * settle * 1000))
sleep_until_ms "$pg_down_ms"
pg_down_ms=$(now_ms)
scripts/postgres.sh stop "$pg_dir" "$pg_port"
pg_down_done_ms=$(now_ms)
sleep_until_ms $((pg_down_ms + db_down * 1000))
pg_up_ms=$(now_ms)
scripts/postgres.sh start "$pg_dir" "$pg_port"
pg_ready_2=$(pg_ready_ms)

load_status=0
wait "$load_pid" || load_status=$?
load_pid=
mixed_line=$(grep '^mixed clients=' "$work/load.out") || fail "the load printed no result (status $load_status)"
ended_ms=$(now_ms)

# What each batch's client was told against the ledger rows it left:
# "client batch lines failing outcome epoch_ms rows".
sql <<EOF || fail "cannot count the ledger"
create table bench_batch_outcome (client int, batch int, lines int, failing int, outcome text, epoch_ms bigint);
\copy bench_batch_outcome from '$work/outcomes' with (delimiter ' ')
\copy (select o.*, coalesce(l.n, 0) from bench_batch_outcome o left join (select client, batch, count(*) n from $ledger group by client, batch) l using (client, batch)) to '$work/batches' with (delimiter ' ')
EOF
orphans=$(sql -tAc "select count(*) from (select distinct client, batch from $ledger) l
  where not exists (select from bench_batch_outcome o where o.client = l.client and o.batch = l.batch)")

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

# The figures, from the load's timeline ("epoch answered failed
# connect_failures connects error_clients wrong slowest_ms"), its error log
# ("epoch_ms client kind took_ms text"), HAProxy's state changes and the batches.
# Times are epoch ms; windows are [from, to).

# Requests answered per second over the whole seconds in the window.
rate() {
  awk -v a="$1" -v b="$2" '$1 * 1000 >= a && ($1 + 1) * 1000 <= b { sum += $2; n++ }
    END { if (n) printf "%.0f", sum / n; else printf "-" }' "$work/timeline"
}
# "answered/failed" for each of the n seconds from the one holding from.
per_second() {
  awk -v a="$1" -v n="$2" '$1 >= int(a / 1000) && $1 < int(a / 1000) + n {
      printf "%s%d/%d", sep, $2, $3 + $4; sep = " " }' \
    "$work/timeline"
}
# "N (kind n, ...) seen by C clients", or "none".
errors_between() {
  awk -v a="$1" -v b="$2" '$1 >= a && $1 < b { n++; kinds[$3]++; who[$2] = 1 }
    END {
      if (!n) { printf "none"; exit }
      printf "%d (", n; sep = ""
      for (k in kinds) { printf "%s%s %d", sep, k, kinds[k]; sep = ", " }
      c = 0; for (w in who) c++
      printf ") seen by %d clients", c
    }' "$work/errors.log"
}
# Errors of requests (and connects) begun at or after from that ended
# before to.
errors_begun_between() {
  awk -v a="$1" -v b="$2" '$1 - $4 >= a && $1 < b { n++; who[$2] = 1 }
    END { c = 0; for (w in who) c++; if (n) printf "%d, seen by %d clients", n, c; else printf "none" }' \
    "$work/errors.log"
}
# Seconds from the window's start to its last error.
last_error() {
  awk -v a="$1" -v b="$2" '$1 >= a && $1 < b && $1 > last { last = $1 }
    END { if (last) printf "%.1f s", (last - a) / 1000; else printf "-" }' "$work/errors.log"
}
# Seconds from from to the start of the first three seconds in a row without
# an error that answered at least 80% of the baseline's requests together
# (the machine's other work makes single seconds uneven).
full_service_after() {
  awk -v a="$1" -v base="$baseline_rate" '
    { second[NR] = $1; answered[NR] = $2; failed[NR] = $3 + $4 }
    END {
      for (i = 1; i + 2 <= NR; i++) {
        if ((second[i] + 1) * 1000 <= a) continue
        if (failed[i] + failed[i + 1] + failed[i + 2] == 0 &&
            answered[i] + answered[i + 1] + answered[i + 2] >= 3 * 0.8 * base) {
          t = second[i] * 1000 - a; if (t < 0) t = 0
          printf "%d s", int((t + 999) / 1000); exit
        }
      }
      printf "not within the run"
    }' "$work/timeline"
}
# HAProxy's state changes in the window: "backend/server STATUS +s; ...".
states_between() {
  awk -v a="$1" -v b="$2" '$1 >= a && $1 < b {
      printf "%s%s %s +%.1f s", sep, $2, substr($0, index($0, $3)), ($1 - a) / 1000; sep = "; " }
    END { if (!sep) printf "no change" }' "$work/states.log"
}
# Seconds from from until server first showed status.
state_after() {
  awk -v a="$1" -v s="$2" -v st="$3" '$1 >= a && $2 == s && substr($0, index($0, $3)) == st {
      printf "%.1f s", ($1 - a) / 1000; found = 1; exit }
    END { if (!found) printf "never" }' "$work/states.log"
}
# The batches that got no reply or an error reply they did not ask for (by
# a failing line), whose outcome became known in the window, by what the
# ledger holds.
batches_between() {
  awk -v a="$1" -v b="$2" '$6 >= a && $6 < b && ($5 == "unknown" || $5 == "rolled_back" && $4 == 0) {
      if ($7 == 0) what = $5 == "unknown" ? "no reply, not applied" : "error reply, rolled back"
      else if ($7 == $3) what = $5 == "unknown" ? "no reply, applied whole" : "error reply, yet applied"
      else what = "PARTIAL"
      count[what]++; n++
    }
    END {
      if (!n) { printf "none"; exit }
      for (k in count) { printf "%s%d %s", sep, count[k], k; sep = ", " }
    }' "$work/batches"
}
sample_reply() {
  awk -v a="$1" -v b="$2" '$1 >= a && $1 < b && $3 == "reply" { $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print; exit }' \
    "$work/errors.log" | iconv -f GB18030 -t UTF-8 2>/dev/null || true
}
connects_between() {
  awk -v a="$1" -v b="$2" '$1 * 1000 >= a && ($1 + 1) * 1000 <= b { c += $5; f += $4; n++ }
    END { printf "%d connections made and logged in (%.0f/s), %d connects failed", c, n ? c / n : 0, f }' \
    "$work/timeline"
}
# Connections HAProxy closed, by the server that had them, in the log's
# "backend/server" field.
haproxy_connections() { grep -c " branches $1 " "$work/haproxy.log" || true; }

# The clients' first seconds fill the instances' pools: the steady rate is
# that of the last seconds before the first step.
baseline_rate=$(rate $((kill_ms - 8000)) "$kill_ms")
echo
echo "baseline: $baseline_rate requests/s (the 8 s before step 1);" \
  "errors: $(errors_between "$started_ms" "$kill_ms"); batches cut off: $(batches_between 0 "$kill_ms")"

down_ms=$(awk -v a="$kill_ms" '$1 >= a && $2 == "hubsvc/hq1" && $3 == "DOWN" { print $1; exit }' "$work/states.log")
echo
echo "1. hq1 killed (SIGKILL) at +$(since "$started_ms" "$kill_ms") s"
echo "   errors: $(errors_between "$kill_ms" "$restart_ms");" \
  "the last $(last_error "$kill_ms" "$restart_ms") after the kill"
echo "   haproxy marked hq1 DOWN after $(state_after "$kill_ms" hubsvc/hq1 DOWN) (backend hubsvc)," \
  "$(state_after "$kill_ms" hubsvc_without_database/hq1 DOWN) (hubsvc_without_database)"
echo "   requests/s: before $(rate $((kill_ms - 5000)) "$kill_ms")," \
  "hq2 alone $(rate $((${down_ms:-$kill_ms} + 1000)) "$restart_ms");" \
  "full service after $(full_service_after "$kill_ms")"
echo "   answered/failed per second from the kill: $(per_second "$kill_ms" 8)"
echo "   batches cut off: $(batches_between "$kill_ms" "$restart_ms")"
echo "   errors from hq1's start to step 2: $(errors_between "$restart_ms" "$pg_restart_ms");" \
  "batches cut off: $(batches_between "$restart_ms" "$pg_restart_ms")"
echo "   hq1 started again at +$(since "$started_ms" "$restart_ms") s:" \
  "healthy after $(since "$restart_ms" "$restarted_ms") s," \
  "UP in haproxy after $(state_after "$restart_ms" hubsvc/hq1 UP);" \
  "sessions $(since "$restart_ms" "$sessions_ms") s later:" \
  "$(awk '$1 ~ /^hubsvc\// { printf "%s%s %s", sep, $1, $3; sep = ", " }' <<<"$sessions_before_restart")"
echo "   database connections of both instances' pools then: $db_connections"

pg_ready=$((pg_ready_1 >= pg_stopped_ms ? pg_ready_1 : pg_stopped_ms))
echo
echo "2. postgresql restarted at +$(since "$started_ms" "$pg_restart_ms") s:" \
  "stopped after $(since "$pg_restart_ms" "$pg_stopped_ms") s, ready again after $(since "$pg_restart_ms" "$pg_ready") s"
echo "   errors: $(errors_between "$pg_restart_ms" "$pg_down_ms");" \
  "the last $(last_error "$pg_restart_ms" "$pg_down_ms") after the stop"
echo "   errors of requests begun once the database was ready: $(errors_begun_between "$pg_ready" "$pg_down_ms")"
echo "   haproxy: $(states_between "$pg_restart_ms" "$pg_down_ms")"
echo "   requests/s: before $(rate $((pg_restart_ms - 5000)) "$pg_restart_ms")," \
  "after $(rate $((pg_ready + 5000)) "$pg_down_ms"); full service after $(full_service_after "$pg_ready") from ready"
echo "   answered/failed per second from the stop: $(per_second "$pg_restart_ms" 8)"
echo "   batches cut off: $(batches_between "$pg_restart_ms" "$pg_down_ms")"

pg_ready=$((pg_ready_2 >= pg_up_ms ? pg_ready_2 : pg_up_ms))
echo
echo "3. postgresql down from +$(since "$started_ms" "$pg_down_ms") s" \
  "(stopped after $(since "$pg_down_ms" "$pg_down_done_ms") s)," \
  "started ${db_down} s later, ready after $(since "$pg_up_ms" "$pg_ready") s"
echo "   while down: $(connects_between $((pg_down_done_ms + 1000)) "$pg_up_ms")"
echo "   errors while down: $(errors_between "$pg_down_ms" "$pg_up_ms")"
echo "   a reply while down: $(sample_reply $((pg_down_done_ms + 1000)) "$pg_up_ms")"
echo "   haproxy: $(states_between "$pg_down_ms" "$ended_ms")"
echo "   errors of requests begun once the database was ready: $(errors_begun_between "$pg_ready" "$ended_ms")"
echo "   requests/s after: $(rate $((pg_ready + 5000)) "$ended_ms");" \
  "full service after $(full_service_after "$pg_ready") from ready"
echo "   answered/failed per second from the start: $(per_second "$pg_up_ms" 8)"
echo "   batches cut off: $(batches_between "$pg_down_ms" "$ended_ms")"

echo
echo "haproxy connections closed over the run, by server: hubsvc/hq1 $(haproxy_connections hubsvc/hq1)," \
  "hubsvc/hq2 $(haproxy_connections hubsvc/hq2)," \
  "hubsvc_without_database/hq1 $(haproxy_connections hubsvc_without_database/hq1)," \
  "hubsvc_without_database/hq2 $(haproxy_connections hubsvc_without_database/hq2)"
echo "haproxy health checks that timed out: $(awk '$3 == "L7TOUT" { n[$2]++ } END {
  for (s in n) { printf "%s%s %d", sep, s, n[s]; sep = ", " }; if (!sep) printf "none" }' "$work/checks.log")"
echo "$mixed_line"
wrong=$(field wrong_answers "$mixed_line")
# A batch is partial when its ledger rows are neither none nor all of
# them, when an OK reply left none, when an error reply left some, or when
# a batch with a failing line left any; ledger rows of a batch no client
# recorded count too.
partial=$(awk -v orphans="$orphans" '
  $7 != 0 && $7 != $3 { n++; next }
  $5 == "committed" && $7 == 0 { n++; next }
  $5 == "rolled_back" && $7 != 0 { n++; next }
  $4 == 1 && $7 != 0 { n++ }
  END { print n + orphans }' "$work/batches")
echo "batches: $(wc -l <"$work/batches") counted in the ledger, $orphans ledger batches without a client's record"

status=0
((load_status == 0 || wrong != 0)) || { echo "scale-out.sh: the load ended with status $load_status" >&2; status=1; }
for n in 0 1; do
  kill -0 "${hq_pids[n]}" 2>/dev/null || { echo "scale-out.sh: hq$((n + 1)) ended during the run" >&2; status=1; }
done
kill -0 "$haproxy_pid" 2>/dev/null || { echo "scale-out.sh: HAProxy ended during the run" >&2; status=1; }
if grep -q . "$work/load.err"; then iconv -f GB18030 -t UTF-8 <"$work/load.err" 2>/dev/null || true; fi
echo "wrong answers: $wrong"
echo "partial batches: $partial"
((wrong == 0 && partial == 0)) || status=1
exit "$status"
