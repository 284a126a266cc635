#!/usr/bin/env bash
# A throwaway PostgreSQL 15 server for the tests of the ODBC path:
#   scripts/postgres.sh start DIR PORT   makes the cluster in DIR when missing, starts it
#   scripts/postgres.sh stop DIR PORT    stops it (the cluster stays for the next start)
# Stop and start again on the same DIR and PORT to make the database go away and come
# back. The server listens on 127.0.0.1:PORT only, with its Unix socket in DIR; TCP
# logins need a password. It has the role eComm, password "hubsvc-test" (it may create
# roles, so tests can make logins of their own), and the databases DINE and
# hubsvc_test, both UTF8 and owned by eComm. Runs as root (initdb and the server run as
# the postgres user) or as any other user; quiet on success, the server log on failure.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
role=eComm
password=hubsvc-test
databases=(DINE hubsvc_test)

usage() {
  echo "usage: $0 start|stop DIR PORT" >&2
  exit 2
}
(($# == 3)) || usage
action=$1
dir=$(realpath -m "$2")
port=$3

# The server refuses to run as root: run its programs as the postgres user then,
# from a folder that user may enter (the caller's may be root's own).
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

running() {
  [ -f "$dir/PG_VERSION" ] && as_owner "$bin/pg_ctl" -D "$dir" status >/dev/null 2>&1
}

fail() {
  echo "postgres.sh: $1" >&2
  [ -f "$dir/server.log" ] && tail -n 20 "$dir/server.log" >&2
  exit 1
}

psql_admin() {
  as_owner "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d postgres "$@"
}

start() {
  if [ ! -f "$dir/PG_VERSION" ]; then
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    chmod 700 "$dir"
    # Local (socket) logins are trusted so that this script can administer the
    # cluster; TCP logins, which the tests use, must give the password.
    as_owner "$bin/initdb" -D "$dir" -U postgres -E UTF8 --locale=C --no-sync \
      --auth-local=trust --auth-host=scram-sha-256 >"$dir.initdb.log" 2>&1 ||
      { cat "$dir.initdb.log" >&2; fail "initdb failed"; }
    rm -f "$dir.initdb.log"
    # A test server: durability is not wanted, speed is.
    cat >>"$dir/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
EOF
  fi
  if ! running; then
    as_owner "$bin/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 -o "-p $port" start >/dev/null ||
      fail "the server did not start"
  fi
  # Idempotent: the role and the databases are made once, kept afterwards.
  psql_admin <<EOF || fail "could not create the role and the databases"
SELECT format('CREATE ROLE %I LOGIN CREATEROLE PASSWORD %L', '$role', '$password')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '$role') \gexec
$(for db in "${databases[@]}"; do
    echo "SELECT format('CREATE DATABASE %I OWNER %I ENCODING ''UTF8'' TEMPLATE template0', '$db', '$role')"
    echo "  WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = '$db') \\gexec"
  done)
EOF
}

stop() {
  if running; then
    as_owner "$bin/pg_ctl" -D "$dir" -w -t 60 -m fast stop >/dev/null || fail "the server did not stop"
  fi
}

case $action in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
