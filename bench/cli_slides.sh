#!/usr/bin/env bash
# Tables of repeated rows with a long formula per row (bench/formula_groups.py), where lines slide
# among equal lines toward the formulas and a row moved among equal rows is sought, against a
# baseline build of the command in the same run:
#   insert   groups of 16 equal rows whose formulas' terms start at B, C, D or E in turn; a row
#            inserted at the top and one equal row in each group
#   rotate   the same table, each group's first row moved to its end
#   search   rows whose formulas read the row above; in 8 groups a row moved to the group's end
# each at ROWS rows (default 32,000) with formulas of 10 and of 40 terms. First the whole diff on
# every processor, as cli_tall.sh measures it: the medians of three alternated runs, their ratios
# to the baseline's, and the operations each reports (target against 5828158, given as the
# baseline: time within 1.2x, with its report or one of fewer operations). Then the time past the
# deadline of --timeout 1 on one processor, as cli_deadline.sh measures it (target 0.5 s).
# Prints figures; asserts none.
#   bash bench/cli_slides.sh BASELINE-EXE [build-dir] [rows]   (default build/release, 32000 rows)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/cli_measure.sh
start cli_slides "$@"
rows=${3:-32000}
inputs=()
for shape in insert rotate search; do
  for terms in 10 40; do
    name=${shape}_${terms}_${rows}
    [ -f "$work/${name}_new.xlsx" ] ||
      /usr/bin/python3 bench/formula_groups.py "$shape" "$rows" "$terms" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx"
    inputs+=("$name")
  done
done
ops() { grep -c '"kind"' "$1" || true; }

echo "Whole diff, every processor; target time within 1.2x of 5828158's"
printf '%-20s %9s %9s %6s %9s %9s %6s %8s %8s\n' input "time s" "base s" ratio "peak MB" "base MB" ratio ops "base ops"
for name in "${inputs[@]}"; do
  measure_pair "$work/${name}_old.xlsx" "$work/${name}_new.xlsx"
  printf '%-20s %9s %9s %6s %9s %9s %6s %8s %8s\n' "$name" "$at" "$bt" "$(ratio "$at" "$bt")" "$am" "$bm" \
    "$(ratio "$am" "$bm")" "$(ops "$work/a.json")" "$(ops "$work/b.json")"
done

echo
echo "Time past the deadline of --timeout 1 (s), one processor; target 0.5 s"
printf '%-20s %8s %8s %7s\n' input "t=1" base "/0.5"
for name in "${inputs[@]}"; do
  a=$(past 1 "$exe" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx")
  b=$(past 1 "$base_exe" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx")
  printf '%-20s %8s %8s %7s\n' "$name" "$a" "$b" "$(share "$a")"
done
