#!/usr/bin/env bash
# Service-level benchmarks: the running hubsvc against peers measured in the
# same run on this machine, printed as ratios.
#   - query round trips per second over loopback (command 2, a one-row lookup
#     by primary key on a 100 000-row table, 8 logged-in clients) against
#     pgbench -S -c 8 -j 2 on a throwaway PostgreSQL with pgbench's own
#     100 000-row table;
#   - the same lookups over TLS (the server requiring client certificates)
#     against the plain lookups just before them;
#   - the same lookups with one client: the round trip's latency against
#     pgbench -S -c 1;
#   - the same 8-client lookups through a second hubsvc whose SQL Server
#     catalog is routed through ODBC (psqlODBC) to that PostgreSQL, on
#     pgbench's own table, against pgbench -S: the ODBC path's overhead, and
#     the transactions the server ran per lookup;
#   - the same 8-client lookups while /metrics is scraped every 0.5 s,
#     against plain ones run alternately with them;
#   - TLS connections per second (handshake, greeting, goodbye) from one
#     client against openssl s_time -new on the same port;
#   - the same 8-client lookups through the Windows build, hubsvc.exe under
#     Wine (scripts/build-windows.sh builds it), against the Linux server
#     (informational: Wine is not Windows);
#   - the same lookups done in-process (query, ADTG, packing) without the
#     network, which shows what the protocol and the threads cost;
#   - 40 clients that only write (statements and small batches of updates):
#     the latency of a write, median, 99th percentile and worst;
#   - 499 clients at a mixed load (lookups, updates, small batches,
#     reconnections; 20 ms between requests): errors (there must be none),
#     requests per second, and resident memory before and after;
#   - a 100 000-line batch (command 110) against the sqlite3 tool applying
#     the same lines in one transaction;
#   - resident memory of the idle server, with 499 connected clients and
#     with 499 TLS clients, and its CPU time while idle;
#   - a 300 000-row, 8-column table fetched whole with command 2: the
#     server's peak resident memory growth against the reply's ADTG image;
#   - hostile peers without certificate or token: a branch's request over
#     TLS while 600 silent peers are connected and 200 new ones a second
#     arrive from one address, against the same on a quiet port
#     (bench/tls-flood.py); /healthz while 100 peers drip header lines, and
#     the resident memory after 4 peers each sent 16 MiB of header lines
#     (bench/http-hostile.py);
#   - a 64 MiB blob stored with put-blob over TLS against plain.
# The server listens on a plain port, a TLS port and an HTTP port at once;
# the script makes its CA and certificates with openssl. Everything runs on
# 127.0.0.1, every loop is bounded, and whatever the script starts is
# stopped when it ends. BENCH_SECONDS sets the length of the timed runs
# (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-10}
clients=8
writers=40
mixed_clients=499
mixed_think_ms=20
rows=100000
batch_lines=100000
batch_runs=3
idle_connections=499
idle_seconds=5
handshake_clients=1
scrape_interval=0.5
scrape_rounds=2
blob_runs=3
user=bench
password=bench-pw

# shellcheck source=bench/service-programs.sh
source bench/service-programs.sh
(($(ulimit -n) > idle_connections + 100)) || { echo "service.sh: ulimit -n is $(ulimit -n), too low for $idle_connections clients" >&2; exit 1; }

work=$(mktemp -d /tmp/hubsvc-bench.XXXXXX)
chmod 755 "$work"  # the PostgreSQL server runs as the postgres user when we are root
server_pid=
hold_pid=
scrape_pid=
pg_dir=$work/pg
pg_port=
pg_started=

# shellcheck source=bench/stop-process.sh
source bench/stop-process.sh

cleanup() {
  local pid
  for pid in $scrape_pid $hold_pid $server_pid; do stop_process "$pid" || true; done
  if [ -n "$pg_started" ]; then scripts/postgres.sh stop "$pg_dir" "$pg_port" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "service.sh: $1" >&2
  [ -f "$work/serve.out" ] && tail -n 20 "$work/serve.out" >&2
  exit 1
}

# Four distinct free loopback ports, held together while they are picked.
read -r port tls_port http_port pg_port < <(python3 -c '
import socket
held = [socket.socket() for _ in range(4)]
for s in held: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')

now() { date +%s.%N; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
thread_count() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
# utime + stime in clock ticks; the fields are counted after the command
# name, which may hold spaces.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
ticks_per_second=$(getconf CLK_TCK)

# CPU the process uses over idle_seconds, as a percentage of one core.
idle_cpu_percent() {
  local start_ticks start_time end_ticks end_time
  start_ticks=$(cpu_ticks "$1")
  start_time=$(now)
  sleep "$idle_seconds"
  end_ticks=$(cpu_ticks "$1")
  end_time=$(now)
  awk -v t="$((end_ticks - start_ticks))" -v hz="$ticks_per_second" -v s="$start_time" -v e="$end_time" \
    'BEGIN { printf "%.2f", 100 * t / hz / (e - s) }'
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# A CA, the server's certificate for 127.0.0.1 and a branch's client
# certificate, all signed by that CA: RSA 2048, what certificates are most
# often made with.
tls_dir=$work/tls
mkdir "$tls_dir"
make_certificate() {
  local name=$1 subject=$2 extensions=$3
  printf '%s\n' "$extensions" >"$tls_dir/$name.ext"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$tls_dir/$name.key" -out "$tls_dir/$name.csr" -subj "$subject" \
    2>>"$work/openssl.err" &&
    openssl x509 -req -in "$tls_dir/$name.csr" -CA "$tls_dir/ca.crt" -CAkey "$tls_dir/ca.key" -CAcreateserial \
      -days 2 -extfile "$tls_dir/$name.ext" -out "$tls_dir/$name.crt" 2>>"$work/openssl.err"
}
{
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.crt" -days 2 \
    -subj "/CN=hubsvc bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>"$work/openssl.err" &&
    make_certificate server /CN=127.0.0.1 $'subjectAltName = IP:127.0.0.1\nextendedKeyUsage = serverAuth' &&
    make_certificate client /CN=bench-branch 'extendedKeyUsage = clientAuth'
} || { cat "$work/openssl.err" >&2; fail "openssl could not make the certificates"; }
chmod 600 "$tls_dir"/*.key
tls_client=(--tls --ca "$tls_dir/ca.crt" --cert "$tls_dir/client.crt" --key "$tls_dir/client.key")

echo "machine: $(nproc) cores, $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -n 1); load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The lookup table, and the lookups in-process while no server holds the
# file (an embedded database file is kept by one process at a time).
db=$work/goods.mdb
line=$("$load" prepare --db "$db" --rows "$rows") || fail "cannot prepare the table"
echo "$line"
ceiling_line=$("$load" ceiling --db "$db" --rows "$rows" --threads "$clients" --seconds "$seconds") ||
  fail "the in-process run failed"
echo "$ceiling_line"

# Waits up to the seconds given for the server started last ($server_pid)
# to write its start line to the file.
wait_for_start() {
  local file=$1 seconds=$2 what=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qs "数据服务启动成功" "$file" && return 0
    kill -0 "$server_pid" 2>/dev/null || fail "$what ended at start"
    sleep 0.1
  done
  fail "$what did not start within $seconds s"
}

# An empty settings file of its own: no registration, whatever lies beside
# the built program.
: >"$work/hubsvc.ini"
"$hubsvc" serve --ini "$work/hubsvc.ini" --port "$port" --bind 127.0.0.1 --db-type Access --db-name "$db" \
  --login-user "$user" --login-password "$password" --log-dir "$work/log" \
  --tls-port "$tls_port" --tls-cert "$tls_dir/server.crt" --tls-key "$tls_dir/server.key" \
  --tls-client-ca "$tls_dir/ca.crt" --http "127.0.0.1:$http_port" >"$work/serve.out" 2>&1 &
server_pid=$!
wait_for_start "$work/serve.out" 10 "the server"
grep -q "TLS listening on port $tls_port, client certificates required" "$work/serve.out" ||
  fail "the server does not listen for TLS with client certificates"
metrics_url=http://127.0.0.1:$http_port/metrics
[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$metrics_url")" = 200 ] ||
  fail "the server does not answer /metrics on port $http_port"
sleep 1
idle_rss=$(rss_kb "$server_pid")
idle_threads=$(thread_count "$server_pid")
idle_cpu=$(idle_cpu_percent "$server_pid")
echo "idle rss_kb=$idle_rss threads=$idle_threads cpu_percent=$idle_cpu"

# Idle clients, before the load and the batches grow the heap: held by a
# program that ends by itself after hold_seconds, and started with the
# options given (the port first). Sets hold_line once all are in, and
# hold_pid.
hold_seconds=$((idle_seconds + 15))
start_hold() {
  rm -f "$work/hold.out"
  "$load" hold --port "$@" --connections "$idle_connections" --seconds "$hold_seconds" >"$work/hold.out" &
  hold_pid=$!
  for ((i = 0; i < hold_seconds * 10; i++)); do
    grep -qs "^hold " "$work/hold.out" && break
    sleep 0.1
  done
  hold_line=$(cat "$work/hold.out")
  [ "$(field connections "$hold_line")" = "$idle_connections" ] ||
    fail "could not hold $idle_connections connections: $hold_line"
  echo "$hold_line"
  sleep 1
}
end_hold() {
  stop_process "$hold_pid" || true
  hold_pid=
  sleep 1  # the workers see their clients go
}
start_hold "$port"
held_rss=$(rss_kb "$server_pid")
held_threads=$(thread_count "$server_pid")
held_cpu=$(idle_cpu_percent "$server_pid")
echo "held rss_kb=$held_rss threads=$held_threads cpu_percent=$held_cpu"
end_hold
tls_hold_start_rss=$(rss_kb "$server_pid")
start_hold "$tls_port" "${tls_client[@]}"
tls_held_rss=$(rss_kb "$server_pid")
echo "tls held rss_kb=$tls_held_rss (before the clients: $tls_hold_start_rss)"
end_hold

load_line=$("$load" load --port "$port" --user "$user" --password "$password" --rows "$rows" \
  --threads "$clients" --seconds "$seconds") || fail "the load run failed"
echo "$load_line"
tls_load_line=$("$load" load --port "$tls_port" "${tls_client[@]}" --user "$user" --password "$password" \
  --rows "$rows" --threads "$clients" --seconds "$seconds") || fail "the TLS load run failed"
echo "tls $tls_load_line"
single_line=$("$load" load --port "$port" --user "$user" --password "$password" --rows "$rows" \
  --threads 1 --seconds "$seconds") || fail "the one-client run failed"
echo "$single_line"

# The 8-client lookups again while /metrics is scraped, in turns with plain
# ones: plain, scraped, plain, scraped, plain. The scraped runs sit between
# the plain ones, so the mean time of both kinds is the same and a steady
# drift of the machine (other work, the heap settling) cancels out: the
# means of the runs' rates are compared.
plain_rates=()
scraped_rates=()
scrapes=0
run_lookups() {
  "$load" load --port "$port" --user "$user" --password "$password" --rows "$rows" --threads "$clients" \
    --seconds "$seconds"
}
# A scrape starts every scrape_interval seconds, whether or not the one
# before has answered, until the stop file appears, and for at most
# 2 * seconds + 10 s; each writes its HTTP status (000 when none came) as a
# line of scrapes.out.
scrape_metrics() {
  local i
  for ((i = 0; i < 4 * seconds + 20; i++)); do
    [ -e "$work/scrape.stop" ] && break
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 5 "$metrics_url" >>"$work/scrapes.out" &
    sleep "$scrape_interval"
  done
  wait
}
plain_lookups() {
  local lookups_line
  lookups_line=$(run_lookups) || fail "the plain load run failed"
  echo "plain $lookups_line"
  plain_rates+=("$(field qps "$lookups_line")")
}
# The scraping starts before the load and stops after it.
scraped_lookups() {
  local lookups_line answered made
  rm -f "$work/scrape.stop" "$work/scrapes.out"
  scrape_metrics &
  scrape_pid=$!
  sleep "$scrape_interval"
  lookups_line=$(run_lookups) || fail "the scraped load run failed"
  sleep "$scrape_interval"
  touch "$work/scrape.stop"
  wait "$scrape_pid" || true
  scrape_pid=
  answered=$(grep -cx 200 "$work/scrapes.out") || true
  made=$(wc -l <"$work/scrapes.out")
  [ "$answered" = "$made" ] || fail "$((made - answered)) of $made scrapes of /metrics were not answered 200"
  scrapes=$((scrapes + made))
  echo "scraped $lookups_line scrapes=$made"
  scraped_rates+=("$(field qps "$lookups_line")")
}
plain_lookups
for ((round = 1; round <= scrape_rounds; round++)); do
  scraped_lookups
  plain_lookups
done
mean() { printf '%s\n' "$@" | awk '{ sum += $1 } END { printf "%.1f", sum / NR }'; }
plain_mean_qps=$(mean "${plain_rates[@]}")
scraped_mean_qps=$(mean "${scraped_rates[@]}")

# New TLS connections, ours (handshake, greeting and goodbye) and openssl's
# (the handshake alone) against the same port, each for the same time.
handshakes_line=$("$load" handshakes --port "$tls_port" "${tls_client[@]}" --threads "$handshake_clients" \
  --seconds "$seconds") || fail "the handshakes run failed"
echo "$handshakes_line"
start_time=$(now)
openssl s_time -connect "127.0.0.1:$tls_port" -new -time "$seconds" -CAfile "$tls_dir/ca.crt" \
  -cert "$tls_dir/client.crt" -key "$tls_dir/client.key" >"$work/s_time.out" 2>&1 ||
  { cat "$work/s_time.out" >&2; fail "openssl s_time failed"; }
end_time=$(now)
s_time_connections=$(sed -n 's/^\([0-9]*\) connections in [0-9.]*s;.*/\1/p' "$work/s_time.out")
[ -n "$s_time_connections" ] || { cat "$work/s_time.out" >&2; fail "no connections in openssl s_time's output"; }
s_time_cps=$(awk -v n="$s_time_connections" -v s="$start_time" -v e="$end_time" 'BEGIN { printf "%.1f", n / (e - s) }')
echo "s_time connections=$s_time_connections cps=$s_time_cps"

writers_line=$("$load" mixed --port "$port" --user "$user" --password "$password" --rows "$rows" \
  --clients "$writers" --write-percent 98 --seconds "$seconds") || fail "the writers' run failed: $writers_line"
echo "$writers_line"

mixed_start_rss=$(rss_kb "$server_pid")
mixed_line=$("$load" mixed --port "$port" --user "$user" --password "$password" --rows "$rows" \
  --clients "$mixed_clients" --think-ms "$mixed_think_ms" --seconds "$seconds") || fail "the mixed run failed: $mixed_line"
mixed_end_rss=$(rss_kb "$server_pid")
echo "$mixed_line"
echo "mixed rss_kb start=$mixed_start_rss end=$mixed_end_rss"

# The batch: the same lines for both, without and with statement ends. A
# run lasts well under a second, so each side runs it batch_runs times, into
# a new table each, and the median counts.
seq 1 "$batch_lines" | awk '{ printf "insert into bench_batch values (%d, 1, 0, '\''goods %d'\'')\n", $1, $1 }' \
  >"$work/batch.sql"
create_batch="create table bench_batch (id int primary key, bid int, abalance int, filler char(84))"
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
batch_times=()
for ((run = 1; run <= batch_runs; run++)); do
  sed "s/bench_batch/bench_batch$run/" "$work/batch.sql" >"$work/batch$run.sql"
  batch_line=$("$load" batch --port "$port" --user "$user" --password "$password" --file "$work/batch$run.sql" \
    --exec "${create_batch/bench_batch/bench_batch$run}") || fail "the batch failed"
  echo "$batch_line"
  batch_times+=("$(field seconds "$batch_line")")
done
batch_seconds=$(median "${batch_times[@]}")

# What the load and the batches leave behind.
busy_rss=$(rss_kb "$server_pid")
echo "after rss_kb=$busy_rss"

# A large reply: a whole table of wide_rows rows of mixed columns (integers,
# decimals, GBK text, dates), fetched once with command 2. The server's peak
# resident memory over the fetch (VmHWM, reset just before it) less its
# resident memory before, against the reply's ADTG image (unpacked).
wide_rows=300000
awk -v n="$wide_rows" 'BEGIN {
  for (i = 1; i <= n; i++)
    printf "insert into bench_wide values (%d, '\''P%06d'\'', '\''\311\314\306\267 %d'\'', %d.25, %d, %.1f, '\''2026-%02d-%02d 10:%02d:00'\'', '\''\261\270\327\242 goods %d'\'')\n",
      i, i, i, i % 997, i % 1000, i * 1.5, 1 + i % 12, 1 + i % 28, i % 60, i
}' >"$work/wide.sql"
create_wide="create table bench_wide (id int primary key, code varchar(20), name varchar(40), price decimal(12,2),
  qty int, amount float, made datetime, memo varchar(60))"
wide_batch_line=$("$load" batch --port "$port" --user "$user" --password "$password" --file "$work/wide.sql" \
  --exec "$create_wide") || fail "the wide table could not be made"
echo "wide table: $wide_batch_line"
sleep 1
wide_before_rss=$(rss_kb "$server_pid")
echo 5 >"/proc/$server_pid/clear_refs" || fail "cannot reset the server's peak resident memory"
wide_line=$("$load" fetch --port "$port" --user "$user" --password "$password" --sql "select * from bench_wide") ||
  fail "the wide fetch failed"
wide_peak_rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status")
[ "$(field rows "$wide_line")" = "$wide_rows" ] || fail "the wide fetch did not answer $wide_rows rows: $wide_line"
wide_image_bytes=$(field image_bytes "$wide_line")
wide_growth_kb=$((wide_peak_rss - wide_before_rss))
wide_ratio=$(awk -v k="$wide_growth_kb" -v b="$wide_image_bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')
echo "$wide_line rss_before_kb=$wide_before_rss peak_kb=$wide_peak_rss growth_kb=$wide_growth_kb peak/image=$wide_ratio"

# Hostile peers without a certificate or a token. A branch's request over
# TLS (rmo, a process each time: what a branch's short request costs) while
# 600 silent peers hold connections to the TLS port (20 from each of
# 127.0.0.2, 127.0.0.3, ...) and 200 new silent ones a second arrive from
# 127.0.0.200, against the same request on a quiet port: p99 of 50 each.
flood_line=$(python3 bench/tls-flood.py "$tls_port" --silent 600 --rate 200 --tries 50 -- \
  "$rmo" --port "$tls_port" "${tls_client[@]}" --user "$user" --password "$password" info SysType) ||
  fail "the TLS flood run failed"
echo "tls flood $flood_line"
# /healthz while 100 peers drip header lines, and the resident memory after
# 4 peers each sent 16 MiB of header lines.
http_line=$(python3 bench/http-hostile.py "$http_port" "$server_pid") || fail "the hostile HTTP run failed"
echo "http $http_line"
# A 64 MiB blob stored with command 888 (rmo put-blob) over TLS against
# plain, the median of blob_runs each.
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/blob.bin"
"$rmo" --port "$port" --user "$user" --password "$password" exec \
  "create table bench_blob (id int primary key, img image)" >/dev/null &&
  "$rmo" --port "$port" --user "$user" --password "$password" exec "insert into bench_blob values (1, null)" >/dev/null ||
  fail "cannot make the blob table"
blob_seconds() {
  local start_time end_time
  start_time=$(now)
  "$rmo" "$@" --user "$user" --password "$password" put-blob "update bench_blob set img = :img where id = 1" \
    "$work/blob.bin" >/dev/null || fail "put-blob failed"
  end_time=$(now)
  awk -v s="$start_time" -v e="$end_time" 'BEGIN { printf "%.3f", e - s }'
}
plain_blob_times=()
tls_blob_times=()
for ((run = 1; run <= blob_runs; run++)); do
  plain_blob_times+=("$(blob_seconds --port "$port")")
  tls_blob_times+=("$(blob_seconds --port "$tls_port" "${tls_client[@]}")")
done
plain_blob_seconds=$(median "${plain_blob_times[@]}")
tls_blob_seconds=$(median "${tls_blob_times[@]}")
echo "blob 64 MiB plain_seconds=${plain_blob_times[*]} tls_seconds=${tls_blob_times[*]}"

stop_process "$server_pid" || fail "the server did not end cleanly"
server_pid=

# The peers.
scripts/postgres.sh start "$pg_dir" "$pg_port"
pg_started=1
export PGPASSWORD=hubsvc-test
pgbench -h 127.0.0.1 -p "$pg_port" -U eComm -i -s 1 -q hubsvc_test >"$work/pgbench-init.out" 2>&1 ||
  { cat "$work/pgbench-init.out" >&2; fail "pgbench -i failed"; }
pgbench -h 127.0.0.1 -p "$pg_port" -U eComm -S -c "$clients" -j 2 -T "$seconds" hubsvc_test >"$work/pgbench.out" 2>&1 ||
  { cat "$work/pgbench.out" >&2; fail "pgbench failed"; }
pg_tps=$(sed -n 's/^tps = \([0-9]*\.[0-9]\).* (without initial connection time)/\1/p' "$work/pgbench.out")
pg_queries=$(sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' "$work/pgbench.out")
[ -n "$pg_tps" ] || { cat "$work/pgbench.out" >&2; fail "no tps in pgbench's output"; }
echo "pgbench clients=$clients seconds=$seconds queries=$pg_queries tps=$pg_tps"
pgbench -h 127.0.0.1 -p "$pg_port" -U eComm -S -c 1 -j 1 -T "$seconds" hubsvc_test >"$work/pgbench1.out" 2>&1 ||
  { cat "$work/pgbench1.out" >&2; fail "pgbench -c 1 failed"; }
pg_single_tps=$(sed -n 's/^tps = \([0-9]*\.[0-9]\).* (without initial connection time)/\1/p' "$work/pgbench1.out")
[ -n "$pg_single_tps" ] || { cat "$work/pgbench1.out" >&2; fail "no tps in pgbench's output"; }
echo "pgbench clients=1 seconds=$seconds tps=$pg_single_tps"

# The lookups through hubsvc routed to this PostgreSQL. serve waits for an HQ
# database and checks that it is one: tbl_posInfo says so.
pg_sql() { psql -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U eComm -d hubsvc_test "$@"; }
pg_sql -c "create table tbl_posInfo (name varchar(50) primary key, value varchar(255));
  insert into tbl_posInfo values ('SysType', 'HQ')" || fail "cannot mark the PostgreSQL database as an HQ one"
HUBSVC_ODBC_DRIVER="PostgreSQL ANSI" "$hubsvc" serve --ini "$work/hubsvc.ini" --port "$port" --bind 127.0.0.1 \
  --db-type MsSql --db-server 127.0.0.1 --db-port "$pg_port" --db-name hubsvc_test --db-user eComm \
  --db-password hubsvc-test --login-user "$user" --login-password "$password" --log-dir "$work/log-odbc" \
  >"$work/serve.out" 2>&1 &
server_pid=$!
wait_for_start "$work/serve.out" 30 "the ODBC server"
# Transactions the server ran, counted once the sessions that ran them have
# ended (a backend reports its counts when it ends at the latest).
server_transactions() {
  pg_sql -c "select xact_commit + xact_rollback from pg_stat_database where datname = 'hubsvc_test'"
}
odbc_transactions_before=$(server_transactions)
odbc_line=$("$load" load --port "$port" --user "$user" --password "$password" --rows "$rows" \
  --threads "$clients" --seconds "$seconds" --table pgbench_accounts --key-column aid) || fail "the ODBC load run failed"
stop_process "$server_pid" || fail "the ODBC server did not end cleanly"
server_pid=
for ((i = 0; i < 100; i++)); do
  [ "$(pg_sql -c "select count(*) from pg_stat_activity where datname = 'hubsvc_test' and pid <> pg_backend_pid()")" = 0 ] &&
    break
  sleep 0.1
done
odbc_transactions=$(($(server_transactions) - odbc_transactions_before))
odbc_per_lookup=$(awk -v t="$odbc_transactions" -v q="$(field queries "$odbc_line")" 'BEGIN { printf "%.2f", t / q }')
echo "odbc $odbc_line server_transactions=$odbc_transactions per_lookup=$odbc_per_lookup"
scripts/postgres.sh stop "$pg_dir" "$pg_port"
pg_started=

# sqlite3 on a fresh file each run, with the embedded engine's own settings
# (WAL, synchronous FULL), so that both commit alike.
{
  echo "PRAGMA synchronous=FULL;"
  echo "BEGIN;"
  sed 's/$/;/' "$work/batch.sql"
  echo "COMMIT;"
} >"$work/peer.sql"
sqlite_times=()
for ((run = 1; run <= batch_runs; run++)); do
  peer_db=$work/peer$run.db
  sqlite3 "$peer_db" "PRAGMA journal_mode=WAL; $create_batch;" >/dev/null
  start_time=$(now)
  sqlite3 -bail "$peer_db" <"$work/peer.sql" || fail "sqlite3 failed on the batch"
  end_time=$(now)
  [ "$(sqlite3 "$peer_db" "select count(*) from bench_batch")" = "$batch_lines" ] ||
    fail "sqlite3 did not insert every line"
  sqlite_times+=("$(awk -v s="$start_time" -v e="$end_time" 'BEGIN { printf "%.3f", e - s }')")
  echo "sqlite3 lines=$batch_lines seconds=${sqlite_times[-1]}"
done
sqlite_seconds=$(median "${sqlite_times[@]}")

# The same 8-client lookups through the Windows build (hubsvc.exe) under
# Wine, on a copy of the same table, against the Linux run above: what
# Wine and the Windows halves of the platform layer cost. Informational:
# Wine is not Windows.
"$PWD/scripts/build-windows.sh" >"$work/build-windows.out" 2>&1 ||
  { tail -n 20 "$work/build-windows.out" >&2; fail "scripts/build-windows.sh failed"; }
hubsvc_exe=$PWD/build-windows/host/hubsvc.exe
export WINEPREFIX=$work/wine WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
wineboot -i >"$work/wineboot.out" 2>&1 || fail "wineboot -i failed"
cp "$db" "$work/goods-wine.mdb"
# A Windows path for a file here: a Wine prefix maps / to Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
wine "$hubsvc_exe" serve --ini "$(windows_path "$work/hubsvc.ini")" --port "$port" --bind 127.0.0.1 \
  --db-type Access --db-name "$(windows_path "$work/goods-wine.mdb")" --login-user "$user" \
  --login-password "$password" --log-dir "$(windows_path "$work/log-wine")" >"$work/serve-wine.out" 2>&1 &
server_pid=$!
wait_for_start "$work/serve-wine.out" 60 "hubsvc.exe under Wine"
wine_line=$("$load" load --port "$port" --user "$user" --password "$password" --rows "$rows" \
  --threads "$clients" --seconds "$seconds") || fail "the load run against hubsvc.exe failed"
echo "wine $wine_line"
stop_process "$server_pid" || true
server_pid=
wineserver -k 2>/dev/null || true

qps=$(field qps "$load_line")
odbc_qps=$(field qps "$odbc_line")
tls_qps=$(field qps "$tls_load_line")
handshake_cps=$(field cps "$handshakes_line")
single_qps=$(field qps "$single_line")
micros() { awk -v q="$1" 'BEGIN { printf "%.1f", 1e6 / q }'; }
ceiling_qps=$(field qps "$ceiling_line")
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

echo
printf '%-68s %-10s %-22s %s\n' "benchmark" "ours" "peer" "ratio"
printf '%-68s %-10s %-22s %s\n' \
  "command 2 round trips/s, $clients clients (higher is better)" "$qps" "$pg_tps (pgbench -S)" \
  "$(ratio "$qps" "$pg_tps") ours/peer, >1 is better" \
  "command 2 round trips/s, hubsvc on PostgreSQL (ODBC), $clients clients" "$odbc_qps" \
  "$pg_tps (pgbench -S)" "$(ratio "$odbc_qps" "$pg_tps") ours/peer, $odbc_per_lookup server transactions/lookup" \
  "the same over TLS, client certificates (higher is better)" "$tls_qps" "$qps (plain)" \
  "$(ratio "$tls_qps" "$qps") tls/plain" \
  "the same through hubsvc.exe under Wine 8 (informational)" "$(field qps "$wine_line")" "$qps (Linux)" \
  "$(ratio "$(field qps "$wine_line")" "$qps") wine/linux" \
  "the same lookups while /metrics is scraped every ${scrape_interval} s" "$scraped_mean_qps" \
  "$plain_mean_qps (plain)" "$(ratio "$scraped_mean_qps" "$plain_mean_qps") scraped/plain, $scrapes scrapes" \
  "same lookups in-process, no network (ceiling)" "$ceiling_qps" "-" \
  "$(ratio "$qps" "$ceiling_qps") loopback/in-process" \
  "one client: round trip, microseconds (lower is better)" "$(micros "$single_qps")" \
  "$(micros "$pg_single_tps") (pgbench -S -c 1)" "$(ratio "$single_qps" "$pg_single_tps") ours/peer rate, >1 is better" \
  "new TLS connections/s, $handshake_clients client: handshake + greeting" "$handshake_cps" \
  "$s_time_cps (s_time -new)" "$(ratio "$handshake_cps" "$s_time_cps") ours/s_time" \
  "$writers writing clients: write latency p50 / p99 / max, ms" \
  "$(field write_p50_ms "$writers_line") / $(field write_p99_ms "$writers_line") / $(field write_max_ms "$writers_line")" \
  "-" "$(field rps "$writers_line") writes/s" \
  "$mixed_clients clients, mixed load: requests/s, errors" "$(field rps "$mixed_line"), $(field errors "$mixed_line")" \
  "-" "write p99 $(field write_p99_ms "$mixed_line") ms" \
  "RSS before / after the mixed load" "$(mib "$mixed_start_rss") / $(mib "$mixed_end_rss")" "-" "-" \
  "command 110, $batch_lines INSERT lines, s, median of $batch_runs (lower is better)" "$batch_seconds" "$sqlite_seconds (sqlite3)" \
  "$(ratio "$batch_seconds" "$sqlite_seconds") ours/peer, <1 is better" \
  "RSS idle, $idle_threads threads" "$(mib "$idle_rss")" "-" "-" \
  "RSS with $idle_connections connected idle clients" "$(mib "$held_rss")" "-" "-" \
  "RSS with $idle_connections connected idle TLS clients" "$(mib "$tls_held_rss")" "$(mib "$held_rss") (plain)" \
  "$(ratio "$tls_held_rss" "$held_rss") tls/plain" \
  "RSS after the load and the batches" "$(mib "$busy_rss")" "-" "-" \
  "command 2, $wide_rows rows x 8 columns: peak RSS growth" "$(mib "$wide_growth_kb")" \
  "$(mib "$((wide_image_bytes / 1024))") (image)" "$wide_ratio peak/image, lower is better" \
  "CPU idle, % of one core over ${idle_seconds} s" "$idle_cpu" "-" "-" \
  "CPU with $idle_connections idle clients, % of one core" "$held_cpu" "-" "-" \
  "TLS info SysType p99 of 50, ms, 600 silent peers + 200 new/s from one address" \
  "$(field flood_p99_ms "$flood_line")" "$(field quiet_p99_ms "$flood_line") (quiet)" \
  "$(ratio "$(field flood_p99_ms "$flood_line")" "$(field quiet_p99_ms "$flood_line")") flood/quiet, <2 is the goal" \
  "/healthz p99 of 50, ms, 100 header-dripping peers connected" "$(field healthz_ms_p99 "$http_line")" \
  "$(field quiet_ms_p99 "$http_line") (quiet)" \
  "$(ratio "$(field healthz_ms_p99 "$http_line")" "$(field quiet_ms_p99 "$http_line")") dripping/quiet, <1000 ms is the goal" \
  "RSS growth after 4 peers each sent 16 MiB of header lines" "$(mib "$(field rss_growth_kb "$http_line")")" \
  "64.0 MiB (sent by one)" "$(ratio "$(field rss_growth_kb "$http_line")" 65536) growth/sent, <0.25 is the goal" \
  "64 MiB blob stored (put-blob), MB/s (higher is better)" "$(awk -v s="$tls_blob_seconds" 'BEGIN { printf "%.1f", 67.108864 / s }') (TLS)" \
  "$(awk -v s="$plain_blob_seconds" 'BEGIN { printf "%.1f", 67.108864 / s }') (plain)" \
  "$(ratio "$plain_blob_seconds" "$tls_blob_seconds") tls/plain rate, >=0.8 is the goal"
