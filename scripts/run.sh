#!/usr/bin/env bash
# Builds everything in Release and describes the example workbooks in examples/ with `quorvane info`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
for wb in examples/sales_old.xlsx examples/sales_new.xlsx; do
  echo "== quorvane info --queries $wb"
  build/release/quorvane info --queries "$wb"
done
