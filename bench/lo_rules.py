"""How LibreOffice Calc rewrites references when rows and columns are moved, sorted, inserted and
deleted: the rules that the truth of bench/lo_pairs.py rests on, measured rather than assumed.

Each case builds a small workbook in a headless Calc (python3-uno), applies one edit through Calc's
own API, as lo_pairs.py does, and prints the formulas (or names, or chart series) before and after:
  1 rows cut and inserted (insert k rows at the target, moveRange, remove the emptied rows), up and
    down, k = 1, 3, 4: single references to the block's lines and around it, ranges with a corner
    at each line of the block, ranges inside it and spanning it; each once as an isolated formula
    and once in a vertical run of one relative form (a formula group). Calc cuts a run wherever a
    relative corner passes into another zone of rows (above the target, between it and the block,
    the block, below it) and rewrites each piece as copies of the piece's first cell, which is
    rewritten as it would be alone; the tables check that for every run;
  2 two neighbours swapped (row 2 cut and inserted below row 3, and row 3 above row 2; the same at
    a range's last row): sums, names, a chart series, running totals in the swapped rows;
  3 a sort of a run of rows: formulas reading their own row, the row above, ROW(), and references
    from another sheet and from names into the sorted rows; a sort and a cut-insert of rows, and a
    sort and a column moved, in one save;
  4 a =ROW()-1 numbering column beside a running total: a row inserted, deleted, moved, sorted;
  5 relative names (no '$') when a row is inserted above or columns left of what they read;
  6 a column inserted and another deleted, a row deleted and another inserted, in one save.
For ranges the columns "cells" and "hull" show what the reference would be if each corner followed
its cell, and the smallest range holding every cell it held; '=' marks Calc agreeing with one.
Takes about a minute:
  /usr/bin/python3 bench/lo_rules.py [--cases 1,2,3] [--json]
"""
import argparse
import bisect
import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lo_pairs import Calc, read_xlsx, save, sort_range  # noqa: E402

REF = re.compile(r"(\$?)([A-Z]{1,3})(\$?)(\d+)(?::(\$?)([A-Z]{1,3})(\$?)(\d+))?")


def plain(formula):
    """A formula as the tables show it: the sheet prefix of references to Data dropped."""
    return (formula or "").replace("$Data.", "").replace("Data.", "").lstrip("=")


def map_rows(text, f):
    """TEXT with each row of a reference sent through f (None: the row is gone)."""
    def one(m):
        rows = [int(m.group(4))] + ([int(m.group(8))] if m.group(8) else [])
        new = [f(r) for r in rows]
        if any(r is None for r in new):
            return "#REF!"
        if len(new) == 2 and new[0] > new[1]:
            new.reverse()
        out = "%s%s%s%d" % (m.group(1), m.group(2), m.group(3), new[0])
        if m.group(8):
            out += ":%s%s%s%d" % (m.group(5), m.group(6), m.group(7), new[1])
        return out
    return REF.sub(one, text)


def hull_rows(text, f):
    """TEXT with each range replaced by the smallest range holding the images of all its rows."""
    def one(m):
        a = int(m.group(4))
        z = int(m.group(8)) if m.group(8) else a
        imgs = [f(r) for r in range(a, z + 1)]
        imgs = [r for r in imgs if r is not None]
        if not imgs:
            return "#REF!"
        lo, hi = min(imgs), max(imgs)
        out = "%s%s%s%d" % (m.group(1), m.group(2), m.group(3), lo)
        if m.group(8):
            out += ":%s%s%s%d" % (m.group(5), m.group(6), m.group(7), hi)
        return out
    return REF.sub(one, text)


def shift_relative(text, d):
    """TEXT as copied D rows down: relative rows move, '$' rows stay."""
    def one(m):
        r1 = int(m.group(4)) + (0 if m.group(3) else d)
        out = "%s%s%s%d" % (m.group(1), m.group(2), m.group(3), r1)
        if m.group(8):
            r2 = int(m.group(8)) + (0 if m.group(7) else d)
            out += ":%s%s%s%d" % (m.group(5), m.group(6), m.group(7), r2)
        return out
    return REF.sub(one, text)


# ---- Tables ----

class Table:
    def __init__(self, case, title, columns):
        self.case, self.title, self.columns, self.rows, self.notes = case, title, columns, [], []

    def add(self, *cells):
        self.rows.append([str(c) for c in cells])

    def text(self):
        widths = [max([len(c)] + [len(r[i]) for r in self.rows]) for i, c in enumerate(self.columns)]
        widths[-1] = 0
        out = ["", "[%s] %s" % (self.case, self.title)]
        out.append("  " + "  ".join(c.ljust(w) for c, w in zip(self.columns, widths)).rstrip())
        for r in self.rows:
            out.append("  " + "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
        out += ["  note: " + n for n in self.notes]
        return "\n".join(out)

    def as_json(self):
        return {"case": self.case, "title": self.title, "columns": self.columns,
                "rows": self.rows, "notes": self.notes}


# ---- Calc helpers ----

def new_book(calc, values, other="Sum"):
    """A book whose Data sheet holds VALUES (rows of numbers from A1) and an empty sheet OTHER."""
    doc = calc.new_doc()
    data = doc.Sheets.getByIndex(0)
    data.Name = "Data"
    doc.Sheets.insertNewByName(other, 1)
    if values:
        data.getCellRangeByPosition(0, 0, len(values[0]) - 1, len(values) - 1).setDataArray(
            tuple(tuple(float(v) for v in row) for row in values))
    return doc, data, doc.Sheets.getByName(other)


def move_rows(sheet, s, k, t):
    """Rows s..s+k-1 (0-based) cut and inserted so that they start at row t of the result, the way
    lo_pairs.edit_move_rows does it; returns the map of 1-based old rows to new rows."""
    from com.sun.star.table import CellAddress, CellRangeAddress
    idx = sheet.getRangeAddress().Sheet
    if t < s:
        sheet.Rows.insertByIndex(t, k)
        sheet.moveRange(CellAddress(idx, 0, t), CellRangeAddress(idx, 0, s + k, 200, s + 2 * k - 1))
        sheet.Rows.removeByIndex(s + k, k)
    else:
        sheet.Rows.insertByIndex(t + k, k)
        sheet.moveRange(CellAddress(idx, 0, t + k), CellRangeAddress(idx, 0, s, 200, s + k - 1))
        sheet.Rows.removeByIndex(s, k)

    def f(row1):
        r = row1 - 1
        if s <= r < s + k:
            return r - s + t + 1
        r2 = r - k if r >= s + k else r
        return (r2 + k if r2 >= t else r2) + 1
    return f


def move_column(sheet, j, to):
    """Column j cut and inserted so that it stands at column TO of the result."""
    from com.sun.star.table import CellAddress, CellRangeAddress
    idx = sheet.getRangeAddress().Sheet
    if to < j:
        sheet.Columns.insertByIndex(to, 1)
        sheet.moveRange(CellAddress(idx, to, 0), CellRangeAddress(idx, j + 1, 0, j + 1, 1000))
        sheet.Columns.removeByIndex(j + 1, 1)
    else:
        sheet.Columns.insertByIndex(to + 1, 1)
        sheet.moveRange(CellAddress(idx, to + 1, 0), CellRangeAddress(idx, j, 0, j, 1000))
        sheet.Columns.removeByIndex(j, 1)


def sort_rows(sheet, c0, r0, c1, r1, field, ascending):
    sort_range(sheet.getCellRangeByPosition(c0, r0, c1, r1), field, ascending)


def put(sheet, col, row, formula):
    sheet.getCellByPosition(col, row).setFormula(formula)


def get(sheet, col, row):
    return sheet.getCellByPosition(col, row).getFormula()


def value(sheet, col, row):
    cell = sheet.getCellByPosition(col, row)
    if cell.getType().value == "TEXT" or cell.getError():
        return cell.getString()
    return fmt(cell.getValue())


def fmt(v):
    return ("%d" % v) if float(v).is_integer() else ("%.6g" % v)


def saved(doc):
    fd, path = tempfile.mkstemp(suffix=".xlsx", prefix="lo_rules_")
    os.close(fd)
    try:
        save(doc, path)
        return read_xlsx(path)
    finally:
        os.unlink(path)


def mark(after, want):
    return "=" if after == want else " "


# ---- 1. Rows cut and inserted ----

def case_moves(calc):
    tables = []
    for k in (1, 3, 4):
        for up in (True, False):
            # Up: rows 31.. moved to row 10. Down: rows 21.. cut and inserted above row 41.
            S = 31 if up else 21
            E = S + k - 1
            s0 = S - 1
            t0 = 9 if up else 40 - k
            T = 10 if up else 41
            tables.append(move_table(calc, k, S, E, s0, t0, T, up))
    return tables


def move_refs(S, E, T, up):
    """The isolated references of case 1 (1-based rows of column B)."""
    refs = []
    for r in sorted({S - 1, E + 1, T - 1, T} | set(range(S, E + 1))):
        refs.append("B%d" % r)
    for r in range(S, E + 1):
        refs += ["SUM(B2:B%d)" % r, "SUM(B%d:B%d)" % (S - 1, r), "SUM(B%d:B60)" % r,
                 "SUM(B%d:B%d)" % (r, E + 1)]
    refs += ["SUM(B2:B%d)" % (S - 1), "SUM(B%d:B60)" % (E + 1), "SUM(B%d:B%d)" % (S, E)]
    if E - S >= 2:
        refs += ["SUM(B%d:B%d)" % (S + 1, E - 1), "SUM(B%d:B%d)" % (S, S + 1), "SUM(B%d:B%d)" % (E - 1, E)]
    refs += ["SUM(B%d:B%d)" % (S - 1, E + 1), "SUM(B2:B60)", "SUM(B2:B%d)" % (T - 1),
             "SUM(B%d:B60)" % T, "SUM(B%d:B%d)" % (T - 1, T)]
    lo, hi = (T, S - 1) if up else (E + 1, T - 1)
    refs += ["SUM(B%d:B%d)" % (lo, hi)]
    seen = []
    for r in refs:
        if r not in seen:
            seen.append(r)
    return seen


def move_runs(S, E, T):
    """Vertical runs of one relative form: (label, cells); each starts two lines above the block's
    first and ends two lines below its last (or the same around the target), as its first cell
    reads."""
    n = E - S + 5
    out = []
    for where, first in (("", S - 2), ("@target ", T - 2)):
        w = min(28, first - 2)
        forms = [("=B", "B%d" % first), ("=SUM($B$2:B)", "SUM($B$2:B%d)" % first),
                 ("=SUM(B:$B$60)", "SUM(B%d:$B$60)" % first)]
        if not where:
            forms += [("=SUM(B-%d:B)" % w, "SUM(B%d:B%d)" % (first - w, first)),
                      ("=SUM(B:B+15)", "SUM(B%d:B%d)" % (first, first + 15)),
                      ("=SUM(B-1:B+1)", "SUM(B%d:B%d)" % (first - 1, first + 1))]
        out += [(where + label, [shift_relative(f0, i) for i in range(n)]) for label, f0 in forms]
    return out


def pieces(cells, bounds):
    """The run cut where a relative corner passes from one zone of rows into another (BOUNDS: the
    first row of each zone but the first): [(first, last)]."""
    def key(f):
        out = []
        for m in REF.finditer(f):
            for dollar, row in ((m.group(3), m.group(4)), (m.group(7), m.group(8))):
                if row and not dollar:
                    out.append(bisect.bisect_right(bounds, int(row)))
        return tuple(out)
    out = []
    for i, f in enumerate(cells):
        if out and key(cells[out[-1][0]]) == key(f):
            out[-1][1] = i
        else:
            out.append([i, i])
    return out


def move_table(calc, k, S, E, s0, t0, T, up):
    doc, data, other = new_book(calc, [[r + 1, r + 1] for r in range(80)])
    try:
        refs = move_refs(S, E, T, up)
        for i, f in enumerate(refs):
            put(other, 0, 2 * i, "=" + with_sheet(f))
        runs = move_runs(S, E, T)
        # Runs in columns C, E, G...; each cell's isolated twin in column Z and beyond, spaced.
        for j, (_, cells) in enumerate(runs):
            for i, f in enumerate(cells):
                put(other, 2 + 2 * j, i, "=" + with_sheet(f))
                put(other, 40 + 2 * j, 2 * i, "=" + with_sheet(f))
        f = move_rows(data, s0, k, t0)
        where = ("rows %d-%d moved up to row 10" % (S, E) if up else
                 "rows %d-%d cut and inserted above row 41 (now rows %d-%d)" % (S, E, f(S), f(E)))
        if k == 1:
            where = where.replace("rows %d-%d" % (S, E), "row %d" % S)
        t = Table("1", "%s (k=%d)" % (where, k), ["before", "after", "", "cells", "", "hull"])
        for i, ref in enumerate(refs):
            after = plain(get(other, 0, 2 * i))
            cells, hull = map_rows(ref, f), hull_rows(ref, f)
            t.add(ref, after, mark(after, cells), cells, mark(after, hull), hull)
        runs_t = Table("1", "%s (k=%d): runs of one relative form (isolated: the same "
                       "formula alone; '|' starts a piece: a relative corner passed into another zone of "
                       "rows, the zones cut at the target, the block's first row and the row after it)" % (where, k),
                       ["run", "row", "before", "after", "isolated", "verdict"])
        # The zones whose lines a move shifts alike: above the target, between it and the block,
        # the block, below (up); above the block, the block, between it and the target, below.
        bounds = [T, S, E + 1] if up else [S, E + 1, T]
        for j, (label, cells) in enumerate(runs):
            afters = [plain(get(other, 2 + 2 * j, i)) for i in range(len(cells))]
            twins = [plain(get(other, 40 + 2 * j, 2 * i)) for i in range(len(cells))]
            cuts = pieces(cells, bounds)
            held = True
            for x, z in cuts:
                for i in range(x, z + 1):
                    copy = shift_relative(twins[x], i - x)
                    if afters[i] == twins[i]:
                        verdict = "as isolated" + ("" if afters[i] == copy else " (not the copy %s)" % copy)
                    elif afters[i] == copy:
                        verdict = "copy of row %d" % (x + 1)
                    else:
                        verdict = "other"
                    held &= afters[i] == copy
                    runs_t.add(label if i == 0 else "", i + 1, "%s%s" % ("|" if i == x else " ", cells[i]),
                               afters[i], twins[i], verdict)
            runs_t.notes.append("%s: pieces %s; every cell the copy of its piece's first: %s" % (
                label, " ".join("%d-%d" % (x + 1, z + 1) if z > x else str(x + 1) for x, z in cuts),
                "yes" if held else "NO"))
        return [t, runs_t]
    finally:
        doc.close(True)


def with_sheet(f):
    """A reference text of column B (or D) on Data, as the API takes it from another sheet."""
    return re.sub(r"(?<![A-Z$])(\$?[A-Z]\$?\d+)(?!\d)", lambda m: "$Data." + m.group(1), f, count=1)


# ---- 2. Two neighbours swapped ----

def case_swap(calc):
    from com.sun.star.table import CellAddress, CellRangeAddress
    from com.sun.star.awt import Rectangle
    tables = []
    for label, s0, t0 in (("row 2 cut and inserted below row 3", 1, 2), ("row 3 cut and inserted above row 2", 2, 1),
                          ("row 10 cut and inserted below row 11 (the range's last)", 9, 10),
                          ("row 11 cut and inserted above row 10", 10, 9)):
        doc, data, other = new_book(calc, [])
        try:
            data.getCellRangeByPosition(0, 0, 5, 0).setDataArray((("ID", "Name", "X", "D", "E", "F"),))
            data.getCellRangeByPosition(0, 1, 3, 10).setDataArray(tuple(
                (float(100 + r), "n%d" % r, float(r), float(10 * r + 1)) for r in range(1, 11)))
            data.getCellRangeByPosition(4, 1, 5, 10).setFormulaArray(tuple(
                ("=D2" if r == 2 else "=E%d+D%d" % (r - 1, r), "=D%d*2" % r) for r in range(2, 12)))
            forms = ["=SUM($Data.D2:D11)", "=$Data.D2", "=$Data.D3", "=SUM($Data.D2:D3)",
                     "=SUM($Data.D3:D11)", "=$Data.D10", "=$Data.D11", "=SUM($Data.D10:D11)",
                     "=SUM($Data.D2:D10)", "=$Data.E11"]
            for i, f in enumerate(forms):
                put(other, 0, 2 * i, f)
            doc.NamedRanges.addNewByName("Amounts", "$Data.$D$2:$D$11", CellAddress(0, 0, 0), 0)
            doc.NamedRanges.addNewByName("Second", "$Data.$D$3", CellAddress(0, 0, 0), 0)
            doc.NamedRanges.addNewByName("Tenth", "$Data.$D$11", CellAddress(0, 0, 0), 0)
            data.Charts.addNewByName("Chart1", Rectangle(12000, 1000, 8000, 5000),
                                     (CellRangeAddress(0, 3, 0, 3, 10),), True, False)
            old = saved(doc)
            snap = {(r, c): get(data, c, r) for r in range(1, 11) for c in (0, 4, 5)}
            f = move_rows(data, s0, 1, t0)
            new = saved(doc)
            t = Table("2", label, ["before", "after", "", "cells", "", "hull"])
            for i, before in enumerate(forms):
                after = plain(get(other, 0, 2 * i))
                b = plain(before)
                t.add(b, after, mark(after, map_rows(b, f)), map_rows(b, f), mark(after, hull_rows(b, f)),
                      hull_rows(b, f))
            for (n, _, ref), (_, _, ref2) in zip(old["names"], new["names"]):
                t.add("name %s %s" % (n, ref), ref2, "", "", "", "")
            for a, z in zip(old["charts"], new["charts"]):
                t.add("chart %s" % a, z, "", "", "", "")
            for old_row in range(1, 11):
                new_row = f(old_row + 1) - 1
                if new_row != old_row or old_row in (s0, t0):
                    t.add("row %d (ID %s) E,F: %s, %s" % (old_row + 1, fmt(100 + old_row), plain(snap[(old_row, 4)]),
                                                          plain(snap[(old_row, 5)])),
                          "row %d: %s, %s" % (new_row + 1, plain(get(data, 4, new_row)), plain(get(data, 5, new_row))),
                          "", "", "", "")
            tables.append(t)
        finally:
            doc.close(True)
    return tables


# ---- 3. Sorts ----

def sort_book(calc, n=10, extra=0):
    """Data: ID, Key, Qty, =B*C, =B-B above, running total, =ROW()-1, =ROW(), =ROW(D5); other
    sheet and names reading the rows."""
    from com.sun.star.table import CellAddress
    doc, data, other = new_book(calc, [], "View")
    keys = [7, 3, 9, 1, 5, 8, 2, 10, 4, 6] * 3
    total = n + extra
    data.getCellRangeByPosition(0, 0, 8, 0).setDataArray((("ID", "Key", "Qty", "Amt", "Diff", "Run", "No",
                                                           "Row", "RowD5"),))
    data.getCellRangeByPosition(0, 1, 2, total).setDataArray(tuple(
        (float(1001 + i), float(keys[i] * 10 + i // 10), float(i % 4 + 1)) for i in range(total)))
    data.getCellRangeByPosition(3, 1, 8, total).setFormulaArray(tuple(
        ("=B%d*C%d" % (r, r), "=B2" if r == 2 else "=B%d-B%d" % (r, r - 1),
         "=D2" if r == 2 else "=F%d+D%d" % (r - 1, r), "=ROW()-1", "=ROW()", "=ROW(D5)")
        for r in range(2, total + 2)))
    for i, f in enumerate(["=$Data.B5", "=SUM($Data.D2:D%d)" % (n + 1), "=$Data.F%d" % (n + 1),
                           "=SUM($Data.B4:B6)", "=Pick", "=SUM(Block)"]):
        put(other, 0, i, f)
    doc.NamedRanges.addNewByName("Pick", "$Data.$B$5", CellAddress(0, 0, 0), 0)
    doc.NamedRanges.addNewByName("Block", "$Data.$D$2:$D$%d" % (n + 1), CellAddress(0, 0, 0), 0)
    return doc, data, other


def rows_by_id(data, ncols, total):
    out = {}
    for r in range(1, total + 1):
        rid = fmt(data.getCellByPosition(0, r).getValue())
        out[rid] = (r + 1, [plain(get(data, c, r)) for c in range(3, ncols)],
                    [value(data, c, r) for c in range(3, ncols)])
    return out


def sort_tables(title, doc, data, other, edit, total, ncols=9, note=None):
    before = rows_by_id(data, ncols, total)
    bother = [(plain(get(other, 0, i)), value(other, 0, i)) for i in range(6)]
    old = saved(doc)
    edit()
    doc.calculateAll()
    new = saved(doc)
    # The columns may have moved: find each heading again.
    heads = [data.getCellByPosition(c, 0).getString() for c in range(ncols)]
    after = {}
    for r in range(1, total + 1):
        rid = fmt(data.getCellByPosition(heads.index("ID"), r).getValue())
        after[rid] = (r + 1, {heads[c]: (plain(get(data, c, r)), value(data, c, r)) for c in range(ncols)})
    t = Table("3", title, ["ID", "row", "", "formulas before (values)", "", "after"])
    names = ["Amt", "Diff", "Run", "No", "Row", "RowD5"][:ncols - 3]
    for rid, (row, fs, vs) in sorted(before.items(), key=lambda x: x[1][0]):
        nrow, cells = after[rid]
        t.add(rid, "%d -> %d" % (row, nrow), "", "  ".join("%s(%s)" % (f, v) for f, v in zip(fs, vs)), "->",
              "  ".join("%s(%s)" % cells[n] for n in names if n in cells))
    for i, (f, v) in enumerate(bother):
        t.add("View!A%d" % (i + 1), "", "", "%s (%s)" % (f, v), "->",
              "%s (%s)" % (plain(get(other, 0, i)), value(other, 0, i)))
    for (n, _, ref), (_, _, ref2) in zip(old["names"], new["names"]):
        t.add("name " + n, "", "", ref, "->", ref2)
    if note:
        t.notes.append(note)
    return t


def case_sort(calc):
    tables = []
    doc, data, other = sort_book(calc)
    try:
        tables.append(sort_tables("rows 2-11 sorted by Key, descending", doc, data, other,
                                  lambda: sort_rows(data, 0, 1, 8, 10, 1, False), 10))
    finally:
        doc.close(True)
    doc, data, other = sort_book(calc, 10, 8)
    try:
        def edit():
            sort_rows(data, 0, 1, 8, 10, 1, False)
            move_rows(data, 15, 2, 12)
        tables.append(sort_tables("rows 2-11 sorted by Key, descending, then rows 16-17 cut and inserted "
                                  "above row 14 (records 12-19 below the sorted run)", doc, data, other,
                                  edit, 18))
    finally:
        doc.close(True)
    doc, data, other = sort_book(calc)
    try:
        def edit():
            sort_rows(data, 0, 1, 8, 10, 1, True)
            move_column(data, 2, 4)
        tables.append(sort_tables("rows 2-11 sorted by Key, ascending, then column C (Qty) cut and inserted "
                                  "right of E (Diff)", doc, data, other, edit, 10))
    finally:
        doc.close(True)
    return tables


# ---- 4. ROW() numbering beside a running total ----

def ledger(calc, n=8):
    doc, data, other = new_book(calc, [], "View")
    data.getCellRangeByPosition(0, 0, 3, 0).setDataArray((("No", "Item", "Amount", "Running"),))
    data.getCellRangeByPosition(1, 1, 2, n).setDataArray(tuple(
        ("item%d" % (i + 1), float((i * 37) % 50 + 1)) for i in range(n)))
    data.getCellRangeByPosition(0, 1, 0, n).setFormulaArray(tuple(("=ROW()-1",) for _ in range(n)))
    data.getCellRangeByPosition(3, 1, 3, n).setFormulaArray(tuple(
        ("=C2" if r == 2 else "=D%d+C%d" % (r - 1, r),) for r in range(2, n + 2)))
    data.getCellByPosition(1, n + 1).setString("Total")
    put(data, 2, n + 1, "=SUM(C2:C%d)" % (n + 1))
    return doc, data, other


def case_row_numbers(calc):
    tables = []
    n = 8
    edits = [("a row inserted above row 4 (left empty)", lambda d: d.Rows.insertByIndex(3, 1)),
             ("row 4 deleted", lambda d: d.Rows.removeByIndex(3, 1)),
             ("rows 6-7 moved up to row 3", lambda d: move_rows(d, 5, 2, 2)),
             ("row 3 cut and inserted above row 8", lambda d: move_rows(d, 2, 1, 6)),
             ("rows 2-9 sorted by Amount, ascending", lambda d: sort_rows(d, 0, 1, 3, n, 2, True))]
    for title, edit in edits:
        doc, data, other = ledger(calc, n)
        try:
            before = [(get(data, 1, r), [plain(get(data, c, r)) for c in (0, 3)],
                       [value(data, c, r) for c in (0, 3)]) for r in range(1, n + 1)]
            total = (plain(get(data, 2, n + 1)), value(data, 2, n + 1))
            edit(data)
            doc.calculateAll()
            t = Table("4", title, ["item", "row", "", "A, D before", "", "after"])
            rows = {get(data, 1, r): r for r in range(1, n + 3)}
            for r, (item, fs, vs) in enumerate(before, start=1):
                nr = rows.get(item)
                if nr is None:
                    t.add(item, "%d -> gone" % (r + 1), "", "", "", "")
                    continue
                t.add(item, "%d -> %d" % (r + 1, nr + 1), "", "%s (%s), %s (%s)" % (fs[0], vs[0], fs[1], vs[1]), "->",
                      "%s (%s), %s (%s)" % (plain(get(data, 0, nr)), value(data, 0, nr),
                                            plain(get(data, 3, nr)), value(data, 3, nr)))
            tr = rows["Total"]
            t.add("Total", "%d -> %d" % (n + 2, tr + 1), "", "%s (%s)" % total, "->",
                  "%s (%s)" % (plain(get(data, 2, tr)), value(data, 2, tr)))
            tables.append(t)
        finally:
            doc.close(True)
    return tables


# ---- 5. Relative names ----

def case_relative_names(calc):
    from com.sun.star.table import CellAddress
    tables = []
    for title, sheet, edit in (("a row inserted above row 1 of Data", "Data", lambda d: d.Rows.insertByIndex(0, 1)),
                               ("a row inserted above row 3 of Data", "Data", lambda d: d.Rows.insertByIndex(2, 1)),
                               ("two columns inserted left of column A of Data", "Data",
                                lambda d: d.Columns.insertByIndex(0, 2)),
                               ("a column inserted left of column C of Data", "Data",
                                lambda d: d.Columns.insertByIndex(2, 1)),
                               ("a row inserted above row 1 of Use (where the names are read)", "Use",
                                lambda d: d.Rows.insertByIndex(0, 1))):
        doc, data, use = new_book(calc, [[10 * r + c for c in range(6)] for r in range(1, 13)], "Use")
        try:
            nd = doc.NamedRanges
            # Relative to A1 of Data: "B2" reads the cell one down and one right of where it is used.
            nd.addNewByName("RelCell", "$Data.B2", CellAddress(0, 0, 0), 0)
            nd.addNewByName("RelCol", "$Data.$B2", CellAddress(0, 0, 0), 0)
            nd.addNewByName("RelRow", "$Data.B$2", CellAddress(0, 0, 0), 0)
            nd.addNewByName("RelRange", "$Data.B2:C3", CellAddress(0, 0, 0), 0)
            nd.addNewByName("AbsCell", "$Data.$B$2", CellAddress(0, 0, 0), 0)
            uses = [(0, 0, "=RelCell"), (2, 4, "=RelCell"), (2, 6, "=RelCol"), (6, 4, "=RelRow"),
                    (3, 1, "=SUM(RelRange)"), (5, 2, "=AbsCell")]
            for r, c, f in uses:
                put(use, c, r, f)
            old = saved(doc)
            vals = [value(use, c, r) for r, c, _ in uses]
            edit(doc.Sheets.getByName(sheet))
            doc.calculateAll()
            new = saved(doc)
            t = Table("5", title, ["what", "before", "", "after"])
            for (n, _, ref), (_, _, ref2) in zip(old["names"], new["names"]):
                t.add("name " + n, ref, "->", ref2)
            ucells = {}
            for r in range(0, 14):
                for c in range(0, 8):
                    fm = get(use, c, r)
                    if fm:
                        ucells.setdefault(fm, []).append((r, c))
            for i, (r, c, f) in enumerate(uses):
                # The Use sheet may have shifted too: find the cell again by its formula's order.
                nr, nc = ucells[f].pop(0) if f in ucells and ucells[f] else (r, c)
                t.add("Use!%s%d %s" % (chr(65 + c), r + 1, f), vals[i], "->",
                      "Use!%s%d %s (%s)" % (chr(65 + nc), nr + 1, plain(get(use, nc, nr)), value(use, nc, nr)))
            tables.append(t)
        finally:
            doc.close(True)
    return tables


# ---- 6. An insert and a delete in one save ----

def case_ins_del(calc):
    tables = []
    grid = [[100 * r + c for c in range(8)] for r in range(1, 21)]
    col_forms = ["=$Data.B5", "=$Data.C5", "=$Data.D5", "=$Data.E5", "=$Data.F5", "=$Data.G5",
                 "=SUM($Data.A5:H5)", "=SUM($Data.C5:E5)", "=SUM($Data.E5:G5)", "=SUM($Data.F5:F9)",
                 "=SUM($Data.B5:C5)"]
    row_forms = ["=$Data.B4", "=$Data.B5", "=$Data.B6", "=$Data.B11", "=$Data.B12", "=$Data.B13",
                 "=SUM($Data.B1:B20)", "=SUM($Data.B5:B12)", "=SUM($Data.B5:B5)", "=SUM($Data.B6:B11)",
                 "=SUM($Data.B4:B6)", "=SUM($Data.B12:B14)"]
    edits = [
        ("column D inserted (filled), then column F (old E) deleted", col_forms,
         lambda d: (d.Columns.insertByIndex(3, 1), d.getCellRangeByPosition(3, 0, 3, 19).setDataArray(
             tuple((1.0,) for _ in range(20))), d.Columns.removeByIndex(5, 1))),
        ("column F deleted, then a column inserted left of C", col_forms,
         lambda d: (d.Columns.removeByIndex(5, 1), d.Columns.insertByIndex(2, 1))),
        ("column C deleted, then a column inserted left of C (where it was)", col_forms,
         lambda d: (d.Columns.removeByIndex(2, 1), d.Columns.insertByIndex(2, 1))),
        ("row 5 deleted, then a row inserted above old row 12", row_forms,
         lambda d: (d.Rows.removeByIndex(4, 1), d.Rows.insertByIndex(10, 1))),
        ("a row inserted above row 12, then row 5 deleted", row_forms,
         lambda d: (d.Rows.insertByIndex(11, 1), d.Rows.removeByIndex(4, 1))),
        ("row 12 deleted, then a row inserted above old row 5", row_forms,
         lambda d: (d.Rows.removeByIndex(11, 1), d.Rows.insertByIndex(4, 1))),
        ("row 5 deleted, then a row inserted above old row 5 (where it was)", row_forms,
         lambda d: (d.Rows.removeByIndex(4, 1), d.Rows.insertByIndex(4, 1))),
    ]
    for title, forms, edit in edits:
        doc, data, other = new_book(calc, grid)
        try:
            for i, f in enumerate(forms):
                put(other, 0, 2 * i, f)
            edit(data)
            t = Table("6", title, ["before", "after"])
            for i, f in enumerate(forms):
                t.add(plain(f), plain(get(other, 0, 2 * i)))
            tables.append(t)
        finally:
            doc.close(True)
    return tables


CASES = {"1": case_moves, "2": case_swap, "3": case_sort, "4": case_row_numbers,
         "5": case_relative_names, "6": case_ins_del}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--json", action="store_true", help="print the tables as one JSON list")
    args = ap.parse_args()
    calc = Calc("rules_%d" % os.getpid())
    calc.start()
    tables = []
    t0 = time.time()
    try:
        for c in args.cases.split(","):
            for t in CASES[c.strip()](calc):
                tables.extend(t if isinstance(t, list) else [t])
                if not args.json:
                    for x in (t if isinstance(t, list) else [t]):
                        print(x.text(), flush=True)
    finally:
        calc.stop()
    if args.json:
        json.dump([t.as_json() for t in tables], sys.stdout, indent=1)
        print()
    else:
        print("\n%d tables in %.0f s" % (len(tables), time.time() - t0))


if __name__ == "__main__":
    main()
