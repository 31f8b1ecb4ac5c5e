#!/usr/bin/env bash
# Runs the Zarnex demo: installs what is missing, builds zrnxsvr, zrnxreq
# and tmplcheck, starts zrnxsvr on a copy of the demo site (build/demo-site:
# configuration, templates, the SQLite demo database with its ODBC files,
# log and run folder, nothing outside build/), requests the demo's
# index page and its report page through zrnxreq, prints them and says how
# to go on.
#
# The server listens on TCP ports 6018 and 6028 unless ZARNEX_DEMO_PORT and
# ZARNEX_DEMO_PRESET_PORT say otherwise. A demo server that an earlier run
# of this script started is stopped first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
request_port=${ZARNEX_DEMO_PORT:-6018}
preset_port=${ZARNEX_DEMO_PRESET_PORT:-6028}
build="$root/build"
site="$build/demo-site"
pid_file="$build/demo-server.pid"

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zrnxsvr zrnxreq tmplcheck
server="$build/host/zrnxsvr"
client="$build/tools/zrnxreq"

# Stop the server of an earlier demo run (only when it is that server).
if [ -f "$pid_file" ]; then
  old=$(cat "$pid_file")
  if [ "$(readlink "/proc/$old/cwd" 2>/dev/null)" = "$site" ] &&
    tr '\0' ' ' <"/proc/$old/cmdline" | grep -q "zrnxsvr"; then
    echo "stopping the earlier demo server (pid $old)"
    kill "$old"
    for _ in $(seq 50); do [ -e "/proc/$old" ] || break; sleep 0.1; done
  fi
  rm -f "$pid_file"
fi

rm -rf "$site"
mkdir -p "$site"
cp -r demo/. "$site/"
mkdir -p "$site/log" "$site/run" "$site/mail/spool" "$site/mail/sent" "$site/mail/failed"
# The demo database (SQLite) and the ODBC files that name it.
demo/setup-db.sh "$site"

# The site's paths are relative to the folder the server runs in.
(cd "$site" && ODBCSYSINI="$site" ODBCINI="$site/odbc.ini" exec "$server" --config-dir . --run-dir run \
  --request-port "$request_port" --preset-port "$preset_port") </dev/null >"$site/server.out" 2>&1 &
pid=$!
echo "$pid" >"$pid_file"

for _ in $(seq 100); do
  grep -q "Zarnex Idle" "$site/server.out" && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "zrnxsvr did not start:" >&2
    cat "$site/server.out" >&2
    rm -f "$pid_file"
    exit 1
  fi
  sleep 0.1
done

echo
echo "zrnxsvr is running (pid $pid) on the demo site in $site"
echo "Its index page, requested with: $client --run-dir $site/run -T /demo/index"
echo "------------------------------------------------------------------------"
"$client" --run-dir "$site/run" -T /demo/index
echo
echo "------------------------------------------------------------------------"
echo "Its report page (a grouped report and a text table from the demo database):"
echo "$client --run-dir $site/run -T /demo/report"
echo "------------------------------------------------------------------------"
"$client" --run-dir "$site/run" -T /demo/report
echo
echo "------------------------------------------------------------------------"
cat <<EOT
Request the other demo pages the same way, over the local socket or TCP:
  $client --run-dir $site/run -T /demo/loops
  $client --run-dir $site/run -T /demo/query            (a query on the demo database)
  $client --run-dir $site/run -T /demo/report           (a grouped report and a text table)
  $client --run-dir $site/run -T /demo/form             (forms; send one with a file:)
  $client --run-dir $site/run -T /demo/form name=Ann tea=yes tea=no coffee=no -F photo=$root/README.md
  $client --run-dir $site/run -T /demo/include
  $client --run-dir $site/run -T /demo/cookie
  $client --run-dir $site/run -T /demo/redirect
  $client --run-dir $site/run -T /demo/error
  $client --run-dir $site/run -T /demo/plain.txt
  $client --tcp 127.0.0.1:$request_port            (no template: the information page)
Check a template's syntax with: $build/tmplcheck/tmplcheck $root/demo/templates/loops.zrm
The server's status lines are in $site/server.out, its log in $site/log/zarnex.log.
Reload its configuration with: kill -HUP $pid
Stop the server with:          kill $pid
EOT
