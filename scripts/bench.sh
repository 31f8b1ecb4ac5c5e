#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs them.
#
#   scripts/bench.sh                                   every benchmark program
#   scripts/bench.sh engine_bench                      one of them
#   scripts/bench.sh lang_bench --benchmark_filter=Parse
#
# Programs: lang_bench (tokenizer, expression parser), engine_bench
# (expression evaluation), request_bench (requests per second through
# the real zrnxsvr on loopback) and query_bench (query pages per second on
# SQLite from 1, 8 and 32 clients). Arguments after the program name go to
# Google Benchmark (--benchmark_filter=REGEX, --benchmark_format=json, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

programs=(lang_bench engine_bench request_bench query_bench)
if (($#)) && [[ " ${programs[*]} " == *" $1 "* ]]; then
  programs=("$1")
  shift
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target "${programs[@]}"
for program in "${programs[@]}"; do
  echo "== $program"
  "build-bench/bench/$program" "$@"
done
