#!/usr/bin/env bash
# Makes the demo HQ database at the given path (an embedded database file)
# from hq-demo.sql, its texts converted to GBK as the programs store them.
# Does nothing when the file exists already.
#   demo/make-demo.sh DATA_DIR/DINE.db
set -euo pipefail
target=$1
[ -e "$target" ] && exit 0
mkdir -p "$(dirname "$target")"
iconv -f UTF-8 -t GBK "$(dirname "$0")/hq-demo.sql" | sqlite3 "$target.new"
mv "$target.new" "$target"
