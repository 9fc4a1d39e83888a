#!/usr/bin/env bash
# Database mode (`diff --database --keys A`) on a keyed sheet with a defined name over it, against
# one baseline build of the command or more in the same run: a Data sheet of 60,000 and of 150,000
# rows (an id, two amounts) in random order, the new side the same rows in another order with 50
# amounts edited (bench/carry_shapes.py keyed), with a name over the whole sheet (named) and, for
# what the name costs, without one (plain). For each input, the whole diff on every processor as
# cli_carry_costs.sh measures it (the medians of three alternated runs of wall time, processor time
# and peak memory, their ratios, the operations and whether each report is this build's); each
# build's growth of time per doubling of the rows; the time past the deadline of --timeout 1 on
# one processor, as cli_deadline.sh measures it; and the figures with targets, for
# scripts/bench.sh: processor time at most 1.2x base1's (e005081's), growth per doubling at most
# 2.2x, time past the deadline at most 0.5 s. Prints figures; asserts none.
#   bash bench/cli_database.sh BASELINE-EXE... [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/cli_measure.sh
: "${1:?usage: cli_database.sh BASELINE-EXE... [build-dir]}"
builds cli_database "$@"
[ ${#rest[@]} -eq 0 ] || { echo "cli_database: unexpected ${rest[*]}" >&2; exit 1; }
diff_args=(--database --keys A)
sizes=(60000 150000)
inputs=()
for form in named plain; do
  for rows in "${sizes[@]}"; do
    [ -f "$work/${form}_${rows}_new.xlsx" ] || /usr/bin/python3 bench/carry_shapes.py keyed "$rows" "$form" \
      "$work/${form}_${rows}_old.xlsx" "$work/${form}_${rows}_new.xlsx"
    inputs+=("${form}_$rows")
  done
done

echo
echo "A keyed sheet in another order, 50 cells edited, with a name over it or none; database mode, every processor"
head_row
for name in "${inputs[@]}"; do measure_rows "$name"; done
echo
growth_head
for form in named plain; do growth_rows "$form" "${sizes[@]}"; done
echo
past_rows "${inputs[@]}"
echo
target_lines "${inputs[@]}"
