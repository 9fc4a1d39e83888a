#!/usr/bin/env bash
# Runs fuzz targets for a while each, several at once, and prints for each its runs and its
# coverage (libFuzzer's cov and ft) once its seeds are loaded and at the end.
#
#   bash scripts/fuzz.sh [SECONDS [JOBS [TARGET...]]]
#
# SECONDS per target (default 300), JOBS targets at a time (default 3), every target in fuzz/
# when none is named. Builds build/fuzz with clang 16 first. Each target starts from its kept
# corpus (build/fuzz/corpus/TARGET, grown by earlier runs), the seeds the repository ships
# (fuzz/seeds/TARGET) and those written from ../shared/corpus (build/fuzz/seeds/TARGET, by
# scripts/fuzz_seeds.py). Crashing inputs go to
# build/fuzz/artifacts/, each target's log to build/fuzz/logs/. Exits 1 when any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
jobs=${2:-3}
shift $(($# < 2 ? $# : 2))

QUORVANE_FUZZ=1 bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DQUORVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
rm -rf "$build/seeds"
/usr/bin/python3 scripts/fuzz_seeds.py "$build/seeds"
mkdir -p "$build/artifacts" "$build/logs"
# Readable stack traces for the binaries clang 16 wrote.
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16

run_one() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/seeds/$t"
  local dirs=("$build/corpus/$t" "$build/seeds/$t")
  if [ -d "fuzz/seeds/$t" ]; then dirs+=("fuzz/seeds/$t"); fi
  # A hang or a runaway allocation is a finding too: one input may take 25 s and 2 GiB at most.
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "${dirs[@]}" >"$build/logs/$t.log" 2>&1 || true
}

# "#N INITED cov: C ft: F ..." once the seeds are in; "#N DONE cov: C ft: F ..." at the end (or
# the last status line when the run stopped on a finding).
field() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$2"; }
report() {
  local t=$1 log="$build/logs/$1.log" start end runs found
  start=$(grep -m1 -E '^#[0-9]+[[:space:]]+INITED' "$log" || true)
  end=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|RELOAD)' "$log" | tail -n1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  found=$(grep -cE '^(==[0-9]+==ERROR|SUMMARY: )' "$log" || true)
  printf '%-20s runs %10s   start cov %6s ft %7s   end cov %6s ft %7s   %s\n' "$t" "${runs:-?}" \
    "$(field cov "$start")" "$(field ft "$start")" "$(field cov "$end")" "$(field ft "$end")" \
    "$([ "$found" -gt 0 ] && echo "FINDING (see $log)" || echo clean)"
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait

status=0
for t in "${targets[@]}"; do
  report "$t"
  if grep -qE '^(==[0-9]+==ERROR|SUMMARY: )' "$build/logs/$t.log"; then status=1; fi
done
exit $status
