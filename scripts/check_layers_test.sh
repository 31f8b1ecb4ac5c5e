#!/usr/bin/env bash
# Tests of scripts/check_layers.sh: the checkout as it is passes, and each
# wrong include planted in a copy of it (between the layers, and between the
# engine's folders) makes the check fail and name the include, while the
# includes the layers allow still pass; a source in a folder no layer lists
# (or outside every folder) fails the check too.
#
#   scripts/check_layers_test.sh [ROOT]
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
check="$root/scripts/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the sources the check reads.
mkdir "$work/tree"
(cd "$root" && find . -path ./.git -prune -o -path './build*' -prune -o \
   \( -name '*.cc' -o -name '*.h' \) -print | tar -cf - -T -) | tar -xf - -C "$work/tree"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$("$check" "$work/tree" 2>&1) || fail "the checkout itself: $out"

# Each case: the file to plant, the line it gets, whether the check must
# fail (1) or pass (0), and the text its report must hold when it fails.
cases=(
  "lang/planted.h|#include \"engine/core/context.h\"|1|lang/planted.h:1: lang -> engine"
  "base/planted.cc|#include \"platform/locks.h\"|1|base -> platform"
  "tmplcheck/planted.cc|#include \"runtime/log.h\"|1|tmplcheck -> runtime"
  "tools/planted.cc|#include \"engine/core/eval.h\"|1|tools -> engine"
  "engine/planted.cc|#include \"host/driver.h\"|1|engine -> host"
  "runtime/planted.cc|#include <sqlext.h>|1|runtime -> ODBC (sqlext.h)"
  "host/planted.cc|#include \"engine/db/odbc_link.h\"|1|host -> ODBC (engine/db/odbc_link.h)"
  "host/planted.cc|#include \"engine/db/query_run.h\"|1|host -> ODBC (engine/db/query_run.h)"
  "host/planted.cc|#include \"engine/core/context.h\"|0|"
  "engine/planted.cc|#include <sql.h>|0|"
  "engine/planted_test.cc|#include \"testing/test_support.h\"|0|"
  "engine/planted.cc|#include \"testing/test_support.h\"|1|engine -> testing"
  "tests/planted.cc|#include \"host/server.h\"|0|"
  "engine/db/planted.cc|#include \"engine/render/table.h\"|1|engine/db/planted.cc:1: engine/db -> engine/render"
  "engine/core/planted.cc|#include \"engine/tags/tag_block.h\"|1|engine/core -> engine/tags"
  "engine/core/planted.h|#include \"engine/db/queries.h\"|1|engine/core -> engine/db"
  "engine/lib/planted.cc|#include \"engine/forms/forms.h\"|1|engine/lib -> engine/forms"
  "engine/tags/planted.cc|#include \"engine/render/print.h\"|0|"
  "engine/render/planted.cc|#include \"engine/db/row_sink.h\"|0|"
  "engine/core/planted_test.cc|#include \"engine/tags/tag_block.h\"|0|"
  "host/planted.cc|#include \"engine/core/interpreter.h\"|0|"
  "newfolder/planted.cc|#include \"base/text.h\"|1|newfolder/: a folder of sources in no layer"
  "engine/newrole/planted.h|#pragma once|1|engine/newrole/: a folder of sources in no layer"
  "planted.cc|#include \"base/text.h\"|1|a source outside every folder"
  "engine/render/deeper/planted.cc|#include \"engine/db/row_sink.h\"|0|"
  "build-extra/planted.cc|#include \"host/server.h\"|0|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line must_fail expected <<<"$c"
  mkdir -p "$(dirname "$work/tree/$file")"
  printf '%s\n' "$line" >"$work/tree/$file"
  out=$("$check" "$work/tree" 2>&1)
  rc=$?
  rm -f "$work/tree/$file"
  rmdir "$(dirname "$work/tree/$file")" 2>/dev/null  # a folder made for the case
  if ((must_fail)); then
    ((rc == 1)) || fail "$file ($line): the check passed"
    [[ "$out" == *"$expected"* ]] || fail "$file ($line): the report does not name it: $out"
  else
    ((rc == 0)) || fail "$file ($line): the check failed: $out"
  fi
done

# The report-only mode lists a wrong include and succeeds.
printf '#include "engine/core/context.h"\n' >"$work/tree/lang/planted.h"
out=$("$check" --report "$work/tree" 2>&1) || fail "--report failed: $out"
[[ "$out" == *"lang -> engine"* ]] || fail "--report does not list the include: $out"

((failures == 0)) && echo "check_layers_test: all cases passed"
((failures == 0))
