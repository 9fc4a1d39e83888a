#!/usr/bin/env bash
# Wall time and peak memory of `quorvane info` on a 1,000,000-cell workbook (100,000 rows x 10
# columns: numbers, shared strings and a formula column, Deflate-compressed), next to
# `unzip -p` of the same file to /dev/null measured in the same run. Prints figures; asserts none.
#   bash bench/cli_info.sh [build-dir]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
exe=$build/quorvane
[ -x "$exe" ] || { echo "cli_info: build $exe first" >&2; exit 1; }
mkdir -p "$build/bench"
wb=$build/bench/cli_info_1m.xlsx

if [ ! -f "$wb" ]; then
  /usr/bin/python3 - "$wb" <<'PY'
import sys
sys.path.insert(0, "bench")
from one_sheet_xlsx import NS as ns, write_one_sheet
rows, cols = 100_000, 10
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
letters = "ABCDEFGHIJ"
parts = []
sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><dimension ref="A1:J%d"/><sheetData>' % (ns, rows)]
for r in range(1, rows + 1):
    cells = []
    for c in range(cols):
        ref = "%s%d" % (letters[c], r)
        if c == 9:
            cells.append('<c r="%s"><f>A%d*2</f><v>%d</v></c>' % (ref, r, r * 2))
        elif c % 3 == 1:
            cells.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, (r + c) % len(words)))
        else:
            cells.append('<c r="%s"><v>%d.%d</v></c>' % (ref, r, c))
    sheet.append('<row r="%d">%s</row>' % (r, "".join(cells)))
sheet.append("</sheetData></worksheet>")
write_one_sheet(sys.argv[1], "".join(sheet), words)
PY
fi

# Best of three wall times, in milliseconds.
best_ms() {
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

info_ms=$(best_ms "$exe" info "$wb")
unzip_ms=$(best_ms unzip -p "$wb")
peak_kb=$(/usr/bin/time -v "$exe" info "$wb" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
echo "cli_info: workbook $(du -k "$wb" | cut -f1) KiB, 1000000 cells"
echo "cli_info: quorvane info ${info_ms} ms, unzip -p ${unzip_ms} ms, ratio $(awk -v a="$info_ms" -v b="$unzip_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target <= 1.5)"
echo "cli_info: peak resident memory $((peak_kb / 1024)) MB (target <= 200)"
