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
#   - the same mixed pair with an own-row formula column (=A{row}*2 in every row, as a
#     spreadsheet rewrites it when rows move)                               (target <= 2x)
#   - a column inserted, 500 rows inserted and 500 deleted in runs of 50, and 1 % of the cells
#     edited                                                                (target <= 2x)
# and the peak resident memory of each diff (target <= 400 MB); then a wide month sheet, 10,000
# rows x 60 months (a name, a region, the months, a SUM of them per row) with a month column
# inserted, 5 rows inserted and 1 % of the month cells edited: its time against `info` of both
# (target <= 2x) and its peak memory against info's on the larger input (target <= 2x).
# Prints figures; asserts none.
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
own_base=$work/own_base.xlsx
own_mixed=$work/own_mixed.xlsx
wide=$work/wide.xlsx
months_old=$work/months_old.xlsx
months_new=$work/months_new.xlsx

if [ ! -f "$wide" ]; then
  mkdir -p "$work"
  /usr/bin/python3 - "$base" "$changed" "$mixed" "$work/mixed.true" "$own_base" "$own_mixed" "$wide" "$work/wide.true" <<'PY'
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

def write(path, keys, own_row=False, owner=None, edits=frozenset()):
    # own_row: the formula refers to its own row. owner: a column inserted at D holding
    # owner(key). edits: (key, column) pairs whose cell is edited.
    ncols = cols + (1 if owner else 0)
    sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><dimension ref="A1:%s%d"/><sheetData>'
             % (ns, "ABCDEFGHIJK"[ncols - 1], len(keys))]
    for r, key in enumerate(keys, start=1):
        out = []
        cells = row_cells(key)
        if owner:
            cells = cells[:3] + [(None, owner(key))] + cells[3:]
        for c, (kind, v) in enumerate(cells):
            ref = "%s%d" % ("ABCDEFGHIJK"[c], r)
            logical = c - 1 if owner and c > 3 else c
            if (abs(key), logical) in edits and kind is None:
                v = "9%s" % v
            elif (abs(key), logical) in edits and kind == "s":
                v = (v + 1) % len(words)
            if kind == "f":
                formula = "A%d*2" % r if own_row else "$A$1*2"
                if (abs(key), logical) in edits:
                    formula = "A%d*3" % r if own_row else "$A$1*3"
                out.append('<c r="%s"><f>%s</f><v>%d</v></c>' % (ref, formula, v))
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

def churned(keys, first_fresh):
    # 10 runs of 50 rows deleted and 10 runs of 50 new rows inserted at random places.
    out = list(keys)
    for _ in range(10):
        at = rng.randrange(len(out) - 50)
        del out[at:at + 50]
    for k in range(10):
        at = rng.randrange(len(out))
        out[at:at] = list(range(first_fresh + 50 * k, first_fresh + 50 * (k + 1)))
    return out

# The mixed pair, counted change by change: an inserted or deleted row, a moved block and an edited
# row (outside the inserted ones) are one true change each.
rng = random.Random(2024)
mixed = churned(base, fresh)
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
write(sys.argv[5], base, own_row=True)
write(sys.argv[6], mixed, own_row=True)

# A column inserted, 500 rows inserted and 500 deleted in runs of 50, 1 % of the cells edited:
# each inserted or deleted row, the column and each edited cell outside the inserted rows is one
# true change.
wide = churned(base, 2_000_000)
edits = set()
while len(edits) < rows * cols // 100:
    key = rng.choice(wide)
    if key <= rows:
        edits.add((key, rng.randrange(cols)))
write(sys.argv[7], wide, owner=lambda key: "owner %d" % (key % 97), edits=frozenset(edits))
with open(sys.argv[8], "w") as f:
    f.write(str(1 + 500 + 500 + len(edits)))
PY
  cp "$base" "$copy"
fi
# Another benchmark (cli_tall.sh) asks for the inputs alone.
[ "${CLI_DIFF_INPUTS_ONLY:-}" = 1 ] && exit 0

if [ ! -f "$months_new" ]; then
  mkdir -p "$work"
  /usr/bin/python3 - "$months_old" "$months_new" <<'PY'
import random
import sys
sys.path.insert(0, "bench")
from one_sheet_xlsx import NS as ns, write_one_sheet
rows, months = 10_000, 60
rng = random.Random(7)
words = ["north", "south", "east", "west", "central"] + ["item %d" % i for i in range(rows + 10)]

def column(c):
    name = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        name = chr(65 + r) + name
    return name

def write(path, data):
    sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><sheetData>' % ns]
    for r, (name, region, values) in enumerate(data, start=1):
        cells = ['<c r="A%d" t="s"><v>%d</v></c>' % (r, name), '<c r="B%d" t="s"><v>%d</v></c>' % (r, region)]
        cells += ['<c r="%s%d"><v>%r</v></c>' % (column(2 + k), r, v) for k, v in enumerate(values)]
        last = column(1 + len(values))
        cells.append('<c r="%s%d"><f>SUM(C%d:%s%d)</f><v>%r</v></c>' % (column(2 + len(values)), r, r, last, r,
                                                                       round(sum(values), 2)))
        sheet.append('<row r="%d">%s</row>' % (r, "".join(cells)))
    sheet.append("</sheetData></worksheet>")
    write_one_sheet(path, "".join(sheet), words)

old = [(5 + r, r % 5, [round(rng.uniform(0, 10000), 2) for _ in range(months)]) for r in range(rows)]
write(sys.argv[1], old)
new = [(name, region, list(values)) for name, region, values in old]
for _ in range(rows * months // 100):
    values = new[rng.randrange(rows)][2]
    k = rng.randrange(months)
    values[k] = round(values[k] + 1.5, 2)
for k in range(5):
    new.insert(rng.randrange(len(new)), (rows + 5 + k, k % 5, [round(rng.uniform(0, 10000), 2) for _ in range(months)]))
for name, region, values in new:
    values.insert(months // 2, round((name * 7919) % 10000 + 0.25, 2))
write(sys.argv[2], new)
PY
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
info_own_base=$(best_ms "$exe" info "$own_base")
info_own_mixed=$(best_ms "$exe" info "$own_mixed")
own_ms=$(best_ms "$exe" diff "$own_base" "$own_mixed")
own_ops=$({ "$exe" diff --format jsonl "$own_base" "$own_mixed" || true; } | tail -n +2 | wc -l)
echo "cli_diff: mixed with an own-row formula column, text: diff ${own_ms} ms, info of both $((info_own_base + info_own_mixed)) ms, ratio $(ratio "$own_ms" $((info_own_base + info_own_mixed))) (target <= 2); $own_ops operations for $(cat "$work/mixed.true") true changes"
info_wide=$(best_ms "$exe" info "$wide")
wide_ms=$(best_ms "$exe" diff "$base" "$wide")
wide_ops=$({ "$exe" diff --format jsonl "$base" "$wide" || true; } | tail -n +2 | wc -l)
echo "cli_diff: a column, 500 rows inserted, 500 deleted, 1 % of cells edited, text: diff ${wide_ms} ms, info of both $((info_base + info_wide)) ms, ratio $(ratio "$wide_ms" $((info_base + info_wide))) (target <= 2); $wide_ops operations for $(cat "$work/wide.true") true changes"
echo "cli_diff: peak resident memory: identical $(peak_mb "$exe" diff "$base" "$copy") MB, text $(peak_mb "$exe" diff "$base" "$changed") MB, jsonl $(peak_mb "$exe" diff --format jsonl "$base" "$changed") MB, mixed $(peak_mb "$exe" diff "$base" "$mixed") MB, own-row formulas $(peak_mb "$exe" diff "$own_base" "$own_mixed") MB, with a column $(peak_mb "$exe" diff "$base" "$wide") MB (target <= 400 each)"
info_months=$(($(best_ms "$exe" info "$months_old") + $(best_ms "$exe" info "$months_new")))
months_ms=$(best_ms "$exe" diff "$months_old" "$months_new")
months_ops=$({ "$exe" diff --format jsonl "$months_old" "$months_new" || true; } | tail -n +2 | wc -l)
echo "cli_diff: month sheets, a column, 5 rows inserted, 1 % of cells edited: diff ${months_ms} ms, info of both ${info_months} ms, ratio $(ratio "$months_ms" "$info_months") (target <= 2); $months_ops operations"
months_info_mb=$(peak_mb "$exe" info "$months_new")
months_diff_mb=$(peak_mb "$exe" diff "$months_old" "$months_new")
echo "cli_diff: month sheets: peak resident memory of the diff ${months_diff_mb} MB, of info ${months_info_mb} MB, ratio $(ratio "$months_diff_mb" "$months_info_mb") (target <= 2)"
