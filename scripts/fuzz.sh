#!/usr/bin/env bash
# Builds one libFuzzer target with clang into fuzz-build/ and runs it.
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   scripts/fuzz.sh parser_fuzz 60
#
# The corpus grows in fuzz-build/corpus/TARGET and is kept between runs;
# crash inputs land in fuzz-build/artifacts/TARGET/. A file TARGET.dict
# beside the target's source is used as its dictionary.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

cmake -S . -B fuzz-build -G Ninja -DZARNEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build fuzz-build --target "$target"

binary=$(find fuzz-build -type f -name "$target" -perm -u+x | head -n 1)
[ -n "$binary" ] || { echo "fuzz.sh: no binary for $target" >&2; exit 1; }
corpus=fuzz-build/corpus/$target
artifacts=fuzz-build/artifacts/$target
mkdir -p "$corpus" "$artifacts"

args=(-max_total_time="$seconds" -artifact_prefix="$artifacts/" -print_final_stats=1)
dict=$(find . -path ./fuzz-build -prune -o -path './build*' -prune -o -name "$target.dict" -print | head -n 1)
[ -n "$dict" ] && args+=(-dict="$dict")
exec "$binary" "${args[@]}" "$@" "$corpus"
