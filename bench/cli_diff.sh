#!/usr/bin/env bash
# Wall time and peak memory of `quorvane diff` on generated 100,000 x 10 workbooks (numbers, shared
# strings and a formula column, Deflate-compressed), against `quorvane info` of both inputs
# measured in the same run:
#   - two identical workbooks (two copies of one file), text output        (target <= 1.2x)
#   - 500 rows inserted and 500 deleted (50 blocks of 10 each), text output (target <= 2x)
#   - the same pair with --format jsonl                                    (target <= 2.2x)
#   - a mixed pair: 1 % of rows with one edited cell, 500 rows inserted and 500 deleted in runs
#     of 50, 20 blocks of 5 to 200 rows moved; text output                 (target <= 2x), its
#     operation count against the number of true changes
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
mixed=$work/mixed.xlsx

if [ ! -f "$mixed" ]; then
  mkdir -p "$work"
  /usr/bin/python3 - "$base" "$changed" "$mixed" "$work/mixed.true" <<'PY'
import random
import sys
sys.path.insert(0, "bench")
from one_sheet_xlsx import NS as ns, write_one_sheet
cols = 10
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
letters = "ABCDEFGHIJ"

def row_cells(key):
    # Every row is told apart by its key; the formula refers to fixed cells, so its text does not
    # depend on the row's position and an inserted row shifts nothing else. A negative key is the
    # row of its positive key with one cell edited.
    cells = []
    edited, key = key < 0, abs(key)
    for c in range(cols):
        if edited and c == 5:
            cells.append((None, "-%d.5" % key))
        elif c == 0:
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

# The mixed pair, counted change by change: an inserted or deleted row, a moved block and an edited
# row (outside the inserted ones) are one true change each.
rng = random.Random(2024)
mixed = list(base)
for _ in range(10):
    at = rng.randrange(len(mixed) - 50)
    del mixed[at:at + 50]
for _ in range(10):
    at = rng.randrange(len(mixed))
    mixed[at:at] = list(range(fresh, fresh + 50))
    fresh += 50
true_changes = 1000
for _ in range(20):
    n = rng.randrange(5, 201)
    at = rng.randrange(len(mixed) - n)
    block = mixed[at:at + n]
    del mixed[at:at + n]
    to = rng.randrange(len(mixed))
    mixed[to:to] = block
    true_changes += 1
edited = 0
while edited < rows // 100:
    at = rng.randrange(len(mixed))
    if mixed[at] < 0:
        continue
    if mixed[at] <= rows:
        true_changes += 1
    mixed[at] = -mixed[at]
    edited += 1
write(sys.argv[3], mixed)
with open(sys.argv[4], "w") as f:
    f.write(str(true_changes))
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
info_mixed=$(best_ms "$exe" info "$mixed")
mixed_ms=$(best_ms "$exe" diff "$base" "$mixed")
mixed_ops=$({ "$exe" diff --format jsonl "$base" "$mixed" || true; } | tail -n +2 | wc -l)
echo "cli_diff: mixed, text: diff ${mixed_ms} ms, info of both $((info_base + info_mixed)) ms, ratio $(ratio "$mixed_ms" $((info_base + info_mixed))) (target <= 2); $mixed_ops operations for $(cat "$work/mixed.true") true changes"
echo "cli_diff: peak resident memory: identical $(peak_mb "$exe" diff "$base" "$copy") MB, text $(peak_mb "$exe" diff "$base" "$changed") MB, jsonl $(peak_mb "$exe" diff --format jsonl "$base" "$changed") MB, mixed $(peak_mb "$exe" diff "$base" "$mixed") MB (target <= 400 each)"
