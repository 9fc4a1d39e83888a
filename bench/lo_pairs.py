"""Workbook pairs edited by a real spreadsheet program, with the report each should give.

For each seed, LibreOffice Calc (driven headless through python3-uno) builds a base workbook: a
Data sheet holding a table (ID, Name, Price, Qty, Date, Category, Total =C*D, sometimes a running
total), with or without a header row, a Summary sheet before or after it of formulas reading Data
(cells, SUM, SUMIF, VLOOKUP, a name), a workbook-scoped and a Data-scoped name over Data ranges
and, in some seeds, a chart over a Data column. It saves old.xlsx, applies one to three edits
through Calc's own API (so Calc rewrites every reference as it does for a user), saves new.xlsx
and writes truth.json: what a perfect report holds (lines added and removed, moved blocks, the
rename, the cells typed, and the formulas whose cached values changed, found by comparing the two
files cell by cell through the known movement of every cell), plus notes where the truth may be
doubtful. Not used by CI or the tests; bench/lo_score.py scores reports against these pairs.

Seeds from 1001 on make edits met daily, one shape by turn (SHAPES): a row deleted and
one inserted elsewhere beside prices raised, up to 2,000 rows; a tax table's column deleted that
formulas read; a column inserted and another deleted; several structural edits with typed values;
a block cut and pasted holding a range's corner; a column inserted or deleted left of a chart's
series; cells removed with a shift up or left; 3-D references whose first or last sheet is renamed
or whose last sheet is deleted; a formula, name or chart series typed back or re-pointed by hand
after the spreadsheet rewrote it. Their truth.json says in addition the shape, the sheets deleted,
which names changed and which formulas a report must tell as changed (the rest it tells as carried).

Seeds from 1217 to 1384 make shapes with several moves in one save and readers of moved rows
(MOVES_SHAPES), 24 seeds a shape, at 20, 400 and 2,000 data rows: a sort of a run of rows with
rows cut and inserted elsewhere, a column moved, or rows inserted and deleted; rows cut and inserted
across a range's first or last line; sorts of rows holding running totals or running differences,
and of a list that only names read; a formula or name re-pointed by hand after such moves; a sheet
named before or after the table ("Alpha", "View") reading it row by row while the table is sorted
or rows are cut and inserted in it, perhaps with a row inserted in the reader; lists and ledgers
numbered =ROW()-1 (with a running total and a Total row, or without) whose rows are inserted,
deleted, moved or sorted; a column inserted and another deleted, or a row deleted and another
inserted, in real workbooks from shared/corpus (LO_PAIRS_CORPUS), opened and saved by Calc. Their
truth says also which cells a sort moved whose formulas read another row (told either way), the
rows added to other sheets, and the columns moved (col_map).

Needs the Debian packages libreoffice-calc-nogui (or libreoffice-calc) and python3-uno:
  /usr/bin/python3 bench/lo_pairs.py [--out /work/lo_pairs] [--seeds 1-350] [--jobs 3]
  /usr/bin/python3 bench/lo_pairs.py --out /work/lo_pairs_new --seeds 1001-1216
  /usr/bin/python3 bench/lo_pairs.py --out /work/lo_pairs_13 --seeds 1217-1384 --jobs 4
Writes OUT/<seed>/{old.xlsx,new.xlsx,truth.json}; a seed whose folder holds truth.json is kept
unless --force is given.
"""
import argparse
import bisect
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import time
import traceback
import zipfile
import xml.etree.ElementTree as ET

KINDS = ["ins_rows", "del_rows", "move_rows", "del_row_ins_blank", "sort", "ins_cols", "del_cols",
         "cut_paste", "ins_cells_down", "ins_cells_right", "rename", "edit_values", "repoint",
         "clear_last"]
ROW_KINDS = {"ins_rows", "del_rows", "move_rows", "del_row_ins_blank"}
COL_KINDS = {"ins_cols", "del_cols"}
RECT_KINDS = {"cut_paste", "ins_cells_down", "ins_cells_right"}
LIGHT_KINDS = {"rename", "edit_values", "repoint", "clear_last"}
# The order in which a seed's edits are made: whole lines first, so that each later edit is
# placed on the table as it then stands and its cells are addressed in NEW.
ORDER = ["sort", "ins_rows", "del_rows", "move_rows", "del_row_ins_blank", "ins_cols", "del_cols",
         "cut_paste", "ins_cells_down", "ins_cells_right", "rename", "edit_values", "repoint",
         "clear_last"]

ROLES = ["ID", "Name", "Price", "Qty", "Date", "Category", "Total", "Running"]
WORDS = ["alpha", "bravo", "cedar", "delta", "ember", "fjord", "grove", "harbor", "island", "jasper",
         "kettle", "lumen", "meadow", "nectar", "orchid", "pepper", "quartz", "raven", "saffron",
         "timber", "umber", "violet", "willow", "yarrow", "zephyr"]
CATS = ["North", "South", "East", "West", "Central", "Online"]
NEW_NAMES = ["Sales", "Orders", "Data 2024", "Price List", "Data_v2", "Raw"]
XLSX_FILTER = "Calc MS Excel 2007 XML"


def col_letter(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def a1(r, c):
    return "%s%d" % (col_letter(c), r + 1)


def parse_a1(text):
    m = re.fullmatch(r"\$?([A-Z]+)\$?(\d+)", text)
    c = 0
    for ch in m.group(1):
        c = c * 26 + ord(ch) - 64
    return int(m.group(2)) - 1, c - 1


# ---- Reading a saved workbook: the cells and objects quorvane compares ----

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
      "c": "http://schemas.openxmlformats.org/drawingml/2006/chart"}


def norm_number(text):
    v = float(text)
    return float("%.15g" % v)


def related(z, names, part, kind, rid=None):
    """The parts that PART's relationships of type ...KIND (or the one with id RID) point to."""
    folder, base = part.rsplit("/", 1)
    rels = "%s/_rels/%s.rels" % (folder, base)
    if rels not in names:
        return []
    out = []
    for r in ET.fromstring(z.read(rels)).findall("rel:Relationship", NS):
        if (rid is not None and r.get("Id") != rid) or not r.get("Type", "").endswith(kind):
            continue
        path = folder + "/" + r.get("Target")
        while "/../" in path:
            path = re.sub(r"[^/]+/\.\./", "", path, count=1)
        if r.get("Target").startswith("/"):
            path = r.get("Target").lstrip("/")
        if path in names:
            out.append(path)
    return out


def read_xlsx(path):
    """{sheet name: {(row, col): (formula or None, value)}}, the defined names and chart formulas."""
    z = zipfile.ZipFile(path)
    names = z.namelist()
    sst = []
    if "xl/sharedStrings.xml" in names:
        root = ET.fromstring(z.read("xl/sharedStrings.xml"))
        for si in root.findall("m:si", NS):
            sst.append("".join(t.text or "" for t in si.iter("{%s}t" % NS["m"])))
    wb = ET.fromstring(z.read("xl/workbook.xml"))
    rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
    target = {r.get("Id"): r.get("Target") for r in rels.findall("rel:Relationship", NS)}
    sheets = {}
    order = []
    for s in wb.find("m:sheets", NS):
        name = s.get("name")
        order.append(name)
        part = "xl/" + target[s.get("{%s}id" % NS["r"])].lstrip("/").replace("xl/", "", 1)
        cells = {}
        root = ET.fromstring(z.read(part))
        for c in root.iter("{%s}c" % NS["m"]):
            r, col = parse_a1(c.get("r"))
            t = c.get("t", "n")
            f = c.find("m:f", NS)
            v = c.find("m:v", NS)
            formula = f.text if f is not None and f.text else None
            value = None
            if t == "s" and v is not None:
                value = ("s", sst[int(v.text)])
            elif t == "inlineStr":
                value = ("s", "".join(x.text or "" for x in c.iter("{%s}t" % NS["m"])))
            elif t == "str":
                value = ("s", v.text or "" if v is not None else "")
            elif t == "b" and v is not None:
                value = ("b", v.text)
            elif t == "e" and v is not None:
                value = ("e", v.text)
            elif v is not None and v.text is not None:
                value = ("n", norm_number(v.text))
            if formula is None and value is None:
                continue
            cells[(r, col)] = (formula, value)
        sheets[name] = cells
    defined = []
    dn = wb.find("m:definedNames", NS)
    if dn is not None:
        for d in dn:
            scope = d.get("localSheetId")
            defined.append([d.get("name"), order[int(scope)] if scope is not None else None, d.text])
    # Charts in the order of the sheets and of the drawings on each: Calc numbers chart parts as
    # it meets them, which need not be the same in two saves of one book.
    parts = []
    for s in wb.find("m:sheets", NS):
        sheet_part = "xl/" + target[s.get("{%s}id" % NS["r"])].lstrip("/").replace("xl/", "", 1)
        for drawing in related(z, names, sheet_part, "/drawing"):
            for frame in ET.fromstring(z.read(drawing)).iter("{%s}chart" % NS["c"]):
                rid = frame.get("{%s}id" % NS["r"])
                parts += [p for p in related(z, names, drawing, "/chart", rid) if p not in parts]
    parts += [n for n in sorted(names) if n.startswith("xl/charts/chart") and n.endswith(".xml")
              and n not in parts]
    charts = []
    for n in parts:
        root = ET.fromstring(z.read(n))
        charts.append([f.text for f in root.iter("{%s}f" % NS["c"])])
    return {"order": order, "sheets": sheets, "names": defined, "charts": charts}


# ---- Driving Calc ----

class Calc:
    """One headless Calc, reached through a named pipe; restarted when its bridge dies."""

    def __init__(self, tag):
        self.tag = tag
        self.proc = None
        self.desktop = None

    def start(self):
        import uno
        profile = "/tmp/lo_pairs_profile_%s" % self.tag
        pipe = "lo_pairs_%d_%s" % (os.getpid(), self.tag)
        self.proc = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
             "--nolockcheck", "-env:UserInstallation=file://" + profile,
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + 60
        while True:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.3)
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

    def stop(self):
        if self.desktop is not None:
            try:
                self.desktop.terminate()
            except Exception:
                pass
        if self.proc is not None:
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        self.desktop = None

    def new_doc(self):
        return self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                                 (prop("Hidden", True),))


def prop(name, value):
    from com.sun.star.beans import PropertyValue
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def save(doc, path):
    doc.storeToURL("file://" + os.path.abspath(path), (prop("FilterName", XLSX_FILTER),))


def sheet_ref(name):
    """A sheet's name as Calc's API formulas write it."""
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        return "$" + name
    return "$'" + name.replace("'", "''") + "'"


def sort_range(rng, field, ascending):
    """Sorts a range of rows through Calc's own sort, on the range's column `field`, no header."""
    import uno
    from com.sun.star.table import TableSortField
    desc = rng.createSortDescriptor()
    sf = TableSortField()
    sf.Field = field
    sf.IsAscending = ascending
    props = []
    for p in desc:
        if p.Name == "SortFields":
            p.Value = uno.Any("[]com.sun.star.table.TableSortField", (sf,))
        elif p.Name == "ContainsHeader":
            p.Value = False
        props.append(p)
    uno.invoke(rng, "sort", (tuple(props),))


# ---- The base workbook ----

class Base:
    pass


def build_base(rng, calc, force=None):
    """The base workbook. FORCE sets some of its choices (header, nrows, running, running_form,
    summary_first, chart, chart_on, gcol, chart_two) after they are drawn, so that the draws
    stay as they are for every seed."""
    from com.sun.star.table import CellAddress, CellRangeAddress
    from com.sun.star.awt import Rectangle
    force = force or {}
    b = Base()
    b.header = rng.random() < 0.7
    b.nrows = int(round(math.exp(rng.uniform(math.log(20), math.log(400)))))
    b.running = rng.random() < 0.5
    b.summary_first = rng.random() < 0.5
    b.chart = rng.random() < 0.35
    b.chart_on = rng.choice(["Data", "Summary"])
    b.running_form = "chain"
    for key in ("header", "nrows", "running", "running_form", "summary_first", "chart", "chart_on"):
        if key in force:
            setattr(b, key, force[key])
    b.ncols = 8 if b.running else 7
    cats = CATS[:rng.randint(3, 6)]
    b.first = 1 if b.header else 0
    b.last = b.first + b.nrows - 1
    R1, RN = b.first + 1, b.last + 1  # 1-based rows of the table's first and last record

    rows = []
    ids = []
    for i in range(b.nrows):
        rid = 1001 + i
        ids.append(rid)
        name = "%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS))
        price = round(rng.uniform(1, 500), 2)
        qty = float(rng.randint(1, 20))
        date = float(44927 + rng.randint(0, 730))
        rows.append([float(rid), name, price, qty, date, rng.choice(cats)])
    b.ids = ids
    b.max_id = ids[-1]
    b.cats = cats

    doc = calc.new_doc()
    sheets = doc.Sheets
    data = sheets.getByIndex(0)
    data.Name = "Data"
    sheets.insertNewByName("Summary", 0 if b.summary_first else 1)
    summary = sheets.getByName("Summary")
    values = ([ROLES[:6]] if b.header else []) + rows
    data.getCellRangeByPosition(0, 0, 5, len(values) - 1).setDataArray(tuple(tuple(r) for r in values))
    if b.header:
        data.getCellRangeByPosition(6, 0, b.ncols - 1, 0).setDataArray((tuple(ROLES[6:b.ncols]),))
    formulas = []
    for r in range(b.first, b.last + 1):
        R = r + 1
        f = ["=C%d*D%d" % (R, R)]
        if b.running:
            f.append(running_formula(b, r))
        formulas.append(tuple(f))
    data.getCellRangeByPosition(6, b.first, b.ncols - 1, b.last).setFormulaArray(tuple(formulas))

    # Names: a global one over the totals or prices, one scoped to Data over the quantities or
    # categories. Summary formulas read the global one too.
    gcol = force.get("gcol", rng.choice(["G", "C"]))
    lcol = rng.choice(["D", "F"])
    b.gcol = gcol
    doc.NamedRanges.addNewByName("Amounts", "$Data.$%s$%d:$%s$%d" % (gcol, R1, gcol, RN),
                                 CellAddress(0, 0, 0), 0)
    data.NamedRanges.addNewByName("LocalSet", "$Data.$%s$%d:$%s$%d" % (lcol, R1, lcol, RN),
                                  CellAddress(0, 0, 0), 0)

    b.summary = []
    m = rng.randint(5, 30)
    cells = []
    for k in range(m):
        # The first reads one cell, so that every seed has a formula to re-point.
        kind = "cell" if k == 0 else rng.choices(["cell", "sum", "sumif", "vlookup", "agg", "name", "plus"],
                                                 [5, 2, 2, 2, 1, 1, 1])[0]
        measure = {"row": k, "kind": kind}
        r = rng.randint(R1, RN)
        if kind == "cell":
            col = rng.choice(["D", "D", "F", "G", "C"])
            mult = col in "CDG" and rng.random() < 0.4
            measure.update(col=col, ref_row=r - 1, mult=mult)
            f = "=$Data.%s%d%s" % (col, r, "*2" if mult else "")
        elif kind == "sum":
            col = rng.choice(["G", "C", "D"])
            lo, hi = (R1, RN) if rng.random() < 0.7 else sorted(rng.sample(range(R1, RN + 1), 2))
            f = "=SUM($Data.%s%d:%s%d)" % (col, lo, col, hi)
        elif kind == "sumif":
            f = '=SUMIF($Data.F%d:F%d;"%s";$Data.G%d:G%d)' % (R1, RN, rng.choice(cats), R1, RN)
        elif kind == "vlookup":
            last_col = col_letter(b.ncols - 1)
            f = "=VLOOKUP(%d;$Data.A%d:%s%d;%d;0)" % (rng.choice(ids), R1, last_col, RN,
                                                      rng.randint(2, b.ncols))
        elif kind == "agg":
            f = "=%s($Data.%s%d:%s%d)" % (rng.choice(["COUNT", "AVERAGE", "MAX", "MIN"]),
                                         *(lambda c: (c, R1, c, RN))(rng.choice("CDE")))
        elif kind == "name":
            f = "=%s(Amounts)" % rng.choice(["SUM", "MAX", "COUNT"])
        else:
            f = "=$Data.C%d+$Data.D%d" % (r, r)
        measure["formula"] = f
        b.summary.append(measure)
        cells.append(("Measure %d" % (k + 1), f))
    summary.getCellRangeByPosition(0, 0, 0, m - 1).setDataArray(tuple((c[0],) for c in cells))
    summary.getCellRangeByPosition(1, 0, 1, m - 1).setFormulaArray(tuple((c[1],) for c in cells))

    if b.chart:
        data_idx = data.getRangeAddress().Sheet
        host = data if b.chart_on == "Data" else summary
        two = force.get("chart_two", rng.random() < 0.3)
        b.chart_cols = c0, c1 = (2, 3) if two else (6, 6)
        rect = Rectangle(22000 if b.chart_on == "Data" else 9000, 1000, 9000, 6000)
        host.Charts.addNewByName("Chart1", rect,
                                 (CellRangeAddress(data_idx, c0, 0 if b.header else b.first, c1, b.last),),
                                 b.header, False)
    return b, doc


def running_formula(b, r):
    """The running total of row r: the one above plus this row's total, or (anchored) the sum of
    the totals from the first record down."""
    R = r + 1
    if b.running_form == "anchored":
        return "=SUM(G$%d:G%d)" % (b.first + 1, R)
    if b.running_form == "diff":
        # A running difference: this row's total less the one above.
        return "=G%d" % R if r == b.first else "=G%d-G%d" % (R, R - 1)
    return "=G%d" % R if r == b.first else "=H%d+G%d" % (R - 1, R)


# ---- The edits, and what each does to the cells ----

class State:
    """The Data sheet as the edits leave it: where each old line and each old cell now is."""

    def __init__(self, b, data_cells, data_old="Data"):
        self.b = b
        self.rows = list(range(b.last + 1))       # current row -> old row, None for an added one
        self.cols = list(range(b.ncols))          # current column -> old column
        self.cellmap = {k: k for k in data_cells}  # old cell -> current cell, None when deleted
        self.data_old = data_old
        self.data_name = data_old
        # Other sheets: renamed (old -> new name) and deleted. The shapes' own additions follow:
        # formulas a report must tell as changed (kept or re-pointed by hand where the spreadsheet
        # would have rewritten them), and names and charts (by index) set by hand.
        self.renamed = {}
        self.removed_sheets = set()
        self.shape = None
        self.formula_changes = set()
        self.names_by_hand = set()
        self.charts_by_hand = set()
        self.required = set()                     # (sheet, A1) typed or re-pointed; "Data" named
                                                  # so whatever it is renamed to later
        self.rects = []
        self.row_moves = 0
        self.sorted = None
        # Where the shapes with several moves need more: the old cells a sort of a run moved, the
        # columns moved, and the rows of other sheets (current row -> old row, None when added).
        self.sort_moved = None
        self.col_moves = 0
        self.sheet_rows = {}
        self.notes = []
        self.edits = []
        self.rect_done = False

    @property
    def first(self):
        return self.b.first

    def remap(self, f):
        self.cellmap = {k: (f(*v) if v is not None else None) for k, v in self.cellmap.items()}

    def inverse(self):
        return {v: k for k, v in self.cellmap.items() if v is not None}


def used_end(sheet):
    cur = sheet.createCursor()
    cur.gotoEndOfUsedArea(False)
    a = cur.getRangeAddress()
    return a.EndRow, a.EndColumn


def record_values(b, rng, n):
    out = []
    for _ in range(n):
        b.max_id += 1
        out.append([float(b.max_id), "%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS)),
                    round(rng.uniform(1, 500), 2), float(rng.randint(1, 20)),
                    float(44927 + rng.randint(0, 730)), rng.choice(b.cats)])
    return out


def edit_ins_rows(st, rng, data, doc):
    n = len(st.rows)
    i = rng.randint(st.first, n)
    k = rng.randint(1, 3)
    filled = i == n or rng.random() < 0.5
    if filled:
        insert_records(st, rng, data, i, k)
    else:
        data.Rows.insertByIndex(i, k)
        st.rows[i:i] = [None] * k
        st.remap(lambda r, c: (r + k if r >= i else r, c))
    st.edits.append({"kind": "ins_rows", "at": i, "count": k, "filled": filled})
    return True


def pick_old_run(st, rng, k):
    """A start of k consecutive current data rows that all came from OLD, or None."""
    starts = [s for s in range(st.first, len(st.rows) - k + 1)
              if all(st.rows[s + j] is not None for j in range(k))]
    return rng.choice(starts) if starts else None


def edit_del_rows(st, rng, data, doc):
    k = rng.randint(1, 3)
    i = pick_old_run(st, rng, k)
    if i is None:
        return False
    data.Rows.removeByIndex(i, k)
    del st.rows[i:i + k]
    st.remap(lambda r, c: None if i <= r < i + k else (r - k if r >= i + k else r, c))
    st.edits.append({"kind": "del_rows", "at": i, "count": k})
    return True


def edit_move_rows(st, rng, data, doc):
    ndata = len(st.rows) - st.first
    k = rng.randint(1, max(1, min(5, ndata // 4)))
    s = pick_old_run(st, rng, k)
    if s is None:
        return False
    targets = [t for t in range(st.first, len(st.rows) - k + 1) if t != s]
    t = rng.choice(targets)
    move_rows_at(st, data, s, k, t)
    return True


def move_rows_at(st, data, s, k, t):
    """Current rows s..s+k-1 cut and inserted so that they start at row t of the result."""
    from com.sun.star.table import CellAddress, CellRangeAddress
    sheet = data.getRangeAddress().Sheet
    _, end_col = used_end(data)
    # As a user cuts whole rows and inserts them elsewhere: room made at the target, the rows
    # moved into it (every reference to them follows), the emptied rows deleted.
    if t < s:
        data.Rows.insertByIndex(t, k)
        data.moveRange(CellAddress(sheet, 0, t), CellRangeAddress(sheet, 0, s + k, end_col, s + 2 * k - 1))
        data.Rows.removeByIndex(s + k, k)
    else:
        data.Rows.insertByIndex(t + k, k)
        data.moveRange(CellAddress(sheet, 0, t + k), CellRangeAddress(sheet, 0, s, end_col, s + k - 1))
        data.Rows.removeByIndex(s, k)
    blk = st.rows[s:s + k]
    del st.rows[s:s + k]
    st.rows[t:t] = blk

    def f(r, c):
        if s <= r < s + k:
            return (r - s + t, c)
        r2 = r - k if r >= s + k else r
        return (r2 + k if r2 >= t else r2, c)
    st.remap(f)
    st.row_moves += 1
    st.edits.append({"kind": "move_rows", "from": s, "count": k, "to": t})


def edit_del_row_ins_blank(st, rng, data, doc):
    i = pick_old_run(st, rng, 1)
    if i is None:
        return False
    data.Rows.removeByIndex(i, 1)
    del st.rows[i]
    st.remap(lambda r, c: None if r == i else (r - 1 if r > i else r, c))
    choices = [j for j in range(st.first, len(st.rows)) if abs(j - i) >= 3]
    if not choices:
        return False
    j = rng.choice(choices)
    data.Rows.insertByIndex(j, 1)
    st.rows[j:j] = [None]
    st.remap(lambda r, c: (r + 1 if r >= j else r, c))
    st.edits.append({"kind": "del_row_ins_blank", "deleted": i, "inserted": j})
    return True


def edit_sort(st, rng, data, doc):
    b = st.b
    field = rng.choice([1, 2, 3, 4, 5])
    asc = rng.random() < 0.5
    sort_range(data.getCellRangeByPosition(0, st.first, b.ncols - 1, len(st.rows) - 1), field, asc)
    got = data.getCellRangeByPosition(0, st.first, 0, len(st.rows) - 1).getDataArray()
    row_of_id = {rid: st.first + i for i, rid in enumerate(b.ids)}
    new_rows = [row_of_id[int(v[0])] for v in got]
    where = {old: st.first + i for i, old in enumerate(new_rows)}
    st.rows[st.first:] = new_rows
    st.remap(lambda r, c: (where.get(r, r), c))
    st.sorted = new_rows
    st.edits.append({"kind": "sort", "column": ROLES[field], "ascending": asc})
    return True


def edit_ins_cols(st, rng, data, doc):
    n = len(st.cols)
    j = rng.randint(0, n - 1)
    w = rng.randint(1, 2)
    filled = rng.random() < 0.6
    insert_columns(st, rng, data, j, w, filled)
    st.edits.append({"kind": "ins_cols", "at": j, "count": w, "filled": filled})
    return True


def edit_del_cols(st, rng, data, doc):
    cands = [j for j, o in enumerate(st.cols) if o is not None]
    j = rng.choice(cands)
    role = ROLES[st.cols[j]]
    data.Columns.removeByIndex(j, 1)
    del st.cols[j]
    st.remap(lambda r, c: None if c == j else (r, c - 1 if c > j else c))
    st.edits.append({"kind": "del_cols", "at": j, "role": role})
    return True


def type_into(st, rng, data, cells):
    for (r, c) in cells:
        cell = data.getCellByPosition(c, r)
        if rng.random() < 0.5:
            cell.setValue(float(rng.randint(1, 999)))
        else:
            cell.setString(rng.choice(WORDS).upper())
        st.required.add(("Data", a1(r, c)))


def edit_cut_paste(st, rng, data, doc):
    from com.sun.star.table import CellAddress, CellRangeAddress
    ncols = len(st.cols)
    last = len(st.rows) - 1
    w = rng.randint(1, 3)
    h = rng.randint(2, min(10, last - st.first + 1))
    c0 = rng.randint(0, ncols - w)
    r0 = rng.randint(st.first, last - h + 1)
    if rng.random() < 0.5:
        dc, dr = ncols + rng.randint(1, 3), rng.randint(st.first, last - h + 1)
    else:
        dr, dc = last + 1 + rng.randint(1, 3), rng.randint(0, ncols - w)
    sheet = data.getRangeAddress().Sheet
    data.moveRange(CellAddress(sheet, dc, dr), CellRangeAddress(sheet, c0, r0, c0 + w - 1, r0 + h - 1))
    st.remap(lambda r, c: (r - r0 + dr, c - c0 + dc) if r0 <= r < r0 + h and c0 <= c < c0 + w else (r, c))
    st.rects.append({"src_row": r0, "rows": h, "src_col": c0, "cols": w, "dst_row": dr, "dst_col": dc})
    st.edits.append({"kind": "cut_paste", "src": "%s:%s" % (a1(r0, c0), a1(r0 + h - 1, c0 + w - 1)),
                     "dst": a1(dr, dc)})
    return True


def edit_ins_cells_down(st, rng, data, doc):
    from com.sun.star.table import CellRangeAddress
    from com.sun.star.sheet.CellInsertMode import DOWN
    ncols = len(st.cols)
    last = len(st.rows) - 1
    w = rng.randint(1, 3)
    h = rng.randint(1, 2)
    c0 = rng.randint(0, ncols - w)
    r0 = rng.randint(st.first, last - 1)
    sheet = data.getRangeAddress().Sheet
    data.insertCells(CellRangeAddress(sheet, c0, r0, c0 + w - 1, r0 + h - 1), DOWN)
    st.remap(lambda r, c: (r + h, c) if c0 <= c < c0 + w and r >= r0 else (r, c))
    st.rects.append({"src_row": r0, "rows": last - r0 + 1, "src_col": c0, "cols": w,
                     "dst_row": r0 + h, "dst_col": c0})
    typed = rng.random() < 0.5
    st.edits.append({"kind": "ins_cells_down", "cells": "%s:%s" % (a1(r0, c0), a1(r0 + h - 1, c0 + w - 1)),
                     "typed": typed})
    if typed:
        type_into(st, rng, data, [(r, c) for r in range(r0, r0 + h) for c in range(c0, c0 + w)])
    return True


def edit_ins_cells_right(st, rng, data, doc):
    from com.sun.star.table import CellRangeAddress
    from com.sun.star.sheet.CellInsertMode import RIGHT
    ncols = len(st.cols)
    last = len(st.rows) - 1
    h = rng.randint(1, 5)
    c0 = rng.randint(0, ncols - 2)
    r0 = rng.randint(st.first, last - h + 1)
    sheet = data.getRangeAddress().Sheet
    data.insertCells(CellRangeAddress(sheet, c0, r0, c0, r0 + h - 1), RIGHT)
    st.remap(lambda r, c: (r, c + 1) if r0 <= r < r0 + h and c >= c0 else (r, c))
    st.rects.append({"src_row": r0, "rows": h, "src_col": c0, "cols": ncols - c0,
                     "dst_row": r0, "dst_col": c0 + 1})
    typed = rng.random() < 0.5
    st.edits.append({"kind": "ins_cells_right", "cells": "%s:%s" % (a1(r0, c0), a1(r0 + h - 1, c0)),
                     "typed": typed})
    if typed:
        type_into(st, rng, data, [(r, c0) for r in range(r0, r0 + h)])
    return True


def edit_rename(st, rng, data, doc):
    name = rng.choice(NEW_NAMES)
    data.Name = name
    st.data_name = name
    st.edits.append({"kind": "rename", "to": name})
    return True


def edit_values(st, rng, data, doc, summary):
    b = st.b
    inv = st.inverse()
    editable = []
    for cur, old in inv.items():
        r, c = cur
        if old[0] < b.first or old[1] not in (1, 2, 3, 4, 5):
            continue
        editable.append((cur, old[1]))
    editable.sort()
    n = rng.randint(1, 5)
    done = []
    for (r, c), role in rng.sample(editable, min(n, len(editable))):
        cell = data.getCellByPosition(c, r)
        if role in (1, 5):
            old = cell.getString()
            new = old.upper() if role == 1 and old.upper() != old else rng.choice(
                [x for x in b.cats + ["Export"] if x != old])
            cell.setString(new)
        else:
            old = cell.getValue()
            if role == 2:
                new = round(old * rng.choice([1.03, 0.9, 1.25]) + 0.01, 2)
            else:
                new = old + rng.randint(1, 9)
            cell.setValue(new)
        st.required.add(("Data", a1(r, c)))
        done.append(a1(r, c))
    if rng.random() < 0.2:
        k = rng.randrange(len(b.summary))
        summary.getCellByPosition(0, k).setString("Measure %d (rev)" % (k + 1))
        st.required.add(("Summary", a1(k, 0)))
        done.append("Summary!" + a1(k, 0))
    st.edits.append({"kind": "edit_values", "cells": done})
    return bool(done)


def edit_repoint(st, rng, data, doc, summary):
    specs = [s for s in st.b.summary if s["kind"] == "cell"]
    rng.shuffle(specs)
    for s in specs:
        old_col = ord(s["col"]) - 65
        cur = st.cellmap.get((s["ref_row"], old_col))
        if cur is None:
            continue
        r, c = cur
        col_vals = data.getCellRangeByPosition(c, st.first, c, len(st.rows) - 1).getDataArray()
        val = data.getCellRangeByPosition(c, r, c, r).getDataArray()[0][0]
        same = [st.first + i for i, v in enumerate(col_vals) if st.first + i != r and v[0] == val]
        others = [st.first + i for i, v in enumerate(col_vals) if st.first + i != r and v[0] != ""]
        pool = same or others
        if not pool:
            continue
        r2 = rng.choice(pool)
        f = "=%s.%s%d%s" % (sheet_ref(st.data_name), col_letter(c), r2 + 1, "*2" if s["mult"] else "")
        summary.getCellByPosition(1, s["row"]).setFormula(f)
        st.required.add(("Summary", a1(s["row"], 1)))
        st.edits.append({"kind": "repoint", "cell": "Summary!" + a1(s["row"], 1),
                         "from": a1(r, c), "to": a1(r2, c), "same_value": bool(same)})
        return True
    return False


def edit_clear_last(st, rng, data, doc, summary):
    on_data = rng.random() < 0.6
    sheet = data if on_data else summary
    name = "Data" if on_data else "Summary"
    er, ec = used_end(sheet)
    row = sheet.getCellRangeByPosition(0, er, ec, er).getFormulaArray()[0]
    cs = [c for c, v in enumerate(row) if v != ""]
    if not cs:
        return False
    c = cs[-1]
    sheet.getCellByPosition(c, er).clearContents(1 | 2 | 4 | 16)
    st.required.add((name, a1(er, c)))
    st.edits.append({"kind": "clear_last", "cell": "%s!%s" % (name, a1(er, c))})
    return True


EDITS = {"ins_rows": edit_ins_rows, "del_rows": edit_del_rows, "move_rows": edit_move_rows,
         "del_row_ins_blank": edit_del_row_ins_blank, "sort": edit_sort, "ins_cols": edit_ins_cols,
         "del_cols": edit_del_cols, "cut_paste": edit_cut_paste, "ins_cells_down": edit_ins_cells_down,
         "ins_cells_right": edit_ins_cells_right, "rename": edit_rename, "edit_values": edit_values,
         "repoint": edit_repoint, "clear_last": edit_clear_last}


def choose_kinds(seed, rng):
    """The seed's edits: its primary kind by turn, then up to two more that do not make the
    truth ambiguous (a block shifted or cut is combined only with renames and typed cells)."""
    kinds = [KINDS[(seed - 1) % len(KINDS)]]
    for _ in range(rng.choices([0, 1, 2], [45, 35, 20])[0]):
        if any(k in RECT_KINDS for k in kinds):
            pool = LIGHT_KINDS
        elif any(k in ROW_KINDS | COL_KINDS | {"sort"} for k in kinds):
            pool = set(KINDS) - RECT_KINDS
        else:
            pool = set(KINDS)
        kinds.append(rng.choice(sorted(pool - set(kinds))))
    return sorted(kinds, key=ORDER.index)


# ---- Truth ----

def lis_length(seq):
    tails = []
    for x in seq:
        i = bisect.bisect_left(tails, x)
        if i == len(tails):
            tails.append(x)
        else:
            tails[i] = x
    return len(tails)


def all_lines_deleted(ref, st, b):
    """Whether every row or every column of a Data reference (as OLD writes it) was deleted."""
    m = re.fullmatch(r"('[^']*'|[^!]*)!\$?([A-Z]+)\$?(\d+)(?::\$?([A-Z]+)\$?(\d+))?", ref or "")
    if not m:
        return False
    sheet = m.group(1)
    if sheet.startswith("'"):
        sheet = sheet[1:-1].replace("''", "'")
    if sheet != st.data_old:
        return False
    r0, c0 = parse_a1(m.group(2) + m.group(3))
    r1, c1 = parse_a1((m.group(4) or m.group(2)) + (m.group(5) or m.group(3)))
    kept_rows = {o for o in st.rows if o is not None}
    kept_cols = {o for o in st.cols if o is not None}
    rows_gone = all(r not in kept_rows and r <= b.last for r in range(r0, r1 + 1))
    cols_gone = all(c not in kept_cols and c < b.ncols for c in range(c0, c1 + 1))
    return rows_gone or cols_gone


REF_ROW = re.compile(r"(?<![A-Za-z0-9_.!$'])\$?[A-Z]{1,3}\$?(\d+)(?![\d(])")


def reads_other_row(formula, row1):
    """Whether a formula of row ROW1 (1-based) reads a cell of its sheet in another row."""
    text = re.sub(r"'[^']*'!\S+|\b[A-Za-z_][A-Za-z0-9_ ]*!\$?[A-Z]+\$?\d+(:\$?[A-Z]+\$?\d+)?", "", formula)
    text = re.sub(r'"[^"]*"', "", text)
    return any(int(m.group(1)) != row1 for m in REF_ROW.finditer(text))


def derive_truth(seed, b, st, kinds, old, new):
    do, dn = st.data_old, st.data_name
    rename = dict(st.renamed)
    rename[do] = dn
    notes = list(st.notes)
    data_new = new["sheets"][dn]
    # Added lines that nothing follows are invisible in a file: drop them from the truth.
    last_row = max((r for r, _ in data_new), default=-1)
    last_col = max((c for _, c in data_new), default=-1)
    rows_added = [i for i, o in enumerate(st.rows) if o is None and i <= last_row]
    kept = {o for o in st.rows if o is not None}
    rows_removed = [r for r in range(b.last + 1) if r not in kept]
    cols_added = [j for j, o in enumerate(st.cols) if o is None and j <= last_col]
    keptc = {o for o in st.cols if o is not None}
    cols_removed = [c for c in range(b.ncols) if c not in keptc]

    row_map = [-1 if o is None else o for o in st.rows]
    survivors = [o for o in st.rows[b.first:] if o is not None]
    if st.sorted is not None:
        n = len(survivors)
        moves = {"min": 1 if survivors != sorted(survivors) else 0, "max": n - lis_length(survivors)}
    else:
        moves = {"min": st.row_moves, "max": st.row_moves}

    required = {(rename.get(s, s), a) for s, a in st.required}
    formula_changes = {(rename.get(s, s), a) for s, a in st.formula_changes}
    value_edits = set()
    suspicious = []
    added_rows, added_cols = set(rows_added), set(cols_added)
    for sname, cells in old["sheets"].items():
        if sname in st.removed_sheets:
            continue
        nname = rename.get(sname, sname)
        ncells = new["sheets"][nname]
        if sname == do:
            cmap = st.cellmap
        elif sname in st.sheet_rows:
            where = {o: i for i, o in enumerate(st.sheet_rows[sname]) if o is not None}
            cmap = {k: ((where[k[0]], k[1]) if k[0] in where else None) for k in cells}
        else:
            cmap = {k: k for k in cells}
        image = set()
        for pos, (f, v) in cells.items():
            npos = cmap.get(pos)
            if npos is None:
                continue
            image.add(npos)
            nf, nv = ncells.get(npos, (None, None))
            if v == nv:
                continue
            key = (nname, a1(*npos))
            if key in required:
                continue
            if nf is not None:
                value_edits.add(key)
            else:
                suspicious.append("%s!%s %r -> %r changed though nothing typed there" % (nname, a1(*npos), v, nv))
                required.add(key)
        for npos, (nf, nv) in ncells.items():
            if npos in image:
                continue
            key = (nname, a1(*npos))
            if key in required:
                continue
            if sname == do and (npos[0] in added_rows or npos[1] in added_cols):
                continue
            if sname in st.sheet_rows and npos[0] < len(st.sheet_rows[sname]) \
                    and st.sheet_rows[sname][npos[0]] is None:
                continue
            suspicious.append("%s!%s %r appeared with nothing typed there" % (nname, a1(*npos), nv))
            required.add(key)
    # A typed cell that reads as before is no edit.
    for key in sorted(required):
        sname, addr = key
        pos = parse_a1(addr)
        osheet = {v: k for k, v in rename.items()}.get(sname, sname)
        ocells = old["sheets"][osheet]
        npos_cells = new["sheets"][sname]
        opos = pos
        if osheet == do:
            inv = st.inverse()
            opos = inv.get(pos)
        before = ocells.get(opos) if opos is not None else None
        after = npos_cells.get(pos)
        if before == after and key not in formula_changes:
            required.discard(key)
            notes.append("%s!%s typed with what it held: not an edit" % key)
    notes.extend(suspicious)

    # After a sort, Calc writes each moved formula as if copied to its new row: a running total
    # then reads another row than before, which a report may tell even where its value stayed.
    allowed = set()
    if st.sort_moved is not None:
        # The shapes with several moves say which cells a sort moved: those whose formula reads
        # another row may be told either way.
        for (r, c) in st.sort_moved:
            cur = st.cellmap.get((r, c))
            f = old["sheets"][do].get((r, c), (None, None))[0]
            if cur is not None and f is not None and reads_other_row(f, r + 1):
                allowed.add((dn, a1(*cur)))
    elif st.sorted is not None:
        for (r, c), cur in st.cellmap.items():
            f = old["sheets"][do].get((r, c), (None, None))[0]
            if cur is not None and f is not None and r >= b.first and ROLES[c] == "Running":
                allowed.add((dn, a1(*cur)))

    # Names and charts: Calc's own rewriting is no change; a reference whose every line was
    # deleted is carried to #REF!, and one that Calc pointed at other cells instead is a change.
    names_changed = 0
    names_which = []
    new_names = {(n, sc): ref for n, sc, ref in new["names"]}
    for n, sc, ref in old["names"]:
        got = new_names.get((n, rename.get(sc, sc)))
        told = n if sc is None else "%s!%s" % (rename.get(sc, sc), n)
        if n in st.names_by_hand:
            names_changed += 1
            names_which.append(told)
        elif got is None or (all_lines_deleted(ref, st, b) and "#REF!" not in got):
            names_changed += 1
            names_which.append(told)
            notes.append("name %s: %s became %s" % (n, ref, got))
    charts_changed = 0
    for i, refs in enumerate(old["charts"]):
        got = new["charts"][i] if i < len(new["charts"]) else None
        if i in st.charts_by_hand:
            charts_changed += 1
        elif got is None or len(got) != len(refs) or any(
                all_lines_deleted(a, st, b) and "#REF!" not in g for a, g in zip(refs, got)):
            charts_changed += 1
            notes.append("chart %d: %s became %s" % (i + 1, refs, got))

    truth = {
        "seed": seed,
        "kinds": kinds,
        "edits": st.edits,
        "base": {"header": b.header, "rows": b.nrows, "running_total": b.running,
                 "summary_first": b.summary_first, "chart": (b.chart_on if b.chart else None),
                 "summary_formulas": len(b.summary)},
        "data_sheet": {"old": do, "new": dn},
        "renamed": ([[do, dn]] if dn != do else []) + sorted([o, n] for o, n in st.renamed.items()),
        "rows_added": {dn: rows_added} if rows_added else {},
        "rows_removed": {dn: rows_removed} if rows_removed else {},
        "cols_added": {dn: cols_added} if cols_added else {},
        "cols_removed": {dn: cols_removed} if cols_removed else {},
        "row_moves": moves,
        "col_moves": st.col_moves,
        "rect_moves": st.rects,
        "row_map": row_map,
        "cell_edits": sorted([s, a] for s, a in required),
        "value_edits": sorted([s, a] for s, a in value_edits - required),
        "allowed_edits": sorted([s, a] for s, a in allowed - required - value_edits),
        "names_changed": names_changed,
        "charts_changed": charts_changed,
        "names": {"old": old["names"], "new": new["names"]},
        "charts": {"old": old["charts"], "new": new["charts"]},
        "notes": notes,
    }
    if st.col_moves:
        truth["col_map"] = [-1 if o is None else o for o in st.cols]
    for sname, rows in sorted(st.sheet_rows.items()):
        last = max((r for r, _ in new["sheets"][sname]), default=-1)
        added = [i for i, o in enumerate(rows) if o is None and i <= last]
        if added:
            truth["rows_added"][sname] = added
    if st.rects:
        truth["cell_map"] = sorted([r, c, v[0], v[1]] for (r, c), v in st.cellmap.items() if v is not None)
    if st.shape is not None:
        # The shapes' truth says more: the sheets deleted, which names changed, and the verdict
        # on each formula told: those in formula_changes are changes, every other formula the
        # spreadsheet rewrote (the value edits among them) is carried.
        if b.running:
            truth["base"]["running_form"] = b.running_form
        truth["shape"] = st.shape[0]
        truth["variant"] = st.shape[1]
        truth["sheets_removed"] = sorted(st.removed_sheets)
        truth["names_which"] = sorted(names_which)
        truth["formula_changes"] = sorted([s, a] for s, a in formula_changes)
        # The running totals a sort moved may be told either way, their values changed or not.
        truth["either_verdict"] = sorted([s, a] for s, a in allowed - required)
    return truth


# ---- Shapes: edits met daily, each on seeds of its own ----
#
# Seeds from SHAPE_SEED0 on make one shape each, by turn, and within a shape its variants by
# turn; their draws are their own, so the seeds below keep what they make.

SHAPE_SEED0 = 1001
SHAPES = [
    # A row (or two) deleted and as many inserted elsewhere, prices beside them raised 3 %.
    ("del_ins_rows", ["20 rows, 1", "400 rows, 1", "2000 rows, 1",
                      "20 rows, 2", "400 rows, 2", "2000 rows, 2"]),
    # A tax table's column deleted that formulas read: Net, Tax, Code (with the rate) or Gross.
    ("del_col_read", ["Net", "Tax", "Code", "Gross"]),
    # A column inserted, and another deleted right or left of it.
    ("ins_del_cols", ["insert left", "insert right"]),
    # Two or three structural edits, the last deleting lines that formulas read, and typed values.
    ("multi_struct", ["2 edits", "3 edits"]),
    # A block cut and pasted lower in the same columns, holding a corner of the ranges that a
    # Summary formula, a name and a chart read.
    ("cut_corner", ["bottom", "top"]),
    ("col_left_of_chart", ["insert, one series", "delete, one series", "insert, two series",
                           "delete, two series"]),
    ("remove_cells", ["shift up", "shift left"]),
    ("sheets_3d", ["rename first", "rename last", "delete last"]),
    # A formula, name or chart series that the spreadsheet rewrote, typed back or re-pointed.
    ("kept_by_hand", ["moved, kept", "moved, re-pointed", "sorted, kept", "sorted, re-pointed",
                      "name kept", "name re-pointed", "chart kept", "chart re-pointed"]),
]


def shape_of(seed):
    i = seed - SHAPE_SEED0
    name, variants = SHAPES[i % len(SHAPES)]
    return name, variants[(i // len(SHAPES)) % len(variants)]


class ShapeRun:
    """One shape seed's workbook: built, saved as OLD once its base is made, then edited."""

    def __init__(self, calc, folder):
        self.calc = calc
        self.folder = folder
        self.doc = None
        self.old = None

    def base(self, rng, force):
        b, self.doc = build_base(rng, self.calc, force)
        return b, self.doc.Sheets.getByName("Data"), self.doc.Sheets.getByName("Summary")

    def snapshot(self, b, data_old="Data"):
        path = os.path.join(self.folder, "old.xlsx")
        save(self.doc, path)
        self.old = read_xlsx(path)
        return State(b, self.old["sheets"][data_old], data_old)


def insert_records(st, rng, data, i, k):
    """k rows inserted at current row i and filled with records, as a user types them in."""
    b = st.b
    data.Rows.insertByIndex(i, k)
    recs = record_values(b, rng, k)
    data.getCellRangeByPosition(0, i, 5, i + k - 1).setDataArray(tuple(tuple(r) for r in recs))
    fs = []
    for r in range(i, i + k):
        f = ["=C%d*D%d" % (r + 1, r + 1)]
        if b.running:
            f.append(running_formula(b, r))
        fs.append(tuple(f))
    data.getCellRangeByPosition(6, i, b.ncols - 1, i + k - 1).setFormulaArray(tuple(fs))
    st.rows[i:i] = [None] * k
    st.remap(lambda r, c: (r + k if r >= i else r, c))


def delete_rows(st, data, i, k):
    data.Rows.removeByIndex(i, k)
    del st.rows[i:i + k]
    st.remap(lambda r, c: None if i <= r < i + k else (r - k if r >= i + k else r, c))


def delete_column(st, data, j):
    role = ROLES[st.cols[j]] if st.cols[j] is not None else None
    data.Columns.removeByIndex(j, 1)
    del st.cols[j]
    st.remap(lambda r, c: None if c == j else (r, c - 1 if c > j else c))
    return role


def insert_columns(st, rng, data, j, w, filled):
    data.Columns.insertByIndex(j, w)
    if filled:
        vals = []
        for r in range(len(st.rows)):
            if r < st.first:
                vals.append(tuple("Extra %d" % (x + 1) for x in range(w)))
            else:
                vals.append(tuple(float(rng.randint(0, 999)) if x % 2 == 0 else rng.choice(WORDS)
                                  for x in range(w)))
        data.getCellRangeByPosition(j, 0, j + w - 1, len(st.rows) - 1).setDataArray(tuple(vals))
    st.cols[j:j] = [None] * w
    st.remap(lambda r, c: (r, c + w if c >= j else c))


def raise_prices(st, data, rows):
    """Prices of the given current rows raised 3 %, as typed."""
    pc = st.cols.index(2)
    done = []
    for r in sorted(set(rows)):
        cell = data.getCellByPosition(pc, r)
        cell.setValue(round(cell.getValue() * 1.03, 2))
        st.required.add(("Data", a1(r, pc)))
        done.append(a1(r, pc))
    st.edits.append({"kind": "edit_values", "cells": done, "raised": "3%"})


def add_measure(b, summary, formula):
    """One more Summary measure below the others."""
    k = len(b.summary)
    summary.getCellByPosition(0, k).setString("Measure %d" % (k + 1))
    summary.getCellByPosition(1, k).setFormula(formula)
    b.summary.append({"row": k, "kind": "extra", "formula": formula})


def shape_del_ins_rows(run, rng, variant):
    n, k = int(variant.split()[0]), int(variant.split()[-1])
    b, data, summary = run.base(rng, {"header": True, "nrows": n, "running": True,
                                      "running_form": rng.choice(["chain", "anchored"])})
    st = run.snapshot(b)
    # The insert is made first: Calc turns a reference it made #REF! by a deletion back into a
    # live one when rows are later inserted above the deleted ones.
    j = rng.randint(st.first, len(st.rows))
    insert_records(st, rng, data, j, k)
    starts = [i for i in range(st.first, len(st.rows) - k + 1)
              if all(st.rows[i + x] is not None for x in range(k)) and (i + k + 2 < j or i > j + k + 2)]
    i = rng.choice(starts)
    # The records either side of the inserted and of the deleted rows (as old rows, found in NEW
    # once the rows are deleted).
    near = [st.rows[r] for r in (j - 1, j + k, i - 1, i + k) if st.first <= r < len(st.rows)]
    delete_rows(st, data, i, k)
    st.edits.append({"kind": "ins_rows", "at": j, "count": k, "filled": True})
    st.edits.append({"kind": "del_rows", "at": i, "count": k})
    beside = sorted({st.cellmap[(o, 0)][0] for o in near if o is not None})
    raise_prices(st, data, rng.sample(beside, rng.randint(1, min(3, len(beside)))))
    return st, ["ins_rows", "del_rows", "edit_values"]


def build_tax(run, rng):
    """A tax table: the rate in B1; Item, Code, Net, Tax =C*$B$1, Gross =C+D from row 4, a total
    row below; a Summary reading the totals, the rate and one record; names over Net and the rate."""
    from com.sun.star.table import CellAddress
    doc = run.doc = run.calc.new_doc()
    tax = doc.Sheets.getByIndex(0)
    tax.Name = "Tax"
    doc.Sheets.insertNewByName("Summary", 1)
    summary = doc.Sheets.getByName("Summary")
    n = rng.randint(5, 60)
    rate = rng.choice([0.05, 0.07, 0.1, 0.19, 0.2, 0.21])
    tax.getCellRangeByPosition(0, 0, 1, 0).setDataArray((("Rate", rate),))
    tax.getCellRangeByPosition(0, 2, 4, 2).setDataArray((("Item", "Code", "Net", "Tax", "Gross"),))
    first, last = 3, 3 + n - 1
    tax.getCellRangeByPosition(0, first, 2, last).setDataArray(tuple(
        (rng.choice(WORDS).capitalize(), "K-%03d" % rng.randint(1, 999), round(rng.uniform(5, 900), 2))
        for _ in range(n)))
    tax.getCellRangeByPosition(3, first, 4, last).setFormulaArray(tuple(
        ("=C%d*$B$1" % (r + 1), "=C%d+D%d" % (r + 1, r + 1)) for r in range(first, last + 1)))
    t = last + 1
    tax.getCellByPosition(0, t).setString("Total")
    tax.getCellRangeByPosition(2, t, 4, t).setFormulaArray((tuple(
        "=SUM(%s%d:%s%d)" % (c, first + 1, c, last + 1) for c in "CDE"),))
    measures = ["=$Tax.C%d" % (t + 1), "=$Tax.D%d" % (t + 1), "=$Tax.E%d" % (t + 1), "=$Tax.B1",
                "=AVERAGE($Tax.E%d:E%d)" % (first + 1, last + 1),
                "=$Tax.%s%d" % (rng.choice("CDE"), rng.randint(first, last) + 1)]
    summary.getCellRangeByPosition(0, 0, 0, len(measures) - 1).setDataArray(tuple(
        ("Measure %d" % (k + 1),) for k in range(len(measures))))
    summary.getCellRangeByPosition(1, 0, 1, len(measures) - 1).setFormulaArray(tuple((f,) for f in measures))
    doc.NamedRanges.addNewByName("NetAmounts", "$Tax.$C$%d:$C$%d" % (first + 1, last + 1), CellAddress(0, 0, 0), 0)
    doc.NamedRanges.addNewByName("TaxRate", "$Tax.$B$1", CellAddress(0, 0, 0), 0)
    b = Base()
    b.header, b.nrows, b.running, b.summary_first, b.chart, b.chart_on = True, n, False, False, False, None
    b.first, b.last, b.ncols = first, t, 5
    b.summary = [{"row": k, "kind": "tax", "formula": f} for k, f in enumerate(measures)]
    return b, tax


def shape_del_col_read(run, rng, variant):
    b, tax = build_tax(run, rng)
    st = run.snapshot(b, "Tax")
    j = ["Item", "Code", "Net", "Tax", "Gross"].index(variant)
    delete_column(st, tax, j)
    st.edits.append({"kind": "del_cols", "at": j, "role": variant})
    return st, ["del_cols"]


def shape_ins_del_cols(run, rng, variant):
    b, data, summary = run.base(rng, {})
    st = run.snapshot(b)
    w = rng.randint(1, 2)
    filled = rng.random() < 0.6
    # The insert is made first (Calc revives a reference made #REF! by a deletion when a column
    # is later inserted left of it), and a column at least lies between the two, so that no
    # column reads as another one edited.
    if variant == "insert left":
        j = rng.randint(0, len(st.cols) - 3)
        d = rng.randint(j + w + 1, len(st.cols) + w - 1)
    else:
        j = rng.randint(2, len(st.cols) - 1)
        d = rng.randint(0, j - 2)
    insert_columns(st, rng, data, j, w, filled)
    st.edits.append({"kind": "ins_cols", "at": j, "count": w, "filled": filled})
    st.edits.append({"kind": "del_cols", "at": d, "role": delete_column(st, data, d)})
    return st, ["ins_cols", "del_cols"]


def shape_multi_struct(run, rng, variant):
    b, data, summary = run.base(rng, {})
    st = run.snapshot(b)
    made = []
    # Inserts and moves first, deletions last (see shape_del_ins_rows), the last one deleting
    # lines that formulas read.
    pool = ["ins_rows", "move_rows", "ins_cols", "del_rows", "del_cols"]
    for kind in sorted(rng.sample(pool, int(variant[0]) - 1), key=pool.index):
        if EDITS[kind](st, rng, data, run.doc) is not False:
            made.append(kind)
    read = [m for m in b.summary if m["kind"] == "cell"
            and st.cellmap.get((m["ref_row"], ord(m["col"]) - 65)) is not None]
    if read and rng.random() < 0.5:
        # The row a Summary formula reads, and one more perhaps.
        m = rng.choice(read)
        r = st.cellmap[(m["ref_row"], ord(m["col"]) - 65)][0]
        k = rng.randint(1, 2)
        i = max(st.first, min(r - rng.randint(0, k - 1), len(st.rows) - k))
        if any(st.rows[x] is None for x in range(i, i + k)):
            i, k = r, 1
        delete_rows(st, data, i, k)
        st.edits.append({"kind": "del_rows", "at": i, "count": k, "read_by": "Summary!" + a1(m["row"], 1)})
        made.append("del_rows")
    else:
        # Price, quantity or total: the totals, the running totals or the Summary read it.
        j = st.cols.index(rng.choice([c for c in (2, 3, 6) if c in st.cols]))
        st.edits.append({"kind": "del_cols", "at": j, "role": delete_column(st, data, j)})
        made.append("del_cols")
    if edit_values(st, rng, data, run.doc, summary):
        made.append("edit_values")
    return st, made


def shape_cut_corner(run, rng, variant):
    from com.sun.star.table import CellAddress, CellRangeAddress
    b, data, summary = run.base(rng, {"chart": True, "gcol": "G", "chart_two": False})
    add_measure(b, summary, "=SUM($Data.G%d:G%d)" % (b.first + 1, b.last + 1))
    st = run.snapshot(b)
    ncols, last = len(st.cols), len(st.rows) - 1
    h = rng.randint(2, max(2, min(10, b.nrows // 3)))
    r0 = last - h + 1 if variant == "bottom" else st.first
    dr = last + 1 + rng.randint(1, 3)
    sheet = data.getRangeAddress().Sheet
    data.moveRange(CellAddress(sheet, 0, dr), CellRangeAddress(sheet, 0, r0, ncols - 1, r0 + h - 1))
    st.remap(lambda r, c: (r - r0 + dr, c) if r0 <= r < r0 + h else (r, c))
    st.rects.append({"src_row": r0, "rows": h, "src_col": 0, "cols": ncols, "dst_row": dr, "dst_col": 0})
    st.edits.append({"kind": "cut_paste", "src": "%s:%s" % (a1(r0, 0), a1(r0 + h - 1, ncols - 1)),
                     "dst": a1(dr, 0)})
    return st, ["cut_paste"]


def shape_col_left_of_chart(run, rng, variant):
    b, data, summary = run.base(rng, {"header": True, "chart": True, "chart_two": "two" in variant})
    st = run.snapshot(b)
    c0 = b.chart_cols[0]
    if variant.startswith("insert"):
        j, w, filled = rng.randint(0, c0), rng.randint(1, 2), rng.random() < 0.6
        insert_columns(st, rng, data, j, w, filled)
        st.edits.append({"kind": "ins_cols", "at": j, "count": w, "filled": filled})
        made = ["ins_cols"]
    else:
        j = rng.randint(0, c0 - 1)
        st.edits.append({"kind": "del_cols", "at": j, "role": delete_column(st, data, j)})
        made = ["del_cols"]
    return st, made


def shape_remove_cells(run, rng, variant):
    from com.sun.star.table import CellRangeAddress
    from com.sun.star.sheet.CellDeleteMode import UP, LEFT
    up = variant == "shift up"
    # No chart: Calc cuts a series short, or dies, when cells within its range shift.
    b, data, summary = run.base(rng, {"running": True, "chart": False})
    st = run.snapshot(b)
    ncols, last = len(st.cols), len(st.rows) - 1
    # Around a cell that a Summary formula reads, with cells left to shift into the gap.
    targets = [(m["ref_row"], ord(m["col"]) - 65) for m in b.summary if m["kind"] == "cell"]
    targets = [(r, c) for r, c in targets if (r < last if up else c < ncols - 1)]
    r, c = rng.choice(targets) if targets else (rng.randint(st.first, last - 1), rng.randint(0, ncols - 2))
    if up:
        w, h = rng.randint(1, 2), rng.randint(1, 3)
        c0 = rng.randint(max(0, c - w + 1), min(c, ncols - w))
        r0 = rng.randint(max(st.first, r - h + 1), r)
        h = min(h, last - r0)
    else:
        w, h = rng.randint(1, 2), rng.randint(1, 4)
        c0 = rng.randint(max(0, c - w + 1), c)
        w = min(w, ncols - 1 - c0)
        r0 = rng.randint(max(st.first, r - h + 1), r)
        h = min(h, last - r0 + 1)
    sheet = data.getRangeAddress().Sheet
    data.removeRange(CellRangeAddress(sheet, c0, r0, c0 + w - 1, r0 + h - 1), UP if up else LEFT)
    if up:
        st.remap(lambda r, c: None if c0 <= c < c0 + w and r0 <= r < r0 + h
                 else ((r - h, c) if c0 <= c < c0 + w and r >= r0 + h else (r, c)))
        st.rects.append({"src_row": r0 + h, "rows": last - r0 - h + 1, "src_col": c0, "cols": w,
                         "dst_row": r0, "dst_col": c0})
    else:
        st.remap(lambda r, c: None if c0 <= c < c0 + w and r0 <= r < r0 + h
                 else ((r, c - w) if r0 <= r < r0 + h and c >= c0 + w else (r, c)))
        st.rects.append({"src_row": r0, "rows": h, "src_col": c0 + w, "cols": ncols - c0 - w,
                         "dst_row": r0, "dst_col": c0})
    kind = "remove_cells_up" if up else "remove_cells_left"
    st.edits.append({"kind": kind, "cells": "%s:%s" % (a1(r0, c0), a1(r0 + h - 1, c0 + w - 1))})
    return st, [kind]


MONTHS = ["Jan", "Feb", "Mar"]
STEPS = ["S1", "S2", "S3"]


def shape_sheets_3d(run, rng, variant):
    from com.sun.star.table import CellAddress
    b, data, summary = run.base(rng, {})
    sheets = run.doc.Sheets
    for name in MONTHS + STEPS:
        sheets.insertNewByName(name, sheets.getCount())
        sheets.getByName(name).getCellRangeByPosition(0, 0, 1, 3).setDataArray(tuple(
            (float(rng.randint(1, 99)), round(rng.uniform(10, 1000), 2)) for _ in range(4)))
    # As typed: SUM(Jan:Mar!B1), SUM(S1:S3!A1) and the like, and one plain reference to Mar.
    formulas = ["=SUM($Jan.B1:$Mar.B1)", "=SUM($S1.A1:$S3.A1)", "=AVERAGE($Jan.A2:$Mar.B4)",
                "=SUM($Jan.B2:$Mar.B2)*2", "=MAX($S1.A1:$S3.B4)", "=$Mar.B3"]
    summary.getCellRangeByPosition(3, 0, 3, len(formulas) - 1).setDataArray(tuple(
        ("Across %d" % (k + 1),) for k in range(len(formulas))))
    summary.getCellRangeByPosition(4, 0, 4, len(formulas) - 1).setFormulaArray(tuple((f,) for f in formulas))
    run.doc.NamedRanges.addNewByName("FirstQuarter", "$Jan.$B$1:$Mar.$B$1", CellAddress(0, 0, 0), 0)
    st = run.snapshot(b)
    if variant == "delete last":
        for name in ("Mar", "S3"):
            sheets.removeByName(name)
            st.removed_sheets.add(name)
        st.edits.append({"kind": "delete_sheets", "sheets": ["Mar", "S3"]})
        return st, ["delete_sheets"]
    pairs = [("Jan", "Jan 24"), ("S1", "S 1")] if variant == "rename first" else [("Mar", "Mar 24"), ("S3", "S 3")]
    for o, n in pairs:
        sheets.getByName(o).Name = n
        st.renamed[o] = n
    st.edits.append({"kind": "rename_sheets", "to": [list(p) for p in pairs]})
    st.notes.append("Calc quotes each sheet of a 3-D reference on its own ('Jan 24':Mar!B1:B1)")
    return st, ["rename_sheets"]


def shape_kept_by_hand(run, rng, variant):
    from com.sun.star.table import CellRangeAddress
    chart = variant.startswith("chart")
    b, data, summary = run.base(rng, {"chart": True} if chart else {})
    st = run.snapshot(b)
    kept = variant.endswith("kept")
    if variant.startswith(("moved", "sorted")):
        if variant.startswith("moved"):
            edit_move_rows(st, rng, data, run.doc)
            mv = st.edits[-1]
            rows = list(range(mv["to"], mv["to"] + mv["count"]))
        else:
            edit_sort(st, rng, data, run.doc)
            rows = [r for r in range(st.first, len(st.rows)) if st.rows[r] != r] or [st.first]
        r = rng.choice(rows)
        o = st.rows[r]
        tc = st.cols.index(6)
        if kept:
            f = "=C%d*D%d" % (o + 1, o + 1)
        else:
            other = rng.choice([x for x in range(st.first, len(st.rows)) if x != r])
            f = "=C%d*D%d" % (other + 1, r + 1)
        data.getCellByPosition(tc, r).setFormula(f)
        key = ("Data", a1(r, tc))
        st.required.add(key)
        st.formula_changes.add(key)
        st.edits.append({"kind": "kept_formula" if kept else "repointed_formula", "cell": a1(r, tc),
                         "formula": f})
        return st, [st.edits[0]["kind"], st.edits[-1]["kind"]]
    # A row insert inside the range, then the name or the series set by hand.
    i, k = rng.randint(st.first + 1, len(st.rows) - 1), rng.randint(1, 3)
    insert_records(st, rng, data, i, k)
    st.edits.append({"kind": "ins_rows", "at": i, "count": k, "filled": True})
    R1, RN = b.first + 1, b.last + 1
    if not chart:
        if kept:
            ref = "$Data.$%s$%d:$%s$%d" % (b.gcol, R1, b.gcol, RN)
        else:
            other = "C" if b.gcol == "G" else "G"
            ref = "$Data.$%s$%d:$%s$%d" % (other, R1, other, RN + k)
        run.doc.NamedRanges.getByName("Amounts").setContent(ref)
        st.names_by_hand.add("Amounts")
        st.edits.append({"kind": "name_kept" if kept else "name_repointed", "name": "Amounts", "ref": ref})
        return st, ["ins_rows", st.edits[-1]["kind"]]
    c0, c1 = b.chart_cols
    top = 0 if b.header else b.first
    bottom = b.last if kept else b.last + k - max(1, b.nrows // 3)
    host = data if b.chart_on == "Data" else summary
    host.Charts.getByName("Chart1").setRanges((CellRangeAddress(data.getRangeAddress().Sheet, c0, top, c1, bottom),))
    st.charts_by_hand.add(0)
    st.edits.append({"kind": "chart_kept" if kept else "chart_repointed",
                     "range": "%s:%s" % (a1(top, c0), a1(bottom, c1))})
    return st, ["ins_rows", st.edits[-1]["kind"]]


# ---- Shapes with several moves in one save, readers of moved rows, numbered lists, real books ----
#
# Seeds from MOVES_SEED0 on make these by turn, as the seeds from SHAPE_SEED0 make theirs; a shape
# whose variants do not name a size takes it by round: 20, 400 and 2,000 data rows.

MOVES_SEED0 = 1217
MOVES_ROUNDS = 24
SIZES = [20, 400, 2000]
CORPUS = os.environ.get("LO_PAIRS_CORPUS", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "..", "..", "shared", "corpus"))
# Real workbooks and the sheet of each that is edited.
CORPUS_BOOKS = [("test-data_spreadsheet_DataTableCities.xlsx", "Table"),
                ("test-data_spreadsheet_simple-table-named-range.xlsx", "Sheet1"),
                ("test-data_spreadsheet_WithThreeCharts.xlsx", "Sheet1"),
                ("tests_minimal_package.xlsx", "Sheet1"),
                ("xlsxwriter_test_comparison_xlsx_files_chart_bar01.xlsx", "Sheet1"),
                ("test_fixtures_no-powerquery.xlsx", "Toy Group Scores")]


def sized_variants(kinds):
    return ["%s, %d rows" % (k, n) for k in kinds for n in SIZES]


SORT_MOVES = ["sort + cut-insert", "cut-insert + sort", "sort + column moved", "sort + rows inserted and deleted"]
MOVES_SHAPES = [
    # A sort of a run of rows with another move of a different kind in the same save.
    ("sort_and_move", sized_variants(SORT_MOVES)),
    # Rows cut and inserted across a range's first or last line (the names', sums' and chart's).
    ("move_edge", sized_variants(["first rows moved down", "rows moved to the last row", "last rows moved up",
                                  "rows moved to the first row"])),
    # A sort of rows whose formulas read the row above, or of rows that only a name reads.
    ("sort_readers", sized_variants(["running totals", "running totals, anchored", "running differences",
                                     "name only reader"])),
    # After such moves, a formula or name re-pointed by hand: a change a report must tell.
    ("moved_by_hand", ["sort + cut-insert, formula re-pointed", "sort + cut-insert, name re-pointed",
                       "first rows moved down, total re-pointed", "first rows moved down, name re-pointed",
                       "sort + rows inserted and deleted, formula re-pointed",
                       "sort + column moved, name re-pointed"]),
    # A sheet reading the table row by row, named before or after it; the table sorted or rows cut
    # and inserted in it, and perhaps a row inserted in the reader too.
    ("reader_sheet", ["%s, %s" % (r, e) for r in ("Alpha", "View")
                      for e in ("sorted", "rows cut and inserted", "sorted, reader row inserted",
                                "rows cut and inserted, reader row inserted")]),
    # Lists and ledgers numbered =ROW()-1 (the ledger with a running total and a Total row).
    ("row_numbers", ["%s, %s" % (w, e) for w in ("list", "ledger")
                     for e in ("rows inserted", "rows deleted", "rows moved", "sorted")]),
    # A column inserted and another deleted, or a row deleted and another inserted, in a real book.
    ("corpus", ["%s, %s" % (f, e) for f, _ in CORPUS_BOOKS for e in ("columns", "rows")]),
]


def moves_shape_of(seed):
    i = seed - MOVES_SEED0
    name, variants = MOVES_SHAPES[i % len(MOVES_SHAPES)]
    rnd = i // len(MOVES_SHAPES)
    return name, variants[rnd % len(variants)], SIZES[(rnd // len(variants)) % len(SIZES)]


def size_of(variant, by_round):
    m = re.search(r"(\d+) rows", variant)
    return int(m.group(1)) if m else by_round


def sort_run(st, data, lo, hi, key, ascending, id_col=0):
    """Current rows lo..hi sorted on the column holding old column KEY, as a user sorts a selection:
    Calc moves each row whole and writes its formulas as if copied there; references from
    elsewhere stay where they were. ID_COL (an old column of values no two rows share) tells the
    rows apart."""
    ic = st.cols.index(id_col)

    def ids():
        return [v[0] for v in data.getCellRangeByPosition(ic, lo, ic, hi).getDataArray()]
    before = ids()
    sort_range(data.getCellRangeByPosition(0, lo, len(st.cols) - 1, hi), st.cols.index(key), ascending)
    after = ids()
    at = {v: lo + i for i, v in enumerate(before)}
    perm = {at[v]: lo + i for i, v in enumerate(after)}
    inv = st.inverse()
    moved = {o for cur, o in inv.items() if perm.get(cur[0], cur[0]) != cur[0]}
    st.sort_moved = (st.sort_moved or set()) | moved
    rows = list(st.rows)
    for r, r2 in perm.items():
        rows[r2] = st.rows[r]
    st.rows = rows
    st.remap(lambda r, c: (perm.get(r, r), c))
    st.sorted = rows[st.first:]
    st.edits.append({"kind": "sort", "rows": [lo, hi], "column": key, "ascending": ascending})
    return perm


def move_column_at(st, data, j, to):
    """Current column j cut and inserted so that it stands at column TO of the result."""
    from com.sun.star.table import CellAddress, CellRangeAddress
    sheet = data.getRangeAddress().Sheet
    end_row, _ = used_end(data)
    if to < j:
        data.Columns.insertByIndex(to, 1)
        data.moveRange(CellAddress(sheet, to, 0), CellRangeAddress(sheet, j + 1, 0, j + 1, end_row))
        data.Columns.removeByIndex(j + 1, 1)
    else:
        data.Columns.insertByIndex(to + 1, 1)
        data.moveRange(CellAddress(sheet, to + 1, 0), CellRangeAddress(sheet, j, 0, j, end_row))
        data.Columns.removeByIndex(j, 1)
    st.cols.insert(to, st.cols.pop(j))

    def f(r, c):
        if c == j:
            return (r, to)
        c2 = c - 1 if c > j else c
        return (r, c2 + 1 if c2 >= to else c2)
    st.remap(f)
    st.col_moves += 1
    st.edits.append({"kind": "move_cols", "from": j, "to": to})


def pick_sort_and_block(st, rng, n):
    """A run of rows to sort (lo, hi) and a block (s, k, t) cut and inserted on one side of it, so
    that neither move carries the other's rows."""
    first, last = st.first, len(st.rows) - 1
    k = rng.randint(1, 3)
    L = min(rng.randint(3, max(3, n // 2)), n - k - 2)
    if rng.random() < 0.5:
        lo = rng.randint(first, last - k - L)
        hi = lo + L - 1
        side = (hi + 1, last)
    else:
        hi = rng.randint(first + k + L, last)
        lo = hi - L + 1
        side = (first, lo - 1)
    s = rng.randint(side[0], side[1] - k + 1)
    t = rng.choice([x for x in range(side[0], side[1] - k + 2) if x != s])
    return lo, hi, s, k, t


def sort_field(st, rng):
    return rng.choice([c for c in (1, 2, 3, 4, 5) if c in st.cols])


def several_moves(st, rng, data, kind, n):
    """The moves of SORT_MOVES, made on the base table; returns the kinds made."""
    if kind in ("sort + cut-insert", "cut-insert + sort"):
        lo, hi, s, k, t = pick_sort_and_block(st, rng, n)
        if kind == "sort + cut-insert":
            sort_run(st, data, lo, hi, sort_field(st, rng), rng.random() < 0.5)
            move_rows_at(st, data, s, k, t)
            return ["sort", "move_rows"]
        # The block may land in the run, which the sort then shuffles.
        first, last = st.first, len(st.rows) - 1
        s = rng.randint(first, last - k + 1)
        t = rng.choice([x for x in range(first, last - k + 2) if x != s])
        move_rows_at(st, data, s, k, t)
        sort_run(st, data, lo, hi, sort_field(st, rng), rng.random() < 0.5)
        return ["move_rows", "sort"]
    first, last = st.first, len(st.rows) - 1
    L = rng.randint(3, max(3, n // 2)) if rng.random() < 0.7 else n
    lo = rng.randint(first, last - L + 1)
    sort_run(st, data, lo, lo + L - 1, sort_field(st, rng), rng.random() < 0.5)
    if kind == "sort + column moved":
        j = rng.randint(1, len(st.cols) - 1)
        to = rng.choice([x for x in range(1, len(st.cols)) if x != j])
        move_column_at(st, data, j, to)
        return ["sort", "move_cols"]
    # Rows inserted, then rows deleted away from them (see shape_del_ins_rows for the order).
    j, k = rng.randint(st.first, len(st.rows)), rng.randint(1, 3)
    insert_records(st, rng, data, j, k)
    st.edits.append({"kind": "ins_rows", "at": j, "count": k, "filled": True})
    d = rng.randint(1, 3)
    starts = [i for i in range(st.first, len(st.rows) - d + 1)
              if all(st.rows[i + x] is not None for x in range(d)) and (i + d + 2 < j or i > j + k + 2)]
    i = rng.choice(starts)
    delete_rows(st, data, i, d)
    st.edits.append({"kind": "del_rows", "at": i, "count": d})
    return ["sort", "ins_rows", "del_rows"]


def shape_sort_and_move(run, rng, variant, size):
    n = size_of(variant, size)
    b, data, summary = run.base(rng, {"header": True, "nrows": n, "running": rng.random() < 0.5})
    st = run.snapshot(b)
    return st, several_moves(st, rng, data, variant.split(",")[0], n)


def edge_move(st, rng, data, kind):
    first, last = st.first, len(st.rows) - 1
    k = rng.randint(1, 3)
    if kind == "first rows moved down":
        s, t = first, rng.randint(first + 1, last - k + 1)
    elif kind == "rows moved to the last row":
        s, t = rng.randint(first, last - 2 * k), last - k + 1
    elif kind == "last rows moved up":
        s, t = last - k + 1, rng.randint(first, last - 2 * k)
    else:
        s, t = rng.randint(first + k, last - k + 1), first
    move_rows_at(st, data, s, k, t)


def shape_move_edge(run, rng, variant, size):
    n = size_of(variant, size)
    b, data, summary = run.base(rng, {"header": True, "nrows": n})
    # A sum over the whole table beside the names, so that a range's edge is read by a formula too.
    add_measure(b, summary, "=SUM($Data.%s%d:%s%d)" % (b.gcol, b.first + 1, b.gcol, b.last + 1))
    st = run.snapshot(b)
    edge_move(st, rng, data, variant.split(",")[0])
    return st, ["move_rows"]


def shape_sort_readers(run, rng, variant, size):
    from com.sun.star.table import CellAddress
    n = size_of(variant, size)
    kind = variant.split(",")[0] if "anchored" not in variant else "anchored"
    if kind != "name only reader":
        form = {"running totals": "chain", "anchored": "anchored", "running differences": "diff"}[kind]
        b, data, summary = run.base(rng, {"header": True, "nrows": n, "running": True, "running_form": form})
        st = run.snapshot(b)
        first, last = st.first, len(st.rows) - 1
        L = n if rng.random() < 0.4 else rng.randint(3, max(3, n // 2))
        lo = rng.randint(first, last - L + 1)
        sort_run(st, data, lo, lo + L - 1, sort_field(st, rng), rng.random() < 0.5)
        return st, ["sort"]
    # A list of codes on a sheet of its own that only names read; the base book beside it.
    b0, data, summary = run.base(rng, {"header": True, "nrows": 20})
    sheets = run.doc.Sheets
    sheets.insertNewByName("Codes", sheets.getCount())
    codes = sheets.getByName("Codes")
    codes.getCellRangeByPosition(0, 0, 3, 0).setDataArray((("Code", "Label", "Rate", "Group"),))
    nums = rng.sample(range(1000, 1000 + 10 * n), n)
    codes.getCellRangeByPosition(0, 1, 3, n).setDataArray(tuple(
        (float(x), "%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS)), round(rng.uniform(0, 1), 4),
         rng.choice(CATS)) for x in nums))
    lo = rng.randint(1, max(1, n // 3))
    hi = rng.randint(min(n, lo + 2), n)
    run.doc.NamedRanges.addNewByName("CodeRates", "$Codes.$C$%d:$C$%d" % (lo + 1, hi + 1), CellAddress(0, 0, 0), 0)
    run.doc.NamedRanges.addNewByName("CodeTable", "$Codes.$A$%d:$D$%d" % (lo + 1, hi + 1), CellAddress(0, 0, 0), 0)
    b = Base()
    b.header, b.nrows, b.running, b.summary_first, b.chart, b.chart_on = True, n, False, b0.summary_first, False, None
    b.first, b.last, b.ncols, b.summary = 1, n, 4, []
    st = run.snapshot(b, "Codes")
    sort_run(st, codes, lo, hi, rng.choice([1, 2, 3]), rng.random() < 0.5)
    return st, ["sort"]


def shape_moved_by_hand(run, rng, variant, size):
    moves, by_hand = variant.split(", ")
    b, data, summary = run.base(rng, {"header": True, "nrows": size})
    st = run.snapshot(b)
    if moves == "first rows moved down":
        edge_move(st, rng, data, moves)
        made = ["move_rows"]
    else:
        made = several_moves(st, rng, data, moves, size)
    if by_hand == "name re-pointed":
        # The other column over the rows the table now holds: no carrying of the old one.
        name = run.doc.NamedRanges.getByName("Amounts")
        other = "C" if b.gcol == "G" else "G"
        oc = col_letter(st.cols.index(ord(other) - 65)) if (ord(other) - 65) in st.cols else "E"
        ref = "$Data.$%s$%d:$%s$%d" % (oc, st.first + 1, oc, len(st.rows))
        name.setContent(ref)
        st.names_by_hand.add("Amounts")
        st.edits.append({"kind": "name_repointed", "name": "Amounts", "ref": ref})
        return st, made + ["name_repointed"]
    if by_hand == "total re-pointed":
        mv = st.edits[-1]
        r = rng.choice(range(mv["to"], mv["to"] + mv["count"]))
        tc = st.cols.index(6)
        other = rng.choice([x for x in range(st.first, len(st.rows)) if x != r])
        f = "=%s%d*%s%d" % (col_letter(st.cols.index(2)), other + 1, col_letter(st.cols.index(3)), r + 1)
        data.getCellByPosition(tc, r).setFormula(f)
        key = ("Data", a1(r, tc))
        st.required.add(key)
        st.formula_changes.add(key)
        st.edits.append({"kind": "repointed_formula", "cell": a1(r, tc), "formula": f})
        return st, made + ["repointed_formula"]
    # A Summary formula set by hand to read its record where the moves took it (the spreadsheet
    # kept it on the old cell, a sort does not carry references from elsewhere), or else another
    # row of the same column.
    specs = [m for m in b.summary if m["kind"] == "cell" and st.cellmap.get((m["ref_row"], ord(m["col"]) - 65))]
    rng.shuffle(specs)
    for m in specs:
        r, c = st.cellmap[(m["ref_row"], ord(m["col"]) - 65)]
        cell = summary.getCellByPosition(1, m["row"])
        now = cell.getFormula()
        f = "=$Data.%s%d%s" % (col_letter(c), r + 1, "*2" if m["mult"] else "")
        if f.replace("$Data.", "") == now.replace("$Data.", ""):
            continue
        cell.setFormula(f)
        key = ("Summary", a1(m["row"], 1))
        st.required.add(key)
        st.formula_changes.add(key)
        st.edits.append({"kind": "repointed_formula", "cell": "Summary!" + a1(m["row"], 1), "formula": f})
        return st, made + ["repointed_formula"]
    if edit_repoint(st, rng, data, run.doc, summary):
        st.formula_changes.add(("Summary", st.edits[-1]["cell"].split("!")[1]))
        return st, made + ["repoint"]
    raise RuntimeError("no Summary formula to re-point")


def shape_reader_sheet(run, rng, variant, size):
    reader_name, edit = variant.split(", ", 1)
    b, data, summary = run.base(rng, {"header": True, "nrows": size})
    sheets = run.doc.Sheets
    sheets.insertNewByName(reader_name, 0 if reader_name < "Data" else sheets.getCount())
    reader = sheets.getByName(reader_name)
    reader.getCellRangeByPosition(0, 0, 1, 0).setDataArray((("ID", "Double"),))
    reader.getCellRangeByPosition(0, b.first, 1, b.last).setFormulaArray(tuple(
        ("=$Data.A%d" % (r + 1), "=$Data.C%d*2" % (r + 1)) for r in range(b.first, b.last + 1)))
    st = run.snapshot(b)
    st.sheet_rows[reader_name] = list(range(b.last + 1))
    made = []
    if edit.startswith("sorted"):
        sort_run(st, data, st.first, len(st.rows) - 1, sort_field(st, rng), rng.random() < 0.5)
        made.append("sort")
    else:
        ndata = len(st.rows) - st.first
        k = rng.randint(1, max(1, min(5, ndata // 4)))
        s = rng.randint(st.first, len(st.rows) - k)
        t = rng.choice([x for x in range(st.first, len(st.rows) - k + 1) if x != s])
        move_rows_at(st, data, s, k, t)
        made.append("move_rows")
    if edit.endswith("reader row inserted"):
        i = rng.randint(b.first, b.last)
        reader.Rows.insertByIndex(i, 1)
        reader.getCellByPosition(0, i).setString("Checked %s" % rng.choice(WORDS))
        st.sheet_rows[reader_name][i:i] = [None]
        st.edits.append({"kind": "ins_rows", "sheet": reader_name, "at": i, "count": 1, "filled": True})
        made.append("ins_rows")
    return st, made


def build_numbered(run, rng, ledger, n):
    """A list (No =ROW()-1, Code, Item, Amount) or a ledger (No, Date, Ref, Description, Amount,
    Running; a Total row =SUM below) of n records on a sheet of its own."""
    doc = run.doc = run.calc.new_doc()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Ledger" if ledger else "List"
    b = Base()
    b.header, b.nrows, b.running, b.summary_first, b.chart, b.chart_on = True, n, ledger, False, False, None
    b.running_form = rng.choice(["chain", "anchored"])
    b.first, b.summary = 1, []
    b.ncols = 6 if ledger else 4
    b.last = n + 1 if ledger else n
    b.codes = rng.sample(range(10000, 10000 + 20 * n), n + 10)
    heads = ("No", "Date", "Ref", "Description", "Amount", "Running") if ledger else ("No", "Code", "Item", "Amount")
    sheet.getCellRangeByPosition(0, 0, b.ncols - 1, 0).setDataArray((heads,))
    fill_numbered(b, rng, sheet, 1, n, [b.codes.pop() for _ in range(n)])
    if ledger:
        sheet.getCellByPosition(3, n + 1).setString("Total")
        sheet.getCellByPosition(4, n + 1).setFormula("=SUM(E2:E%d)" % (n + 1))
    return b, sheet


def fill_numbered(b, rng, sheet, i, k, codes):
    """Rows i..i+k-1 written as records, their formulas as a user copies them down."""
    if b.running:
        vals = tuple((float(44927 + rng.randint(0, 730)), float(codes[x]),
                      "%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS)),
                      round(rng.uniform(-300, 900), 2)) for x in range(k))
        sheet.getCellRangeByPosition(1, i, 4, i + k - 1).setDataArray(vals)
    else:
        vals = tuple((float(codes[x]), "%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS)),
                      float(rng.randint(1, 500))) for x in range(k))
        sheet.getCellRangeByPosition(1, i, 3, i + k - 1).setDataArray(vals)
    forms = []
    for r in range(i, i + k):
        R = r + 1
        f = ["=ROW()-1"]
        if b.running:
            if b.running_form == "anchored":
                f.append("=SUM(E$2:E%d)" % R)
            else:
                f.append("=E%d" % R if r == b.first else "=F%d+E%d" % (R - 1, R))
        forms.append(tuple(f))
    sheet.getCellRangeByPosition(0, i, 0, i + k - 1).setFormulaArray(tuple((f[0],) for f in forms))
    if b.running:
        sheet.getCellRangeByPosition(5, i, 5, i + k - 1).setFormulaArray(tuple((f[1],) for f in forms))


def shape_row_numbers(run, rng, variant, size):
    kind, edit = variant.split(", ")
    ledger = kind == "ledger"
    b, sheet = build_numbered(run, rng, ledger, size)
    st = run.snapshot(b, sheet.Name)
    first, end = st.first, len(st.rows) - (2 if ledger else 1)  # the last record
    k = rng.randint(1, 3)
    if edit == "rows inserted":
        i = rng.randint(first, end + 1)
        sheet.Rows.insertByIndex(i, k)
        fill_numbered(b, rng, sheet, i, k, [b.codes.pop() for _ in range(k)])
        st.rows[i:i] = [None] * k
        st.remap(lambda r, c: (r + k if r >= i else r, c))
        st.edits.append({"kind": "ins_rows", "at": i, "count": k, "filled": True})
        return st, ["ins_rows"]
    if edit == "rows deleted":
        i = rng.randint(first, end - k + 1)
        delete_rows(st, sheet, i, k)
        st.edits.append({"kind": "del_rows", "at": i, "count": k})
        return st, ["del_rows"]
    if edit == "rows moved":
        s = rng.randint(first, end - k + 1)
        t = rng.choice([x for x in range(first, end - k + 2) if x != s])
        move_rows_at(st, sheet, s, k, t)
        return st, ["move_rows"]
    key = rng.choice([3, 4] if ledger else [2, 3])
    sort_run(st, sheet, first, end, key, rng.random() < 0.5, id_col=2 if ledger else 1)
    return st, ["sort"]


def shape_corpus(run, rng, variant, size):
    fname, edit = variant.rsplit(", ", 1)
    sheet_name = dict(CORPUS_BOOKS)[fname]
    path = os.path.abspath(os.path.join(CORPUS, fname))
    for _ in range(3):
        # A Calc just started may not open a file on the first try.
        run.doc = run.calc.desktop.loadComponentFromURL("file://" + path, "_blank", 0, (prop("Hidden", True),))
        if run.doc is not None:
            break
        time.sleep(1)
    if run.doc is None:
        raise RuntimeError("Calc did not open %s" % path)
    sheet = run.doc.Sheets.getByName(sheet_name)
    end_row, end_col = used_end(sheet)
    b = Base()
    b.header, b.nrows, b.running, b.summary_first, b.chart, b.chart_on = True, end_row, False, False, False, None
    b.first, b.last, b.ncols, b.summary = 1, end_row, end_col + 1, []
    st = run.snapshot(b, sheet_name)
    st.notes.append("a real workbook, %s, saved by Calc as OLD" % fname)
    # Only a line that holds something is deleted: an empty one deleted beside an inserted one
    # reads as the lines between them moved.
    used_cols = {c for _, c in run.old["sheets"][sheet_name]}
    used_rows = {r for r, _ in run.old["sheets"][sheet_name]}
    if edit == "columns":
        # The insert first, a column at least between the two (see shape_ins_del_cols).
        n = len(st.cols)
        j, w, filled = rng.randint(0, n - 1), 1, rng.random() < 0.6
        insert_columns(st, rng, sheet, j, w, filled)
        st.edits.append({"kind": "ins_cols", "at": j, "count": w, "filled": filled})
        d = rng.choice([d for d in range(len(st.cols)) if abs(d - j) >= 2 and st.cols[d] in used_cols])
        sheet.Columns.removeByIndex(d, 1)
        del st.cols[d]
        st.remap(lambda r, c: None if c == d else (r, c - 1 if c > d else c))
        st.edits.append({"kind": "del_cols", "at": d})
        return st, ["ins_cols", "del_cols"]
    # The inserted and the deleted row three lines apart or more where the sheet allows it: closer,
    # a row replaced reads as well as one deleted and one inserted.
    n = len(st.rows)
    apart = [j for j in range(st.first, n) if any(abs(i - j) >= 3 for i in range(st.first, n + 1)
                                                   if (i if i < j else i - 1) in used_rows)]
    j = rng.choice(apart) if apart else rng.randint(st.first, n - 1)
    sheet.Rows.insertByIndex(j, 1)
    filled = rng.random() < 0.6
    if filled:
        above = sheet.getCellRangeByPosition(0, j - 1, end_col, j - 1).getDataArray()[0]
        row = [(float(rng.randint(1, 999)) if isinstance(v, float) else rng.choice(WORDS)) if v != "" else ""
               for v in above]
        sheet.getCellRangeByPosition(0, j, end_col, j).setDataArray((tuple(row),))
    st.rows[j:j] = [None]
    st.remap(lambda r, c: (r + 1 if r >= j else r, c))
    st.edits.append({"kind": "ins_rows", "at": j, "count": 1, "filled": filled})
    kept = [i for i in range(st.first, len(st.rows)) if st.rows[i] in used_rows]
    i = rng.choice([i for i in kept if abs(i - j) >= 3] or [i for i in kept if abs(i - j) >= 2])
    delete_rows(st, sheet, i, 1)
    st.edits.append({"kind": "del_rows", "at": i, "count": 1})
    return st, ["ins_rows", "del_rows"]


SHAPE_EDITS = {"del_ins_rows": shape_del_ins_rows, "del_col_read": shape_del_col_read,
               "ins_del_cols": shape_ins_del_cols, "multi_struct": shape_multi_struct,
               "cut_corner": shape_cut_corner, "col_left_of_chart": shape_col_left_of_chart,
               "remove_cells": shape_remove_cells, "sheets_3d": shape_sheets_3d,
               "kept_by_hand": shape_kept_by_hand}
MOVES_EDITS = {"sort_and_move": shape_sort_and_move, "move_edge": shape_move_edge,
               "sort_readers": shape_sort_readers, "moved_by_hand": shape_moved_by_hand,
               "reader_sheet": shape_reader_sheet, "row_numbers": shape_row_numbers,
               "corpus": shape_corpus}


def make_shape_pair(seed, calc, out):
    rng = random.Random(seed)
    folder = os.path.join(out, str(seed))
    os.makedirs(folder, exist_ok=True)
    run = ShapeRun(calc, folder)
    try:
        if seed >= MOVES_SEED0:
            shape, variant, size = moves_shape_of(seed)
            st, made = MOVES_EDITS[shape](run, rng, variant, size)
            if not re.search(r"\d rows", variant) and shape != "corpus":
                variant = "%s, %d rows" % (variant, size)
        else:
            shape, variant = shape_of(seed)
            st, made = SHAPE_EDITS[shape](run, rng, variant)
        st.shape = (shape, variant)
        new_path = os.path.join(folder, "new.xlsx")
        save(run.doc, new_path)
        new = read_xlsx(new_path)
        if shape in ("remove_cells", "cut_corner") or seed >= MOVES_SEED0:
            # How a range only partly inside the cells moved is to be carried is Calc's call here.
            for i, (a, z) in enumerate(zip(run.old["charts"], new["charts"])):
                if a != z:
                    st.notes.append("chart %d: Calc rewrote %s as %s" % (i + 1, a, z))
            olds = {(n, sc): ref for n, sc, ref in run.old["names"]}
            for n, sc, ref in new["names"]:
                if olds.get((n, sc)) not in (None, ref):
                    st.notes.append("name %s: Calc rewrote %s as %s" % (n, olds[(n, sc)], ref))
        one_cell = re.compile(r".*!\$([A-Z]+)\$(\d+):\$\1\$\2")
        if any(one_cell.fullmatch(f or "") for refs in new["charts"] for f in refs):
            st.notes.append("Calc writes a chart's reference to one cell as a range of that cell "
                            "($D$1:$D$1) once an edit moved it")
        truth = derive_truth(seed, st.b, st, made, run.old, new)
        with open(os.path.join(folder, "truth.json"), "w") as fh:
            json.dump(truth, fh, indent=1)
        return ["%s (%s)" % (shape, variant)] + made
    finally:
        if run.doc is not None:
            run.doc.close(True)


def make_pair(seed, calc, out):
    if seed >= SHAPE_SEED0:
        return make_shape_pair(seed, calc, out)
    rng = random.Random(seed)
    kinds = choose_kinds(seed, rng)
    b, doc = build_base(rng, calc)
    try:
        folder = os.path.join(out, str(seed))
        os.makedirs(folder, exist_ok=True)
        old_path = os.path.join(folder, "old.xlsx")
        new_path = os.path.join(folder, "new.xlsx")
        save(doc, old_path)
        old = read_xlsx(old_path)
        st = State(b, old["sheets"]["Data"])
        data = doc.Sheets.getByName("Data")
        summary = doc.Sheets.getByName("Summary")
        made = []
        for k in kinds:
            if k in ("edit_values", "repoint", "clear_last"):
                ok = EDITS[k](st, rng, data, doc, summary)
            else:
                ok = EDITS[k](st, rng, data, doc)
            if ok is not False:
                made.append(k)
        if not made:
            raise RuntimeError("no edit could be made")
        save(doc, new_path)
        new = read_xlsx(new_path)
        truth = derive_truth(seed, b, st, made, old, new)
        with open(os.path.join(folder, "truth.json"), "w") as fh:
            json.dump(truth, fh, indent=1)
        return made
    finally:
        doc.close(True)


def worker(tag, seeds, out, log):
    calc = Calc(tag)
    calc.start()
    try:
        for seed in seeds:
            for attempt in range(2):
                try:
                    made = make_pair(seed, calc, out)
                    print("seed %d: %s" % (seed, "+".join(made)), file=log, flush=True)
                    break
                except Exception:
                    print("seed %d failed:\n%s" % (seed, traceback.format_exc()), file=log, flush=True)
                    calc.stop()
                    calc.start()
    finally:
        calc.stop()


def parse_seeds(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, z = part.split("-")
            out.extend(range(int(a), int(z) + 1))
        else:
            out.append(int(part))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default="/work/lo_pairs")
    ap.add_argument("--seeds", default="1-350")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--force", action="store_true")
    args = ap.parse_args()
    seeds = parse_seeds(args.seeds)
    if not args.force:
        seeds = [s for s in seeds if not os.path.exists(os.path.join(args.out, str(s), "truth.json"))]
    os.makedirs(args.out, exist_ok=True)
    if args.force:
        for s in seeds:
            shutil.rmtree(os.path.join(args.out, str(s)), ignore_errors=True)
    jobs = max(1, min(args.jobs, len(seeds)))
    pids = []
    for w in range(jobs):
        pid = os.fork()
        if pid == 0:
            code = 0
            try:
                worker(str(w), seeds[w::jobs], args.out, sys.stdout)
            except Exception:
                traceback.print_exc()
                code = 1
            os._exit(code)
        pids.append(pid)
    status = 0
    for pid in pids:
        _, st = os.waitpid(pid, 0)
        status |= st
    sys.exit(1 if status else 0)


if __name__ == "__main__":
    main()
