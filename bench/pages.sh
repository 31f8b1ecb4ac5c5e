#!/usr/bin/env bash
# The three bench pages' rates beside the protocol's limit and php-fpm.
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
# zrnxsvr on the hello page, the 1,000-pass loop page and the 100-row
# SQLite table page (zrnload), and php-fpm on the same three pages when
# php-fpm8.2 is installed (zfcgi). Every point's line goes to OUT/points.txt;
# at the end a table of the medians over the rounds: requests per second and
# p99 in ms of each, zrnxsvr's rate over the limit's and over php-fpm's.
# Ports: zrnxsvr PORT (7218) and PORT+10, zecho PORT+24, php-fpm 7040 (its
# pool file). SCALE=N divides the request counts (for a quick look).
#
# memory: zrnxsvr's resident memory (VmRSS, and its peak VmHWM) fresh, then
# after each of 3 batches of 100,000 requests of each page from 32 clients;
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
trap stop EXIT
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
  local per=$((100000 / scale / 32)) idle=${IDLE:-500} page batch line before after
  start_zrnxsvr
  echo "fresh: $(rss_kib)" | tee -a "$out/memory.txt"
  for page in hello loop query; do
    for batch in 1 2 3; do
      line=$(timeout 300 "$zrnload" 127.0.0.1 "$port" 32 "$per" "/b/$page" 2>&1 | tail -1)
      echo "$page batch $batch ($((per * 32)) requests): $(rss_kib)  | $line" | tee -a "$out/memory.txt"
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
  for page in hello loop query; do
    for c in ${CLIENTS:-1 8}; do
      readings=()
      for batch in 1 2 3; do
        n=$(count zrnxsvr "$page" "$c"); per=$(((n + c - 1) / c))
        before=$(cpu_ticks)
        line=$(timeout 300 "$zrnload" 127.0.0.1 "$port" "$c" "$per" "/b/$page" 2>&1 | tail -1)
        readings+=("$(awk -v t=$(($(cpu_ticks) - before)) -v hz="$(getconf CLK_TCK)" -v n=$((per * c)) \
          'BEGIN { printf "%.1f", t / hz * 1e6 / n }')")
      done
      printf '%-5s %4d clients  cpu_us_per_request %s  (batches %s)  | %s\n' "$page" "$c" \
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
  printf '%-8s %-5s %4d  %s\n' "$1" "$2" "$3" "$line" | tee -a "$out/points.txt"
}

for round in $(seq "$rounds"); do
  echo "# round $round $(date -u +%H:%M:%S) loadavg $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/points.txt"
  start_zecho
  for c in "${clients[@]}"; do point limit hello "$c" "$zrnload" $((port + 24)) /b/hello; done
  stop
  start_zrnxsvr
  for page in hello loop query; do
    for c in "${clients[@]}"; do point zrnxsvr "$page" "$c" "$zrnload" "$port" "/b/$page"; done
  done
  stop
  if command -v php-fpm8.2 >/dev/null; then
    start_fpm
    for page in hello loop query; do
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
    printf "%-6s %7s  %-18s %-18s %-18s %8s %8s\n", "page", "clients", "limit rps/p99", "zrnxsvr rps/p99",
      "php-fpm rps/p99", "/limit", "/php-fpm"
    split("hello loop query", order, " ")
    for (o = 1; o <= 3; o++) for (c = 1; c <= 1024; c++) if ((order[o] SUBSEP c) in pages) {
      z = rate("zrnxsvr", order[o], c); l = rate("limit", "hello", c); f = rate("php-fpm", order[o], c)
      printf "%-6s %7d  %-18s %-18s %-18s %8s %8s\n", order[o], c, cell("limit", "hello", c),
        cell("zrnxsvr", order[o], c), cell("php-fpm", order[o], c),
        l ? sprintf("%.2f", z / l) : "-", f ? sprintf("%.3f", z / f) : "-"
    }
  }' "$out/points.txt" | tee "$out/table.txt"
