#!/usr/bin/env bash
# Which functions of the grid aligner the fuzz corpora reach: replays each target's kept corpus
# and seeds (the folders scripts/fuzz.sh fuzzes from) once through a build with clang's
# source-based coverage, and prints the coverage of each function of the aligner's sources.
#
#   bash scripts/fuzz_coverage.sh [TARGET...]
#
# The grid targets when none is named. Builds build/fuzz-cov (clang 16, the fuzz build's flags
# plus coverage) first. Writes build/fuzz-cov/coverage.txt (see scripts/fuzz_coverage_table.py):
# per function of core/src the times it was entered, its code regions run and its branch
# outcomes taken.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_grid_rebuild fuzz_workbook_diff fuzz_database_mode fuzz_sheet)
fi

QUORVANE_FUZZ=1 bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
build=build/fuzz-cov
cmake -S . -B "$build" -G Ninja -DQUORVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j 3 --target "${targets[@]}"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for t in "${targets[@]}"; do
  dirs=()
  for d in build/fuzz/corpus/$t build/fuzz/seeds/$t fuzz/seeds/$t; do
    if [ -d "$d" ]; then dirs+=("$d"); fi
  done
  if [ ${#dirs[@]} -eq 0 ]; then continue; fi
  # -runs=0 runs each input once and stops.
  LLVM_PROFILE_FILE="$build/profiles/$t-%p.profraw" "$build/fuzz/$t" -runs=0 -timeout=60 -rss_limit_mb=4096 \
    "${dirs[@]}" >"$build/profiles/$t.log" 2>&1 || echo "fuzz_coverage: $t stopped early (see $build/profiles/$t.log)" >&2
  objects+=(-object "$build/fuzz/$t")
done
llvm-profdata-16 merge -sparse -o "$build/all.profdata" "$build"/profiles/*.profraw
# llvm-cov warns of "mismatched data" for the functions of the targets' own files, which share
# names (LLVMFuzzerTestOneInput, check) across the binaries; the library's functions are one.
llvm-cov-16 export -format=text -instr-profile="$build/all.profdata" "${objects[@]:1}" |
  /usr/bin/python3 scripts/fuzz_coverage_table.py >"$build/coverage.txt"
# The sheet engine's functions.
grep -E '  (alignment/|column_alignment|rect_block_move|engine/|matching/)' \
  "$build/coverage.txt" || true
echo "fuzz_coverage: every function of core/src in $build/coverage.txt"
