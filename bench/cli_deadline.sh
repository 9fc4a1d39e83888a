#!/usr/bin/env bash
# How far `quorvane diff --timeout N` runs past its deadline, and what a whole diff costs, on three
# inputs, against a baseline build of the command in the same run:
#   sparse 300000     shapes.py's sparse sheet at 300,000 rows (a side table forty columns off,
#                     shifted, and rows moved every hundred): every step of the structure is long
#   every value       a 100,000-row sheet whose every cell below the header was edited
#                     (bench/every_value_edited.py): 499,995 cell edits, no row left equal
#   long kept         2,500 rows of formulas of 3,000 terms reading sheet Data, kept word for word
#                     while 5 rows were inserted in Data (bench/carry_shapes.py long): a long
#                     carry through another sheet's pairing
# Time past the deadline: on one processor (taskset -c 0, when there is one), the median of three
# runs of --timeout 1 and --timeout 3 less that of --timeout 0 (which stops right after the files
# are read) and less N; "done" when the diff ended before its deadline. Target: at most 0.5 s,
# printed as a share of it. Then the whole diff on every processor, as cli_tall.sh measures it:
# median wall time and peak resident memory of three alternated runs, their ratios to the
# baseline's (targets against beea506: time within 1.1x, memory within 1.2x), and whether the two
# JSON reports are byte for byte the same. Prints figures; asserts none.
#   bash bench/cli_deadline.sh BASELINE-EXE [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/cli_measure.sh
start cli_deadline "$@"
need_shapes cli_deadline
[ -f "$work/sparse_300000_new.xlsx" ] || XL_COMPACT=1 /usr/bin/python3 "$shapes" sparse 300000 "$work" >/dev/null
[ -f "$work/every_new.xlsx" ] || /usr/bin/python3 bench/every_value_edited.py "$work/every_old.xlsx" "$work/every_new.xlsx"
[ -f "$work/long_new.xlsx" ] ||
  /usr/bin/python3 bench/carry_shapes.py long 2500 3000 kept "$work/long_old.xlsx" "$work/long_new.xlsx"

echo "Time past the deadline (s), one processor; target 0.5 s"
printf '%-14s %8s %8s %7s %8s %8s %7s\n' input "t=1" base "/0.5" "t=3" base "/0.5"
deadline_row() {
  local name=$1 old=$2 new=$3 a1 b1 a3 b3
  a1=$(past 1 "$exe" "$old" "$new") b1=$(past 1 "$base_exe" "$old" "$new")
  a3=$(past 3 "$exe" "$old" "$new") b3=$(past 3 "$base_exe" "$old" "$new")
  printf '%-14s %8s %8s %7s %8s %8s %7s\n' "$name" "$a1" "$b1" "$(share "$a1")" "$a3" "$b3" "$(share "$a3")"
}
deadline_row "sparse 300000" "$work/sparse_300000_old.xlsx" "$work/sparse_300000_new.xlsx"
deadline_row "every value" "$work/every_old.xlsx" "$work/every_new.xlsx"
deadline_row "long kept" "$work/long_old.xlsx" "$work/long_new.xlsx"

echo
echo "Whole diff, every processor"
printf '%-22s %9s %9s %6s %9s %9s %6s  %s\n' input "time s" "base s" ratio "peak MB" "base MB" ratio report
measure "sparse 300000" "$work/sparse_300000_old.xlsx" "$work/sparse_300000_new.xlsx"
measure "every value" "$work/every_old.xlsx" "$work/every_new.xlsx"
measure "long kept" "$work/long_old.xlsx" "$work/long_new.xlsx"
