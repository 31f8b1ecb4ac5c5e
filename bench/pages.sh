#!/usr/bin/env bash
# The bench pages' rates beside the protocol's limit and php-fpm.
#
#   bench/pages.sh BUILD SHARED OUT [ROUNDS]
#   bench/pages.sh BUILD SHARED OUT memory
#   bench/pages.sh BUILD SHARED OUT cpu
#
# BUILD: a Release build folder of this project (BUILD/host/zrnxsvr and
# BUILD/bench/zrnload); SHARED: the side-by-side bench folder (its
# readings.sh lays out the bench site, the PHP pages and the reference tools
# zecho and zfcgi); OUT: a scratch folder.
#
# Each round measures, one new connection per request, from 1, 8, 32 and
# 128 clients (CLIENTS="..." sets others): the bare protocol server zecho
# with 32 pre-spawned workers on the hello page (the protocol's limit),
# zrnxsvr on the hello page, the 1,000-pass loop page, the 100-row
# SQLite table page (zrnload) and, when the PostgreSQL server programs are
# installed, the 1,000-row table page on a throw-away PostgreSQL
# (tests/pg/pg_cluster.sh, port PORT+30; psqlODBC), and php-fpm on the same
# pages when php-fpm8.2 is installed (zfcgi; PDO pgsql with persistent
# connections for the PostgreSQL page, so that both sides are pooled). Every point's line goes to OUT/points.txt;
# at the end a table of the medians over the rounds: requests per second and
# p99 in ms of each, zrnxsvr's rate over the limit's and over php-fpm's.
# Ports: zrnxsvr PORT (7218) and PORT+10, zecho PORT+24, php-fpm 7040 (its
# pool file). SCALE=N divides the request counts (for a quick look).
#
# memory: zrnxsvr's resident memory (VmRSS, and its peak VmHWM) fresh, then
# after each of 3 batches of 100,000 requests of each page (20,000 of the
# PostgreSQL page) from 32 clients;
# then with IDLE (500) connections open that send nothing, the growth over
# the idle server per connection. Lines to OUT/memory.txt.
#
# cpu: the server's own CPU time (user and system, from /proc) per request
# of each page, from 1 and 8 clients (CLIENTS="..." sets others), the
# median of 3 batches. It moves far less than a rate when other work shares
# the machine, so it serves for A/B comparisons of two builds on a busy
# one. Lines to OUT/cpu.txt.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 3 ] || { sed -n '2,20p' "$0"; exit 2; }
build=$(cd "$1" && pwd); shared=$(cd "$2" && pwd); mkdir -p "$3"; out=$(cd "$3" && pwd)
rounds=${4:-1}
clients=(${CLIENTS:-1 8 32 128})
port=${PORT:-7218} scale=${SCALE:-1}
site=$out/site php=$out/php bin=$out/bin zrnload=$build/bench/zrnload
[ -x "$zrnload" ] && [ -x "$build/host/zrnxsvr" ] || { echo "build zrnxsvr and zrnload in $build first" >&2; exit 1; }

"$shared/readings.sh" "$build" "$src" "$out" setup || exit 1
: >"$out/points.txt"

pid=""
stop() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }
pages="hello loop query"
pgdir=""
stop_pg() { [ -n "$pgdir" ] && sh "$src/tests/pg/pg_cluster.sh" stop "$pgdir" >/dev/null 2>&1; [ -n "$pgdir" ] && rm -rf "$pgdir"; pgdir=""; }
trap 'stop; stop_pg' EXIT

# The PostgreSQL table page: a cluster of its own with the table "big"
# (10,000 rows; the page prints the first 1,000 as an HTML table), a second
# data source of the bench site, and the PHP page beside it.
setup_pg() {
  local pgport=$((port + 30)) driver
  driver=$(find /usr/lib -name psqlodbcw.so 2>/dev/null | head -n 1)
  [ -n "$driver" ] || { echo "no psqlODBC: the PostgreSQL page is left out" >&2; return 0; }
  pgdir=$(mktemp -d /tmp/zrnx-bench-pg-XXXXXX); chmod 755 "$pgdir"
  if ! sh "$src/tests/pg/pg_cluster.sh" start "$pgdir" "$pgport" >"$out/pg.out" 2>&1; then
    echo "no PostgreSQL cluster (see $out/pg.out): the PostgreSQL page is left out" >&2; rm -rf "$pgdir"; pgdir=""; return 0
  fi
  psql -X -q -h "$pgdir" -p "$pgport" -U zarnex zarnex -c "create table big (id integer primary key,
    name varchar(40), city varchar(40), amount real); insert into big select i, 'Customer ' || i,
    'City ' || (i % 97), i * 1.25 from generate_series(1, 10000) i; analyze big;" || return 1
  printf '[PostgreSQL]\nDriver=%s\n' "$driver" >>"$site/odbcinst.ini"
  printf '[zarnex_pg]\nDriver=PostgreSQL\nServername=%s\nPort=%s\nDatabase=zarnex\nUsername=zarnex\n' \
    "$pgdir" "$pgport" >>"$site/odbc.ini"
  printf 'SQLDataSource2=zarnex_pg\nSQL_Select2=1\nSQL_Insert2=0\nSQL_Update2=0\nSQL_Delete2=0\nSQL_SP2=0\n' \
    >>"$site/zrnxsvr.ini"
  cat >"$site/templates/pgtable.zrm" <<'Z'
<HTML><BODY>
<zrnDbQuery Name=items DataSource=zarnex_pg Sql="select id, name, city, amount from big where id <= 1000 order by id">
<zrnPrintTable Query=items HTMLTable Border>
<zrnPrintTableCol Header="Id" Align=right Text="#id#">
<zrnPrintTableCol Header="Name" Text="#name#">
<zrnPrintTableCol Header="City" Text="#city#">
<zrnPrintTableCol Header="Amount" Align=right Text="#amount#">
</zrnPrintTable>
</BODY></HTML>
Z
  cat >"$php/pgtable.php" <<P
<HTML><BODY>
<?php
\$db = new PDO('pgsql:host=$pgdir;port=$pgport;dbname=zarnex', 'zarnex', null, [PDO::ATTR_PERSISTENT => true]);
\$rows = \$db->query('select id, name, city, amount from big where id <= 1000 order by id');
echo "<TABLE CELLSPACING=\"2\"  BORDER><TR><TH ALIGN=RIGHT>Id</TH><TH ALIGN=LEFT>Name</TH><TH ALIGN=LEFT>City</TH><TH ALIGN=RIGHT>Amount</TH></TR>\n";
foreach (\$rows as \$r) {
  echo "<TR><TD ALIGN=RIGHT>", \$r['id'], "</TD><TD ALIGN=LEFT>", \$r['name'], "</TD><TD ALIGN=LEFT>", \$r['city'], "</TD><TD ALIGN=RIGHT>", \$r['amount'], "</TD></TR>\n";
}
echo "</TABLE>\n";
?>
</BODY></HTML>
P
  pages="$pages pgtable"
}
setup_pg || exit 1
start_zrnxsvr() {
  (cd "$site" && ODBCSYSINI="$site" ODBCINI="$site/odbc.ini" exec "$build/host/zrnxsvr" --config-dir . \
    --run-dir run --request-port "$port" --preset-port $((port + 10))) </dev/null >"$out/zrnxsvr.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "Zarnex Idle" "$out/zrnxsvr.out" && return 0; sleep 0.1; done
  echo "zrnxsvr did not start" >&2; cat "$out/zrnxsvr.out" >&2; exit 1
}
start_zecho() { POOL=32 "$bin/zecho" $((port + 24)) & pid=$!; sleep 0.3; }
start_fpm() {
  : >"$php/log/php-fpm.log"
  (cd "$php" && exec php-fpm8.2 -y fpm.conf -p "$php" -R -F) </dev/null >"$out/fpm.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "ready to handle" "$php/log/php-fpm.log" && return 0; sleep 0.1; done
  echo "php-fpm did not start" >&2; exit 1
}

# Resident memory of the running server, in KiB: VmRSS and VmHWM.
rss_kib() { awk '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { printf "VmRSS %d VmHWM %d", r, h }' "/proc/$pid/status"; }

memory() {
  : >"$out/memory.txt"
  local per=$((100000 / scale / 32)) idle=${IDLE:-500} page batch line before after n
  start_zrnxsvr
  echo "fresh: $(rss_kib)" | tee -a "$out/memory.txt"
  for page in $pages; do
    for batch in 1 2 3; do
      n=$per; [ "$page" = pgtable ] && n=$((per / 5))  # 20,000 requests of the 1,000-row page
      line=$(timeout 300 "$zrnload" 127.0.0.1 "$port" 32 "$n" "/b/$page" 2>&1 | tail -1)
      echo "$page batch $batch ($((n * 32)) requests): $(rss_kib)  | $line" | tee -a "$out/memory.txt"
    done
  done
  sleep 1
  before=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  # Connections that send nothing hold their workers until the request's
  # time-out; the reading is taken well within it.
  python3 - "$port" "$idle" "/proc/$pid/status" <<'PY' | tee -a "$out/memory.txt"
import socket, sys, time
port, count, status = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
time.sleep(3)
rss = next(int(l.split()[1]) for l in open(status) if l.startswith("VmRSS"))
print(f"idle {count} connections: VmRSS {rss}")
for s in held: s.close()
PY
  after=$(awk '/idle .* connections/ { print $NF }' "$out/memory.txt" | tail -1)
  echo "per idle connection: $(((after - before) / idle)) KiB" | tee -a "$out/memory.txt"
  stop
}
# The server's CPU time so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

cpu() {
  : >"$out/cpu.txt"
  local c page batch before line n per readings
  start_zrnxsvr
  for page in $pages; do
    for c in ${CLIENTS:-1 8}; do
      readings=()
      for batch in 1 2 3; do
        n=$(count zrnxsvr "$page" "$c"); per=$(((n + c - 1) / c))
        before=$(cpu_ticks)
        line=$(timeout 300 "$zrnload" 127.0.0.1 "$port" "$c" "$per" "/b/$page" 2>&1 | tail -1)
        readings+=("$(awk -v t=$(($(cpu_ticks) - before)) -v hz="$(getconf CLK_TCK)" -v n=$((per * c)) \
          'BEGIN { printf "%.1f", t / hz * 1e6 / n }')")
      done
      printf '%-7s %4d clients  cpu_us_per_request %s  (batches %s)  | %s\n' "$page" "$c" \
        "$(printf '%s\n' "${readings[@]}" | sort -n | sed -n 2p)" "${readings[*]}" "$line" | tee -a "$out/cpu.txt"
    done
  done
  stop
}

# Requests of one point: the slow ones get fewer, so that each stays near 20 s or below.
count() {  # system page clients
  local n
  case "$1/$2/$3" in
    zrnxsvr/loop/1) n=3000 ;; zrnxsvr/loop/*) n=20000 ;; zrnxsvr/query/1) n=8000 ;;
    */pgtable/1) n=3000 ;; */pgtable/*) n=8000 ;;
    */1) n=20000 ;; *) n=40000 ;;
  esac
  echo $((n / scale))
}
case "$rounds" in
  memory) memory; exit 0 ;;
  cpu) cpu; exit 0 ;;
esac
point() {  # system page clients tool port target
  local per=$((($(count "$1" "$2" "$3") + $3 - 1) / $3)) line
  line=$(timeout 300 "$4" 127.0.0.1 "$5" "$3" "$per" "$6" 2>&1 | tail -1)
  printf '%-8s %-7s %4d  %s\n' "$1" "$2" "$3" "$line" | tee -a "$out/points.txt"
}

for round in $(seq "$rounds"); do
  echo "# round $round $(date -u +%H:%M:%S) loadavg $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/points.txt"
  start_zecho
  for c in "${clients[@]}"; do point limit hello "$c" "$zrnload" $((port + 24)) /b/hello; done
  stop
  start_zrnxsvr
  # Each server opens its database connections as its clients first need
  # them: a warm-up opens as many as the most clients will.
  [ "$pgdir" ] && "$zrnload" 127.0.0.1 "$port" 32 4 /b/pgtable >/dev/null 2>&1
  for page in $pages; do
    for c in "${clients[@]}"; do point zrnxsvr "$page" "$c" "$zrnload" "$port" "/b/$page"; done
  done
  stop
  if command -v php-fpm8.2 >/dev/null; then
    start_fpm
    [ "$pgdir" ] && "$bin/zfcgi" 127.0.0.1 7040 32 4 "$php/pgtable.php" >/dev/null 2>&1
    for page in $pages; do
      [ "$page" = pgtable ] && ! php-fpm8.2 -m 2>/dev/null | grep -q '^pdo_pgsql$' && continue
      for c in "${clients[@]}"; do point php-fpm "$page" "$c" "$bin/zfcgi" 7040 "$php/$page.php"; done
    done
    stop
  fi
done

# Medians over the rounds, one line per page and client count.
awk '
  /^#/ { next }
  { for (i = 4; i < NF; i++) { if ($i == "rps") r = $(i + 1); if ($i == "p99_ms") q = $(i + 1) }
    k = $1 SUBSEP $2 SUBSEP $3; n[k]++; rps[k, n[k]] = r; p99[k, n[k]] = q; pages[$2 SUBSEP $3] = 1 }
  function median(a, k, m,   i, j, t, v) {
    for (i = 1; i <= m; i++) v[i] = a[k, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((m + 1) / 2)]
  }
  function cell(s, p, c,   k) { k = s SUBSEP p SUBSEP c; if (!(k in n)) return "-"
    return sprintf("%.0f / %.2f", median(rps, k, n[k]), median(p99, k, n[k])) }
  function rate(s, p, c,   k) { k = s SUBSEP p SUBSEP c; return (k in n) ? median(rps, k, n[k]) : 0 }
  END {
    printf "%-7s %7s  %-18s %-18s %-18s %8s %8s\n", "page", "clients", "limit rps/p99", "zrnxsvr rps/p99",
      "php-fpm rps/p99", "/limit", "/php-fpm"
    split("hello loop query pgtable", order, " ")
    for (o = 1; o <= 4; o++) for (c = 1; c <= 1024; c++) if ((order[o] SUBSEP c) in pages) {
      z = rate("zrnxsvr", order[o], c); l = rate("limit", "hello", c); f = rate("php-fpm", order[o], c)
      printf "%-7s %7d  %-18s %-18s %-18s %8s %8s\n", order[o], c, cell("limit", "hello", c),
        cell("zrnxsvr", order[o], c), cell("php-fpm", order[o], c),
        l ? sprintf("%.2f", z / l) : "-", f ? sprintf("%.3f", z / f) : "-"
    }
  }' "$out/points.txt" | tee "$out/table.txt"
