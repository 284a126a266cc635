#!/usr/bin/env bash
# Installs what building and running need (not the test toolchain), builds,
# and runs hubsvc with the given arguments. Without arguments it serves the
# demo HQ database on 127.0.0.1:5482: the SQL Server catalog DINE as an
# embedded database in build/data, made from demo/hq-demo.sql on first run,
# with settings of its own in build/demo/hubsvc.ini.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --run
scripts/build.sh build -DHUBSVC_TESTS=OFF -DHUBSVC_BENCH=OFF
# The HQ address is registered only with directories the operator names;
# unless they are, the three endpoints are this machine's own (where
# `hubsvc serve --kind KitAndDns --port 9528 --bind 127.0.0.1` runs one).
export HUBSVC_DIRECTORY_HOSTS="${HUBSVC_DIRECTORY_HOSTS:-127.0.0.1,127.0.0.2,127.0.0.3}"
# The demo HQ database, for the demo and for `./run.sh serve ...` (other
# arguments, such as -install, keep the program's own data folder).
if [ $# -eq 0 ] || [ "$1" = serve ]; then
  export HUBSVC_DATA_DIR="${HUBSVC_DATA_DIR:-$PWD/build/data}"
  demo/make-demo.sh "$HUBSVC_DATA_DIR/DINE.db"
fi
if [ $# -eq 0 ]; then
  # The demo's own settings, written afresh each run: a hubsvc.ini that
  # another run left beside the built program (a login, a registration with
  # the directory) does not change it. No login, no registration.
  mkdir -p build/demo
  printf '[SysSet]\r\nSysType=DINE\r\nAutoDNS=N\r\nShowConDtl=N\r\nUserName=\r\nPassword=\r\n' \
    >build/demo/hubsvc.ini
  # The demo has no login: it is served on this machine alone. serve refuses
  # another address (HUBSVC_BIND) without a login; `./run.sh serve ...`
  # passes options of one's own (--login-user, --login-password, --no-login).
  # Its metrics, health check and status page are on loopback too.
  http="127.0.0.1:8482"
  set -- serve --ini build/demo/hubsvc.ini --bind "${HUBSVC_BIND:-127.0.0.1}" --http "$http"
  echo "hubsvc status page, metrics and health check: http://$http/ (/metrics, /healthz)"
fi
exec build/host/hubsvc "$@"
