"""A one-sheet pair of a table of repeated rows with a long formula per row, for the command-line
benchmarks: a title row, a header whose F cell holds a rate, then ROWS rows in groups of 16 rows
equal in every value (a group label, four amounts, and in G a formula of TERMS terms with its value,
`=B5*$F$2+C5*$F$2+D5*$F$2+E5*$F$2+B5*$F$2+...`). The new side is the old one edited as a
spreadsheet edits it, every reference following the cells it read:
  insert   the formulas read their own row, their terms starting at B, C, D or E in turn down a
           group (equal values, different texts); one row inserted at the top, and in every group
           a copy of its fifth row inserted below it
  rotate   the same table with each group's first row moved to the group's end
  search   the formulas read the row above (a group's first row its own); in 8 groups among the
           first 4,096 rows, the second row moved to the group's end, and one group in 50 renamed
           (so that the sheets are compared in full)
  /usr/bin/python3 bench/formula_groups.py SHAPE ROWS TERMS OLD.xlsx NEW.xlsx"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from one_sheet_xlsx import NS, write_one_sheet

GROUP = 16
RATE = 2
AMOUNTS = "BCDE"
HEADER = ["Item", "Qty", "Price", "Tax", "Fee"]


class Row:
    """A table row: its group, the amount its terms start at, and the row it reads (by identity)."""

    def __init__(self, group, start):
        self.group, self.start, self.reads = group, start, self

    def copy(self):
        c = Row(self.group, self.start)
        if self.reads is not self:
            c.reads = self.reads
        return c


def sheet(rows, terms, words, top, renamed=()):
    """The sheet of `rows` in order under `top` rows inserted above the title, the groups in
    `renamed` under new labels; every reference names the row it reads where that row now stands."""
    index = {w: i for i, w in enumerate(words)}
    text = lambda c, r, w: '<c r="%s%d" t="s"><v>%d</v></c>' % (c, r, index[w])
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><sheetData>' % NS]
    out += ['<row r="%d">%s</row>' % (r, text("A", r, "New lines")) for r in range(1, top + 1)]
    title, head = top + 1, top + 2
    out.append('<row r="%d">%s</row>' % (title, text("A", title, "Price list")))
    cells = [text(c, head, w) for c, w in zip("ABCDE", HEADER)]
    cells += ['<c r="F%d"><v>%d</v></c>' % (head, RATE), text("G", head, "Total")]
    out.append('<row r="%d">%s</row>' % (head, "".join(cells)))
    at = {id(row): head + 1 + k for k, row in enumerate(rows)}
    for k, row in enumerate(rows):
        r = head + 1 + k
        amounts = [row.group % 97 + 1, row.group % 13 + 2, row.group % 7 + 3, row.group % 5 + 4]
        picks = [(row.start + j) % 4 for j in range(terms)]
        f = "+".join("%s%d*$F$%d" % (AMOUNTS[p], at[id(row.reads)], head) for p in picks)
        read = row.reads.group
        read_amounts = [read % 97 + 1, read % 13 + 2, read % 7 + 3, read % 5 + 4]
        cells = [text("A", r, "Group %d%s" % (row.group, " (new)" if row.group in renamed else ""))]
        cells += ['<c r="%s%d"><v>%d</v></c>' % (c, r, x) for c, x in zip(AMOUNTS, amounts)]
        cells.append('<c r="G%d"><f>%s</f><v>%d</v></c>' % (r, f, sum(read_amounts[p] * RATE for p in picks)))
        out.append('<row r="%d">%s</row>' % (r, "".join(cells)))
    out.append("</sheetData></worksheet>")
    return "".join(out)


def main():
    shape, n, terms, old_path, new_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    if shape not in ("insert", "rotate", "search"):
        sys.exit("formula_groups: unknown shape %s" % shape)
    groups = [[Row(g, k % 4 if shape != "search" else 0) for k in range(GROUP)] for g in range(n // GROUP)]
    if shape == "search":
        for group in groups:
            for above, row in zip(group, group[1:]):
                row.reads = above
    old = [row for group in groups for row in group]
    top = 0
    if shape == "insert":
        top = 1
        for group in groups:
            group.insert(5, group[4].copy())
    for g, group in enumerate(groups):
        if shape == "rotate" or (shape == "search" and g % 30 == 0 and g < 240):
            at = 0 if shape == "rotate" else 1
            group.append(group.pop(at))
    new = [row for group in groups for row in group]
    renamed = set(range(25, len(groups), 50)) if shape == "search" else set()
    words = HEADER + ["Total", "Price list", "New lines"]
    words += ["Group %d" % g for g in range(len(groups))] + ["Group %d (new)" % g for g in sorted(renamed)]
    write_one_sheet(old_path, sheet(old, terms, words, 0), words)
    write_one_sheet(new_path, sheet(new, terms, words, top, renamed), words)


if __name__ == "__main__":
    main()
