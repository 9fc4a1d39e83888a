#!/usr/bin/env bash
# Wall time and peak resident memory of `quorvane diff -f json --force-json` on a table whose
# formulas the spreadsheet carried through the edit, against a baseline build of the command in
# the same run, as ratios, with the operations each reports:
#   total_col   100,000 rows of OrderID, Customer, Price, Qty, Note, Total (=C*D, its value stored);
#               a Discount column inserted at E, so Total moves to G with its text unchanged (the
#               report is the one column added)
#   inside      the same table with a Tax column inserted between Price and Qty, every Total
#               rewritten from =C*D to =C*E (one column added)
#   summary     the same table as sheet Data after a sheet Summary of 1,000 formulas reading it
#               (=Data!F{k}*2, SUMIF over its columns, SUM of its Total); a column inserted at A of
#               Data, every reference rewritten as the spreadsheet does (the one column added)
# Each input runs the two commands in turn, three times (A B A B A B), and prints the medians and
# their ratios. Target: time and peak memory within 1.1x of the previous main's. Prints figures; asserts none.
#   bash bench/cli_carry.sh BASELINE-EXE [build-dir] [rows]   (default build/release, 100000 rows)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/cli_measure.sh
start cli_carry "$@"
rows=${3:-100000}
if [ ! -f "$work/summary_${rows}_new.xlsx" ]; then
  /usr/bin/python3 - "$work" "$rows" <<'PY'
import random
import sys
sys.path.insert(0, "bench")
from one_sheet_xlsx import NS, write_one_sheet, write_sheets

work, rows = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
names = ["Client %d" % k for k in range(500)]
notes = ["paid", "open", "late", "partial"]
words = names + notes + ["OrderID", "Customer", "Price", "Qty", "Note", "Total", "Discount", "Tax", "Region"]
index = {w: i for i, w in enumerate(words)}
records = [(1000 + r, rng.choice(names), round(rng.uniform(1, 500), 2), rng.randint(1, 40), rng.choice(notes))
           for r in range(rows)]

def col(c):
    return "ABCDEFGHIJ"[c]

def summary(shift):
    # 1,000 formulas reading Data, its columns `shift` to the right of where they stood.
    c = lambda k: col(k + shift)
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><sheetData>' % NS]
    last = rows + 1
    for k in range(1000):
        r = k + 1
        f = ["Data!%s%d*2" % (c(5), 2 + k * 97 % rows),
             "SUMIF(Data!$%s$2:$%s$%d,Data!%s%d,Data!$%s$2:$%s$%d)" % (c(1), c(1), last, c(1), 2 + k, c(5), c(5), last),
             "SUM(Data!%s2:%s%d)" % (c(5), c(5), last)][k % 3]
        out.append('<row r="%d"><c r="A%d"><f>%s</f><v>0</v></c></row>' % (r, r, f))
    out.append("</sheetData></worksheet>")
    return "".join(out)

def text(c, r, w):
    return '<c r="%s%d" t="s"><v>%d</v></c>' % (col(c), r, index[w])

def num(c, r, x):
    return '<c r="%s%d"><v>%s</v></c>' % (col(c), r, x)

def sheet(extra_at, extra_name, price_col, qty_col):
    # The table with a column `extra_name` inserted at `extra_at` (none: -1); Total reads the
    # columns Price and Qty stand in.
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><sheetData>' % NS]
    header = ["OrderID", "Customer", "Price", "Qty", "Note", "Total"]
    if extra_at >= 0:
        header.insert(extra_at, extra_name)
    out.append('<row r="1">%s</row>' % "".join(text(c, 1, h) for c, h in enumerate(header)))
    for k, (oid, name, price, qty, note) in enumerate(records):
        r = k + 2
        cells = [("n", oid), ("s", name), ("n", price), ("n", qty), ("s", note),
                 ("f", "%s%d*%s%d" % (col(price_col), r, col(qty_col), r), round(price * qty, 2))]
        if extra_at >= 0:
            cells.insert(extra_at, ("n", 0))
        xs = []
        for c, cell in enumerate(cells):
            if cell[0] == "s":
                xs.append(text(c, r, cell[1]))
            elif cell[0] == "n":
                xs.append(num(c, r, cell[1]))
            else:
                xs.append('<c r="%s%d"><f>%s</f><v>%s</v></c>' % (col(c), r, cell[1], cell[2]))
        out.append('<row r="%d">%s</row>' % (r, "".join(xs)))
    out.append("</sheetData></worksheet>")
    return "".join(out)

write_one_sheet("%s/total_col_%d_old.xlsx" % (work, rows), sheet(-1, None, 2, 3), words)
write_one_sheet("%s/total_col_%d_new.xlsx" % (work, rows), sheet(4, "Discount", 2, 3), words)
write_one_sheet("%s/inside_%d_old.xlsx" % (work, rows), sheet(-1, None, 2, 3), words)
write_one_sheet("%s/inside_%d_new.xlsx" % (work, rows), sheet(3, "Tax", 2, 4), words)
write_sheets("%s/summary_%d_old.xlsx" % (work, rows), [("Summary", summary(0)), ("Data", sheet(-1, None, 2, 3))], words)
write_sheets("%s/summary_%d_new.xlsx" % (work, rows), [("Summary", summary(1)), ("Data", sheet(0, "Region", 3, 4))],
             words)
PY
fi

ops() { grep -c '"kind"' "$1" || true; }

printf '%-18s %9s %9s %6s %9s %9s %6s %8s %8s\n' input "time s" "base s" ratio "peak MB" "base MB" ratio ops "base ops"
for input in total_col inside summary; do
  measure_pair "$work/${input}_${rows}_old.xlsx" "$work/${input}_${rows}_new.xlsx"
  printf '%-18s %9s %9s %6s %9s %9s %6s %8s %8s\n' "$input $rows" "$at" "$bt" "$(ratio "$at" "$bt")" "$am" "$bm" \
    "$(ratio "$am" "$bm")" "$(ops "$work/a.json")" "$(ops "$work/b.json")"
done
