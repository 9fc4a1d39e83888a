# Shared by the command-line benchmarks that run this build against a baseline build (sourced):
# their arguments, medians, ratios, and the alternated whole-process runs.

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
  /usr/bin/time -f "%e" -o "$work/time" "${one_cpu[@]}" "$exe" diff -f json --force-json --timeout "$t" "$old" "$new" \
    >/dev/null 2>"$work/err" || true
  printf '%s %s\n' "$(tail -n 1 "$work/time")" "$(grep -c 'timeout after' "$work/err" || true)"
}
# The time past the deadline of `--timeout n` (the median of three runs less that of three of
# --timeout 0, which stops right after the files are read, and less n), or "done" when no run of it
# stopped.
past() {
  local n=$1 exe=$2 old=$3 new=$4 zeros= times= stopped=0 t s
  for _ in 1 2 3; do
    read -r t s < <(timed 0 "$exe" "$old" "$new")
    zeros+="$t"$'\n'
    read -r t s < <(timed "$n" "$exe" "$old" "$new")
    times+="$t"$'\n' stopped=$((stopped + s))
  done
  if [ "$stopped" -eq 0 ]; then
    echo "done"
  else
    awk -v a="$(printf '%s' "$times" | median)" -v z="$(printf '%s' "$zeros" | median)" -v n="$n" \
      'BEGIN { printf "%.2f", a - z - n }'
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

# `measure_each OLD NEW EXE...`: `diff -f json --force-json OLD NEW` of each command in turn, three
# times (A B A B A B, or A B C A B C): sets wall[i] and cpu[i] (median seconds) and peak[i] (median
# MB) of command i; its last report stays in $work/r$i.json.
measure_each() {
  local old=$1 new=$2 i t c m
  shift 2
  local exes=("$@") walls=() cpus=() peaks=()
  for _ in 1 2 3; do
    for i in "${!exes[@]}"; do
      read -r t c m < <(run_cpu "$work/r$i.json" "${exes[i]}" diff -f json --force-json "$old" "$new")
      walls[i]+="$t"$'\n' cpus[i]+="$c"$'\n' peaks[i]+="$m"$'\n'
    done
  done
  wall=() cpu=() peak=()
  for i in "${!exes[@]}"; do
    wall[i]=$(printf '%s' "${walls[i]}" | median) cpu[i]=$(printf '%s' "${cpus[i]}" | median)
    peak[i]=$(($(printf '%s' "${peaks[i]}" | median) / 1024))
  done
}
