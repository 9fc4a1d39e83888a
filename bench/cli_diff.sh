#!/usr/bin/env bash
# Wall time and peak memory of `quorvane diff` on generated 100,000 x 10 workbooks (numbers, shared
# strings and a formula column, Deflate-compressed), against `quorvane info` of both inputs
# measured in the same run:
#   - two identical workbooks (two copies of one file), text output        (target <= 1.2x)
#   - 500 rows inserted and 500 deleted (50 blocks of 10 each), text output (target <= 2x)
#   - the same pair with --format jsonl                                    (target <= 2.2x)
# and the peak resident memory of each diff (target <= 400 MB). Prints figures; asserts none.
#   bash bench/cli_diff.sh [build-dir]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
exe=$build/quorvane
[ -x "$exe" ] || { echo "cli_diff: build $exe first" >&2; exit 1; }
work=$build/bench/cli_diff
base=$work/base.xlsx
copy=$work/copy.xlsx
changed=$work/changed.xlsx

if [ ! -f "$changed" ]; then
  mkdir -p "$work"
  /usr/bin/python3 - "$base" "$changed" <<'PY'
import sys
sys.path.insert(0, "bench")
from one_sheet_xlsx import NS as ns, write_one_sheet
cols = 10
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
letters = "ABCDEFGHIJ"

def row_cells(key):
    # Every row is told apart by its key; the formula refers to fixed cells, so its text does not
    # depend on the row's position and an inserted row shifts nothing else.
    cells = []
    for c in range(cols):
        if c == 0:
            cells.append((None, str(key)))
        elif c == 9:
            cells.append(("f", key * 2))
        elif c % 3 == 1:
            cells.append(("s", (key + c) % len(words)))
        else:
            cells.append((None, "%d.%d" % (key, c)))
    return cells

def write(path, keys):
    sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><dimension ref="A1:J%d"/><sheetData>'
             % (ns, len(keys))]
    for r, key in enumerate(keys, start=1):
        out = []
        for c, (kind, v) in enumerate(row_cells(key)):
            ref = "%s%d" % (letters[c], r)
            if kind == "f":
                out.append('<c r="%s"><f>$A$1*2</f><v>%d</v></c>' % (ref, v))
            elif kind == "s":
                out.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, v))
            else:
                out.append('<c r="%s"><v>%s</v></c>' % (ref, v))
        sheet.append('<row r="%d">%s</row>' % (r, "".join(out)))
    sheet.append("</sheetData></worksheet>")
    write_one_sheet(path, "".join(sheet), words)

rows = 100_000
base = list(range(1, rows + 1))
# 50 blocks of 10 rows deleted and 50 blocks of 10 new rows inserted, interleaved, so the row
# count stays 100,000.
changed = []
fresh = 1_000_000
for start in range(0, rows, 1000):
    block = base[start:start + 1000]
    if (start // 1000) % 2 == 0:
        block = block[:500] + block[510:]
    else:
        block = block[:500] + list(range(fresh, fresh + 10)) + block[500:]
        fresh += 10
    changed.extend(block)
write(sys.argv[1], base)
write(sys.argv[2], changed)
PY
  cp "$base" "$copy"
fi

# Best of three wall times, in milliseconds; the command may exit with 1 (differences found).
best_ms() {
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null || [ $? -eq 1 ]
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
peak_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {printf "%d", $2 / 1024}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

info_base=$(best_ms "$exe" info "$base")
info_copy=$(best_ms "$exe" info "$copy")
info_changed=$(best_ms "$exe" info "$changed")
same_ms=$(best_ms "$exe" diff "$base" "$copy")
text_ms=$(best_ms "$exe" diff "$base" "$changed")
jsonl_ms=$(best_ms "$exe" diff --format jsonl "$base" "$changed")
ops=$({ "$exe" diff --format jsonl "$base" "$changed" || true; } | tail -n +2 | wc -l)

echo "cli_diff: workbooks $(du -k "$base" | cut -f1) KiB, 1000000 cells each; changed pair: $ops operations"
echo "cli_diff: identical: diff ${same_ms} ms, info of both $((info_base + info_copy)) ms, ratio $(ratio "$same_ms" $((info_base + info_copy))) (target <= 1.2)"
echo "cli_diff: 500 rows inserted, 500 deleted, text: diff ${text_ms} ms, info of both $((info_base + info_changed)) ms, ratio $(ratio "$text_ms" $((info_base + info_changed))) (target <= 2)"
echo "cli_diff: 500 rows inserted, 500 deleted, jsonl: diff ${jsonl_ms} ms, ratio $(ratio "$jsonl_ms" $((info_base + info_changed))) (target <= 2.2)"
echo "cli_diff: peak resident memory: identical $(peak_mb "$exe" diff "$base" "$copy") MB, text $(peak_mb "$exe" diff "$base" "$changed") MB, jsonl $(peak_mb "$exe" diff --format jsonl "$base" "$changed") MB (target <= 400 each)"
