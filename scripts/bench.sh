#!/usr/bin/env bash
# Builds in Release and runs every benchmark; each prints its figures against a baseline measured
# in the same run. Some take minutes (bench_align's adversarial case; bench_adversarial for every
# pattern that runs into its time-out, 120 s each unless given `--timeout`).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== cli_info"
bash bench/cli_info.sh build/release
echo "== cli_diff"
bash bench/cli_diff.sh build/release
echo "== pbip"
bash bench/pbip.sh build/release
