#!/usr/bin/env bash
# Builds the quorvane program in Release (quietly; the build log is shown only when it fails) and
# compares the two example workbooks in examples/ with `quorvane diff`, printing the text report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
mkdir -p build
log=build/run-build.log
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build build/release --target quorvane -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# Exit code 1 means "differences found", which is what this pair holds.
status=0
build/release/quorvane diff examples/sales_old.xlsx examples/sales_new.xlsx || status=$?
[ "$status" -le 1 ] || exit "$status"
