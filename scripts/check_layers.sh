#!/usr/bin/env bash
# Checks that every folder includes only the folders below it.
#
#   scripts/check_layers.sh [--report] [ROOT]
#
# Reads each `#include "FOLDER/..."` of the sources under ROOT (default: the
# checkout this script lies in) and prints every include that points at a
# folder its own folder may not use, as FILE:LINE: FROM -> TO. Exits 1 when it
# found one (0 with --report, which only lists them), 0 otherwise.
#
# The layers, each using only those below it:
#   programs   host/zrnxsvr.cc, host/status_ui.cc, service/, tmplcheck/, tools/
#   host/      listeners, workers, the request driver, mail delivery
#   engine/    template execution: interpreter, tags, built-ins, ODBC; inside
#              it, by role, each using only those below it:
#                registry.cc  (engine/ itself) names every tag and built-in
#                tags/   tag executors      (lib, forms, render, db, core)
#                lib/    built-ins          (db, core)
#                forms/  forms              (db, core)
#                render/ printed output     (db, core)
#                db/     data sources, rows (core)
#                core/   context, interpreter, expressions (lang and below)
#   lang/      tokenizer, expression parser, checker (uses base/ only)
#   proto/     packets, the request as it arrived, the reply and its sinks
#   runtime/   configuration, log, names, spool writer, status counters
#   platform/  sockets, files, locks, profile files, paths, clock
#   base/      text routines and number formatting
# Test programs (NAME_test.cc, NAME_fuzz.cc and the test helpers) may also
# use testing/ and any test helper, and those of engine/ every engine
# folder; tests/, bench/ and testing/ may use all. A folder that may use
# engine/ may use all of it.
# Every folder that holds sources is in one of the layers above or is one
# of the test folders: a new folder (or a source outside every folder) fails
# the check until it is listed here.
# Only engine/ may include the ODBC headers, directly or through an engine
# header that includes them (engine/db/odbc_link.h, say): outside engine/ only the
# test folders may.
set -u

report_only=0
if [[ "${1:-}" == "--report" ]]; then report_only=1; shift; fi
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
[[ -d "$root" ]] || { echo "check_layers: no folder $root" >&2; exit 2; }

# What each folder may include besides itself (the closure of the edges).
declare -A allowed=(
  [base]=""
  [platform]="base"
  [runtime]="platform base"
  [proto]="runtime platform base"
  [lang]="base"
  [engine]="engine/tags engine/lib engine/forms engine/render engine/db engine/core lang proto runtime platform base"
  [engine/tags]="engine/lib engine/forms engine/render engine/db engine/core lang proto runtime platform base"
  [engine/lib]="engine/db engine/core lang proto runtime platform base"
  [engine/forms]="engine/db engine/core lang proto runtime platform base"
  [engine/render]="engine/db engine/core lang proto runtime platform base"
  [engine/db]="engine/core lang proto runtime platform base"
  [engine/core]="lang proto runtime platform base"
  [host]="engine lang proto runtime platform base"
  [service]="host engine lang proto runtime platform base"
  [tmplcheck]="lang base"
  [tools]="proto runtime platform base"
)
open_folders=" tests bench testing "

is_test_file() {
  case "${1##*/}" in
    *_test.cc | *_fuzz.cc | *test_support*.h | test_*.h | *_test_*.h | *_test.sh) return 0 ;;
  esac
  return 1
}

# The engine headers that bring in the ODBC headers, directly or through
# one another.
odbc_headers=" "
while :; do
  pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(sql|sqlext|sqltypes|sqlucode)\.h>'
  for h in $odbc_headers; do pattern+="|^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$h\""; done
  found=" $(cd "$root" && grep -rlE --include='*.h' "$pattern" engine 2>/dev/null | sort | tr '\n' ' ')"
  [[ "$found" == "$odbc_headers" ]] && break
  odbc_headers="$found"
done

# The layer a source's folder is (engine/core, ... for the engine's roles);
# "." for a source outside every folder.
layer_of() {
  local rel="$1" from sub
  [[ "$rel" == */* ]] || { echo .; return; }
  from="${rel%%/*}"
  [[ "$from" == engine && "${rel#engine/}" == */* ]] && { sub="${rel#engine/}"; from="engine/${sub%%/*}"; }
  echo "$from"
}

bad=0
# Every folder that holds sources is a layer above, or one of the open ones:
# a new folder fails the check until it is listed.
while read -r from; do
  [[ "$open_folders" == *" $from "* || ( "$from" != . && -v "allowed[$from]" ) ]] && continue
  if [[ "$from" == . ]]; then
    echo "a source outside every folder: move it into its layer's folder"
  else
    echo "$from/: a folder of sources in no layer (list it in scripts/check_layers.sh)"
  fi
  bad=1
done < <(cd "$root" && find . \( -name .git -o -name 'build*' -o -name '*-build' \) -prune -o \
                      -type f \( -name '*.cc' -o -name '*.h' \) -print | sed 's|^\./||' |
         while read -r rel; do layer_of "$rel"; done | sort -u)

while IFS=: read -r rel line text; do
  from="${rel%%/*}"
  # An engine file's folder is its role's (engine/core, ...).
  [[ "$from" == engine && "${rel#engine/}" == */* ]] && { sub="${rel#engine/}"; from="engine/${sub%%/*}"; }
  [[ "$rel" == */* && "$open_folders" != *" $from "* && -v "allowed[$from]" ]] || continue
  if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z_]+)/([^\"]+)\" ]]; then
    to="${BASH_REMATCH[1]}"
    name="${BASH_REMATCH[2]}"
    if [[ "$from" != engine* && "$odbc_headers" == *" $to/$name "* ]]; then
      echo "$rel:$line: $from -> ODBC ($to/$name)"
      bad=1
      continue
    fi
    [[ " $from ${allowed[$from]} " == *" $to "* ]] && continue
    if [[ "$to" == engine && "$name" == */* ]]; then
      to="engine/${name%%/*}"
      [[ "$from" != engine* && " ${allowed[$from]} " == *" engine "* ]] && continue
      [[ "$from" == engine* ]] && is_test_file "$rel" && continue
      [[ " $from ${allowed[$from]} " == *" $to "* ]] && continue
    fi
    if is_test_file "$rel" && { [[ "$to" == testing ]] || is_test_file "$name"; }; then continue; fi
    echo "$rel:$line: $from -> $to ($to/$name)"
    bad=1
  elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(sql|sqlext|sqltypes|sqlucode)\.h\> ]]; then
    [[ "$from" == engine* ]] && continue
    echo "$rel:$line: $from -> ODBC (${BASH_REMATCH[1]}.h)"
    bad=1
  fi
done < <(cd "$root" && grep -rn --include='*.cc' --include='*.h' --exclude-dir='.git' \
                             --exclude-dir='build*' --exclude-dir='*-build' \
                             '^[[:space:]]*#[[:space:]]*include' . | sed 's|^\./||' | sort)

if ((bad)); then
  if ((report_only)); then
    echo "check_layers: the includes above cross the layers (reported only)"
    exit 0
  fi
  echo "check_layers: the includes above cross the layers" >&2
  exit 1
fi
echo "check_layers: every include follows the layers"
exit 0
