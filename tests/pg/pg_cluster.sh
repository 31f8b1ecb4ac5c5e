#!/bin/sh
# A throw-away PostgreSQL cluster for the database tests.
#
#   pg_cluster.sh start DIR PORT   creates a cluster in DIR/data (user and
#                                  database "zarnex", trust login), starts it
#                                  on PORT with its socket in DIR and no TCP
#                                  listener
#   pg_cluster.sh stop DIR         stops it (the caller removes DIR)
#
# The server refuses to run as root: run as root, the script runs the cluster
# as the user "postgres" (made by the postgresql package).
set -eu
cmd=$1
dir=$2

bindir=$(pg_config --bindir 2>/dev/null || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
[ -x "$bindir/initdb" ] || { echo "pg_cluster: no PostgreSQL server programs" >&2; exit 77; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

cd "$dir"
case "$cmd" in
  start)
    port=$3
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -A trust -U zarnex -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 300 \
      -o "-p $port -k $dir -c listen_addresses= -c fsync=off" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    as_owner "$bindir/createdb" -h "$dir" -p "$port" -U zarnex zarnex
    ;;
  stop)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 300 stop >/dev/null
    ;;
  *)
    echo "usage: pg_cluster.sh start DIR PORT | stop DIR" >&2
    exit 2
    ;;
esac
