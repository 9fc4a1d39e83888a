#!/usr/bin/env bash
# Wall time and peak resident memory of `quorvane diff -f json --force-json` on tall sheets,
# against a baseline build of the command (the previous main's) in the same run, as ratios:
#   small_moves 150000   1x1 and 2x2 blocks swapped with rows far away (a search of many small
#                        rectangles over every cell of the sheet)
#   many_rects 150000    more and larger rectangles moved
#   sink 150000          rows moved, side tables shifted, a column rewritten, the new side cut
#   codes_ins 150000     rows of few values, a row inserted after every tenth
#   mixed                cli_diff.sh's mixed 100,000 x 10 pair (1 % of rows edited, 500 rows in,
#                        500 out, 20 blocks moved)
# Each input runs the two commands in turn, three times (A B A B A B), and prints the medians and
# their ratios, and whether the two reports are byte for byte the same. Targets (against beea506,
# given as the baseline): time within 1.1x, peak memory within 1.2x. Prints figures; asserts none.
#   bash bench/cli_tall.sh BASELINE-EXE [build-dir] [rows]   (default build/release, 150000 rows)
set -euo pipefail
cd "$(dirname "$0")/.."
base_exe=${1:?usage: cli_tall.sh BASELINE-EXE [build-dir] [rows]}
build=${2:-build/release}
rows=${3:-150000}
exe=$build/quorvane
[ -x "$exe" ] || { echo "cli_tall: build $exe first" >&2; exit 1; }
[ -x "$base_exe" ] || { echo "cli_tall: no baseline $base_exe" >&2; exit 1; }
shapes=../shared/tools/sheet_shapes/shapes.py
[ -f "$shapes" ] || { echo "cli_tall: $shapes is absent" >&2; exit 1; }
work=$build/bench/cli_tall
mkdir -p "$work"
CLI_DIFF_INPUTS_ONLY=1 bash bench/cli_diff.sh "$build"
for shape in small_moves many_rects sink codes_ins; do
  [ -f "$work/${shape}_${rows}_new.xlsx" ] || XL_COMPACT=1 /usr/bin/python3 "$shapes" "$shape" "$rows" "$work" >/dev/null
done

# "seconds peak-KiB" of one run; the diff exits 1 when it finds differences.
run() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out" || [ $? -eq 1 ]
  tail -n 1 "$work/time"
}
median() { sort -g | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

printf '%-22s %9s %9s %6s %9s %9s %6s  %s\n' input "time s" "base s" ratio "peak MB" "base MB" ratio report
measure() {
  local name=$1 old=$2 new=$3 a_times= b_times= a_peaks= b_peaks=
  for _ in 1 2 3; do
    read -r t m < <(run "$work/a.json" "$exe" diff -f json --force-json "$old" "$new")
    a_times+="$t"$'\n' a_peaks+="$m"$'\n'
    read -r t m < <(run "$work/b.json" "$base_exe" diff -f json --force-json "$old" "$new")
    b_times+="$t"$'\n' b_peaks+="$m"$'\n'
  done
  local at bt am bm same=same
  at=$(printf '%s' "$a_times" | median) bt=$(printf '%s' "$b_times" | median)
  am=$(($(printf '%s' "$a_peaks" | median) / 1024)) bm=$(($(printf '%s' "$b_peaks" | median) / 1024))
  cmp -s "$work/a.json" "$work/b.json" || same=DIFFERENT
  printf '%-22s %9s %9s %6s %9s %9s %6s  %s\n' "$name" "$at" "$bt" "$(ratio "$at" "$bt")" "$am" "$bm" \
    "$(ratio "$am" "$bm")" "$same"
}
for shape in small_moves many_rects sink codes_ins; do
  measure "$shape $rows" "$work/${shape}_${rows}_old.xlsx" "$work/${shape}_${rows}_new.xlsx"
done
measure "mixed 100000 x 10" "$build/bench/cli_diff/base.xlsx" "$build/bench/cli_diff/mixed.xlsx"
