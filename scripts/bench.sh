#!/usr/bin/env bash
# Builds in Release and runs every benchmark; each prints its figures against a baseline measured
# in the same run and, for most, a target ("(target <= T)"). Every benchmark runs even when one
# fails or is over its target; the end lists the figures over target and the benchmarks that
# failed. Exit status: 0 when none was over and none failed, 1 otherwise.
# Some take minutes (bench_align's adversarial case; bench_adversarial for every pattern that
# runs into its time-out, 120 s each unless given `--timeout`).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build build/release -j "$(nproc)" || exit 1

log=$(mktemp)
one=$(mktemp)
trap 'rm -f "$log" "$one"' EXIT
failed=()

# run NAME COMMAND...: prints the output as it comes and keeps it, each line tagged with NAME.
run() {
  local name=$1
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$one"
  local status=${PIPESTATUS[0]}
  sed "s/^/$name\t/" "$one" >>"$log"
  [ "$status" -eq 0 ] || failed+=("$name (exit status $status)")
}

for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  run "$(basename "$b")" "$b"
done
run cli_info bash bench/cli_info.sh build/release
run cli_diff bash bench/cli_diff.sh build/release
# Tall sheets, and the time past a deadline, against a baseline build of the command, when one is
# named.
[ -z "${QUORVANE_BASELINE:-}" ] || run cli_tall bash bench/cli_tall.sh "$QUORVANE_BASELINE" build/release
[ -z "${QUORVANE_BASELINE:-}" ] || run cli_deadline bash bench/cli_deadline.sh "$QUORVANE_BASELINE" build/release
[ -z "${QUORVANE_BASELINE:-}" ] || run cli_carry bash bench/cli_carry.sh "$QUORVANE_BASELINE" build/release
[ -z "${QUORVANE_BASELINE:-}" ] || run cli_slides bash bench/cli_slides.sh "$QUORVANE_BASELINE" build/release
[ -z "${QUORVANE_BASELINE:-}" ] || run cli_carry_costs bash bench/cli_carry_costs.sh "$QUORVANE_BASELINE" build/release
[ -z "${QUORVANE_BASELINE:-}" ] || run cli_database bash bench/cli_database.sh "$QUORVANE_BASELINE" build/release
run pbip bash bench/pbip.sh build/release

# A figure is the last number before "(target <= T"; with "each" every "N MB" before it is one.
# A case that ran into its time-out or was stopped ("TIMED OUT") has no figure and counts as over.
over=$(awk -F'\t' '
  {
    name = $1; line = substr($0, length(name) + 2)
    if (line ~ /TIMED OUT/) { print name ": " line; next }
    at = index(line, "(target <= ")
    if (at == 0) next
    rest = substr(line, at + 11); target = rest + 0; before = substr(line, 1, at - 1)
    n = 0
    if (rest ~ /^[0-9.]+[^)]* each\)/) {
      while (match(before, /[0-9]+(\.[0-9]+)? MB/)) {
        figures[++n] = substr(before, RSTART, RLENGTH) + 0; before = substr(before, RSTART + RLENGTH)
      }
    } else {
      last = ""
      while (match(before, /[0-9]+(\.[0-9]+)?/)) { last = substr(before, RSTART, RLENGTH); before = substr(before, RSTART + RLENGTH) }
      if (last != "") figures[++n] = last + 0
    }
    for (i = 1; i <= n; ++i) if (figures[i] > target) { print name ": " line; break }
  }' "$log")

echo "== summary"
status=0
if [ -n "$over" ]; then
  echo "over target:"
  sed 's/^/  /' <<<"$over"
  status=1
else
  echo "no figure over target"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed:"
  printf '  %s\n' "${failed[@]}"
  status=1
fi
exit $status
