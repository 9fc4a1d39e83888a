#!/usr/bin/env bash
# Builds the quorvane program in Release and compares the two example workbooks in examples/ with
# `quorvane diff`, printing the text report. The build shows its progress on standard error (a
# first build takes minutes); its whole log is kept and shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
mkdir -p build
log=build/run-build.log

# Ninja's "[done/total]" step counts from the build's output: rewritten in place on a terminal,
# else one line per tenth of the build.
show_progress() {
  local line step shown=0 tenth=-1
  while IFS= read -r line; do
    [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    step="${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
    if [ -t 2 ]; then
      printf '\rbuild: %s' "$step" >&2
      shown=1
    elif [ $((BASH_REMATCH[1] * 10 / BASH_REMATCH[2])) -gt "$tenth" ]; then
      tenth=$((BASH_REMATCH[1] * 10 / BASH_REMATCH[2]))
      printf 'build: %s\n' "$step" >&2
    fi
  done
  if [ "$shown" = 1 ]; then printf '\n' >&2; fi
}

echo "run: building build/release/quorvane (a first build takes several minutes)" >&2
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build build/release --target quorvane -j "$(nproc)"; } 2>&1 | tee "$log" | show_progress; then
  cat "$log" >&2
  exit 1
fi
# Exit code 1 means "differences found", which is what this pair holds.
status=0
build/release/quorvane diff examples/sales_old.xlsx examples/sales_new.xlsx || status=$?
[ "$status" -le 1 ] || exit "$status"
