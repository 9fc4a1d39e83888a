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
. bench/cli_measure.sh
start cli_tall "$@"
rows=${3:-150000}
need_shapes cli_tall
CLI_DIFF_INPUTS_ONLY=1 bash bench/cli_diff.sh "$build"
for shape in small_moves many_rects sink codes_ins; do
  [ -f "$work/${shape}_${rows}_new.xlsx" ] || XL_COMPACT=1 /usr/bin/python3 "$shapes" "$shape" "$rows" "$work" >/dev/null
done


printf '%-22s %9s %9s %6s %9s %9s %6s  %s\n' input "time s" "base s" ratio "peak MB" "base MB" ratio report
for shape in small_moves many_rects sink codes_ins; do
  measure "$shape $rows" "$work/${shape}_${rows}_old.xlsx" "$work/${shape}_${rows}_new.xlsx"
done
measure "mixed 100000 x 10" "$build/bench/cli_diff/base.xlsx" "$build/bench/cli_diff/mixed.xlsx"
