#!/usr/bin/env bash
# Creates the demo database in a copy of the demo site and the ODBC files
# that name it: SITE/data/shop.db from data/shop.sql, SITE/odbcinst.ini with
# the SQLite 3 ODBC driver, and SITE/odbc.ini with the data source
# "zarnex_demo". The server must run with ODBCSYSINI=SITE and
# ODBCINI=SITE/odbc.ini.
set -euo pipefail
site=$1
here=$(cd "$(dirname "$0")" && pwd)

driver=""
for dir in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/aarch64-linux-gnu/odbc /usr/lib/odbc /usr/local/lib/odbc; do
  if [ -e "$dir/libsqlite3odbc.so" ]; then
    driver="$dir/libsqlite3odbc.so"
    break
  fi
done
[ -n "$driver" ] || { echo "setup-db: the SQLite 3 ODBC driver (libsqliteodbc) is not installed" >&2; exit 1; }

mkdir -p "$site/data"
rm -f "$site/data/shop.db"
sqlite3 "$site/data/shop.db" <"$here/data/shop.sql"
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$site/odbcinst.ini"
printf '[zarnex_demo]\nDriver=SQLite3\nDatabase=%s\nTimeout=5000\n' "$site/data/shop.db" >"$site/odbc.ini"
