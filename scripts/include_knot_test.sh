#!/usr/bin/env bash
# Tests of scripts/include_knot.py on small trees of planted includes: a
# cycle inside a folder, across folders and in a folder no list names fails
# the check with no cycle allowed, and the report names its modules; build
# folders are not read; --allow tolerates exactly the cycle it names, and
# says when that cycle is gone; --max and the folder arguments keep their
# meaning.
#
#   scripts/include_knot_test.sh [ROOT]
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
check="$root/scripts/include_knot.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A tree without a cycle: each module includes only those below it.
fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/base" "$work/tree/runtime" "$work/tree/engine/core" "$work/tree/engine/db"
  printf '#pragma once\n' >"$work/tree/base/text.h"
  printf '#include "base/text.h"\n' >"$work/tree/base/text.cc"
  printf '#include "base/text.h"\n' >"$work/tree/runtime/config.h"
  printf '#include "runtime/config.h"\n#include "base/text.h"\n' >"$work/tree/runtime/config.cc"
  printf '#include "runtime/config.h"\n' >"$work/tree/engine/core/context.h"
  printf '#include "engine/core/context.h"\n#include <vector>\n' >"$work/tree/engine/core/context.cc"
  printf '#include "engine/core/context.h"\n' >"$work/tree/engine/db/pool.h"
}

# plant FILE LINE: adds an include line to a file of the tree.
plant() {
  mkdir -p "$(dirname "$work/tree/$1")"
  printf '%s\n' "$2" >>"$work/tree/$1"
}

# expect RC TEXT ARGS...: runs the check on the tree; its exit status must
# be RC and its output must hold TEXT.
expect() {
  local want="$1" text="$2"
  shift 2
  local out rc
  out=$(python3 "$check" --root "$work/tree" "$@" 2>&1)
  rc=$?
  ((rc == want)) || fail "${CASE}: exit $rc, not $want: $out"
  [[ "$out" == *"$text"* ]] || fail "${CASE}: the report does not hold \"$text\": $out"
}

CASE="no cycle"
fresh
expect 0 "the largest include cycle in the tree spans 0 modules" --max 0

CASE="a cycle inside a folder, through a .cc"
fresh
plant engine/core/context.cc '#include "engine/db/pool.h"'
expect 1 $'spans 2 modules\n  engine/core/context\n  engine/db/pool' --max 0

CASE="a cycle across folders"
fresh
plant base/text.cc '#include "runtime/config.h"'
expect 1 $'spans 2 modules\n  base/text\n  runtime/config' --max 0

CASE="a cycle of three across folders"
fresh
plant base/text.h '#include "engine/core/context.h"'
expect 1 $'spans 3 modules\n  base/text\n  engine/core/context\n  runtime/config' --max 0

CASE="a cycle in a folder of its own"
fresh
plant newrole/left.h '#include "newrole/right.h"'
plant newrole/right.cc '#include "newrole/left.h"'
expect 1 $'  newrole/left\n  newrole/right' --max 0

CASE="build folders are not read"
fresh
for dir in build build-asan fuzz-build .git; do
  plant "$dir/left.h" "#include \"$dir/right.h\""
  plant "$dir/right.h" "#include \"$dir/left.h\""
done
expect 0 "spans 0 modules" --max 0

CASE="--allow tolerates the cycle it names"
fresh
plant engine/core/context.cc '#include "engine/db/pool.h"'
expect 0 $'tolerated for now, a cycle of 2 modules\n  engine/core/context\n  engine/db/pool' \
  --max 0 --allow engine/db/pool,engine/core/context

CASE="--allow tolerates no other cycle"
plant base/text.cc '#include "runtime/config.h"'
expect 1 $'spans 2 modules\n  base/text\n  runtime/config' --max 0 --allow engine/db/pool,engine/core/context

CASE="--allow tolerates no larger cycle holding its modules"
fresh
plant engine/core/context.cc '#include "engine/db/pool.h"'
plant runtime/config.h '#include "engine/db/pool.h"'
expect 1 "spans 3 modules" --max 0 --allow engine/core/context,engine/db/pool

CASE="--allow of a cycle that is gone"
fresh
expect 0 "no cycle is left of the tolerated engine/core/context,engine/db/pool: drop its --allow" \
  --max 0 --allow engine/core/context,engine/db/pool

CASE="--max N passes a cycle of N modules and no larger one"
fresh
plant engine/core/context.cc '#include "engine/db/pool.h"'
expect 0 "spans 2 modules" --max 2
plant base/text.h '#include "engine/core/context.h"'
expect 1 "spans 4 modules" --max 2

CASE="folders given: only their modules are read"
fresh
plant engine/core/context.cc '#include "engine/db/pool.h"'
expect 0 "the largest include cycle in runtime/ base/ spans 0 modules" --max 0 runtime base
expect 1 "in engine/ spans 2 modules" --max 0 engine

CASE="--all prints every cycle"
plant newrole/left.h '#include "newrole/right.h"'
plant newrole/right.h '#include "newrole/left.h"'
expect 0 $'and one of 2 modules\n  newrole/left\n  newrole/right' --all

CASE="a folder that is not there"
expect 2 "no folder nothing" --max 0 nothing

((failures == 0)) && echo "include_knot_test: all cases passed"
((failures == 0))
