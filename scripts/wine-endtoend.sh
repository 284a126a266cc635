#!/usr/bin/env bash
# The Windows programs end to end under Wine, against the Linux programs:
#   scripts/wine-endtoend.sh [Windows build, default build-windows] [Linux build, default build]
# 1. `hubsvc.exe serve` on 127.0.0.1 (plain, TLS requiring a client
#    certificate, HTTP) on the demo HQ database, answered by the Linux rmo
#    and by rmo.exe: queries with Chinese texts, a batch with its progress,
#    a blob of every byte value both ways, TLS with and without a client
#    certificate, rmo.exe's relay carrying the Linux rmo to the TLS port,
#    /healthz and /metrics; then Ctrl-C stops it after its drain.
# 2. The Windows service: `hubsvc.exe -install /silent` registers NJHubsvc
#    with the service control manager (automatic start, local system, the
#    description), `net start NJHubsvc` starts it, it serves the demo
#    database on port 5482, `net stop` stops it and `-uninstall /silent`
#    removes it.
# Everything runs in a throwaway Wine prefix inside the Windows build
# folder, talks to 127.0.0.1 alone, and is stopped when the script ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows_build=$(cd "${1:-$root/build-windows}" && pwd)
linux_build=$(cd "${2:-$root/build}" && pwd)
hubsvc_exe=$windows_build/host/hubsvc.exe
rmo_exe=$windows_build/tools/rmo.exe
rmo=$linux_build/tools/rmo
for program in "$hubsvc_exe" "$rmo_exe" "$rmo"; do
  [ -x "$program" ] || { echo "wine-endtoend.sh: $program is not built" >&2; exit 1; }
done
started=$(date +%s)

work=$windows_build/wine-endtoend
export WINEPREFIX=$work/prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
keeper_pid=
serve_pid=
cleanup() {
  local pid
  for pid in $serve_pid $keeper_pid; do kill "$pid" 2>/dev/null || true; done
  if [ -d "$WINEPREFIX" ]; then
    wine sc stop NJHubsvc >/dev/null 2>&1 || true
    wine sc delete NJHubsvc >/dev/null 2>&1 || true
    wineserver -k 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "wine-endtoend.sh: FAILED: $1" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}
pass() { echo "-- ok: $1"; }

rm -rf "$work"
mkdir -p "$work"
wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i"
# Nothing of the prefix may run before the keeper below.
wineserver -w

# A Windows path for a file of the Linux tree: a prefix maps / to Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Free loopback ports, held together while they are picked.
read -r port tls_port http_port relay_port < <(python3 -c '
import socket
held = [socket.socket() for _ in range(4)]
for s in held: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')

# A CA, the server's certificate for 127.0.0.1 and a branch's client
# certificate.
tls=$work/tls
mkdir "$tls"
certificate() {
  local name=$1 subject=$2 extensions=$3
  printf '%s\n' "$extensions" >"$tls/$name.ext"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$tls/$name.key" -out "$tls/$name.csr" -subj "$subject" &&
    openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
      -extfile "$tls/$name.ext" -out "$tls/$name.crt"
}
{
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 2 \
    -subj "/CN=hubsvc wine CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    certificate server /CN=127.0.0.1 $'subjectAltName = IP:127.0.0.1\nextendedKeyUsage = serverAuth' &&
    certificate client /CN=wine-branch 'extendedKeyUsage = clientAuth'
} >"$work/openssl.log" 2>&1 || fail "openssl could not make the certificates"
chmod 600 "$tls"/*.key
linux_tls=(--tls --ca "$tls/ca.crt" --cert "$tls/client.crt" --key "$tls/client.key")
wine_tls=(--tls --ca "$(windows_path "$tls/ca.crt")" --cert "$(windows_path "$tls/client.crt")"
  --key "$(windows_path "$tls/client.key")")

# Wine ends the prefix's services when its last ordinary process ends; the
# relay (rmo.exe) lives for the whole run and carries plain connections to
# the TLS port. Being the prefix's first process, it also names the user
# the services run as: on Windows a service of the local system runs as
# SYSTEM, under Wine as the user in USER when the prefix started.
USER=SYSTEM wine "$rmo_exe" relay --to "127.0.0.1:$tls_port" --listen "127.0.0.1:$relay_port" \
  --ca "$(windows_path "$tls/ca.crt")" --cert "$(windows_path "$tls/client.crt")" \
  --key "$(windows_path "$tls/client.key")" >"$work/relay.log" 2>&1 &
keeper_pid=$!
for ((i = 0; i < 120; i++)); do
  grep -qs listening "$work/relay.log" && break
  sleep 0.25
done
grep -qs listening "$work/relay.log" || fail "rmo.exe relay did not listen"

# Waits until the Linux rmo's query is answered on the port: the listener
# greets a moment before the database is open.
wait_for_service() {
  local port=$1 seconds=$2 what=$3 i
  for ((i = 0; i < seconds * 4; i++)); do
    if "$rmo" --port "$port" --timeout 5 query "select 1" >/dev/null 2>&1; then return 0; fi
    sleep 0.25
  done
  fail "$what did not answer on port $port within $seconds s"
}

echo "== hubsvc.exe serve under Wine"
serve=$work/serve
mkdir -p "$serve/data"
"$root/demo/make-demo.sh" "$serve/data/DINE.db"
printf '[SysSet]\r\nSysType=DINE\r\nAutoDNS=N\r\nShowConDtl=N\r\nUserName=\r\nPassword=\r\n' >"$serve/hubsvc.ini"
HUBSVC_DATA_DIR=$(windows_path "$serve/data") HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3 \
  wine "$hubsvc_exe" serve --ini "$(windows_path "$serve/hubsvc.ini")" --bind 127.0.0.1 --port "$port" \
  --tls-port "$tls_port" --tls-cert "$(windows_path "$tls/server.crt")" \
  --tls-key "$(windows_path "$tls/server.key")" --tls-client-ca "$(windows_path "$tls/ca.crt")" \
  --http "127.0.0.1:$http_port" --log-dir "$(windows_path "$serve")" >"$work/serve.log" 2>&1 &
serve_pid=$!
wait_for_service "$port" 90 "hubsvc.exe serve"
pass "hubsvc.exe serve answers the Linux rmo"

goods_sql="select goodsID, goodsName, price from tbl_goods order by goodsID"
"$rmo" --port "$port" query "$goods_sql" --format csv >"$work/goods-linux.csv" 2>"$work/rmo.log" ||
  fail "the Linux rmo's query"
wine "$rmo_exe" --port "$port" query "$goods_sql" --format csv >"$work/goods-wine.csv" 2>"$work/rmo-exe.log" ||
  fail "rmo.exe's query"
[ "$(wc -l <"$work/goods-linux.csv")" -gt 2 ] || fail "the demo's goods came back empty"
LC_ALL=C.UTF-8 grep -q '[^ -~,.]' "$work/goods-linux.csv" || fail "no Chinese goods name in the reply"
cmp -s "$work/goods-linux.csv" "$work/goods-wine.csv" || fail "rmo.exe printed other rows than the Linux rmo"
pass "a query through both rmo programs, Chinese names intact"

# A batch from rmo.exe: one transaction, progress on standard error.
{
  echo "create table wine_batch(id int primary key, name varchar(40))"
  for i in $(seq 1 200); do echo "insert into wine_batch values ($i, '分店$i')"; done
} >"$work/batch.sql"
wine "$rmo_exe" --port "$port" batch "$(windows_path "$work/batch.sql")" >"$work/batch.out" 2>"$work/batch.log" ||
  fail "rmo.exe's batch"
[ -s "$work/batch.log" ] || fail "rmo.exe's batch showed no progress"
count=$("$rmo" --port "$port" query "select count(*) from wine_batch where name like '分店%'" --format csv | tail -n 1 | tr -d '\r')
[ "$count" = 200 ] || fail "the batch stored $count rows, not 200"
pass "a batch of 201 statements from rmo.exe, with its progress"

# A blob of every byte value (CR, LF, Ctrl-Z and NUL among them), stored by
# rmo.exe and read back by the Linux rmo, and the other way round.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 64)' >"$work/blob.bin"
"$rmo" --port "$port" exec "insert into tb_myFile(flName, flSize) values ('wine.bin', 16384)" >/dev/null ||
  fail "the blob's row"
wine "$rmo_exe" --port "$port" put-blob "update tb_myFile set flContent = :c where flName = 'wine.bin'" \
  "$(windows_path "$work/blob.bin")" >/dev/null 2>"$work/blob.log" || fail "rmo.exe's put-blob"
"$rmo" --port "$port" get-blob "select flContent from tb_myFile where flName = 'wine.bin'" "$work/blob-linux.bin" ||
  fail "the Linux rmo's get-blob"
cmp -s "$work/blob.bin" "$work/blob-linux.bin" || fail "the blob stored by rmo.exe came back changed"
wine "$rmo_exe" --port "$port" get-blob "select flContent from tb_myFile where flName = 'wine.bin'" - \
  >"$work/blob-wine.bin" 2>>"$work/blob.log" || fail "rmo.exe's get-blob to standard output"
cmp -s "$work/blob.bin" "$work/blob-wine.bin" || fail "rmo.exe wrote the blob changed"
pass "a 16 KiB blob of every byte value both ways"

# TLS with a client certificate, from both sides; without one the server
# refuses the handshake.
"$rmo" --port "$tls_port" "${linux_tls[@]}" query "$goods_sql" --format csv >"$work/goods-tls.csv" ||
  fail "the Linux rmo over TLS"
cmp -s "$work/goods-linux.csv" "$work/goods-tls.csv" || fail "TLS answered other rows"
wine "$rmo_exe" --port "$tls_port" "${wine_tls[@]}" query "$goods_sql" --format csv >"$work/goods-wine-tls.csv" \
  2>"$work/rmo-exe-tls.log" || fail "rmo.exe over TLS"
cmp -s "$work/goods-linux.csv" "$work/goods-wine-tls.csv" || fail "rmo.exe over TLS printed other rows"
status=0
"$rmo" --port "$tls_port" --tls --ca "$tls/ca.crt" --timeout 10 ping >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] || fail "a TLS client without certificate was not refused (exit $status)"
pass "TLS with a client certificate, and a client without one refused"

"$rmo" --port "$relay_port" query "$goods_sql" --format csv >"$work/goods-relay.csv" 2>"$work/rmo-relay.log" ||
  fail "the Linux rmo through rmo.exe's relay"
cmp -s "$work/goods-linux.csv" "$work/goods-relay.csv" || fail "the relay answered other rows"
pass "rmo.exe relay carries the Linux rmo to the TLS port"

health=$(curl -s --max-time 10 "http://127.0.0.1:$http_port/healthz") || fail "/healthz"
[[ "$health" == *ok* ]] || fail "/healthz answered: $health"
curl -s --max-time 10 "http://127.0.0.1:$http_port/metrics" >"$work/metrics.txt" || fail "/metrics"
grep -q '^hubsvc_' "$work/metrics.txt" || fail "/metrics has no hubsvc_ series"
pass "/healthz and /metrics"

wine_stop_serve() {
  # Ctrl-C reaches a Wine console program as SIGINT to its process.
  kill -INT "$serve_pid"
  local i
  for ((i = 0; i < 120; i++)); do
    kill -0 "$serve_pid" 2>/dev/null || break
    sleep 0.25
  done
  kill -0 "$serve_pid" 2>/dev/null && fail "hubsvc.exe serve did not end within 30 s of Ctrl-C"
  wait "$serve_pid" || fail "hubsvc.exe serve ended with status $? on Ctrl-C"
  serve_pid=
}
wine_stop_serve
"$rmo" --port "$port" --timeout 5 ping >/dev/null 2>&1 && fail "the port still answers after the stop"
pass "Ctrl-C stops hubsvc.exe serve"

echo "== the Windows service NJHubsvc under Wine"
# A folder with a blank: the service's program path must be quoted.
service="$work/NJ service"
mkdir -p "$service/data"
cp "$hubsvc_exe" "$service/hubsvc.exe"
"$root/demo/make-demo.sh" "$service/data/DINE.db"
printf '[SysSet]\r\nRmEnable=Y\r\nSysType=DINE\r\nAutoDNS=N\r\nShowConDtl=N\r\nUserName=\r\nPassword=\r\n' >"$service/hubsvc.ini"
"$rmo" --port 5482 --timeout 2 ping >/dev/null 2>&1 && fail "port 5482 is taken before the service starts"
wine "$service/hubsvc.exe" -install /silent >"$work/install.log" 2>&1 || fail "hubsvc.exe -install /silent"
# The service's registration as the manager keeps it: its own process,
# interactive (0x110), automatic start (2), local system, this program.
key='HKLM\SYSTEM\CurrentControlSet\Services\NJHubsvc'
wine reg query "$key" >"$work/service-key.log" 2>&1 || fail "NJHubsvc is not registered"
tr -d '\r' <"$work/service-key.log" >"$work/service-key.txt"
for expected in 'Type +REG_DWORD +0x110$' 'Start +REG_DWORD +0x2$' 'ObjectName +REG_SZ +LocalSystem$' \
  'ImagePath +REG_SZ +.*hubsvc\.exe"?$' 'Description +REG_SZ +.'; do
  grep -Eqi "^ +$expected" "$work/service-key.txt" || fail "the service's key lacks $expected"
done
# reg query shows the description in the console's code page; the export
# is UTF-16.
wine reg export "$key" "$(windows_path "$work/service-key.reg")" /y >/dev/null 2>&1 ||
  fail "reg export of the service's key"
iconv -f UTF-16 -t UTF-8 "$work/service-key.reg" | grep -q '"Description"="收银系统服务程序' ||
  fail "the service's description is not the program's Chinese one"
pass "hubsvc.exe -install /silent registers NJHubsvc with its description"

wine net start NJHubsvc >"$work/net-start.log" 2>&1 || fail "net start NJHubsvc"
wait_for_service 5482 90 "the service NJHubsvc"
"$rmo" --port 5482 query "$goods_sql" --format csv >"$work/goods-service.csv" 2>"$work/service-query.log" || fail "a query to the service"
cmp -s "$work/goods-linux.csv" "$work/goods-service.csv" || fail "the service answered other rows"
pass "net start NJHubsvc: the service serves the demo database on port 5482"

wine net stop NJHubsvc >"$work/net-stop.log" 2>&1 || fail "net stop NJHubsvc"
for ((i = 0; i < 60; i++)); do
  "$rmo" --port 5482 --timeout 2 ping >/dev/null 2>&1 || break
  sleep 0.5
done
"$rmo" --port 5482 --timeout 2 ping >/dev/null 2>&1 && fail "port 5482 still answers after net stop"
for ((i = 0; i < 60; i++)); do
  wine sc query NJHubsvc >"$work/sc-query.log" 2>&1 || true
  grep -q STOPPED "$work/sc-query.log" && break
  sleep 0.5
done
grep -q STOPPED "$work/sc-query.log" || fail "the service is not reported stopped within 30 s"
pass "net stop NJHubsvc stops the service"

wine "$service/hubsvc.exe" -uninstall /silent >"$work/uninstall.log" 2>&1 || fail "hubsvc.exe -uninstall /silent"
wine reg query "$key" >/dev/null 2>&1 && fail "NJHubsvc is still registered after -uninstall"
pass "hubsvc.exe -uninstall /silent removes NJHubsvc"

echo "== Wine end to end: all passed in $(($(date +%s) - started)) s"
