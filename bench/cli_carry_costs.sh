#!/usr/bin/env bash
# What carrying references through the found pairing costs when they read another sheet, on
# workbooks edited as a spreadsheet edits them (bench/carry_shapes.py), against one baseline build
# of the command or more in the same run:
#   fan      100, 200 and 400 data sheets of 300 rows, 3 rows inserted in each, after a Summary
#            of 20,000 formulas each reading 3 of them, rewritten (the report: the rows added);
#            and 400 sheets with the rows inserted in one
#   long     a Calc sheet of formulas of 1,000 terms (1,250, 2,500 and 5,000 rows) and of 3,000
#            terms (1,250 and 2,500 rows) adding cells of Data, 5 rows inserted in Data that one
#            formula in 5 reads past: the formulas rewritten (the report: the rows added), or kept
#            word for word (those formulas are kept where the edit would have made them); 10,000
#            rows of 1,000 terms would pass the 100 MB a sheet's part may unpack to
#   objects  1,000 charts over a Data sheet whose rows were inserted, their series rewritten; and
#            50,000 defined names over such a Data sheet, rewritten
#   moved_names, moved_summary, moved_charts
#            100, 400 and 1,600 sheets of 300 rows, in each a block of 60 rows moved, with 100
#            defined names per sheet reading it, or after a Summary of 100 formulas per sheet
#            reading it, or (100, 400 and 700 sheets: 1,600 would pass the 10,000 parts a package
#            may hold) with 10 charts per sheet over it; each reference follows its cells (the
#            report: the blocks moved)
# For each input, the whole diff on every processor: the medians of three alternated runs (A B A B
# A B, or A B C ... with more baselines) of wall time, processor time (user and system) and peak
# resident memory, the ratios of this build's to each baseline's, the operations each reports and
# whether its report is this build's. Then, for fan, this build's processor time beyond the last
# baseline's, per sheet and formula; for long, the time past the deadline of --timeout 1 on one
# processor, as cli_deadline.sh measures it; for the charts and the names, the "Named range" and
# "Chart" CHANGED lines of the text report of a run stopped by --timeout 0 against those of the
# complete run (a stopped run should list none the complete run does not); for the moved blocks,
# each build's growth of time per doubling of the sheets, the time past the deadline of --timeout 1
# on one processor, and the figures with targets, for scripts/bench.sh: processor time at most 1.2x
# base1's (e005081's), growth per doubling at most 2.2x, time past the deadline at most 0.5 s.
# Prints figures; asserts none.
#   bash bench/cli_carry_costs.sh BASELINE-EXE... [build-dir] [shape...]
#   (default build/release; shapes fan, long, objects, moved_names, moved_summary, moved_charts,
#   default all)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/cli_measure.sh
choices=(fan long objects moved_names moved_summary moved_charts)
: "${1:?usage: cli_carry_costs.sh BASELINE-EXE... [build-dir] [shape...]}"
builds cli_carry_costs "$@"
chosen=("${rest[@]}")
[ ${#chosen[@]} -gt 0 ] || chosen=("${choices[@]}")
for shape in "${chosen[@]}"; do
  [[ " ${choices[*]} " == *" $shape "* ]] || { echo "cli_carry_costs: unknown shape $shape" >&2; exit 1; }
done

# `input NAME ARGS...`: the pair carry_shapes.py writes from ARGS, made once.
input() {
  local name=$1
  shift
  [ -f "$work/${name}_new.xlsx" ] ||
    /usr/bin/python3 bench/carry_shapes.py "$@" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx"
}
fan() {
  local inputs=() extra=() name sheets
  for sheets in 100 200 400; do
    input "fan_${sheets}" fan "$sheets" 20000 all
    inputs+=("fan_${sheets}")
  done
  input fan_400_one fan 400 20000 one
  inputs+=(fan_400_one)
  echo
  echo "Many sheets: a Summary of 20,000 formulas reading 3 of them each, whole diff, every processor"
  head_row
  for name in "${inputs[@]}"; do
    measure_rows "$name"
    extra+=("$(awk -v a="${cpu[0]}" -v b="${cpu[last]}" 'BEGIN { printf "%.2f", a - b }')")
  done
  echo
  echo "Processor time beyond ${labels[last]}'s"
  printf '%-26s %18s %9s %9s\n' input "sheets x formulas" "extra s" "ns each"
  for i in "${!inputs[@]}"; do
    name=${inputs[i]} sheets=${name#fan_}
    sheets=${sheets%_one}
    printf '%-26s %18s %9s %9s\n' "$name" "$((sheets * 20000))" "${extra[i]}" \
      "$(awk -v e="${extra[i]}" -v n="$((sheets * 20000))" 'BEGIN { printf "%.1f", e * 1e9 / n }')"
  done
}

long() {
  local inputs=() name rows form
  for form in rewritten kept; do
    for rows in 1250 2500 5000; do
      input "long_1000_${rows}_$form" long "$rows" 1000 "$form"
      inputs+=("long_1000_${rows}_$form")
    done
    for rows in 1250 2500; do
      input "long_3000_${rows}_$form" long "$rows" 3000 "$form"
      inputs+=("long_3000_${rows}_$form")
    done
  done
  echo
  echo "Long formulas reading another sheet (long_TERMS_ROWS_FORM), whole diff, every processor"
  head_row
  for name in "${inputs[@]}"; do measure_rows "$name"; done
  echo
  past_rows "${inputs[@]}"
}

# The "Named range" and "Chart" CHANGED lines of the text report, sorted.
changed_lines() {
  grep -E '^ *(Named range|Chart) ".*": CHANGED$' | sed 's/^ *//' | sort || true
}
objects() {
  local inputs=(charts_1000 names_50000) name i shown complete stopped
  input charts_1000 charts 1000
  input names_50000 names 50000
  echo
  echo "Charts and defined names over a sheet whose rows were inserted, whole diff, every processor"
  head_row
  for name in "${inputs[@]}"; do measure_rows "$name"; done
  echo
  echo "\"Named range\"/\"Chart\" CHANGED lines: the complete run, the run stopped by --timeout 0, and those"
  echo "the stopped run lists that the complete run does not (should be 0)"
  printf '%-26s %-6s %9s %9s %9s\n' input build complete stopped extra
  for name in "${inputs[@]}"; do
    for i in "${!exes[@]}"; do
      { "${exes[i]}" diff "$work/${name}_old.xlsx" "$work/${name}_new.xlsx" || true; } | changed_lines >"$work/complete"
      { "${exes[i]}" diff --timeout 0 "$work/${name}_old.xlsx" "$work/${name}_new.xlsx" 2>/dev/null || true; } |
        changed_lines >"$work/stopped"
      complete=$(wc -l <"$work/complete") stopped=$(wc -l <"$work/stopped") shown=
      [ "$i" -gt 0 ] || shown=$name
      printf '%-26s %-6s %9s %9s %9s\n' "$shown" "${labels[i]}" "$complete" "$stopped" \
        "$(comm -13 "$work/complete" "$work/stopped" | wc -l)"
    done
  done
}

# `moved SHAPE TITLE SHEETS...`: the moved_* shape at each number of sheets.
moved() {
  local shape=$1 title=$2 inputs=() sheets name
  shift 2
  for sheets in "$@"; do
    input "${shape}_$sheets" "$shape" "$sheets"
    inputs+=("${shape}_$sheets")
  done
  echo
  echo "$title, whole diff, every processor"
  head_row
  for name in "${inputs[@]}"; do measure_rows "$name"; done
  echo
  growth_head
  growth_rows "$shape" "$@"
  echo
  past_rows "${inputs[@]}"
  echo
  target_lines "${inputs[@]}"
}
moved_names() { moved moved_names "Sheets with a block of 60 rows moved, 100 defined names per sheet" 100 400 1600; }
moved_summary() { moved moved_summary "Sheets with a block of 60 rows moved, a Summary of 100 formulas per sheet" 100 400 1600; }
moved_charts() { moved moved_charts "Sheets with a block of 60 rows moved, 10 charts per sheet" 100 400 700; }

for shape in "${chosen[@]}"; do "$shape"; done
