#!/usr/bin/env bash
# Installs what is missing, builds Zarnex twice (plain, and with the address
# and undefined-behaviour sanitizers) and runs every test in both builds;
# then builds it with the thread sanitizer and runs the tests of what
# requests share (ctest label "concurrency"; its suppressions for the ODBC
# libraries are in tests/tsan.supp).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
for variant in build build-asan; do
  flags=()
  only=()
  # The include check reads the sources, not the build: once is enough.
  [ "$variant" = build-asan ] && flags+=(-DZARNEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) && only+=(-LE includes)
  cmake -S . -B "$variant" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  ctest --test-dir "$variant" --output-on-failure -j "$jobs" "${only[@]}"
done

cmake -S . -B build-tsan -G Ninja -DZARNEX_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency
