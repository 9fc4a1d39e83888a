# Shared by the command-line benchmarks that run this build against a baseline build (sourced):
# their arguments, medians, ratios, and the alternated whole-process runs.

# Options that timed and measure_each give every diff before its files (database mode's, say).
diff_args=()

# `start NAME BASELINE-EXE [build-dir]`: sets base_exe, build, exe, shapes and work (made), after
# checking that both builds are there.
start() {
  local name=$1
  base_exe=${2:?usage: $name.sh BASELINE-EXE [build-dir] ...}
  build=${3:-build/release}
  exe=$build/quorvane
  shapes=../shared/tools/sheet_shapes/shapes.py
  [ -x "$exe" ] || { echo "$name: build $exe first" >&2; exit 1; }
  [ -x "$base_exe" ] || { echo "$name: no baseline $base_exe" >&2; exit 1; }
  work=$build/bench/$name
  mkdir -p "$work"
}

# Stops when the shared sheet shapes are absent.
need_shapes() { [ -f "$shapes" ] || { echo "$1: $shapes is absent" >&2; exit 1; }; }

median() { sort -g | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# "seconds peak-KiB" of one run; the diff exits 1 when it finds differences.
run() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out" || [ $? -eq 1 ]
  tail -n 1 "$work/time"
}

# `diff -f json --force-json OLD NEW` of this build and of the baseline in turn, three times
# (A B A B A B): sets at bt (median seconds) and am bm (median peak MB); the last reports stay in
# $work/a.json and $work/b.json.
measure_pair() {
  local old=$1 new=$2 a_times= b_times= a_peaks= b_peaks= t m
  for _ in 1 2 3; do
    read -r t m < <(run "$work/a.json" "$exe" diff -f json --force-json "$old" "$new")
    a_times+="$t"$'\n' a_peaks+="$m"$'\n'
    read -r t m < <(run "$work/b.json" "$base_exe" diff -f json --force-json "$old" "$new")
    b_times+="$t"$'\n' b_peaks+="$m"$'\n'
  done
  at=$(printf '%s' "$a_times" | median) bt=$(printf '%s' "$b_times" | median)
  am=$(($(printf '%s' "$a_peaks" | median) / 1024)) bm=$(($(printf '%s' "$b_peaks" | median) / 1024))
}

# One row of the time and memory table: the input's name, the figures and their ratios, and
# whether the two reports are byte for byte the same.
measure() {
  local name=$1 same=same
  measure_pair "$2" "$3"
  cmp -s "$work/a.json" "$work/b.json" || same=DIFFERENT
  printf '%-22s %9s %9s %6s %9s %9s %6s  %s\n' "$name" "$at" "$bt" "$(ratio "$at" "$bt")" "$am" "$bm" \
    "$(ratio "$am" "$bm")" "$same"
}

# `diff --timeout N` on one processor (taskset -c 0, or the one QUORVANE_BENCH_CPU names, when there is
# one): its time past the deadline.
one_cpu=()
command -v taskset >/dev/null && one_cpu=(taskset -c "${QUORVANE_BENCH_CPU:-0}")

# "seconds stopped" of one run on one processor: stopped is 1 when the time-out warning was given.
timed() {
  local t=$1 exe=$2 old=$3 new=$4
  /usr/bin/time -f "%e" -o "$work/time" "${one_cpu[@]}" "$exe" diff "${diff_args[@]}" -f json --force-json --timeout "$t" "$old" "$new" \
    >/dev/null 2>"$work/err" || true
  printf '%s %s\n' "$(tail -n 1 "$work/time")" "$(grep -c 'timeout after' "$work/err" || true)"
}
# The time past the deadline of `--timeout n` (the median of three runs less that of three of
# --timeout 0, which stops right after the files are read, and less n), or "done" when no run of it
# stopped and it ended before its deadline (work that never reads the deadline ends past it
# unstopped).
past() {
  local n=$1 exe=$2 old=$3 new=$4 zeros= times= stopped=0 t s figure
  for _ in 1 2 3; do
    read -r t s < <(timed 0 "$exe" "$old" "$new")
    zeros+="$t"$'\n'
    read -r t s < <(timed "$n" "$exe" "$old" "$new")
    times+="$t"$'\n' stopped=$((stopped + s))
  done
  figure=$(awk -v a="$(printf '%s' "$times" | median)" -v z="$(printf '%s' "$zeros" | median)" -v n="$n" \
    'BEGIN { printf "%.2f", a - z - n }')
  if [ "$stopped" -eq 0 ] && awk -v f="$figure" 'BEGIN { exit !(f <= 0) }'; then
    echo "done"
  else
    echo "$figure"
  fi
}
# A time past the deadline as a share of the 0.5 s allowed ("-" when the diff was done in time).
share() { [ "$1" = done ] && echo - || ratio "$1" 0.5; }

# "seconds cpu-seconds peak-KiB" of one run, its processor time being user and system time added.
run_cpu() {
  local out=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$out" || [ $? -eq 1 ]
  tail -n 1 "$work/time" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}

# `measure_each OLD NEW EXE...`: `diff [diff_args] -f json --force-json OLD NEW` of each command in turn, three
# times (A B A B A B, or A B C A B C): sets wall[i] and cpu[i] (median seconds) and peak[i] (median
# MB) of command i; its last report stays in $work/r$i.json.
measure_each() {
  local old=$1 new=$2 i t c m
  shift 2
  local exes=("$@") walls=() cpus=() peaks=()
  for _ in 1 2 3; do
    for i in "${!exes[@]}"; do
      read -r t c m < <(run_cpu "$work/r$i.json" "${exes[i]}" diff "${diff_args[@]}" -f json --force-json "$old" "$new")
      walls[i]+="$t"$'\n' cpus[i]+="$c"$'\n' peaks[i]+="$m"$'\n'
    done
  done
  wall=() cpu=() peak=()
  for i in "${!exes[@]}"; do
    wall[i]=$(printf '%s' "${walls[i]}" | median) cpu[i]=$(printf '%s' "${cpus[i]}" | median)
    peak[i]=$(($(printf '%s' "${peaks[i]}" | median) / 1024))
  done
}

# ---- This build against one baseline or more, input by input ----
# An input NAME is the pair $work/NAME_old.xlsx and $work/NAME_new.xlsx.

# `builds NAME ARG...`: the baseline commands that lead ARG (each argument before a directory or one
# of `choices`, the shapes the benchmark offers), then the build directory when one follows. Calls
# start; sets exes and labels (this build, base1, base2, ...), last (the last index) and rest (the
# arguments left).
choices=()
builds() {
  local name=$1 bases=() dir=build/release i
  shift
  while [ $# -gt 0 ] && [ ! -d "$1" ] && [[ " ${choices[*]} " != *" $1 "* ]]; do
    bases+=("$1")
    shift
  done
  [ ${#bases[@]} -gt 0 ] || { echo "$name: name a baseline build" >&2; exit 1; }
  if [ $# -gt 0 ] && [ -d "$1" ]; then
    dir=$1
    shift
  fi
  start "$name" "${bases[0]}" "$dir"
  exes=("$exe") labels=(this)
  for i in "${!bases[@]}"; do
    [ -x "${bases[i]}" ] || { echo "$name: no baseline ${bases[i]}" >&2; exit 1; }
    exes+=("${bases[i]}") labels+=("base$((i + 1))")
    echo "base$((i + 1)) = ${bases[i]}"
  done
  last=$((${#exes[@]} - 1))
  rest=("$@")
}

ops() { grep -c '"kind"' "$1" || true; }

# This build's figures per input, kept for the growth and the targets: cpu_of[NAME,i] and
# wall_of[NAME,i] of build i, past_of[NAME] and growth_of[NAME] (from the size before).
declare -A cpu_of wall_of past_of growth_of

head_row() {
  printf '%-26s %-6s %8s %8s %8s %7s %7s %7s %7s  %s\n' input build "wall s" "cpu s" "peak MB" ops "wall x" "cpu x" \
    "mem x" report
}
# The rows of one input: this build's figures, then each baseline's with this build's ratios to them.
measure_rows() {
  local name=$1 i same
  measure_each "$work/${name}_old.xlsx" "$work/${name}_new.xlsx" "${exes[@]}"
  for i in "${!exes[@]}"; do
    cpu_of[$name,$i]=${cpu[i]} wall_of[$name,$i]=${wall[i]}
  done
  printf '%-26s %-6s %8s %8s %8s %7s\n' "$name" this "${wall[0]}" "${cpu[0]}" "${peak[0]}" "$(ops "$work/r0.json")"
  for ((i = 1; i <= last; i++)); do
    same=same
    cmp -s "$work/r0.json" "$work/r$i.json" || same=DIFFERENT
    printf '%-26s %-6s %8s %8s %8s %7s %7s %7s %7s  %s\n' "" "${labels[i]}" "${wall[i]}" "${cpu[i]}" "${peak[i]}" \
      "$(ops "$work/r$i.json")" "$(ratio "${wall[0]}" "${wall[i]}")" "$(ratio "${cpu[0]}" "${cpu[i]}")" \
      "$(ratio "${peak[0]}" "${peak[i]}")" "$same"
  done
}

# `per_doubling T1 T2 N1 N2`: the factor by which a time grows per doubling of the size, from T1 at
# size N1 to T2 at N2.
per_doubling() {
  awk -v a="$1" -v b="$2" -v m="$3" -v n="$4" \
    'BEGIN { printf "%.2f", (a > 0 && b > 0 ? exp(log(b / a) * log(2) / log(n / m)) : 0) }'
}
growth_head() {
  echo "Growth per doubling of the size: processor time (wall time); target 2.2"
  printf '%-26s' step
  printf ' %13s' "${labels[@]}"
  echo
}
# `growth_rows SERIES SIZE...`: each build's growth per doubling of processor time (of wall time) from
# each input SERIES_SIZE measured to the next.
growth_rows() {
  local series=$1 k i a b m n c w
  shift
  local sizes=("$@")
  for ((k = 1; k < ${#sizes[@]}; k++)); do
    m=${sizes[k - 1]} n=${sizes[k]}
    a=${series}_$m b=${series}_$n
    printf '%-26s' "$series $m to $n"
    for i in "${!exes[@]}"; do
      c=$(per_doubling "${cpu_of[$a,$i]}" "${cpu_of[$b,$i]}" "$m" "$n")
      w=$(per_doubling "${wall_of[$a,$i]}" "${wall_of[$b,$i]}" "$m" "$n")
      printf ' %13s' "$c ($w)"
      [ "$i" -gt 0 ] || growth_of[$b]=$c
    done
    echo
  done
}

# `past_rows NAME...`: each build's time past the deadline of --timeout 1 on one processor, and this
# build's as a share of the 0.5 s allowed.
past_rows() {
  local name i figures
  echo "Time past the deadline of --timeout 1 (s), one processor; target 0.5 s"
  printf '%-26s' input
  printf ' %8s' "${labels[@]}"
  printf ' %7s\n' "/0.5"
  for name in "$@"; do
    figures=()
    for i in "${!exes[@]}"; do
      figures+=("$(past 1 "${exes[i]}" "$work/${name}_old.xlsx" "$work/${name}_new.xlsx")")
    done
    past_of[$name]=${figures[0]}
    printf '%-26s' "$name"
    printf ' %8s' "${figures[@]}"
    printf ' %7s\n' "$(share "${figures[0]}")"
  done
}

# `target_lines NAME...`: this build's figures that have a target, one a line, the figure last before
# "(target <= T)" as scripts/bench.sh reads them: processor time to base1's, growth per doubling of
# it from the size before, time past the deadline.
target_lines() {
  local name
  echo "Targets: processor time at most 1.2x base1's, growth per doubling at most 2.2x, time past the deadline at most 0.5 s"
  for name in "$@"; do
    echo "$name: processor time to base1's, $(ratio "${cpu_of[$name,0]}" "${cpu_of[$name,1]}") (target <= 1.2)"
    [ -z "${growth_of[$name]:-}" ] ||
      echo "$name: growth per doubling of processor time from the size before, ${growth_of[$name]} (target <= 2.2)"
    if [ "${past_of[$name]:-done}" = done ]; then
      echo "$name: done before the deadline of --timeout 1"
    else
      echo "$name: time past the deadline of --timeout 1, ${past_of[$name]} s (target <= 0.5)"
    fi
  done
}
