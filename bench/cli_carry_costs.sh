#!/usr/bin/env bash
# What carrying references through the found pairing costs when they read another sheet, on
# workbooks edited as a spreadsheet edits them (bench/carry_shapes.py), against one or two baseline
# builds of the command in the same run:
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
# For each input, the whole diff on every processor: the medians of three alternated runs (A B A B
# A B, or A B C with two baselines) of wall time, processor time (user and system) and peak
# resident memory, the ratios of this build's to each baseline's, the operations each reports and
# whether its report is this build's. Then, for fan, this build's processor time beyond the last
# baseline's, per sheet and formula; for long, the time past the deadline of --timeout 1 on one
# processor, as cli_deadline.sh measures it; for the charts and the names, the "Named range" and
# "Chart" CHANGED lines of the text report of a run stopped by --timeout 0 against those of the
# complete run (a stopped run should list none the complete run does not). Prints figures;
# asserts none.
#   bash bench/cli_carry_costs.sh BASELINE-EXE [BASELINE2-EXE] [build-dir] [shape...]
#   (default build/release; shapes fan, long, objects, default all three)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/cli_measure.sh
all_shapes=(fan long objects)
is_shape() { [[ " ${all_shapes[*]} " == *" $1 "* ]]; }
base1=${1:?usage: cli_carry_costs.sh BASELINE-EXE [BASELINE2-EXE] [build-dir] [shape...]}
shift
base2=
if [ $# -gt 0 ] && [ ! -d "$1" ] && ! is_shape "$1"; then
  base2=$1
  shift
fi
build_dir=build/release
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build_dir=$1
  shift
fi
start cli_carry_costs "$base1" "$build_dir"
[ -z "$base2" ] || [ -x "$base2" ] || { echo "cli_carry_costs: no baseline $base2" >&2; exit 1; }
chosen=("$@")
[ $# -gt 0 ] || chosen=("${all_shapes[@]}")
for shape in "${chosen[@]}"; do is_shape "$shape" || { echo "cli_carry_costs: unknown shape $shape" >&2; exit 1; }; done
exes=("$exe" "$base1")
labels=(this base1)
echo "base1 = $base1"
if [ -n "$base2" ]; then
  exes+=("$base2") labels+=(base2)
  echo "base2 = $base2"
fi
last=$((${#exes[@]} - 1))

# `input NAME ARGS...`: the pair carry_shapes.py writes from ARGS, made once.
input() {
  local name=$1
  shift
  [ -f "$work/${name}_new.xlsx" ] ||
    /usr/bin/python3 bench/carry_shapes.py "$@" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx"
}
ops() { grep -c '"kind"' "$1" || true; }

head_row() {
  printf '%-26s %-6s %8s %8s %8s %7s %7s %7s %7s  %s\n' input build "wall s" "cpu s" "peak MB" ops "wall x" "cpu x" \
    "mem x" report
}
# The rows of one input: this build's figures, then each baseline's with this build's ratios to them.
measure_rows() {
  local name=$1 i same
  measure_each "$work/${name}_old.xlsx" "$work/${name}_new.xlsx" "${exes[@]}"
  printf '%-26s %-6s %8s %8s %8s %7s\n' "$name" this "${wall[0]}" "${cpu[0]}" "${peak[0]}" "$(ops "$work/r0.json")"
  for ((i = 1; i <= last; i++)); do
    same=same
    cmp -s "$work/r0.json" "$work/r$i.json" || same=DIFFERENT
    printf '%-26s %-6s %8s %8s %8s %7s %7s %7s %7s  %s\n' "" "${labels[i]}" "${wall[i]}" "${cpu[i]}" "${peak[i]}" \
      "$(ops "$work/r$i.json")" "$(ratio "${wall[0]}" "${wall[i]}")" "$(ratio "${cpu[0]}" "${cpu[i]}")" \
      "$(ratio "${peak[0]}" "${peak[i]}")" "$same"
  done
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
  local inputs=() name rows form i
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
  echo "Time past the deadline of --timeout 1 (s), one processor; target 0.5 s"
  printf '%-26s' input
  printf ' %8s' "${labels[@]}"
  printf ' %7s\n' "/0.5"
  for name in "${inputs[@]}"; do
    local figures=()
    for i in "${!exes[@]}"; do
      figures+=("$(past 1 "${exes[i]}" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx")")
    done
    printf '%-26s' "$name"
    printf ' %8s' "${figures[@]}"
    printf ' %7s\n' "$(share "${figures[0]}")"
  done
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

for shape in "${chosen[@]}"; do "$shape"; done
