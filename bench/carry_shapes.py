"""Workbook pairs where what a formula, a chart series or a defined name reads lies in another
sheet whose rows were inserted or moved, for the command-line benchmarks of the carry. The new side
is the old one edited as a spreadsheet edits it, every reference rewritten to follow the cells it
read (the report is the rows added or moved), but for the formulas of `long ... kept`:
  fan SHEETS FORMULAS all|one   SHEETS data sheets ("Sheet1"...) of 300 rows (an id, two amounts)
                                after a Summary sheet of FORMULAS formulas, each adding cells of 3
                                different data sheets (=Sheet12!B5+Sheet200!C7+Sheet3!B9); 3 rows
                                inserted in every data sheet, each at its own place (all), or in
                                Sheet1 alone (one)
  long ROWS TERMS rewritten|kept
                                a Data sheet of TERMS + 1,000 rows (an id, an amount), then a Calc
                                sheet of ROWS rows (an id, and a formula adding TERMS amounts of
                                Data in a row: =Data!B7+Data!B8+..., the first term at one of
                                1,000 rows in turn); 5 rows inserted in Data such that one formula
                                in 5 reads lines past them. Its text rewritten as the spreadsheet
                                does (rewritten), or kept word for word (kept: the report names
                                those formulas as kept where the edit would have made them, their
                                values as now read)
  charts COUNT                  a Data sheet of 2,000 rows (an id, two amounts) under a header,
                                with COUNT line charts over it, each of one series of 50 rows in a
                                window of its own; 5 rows inserted at row 1,000
  names COUNT                   the same Data sheet and COUNT defined names, each a cell or a range
                                of it; 5 rows inserted at row 1,000
  moved_names SHEETS            SHEETS sheets ("Sheet1"...) of 300 rows (an id, two amounts), in
                                each a block of 60 rows cut and put back further down, each at its
                                own place; 100 defined names per sheet, each a cell or a range of
                                it, following the cells
  moved_summary SHEETS          the same sheets after a Summary of 100 formulas per sheet reading
                                it (=Sheet7!B9*2, a SUM over a range, a sum of two cells)
  moved_charts SHEETS           the same sheets, each with 10 line charts of its own, one series of
                                20 rows of it each
and, for database mode (--keys A), where nothing is rewritten:
  keyed ROWS named|plain        a Data sheet of ROWS rows (an id, two amounts) under a header, in
                                random order; the new side the same rows in another order, 50 of
                                their amounts edited; with a defined name over the whole sheet
                                (named) or none (plain)
  /usr/bin/python3 bench/carry_shapes.py SHAPE ARGS... OLD.xlsx NEW.xlsx"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from one_sheet_xlsx import NS, REL, write_sheets

HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
CHART_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart"
DRAWING_NS = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
DRAWING_TYPE = "application/vnd.openxmlformats-officedocument.drawing+xml"
CHART_TYPE = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"


def shifted(rows, at, count):
    """The rows with `count` new rows inserted before row `at` (1-based; rows are tuples whose first
    item is an id, new ids past every old one)."""
    width = len(rows[0])
    base = 10 ** 7 + at * 10
    added = [(base + j,) + tuple(90 + j + c for c in range(width - 1)) for j in range(count)]
    return rows[:at - 1] + added + rows[at - 1:]


def moved(r, at, count):
    """Where old row r stands after `count` rows were inserted before row `at`."""
    return r + count if r >= at else r


def cells(r, values):
    """Row r's number cells from column A."""
    return "".join('<c r="%s%d"><v>%s</v></c>' % ("ABCDEFGH"[c], r, v) for c, v in enumerate(values))


def grid(rows, top=""):
    """A worksheet of number rows under `top` (row XML already numbered), from row 1 when none."""
    start = 2 if top else 1
    body = "".join('<row r="%d">%s</row>' % (start + k, cells(start + k, row)) for k, row in enumerate(rows))
    return '%s<worksheet %s><sheetData>%s%s</sheetData></worksheet>' % (HEAD, NS, top, body)


# ---- fan ----

def fan(n_sheets, n_formulas, where):
    rng = random.Random(11)
    rows = 300
    old = [[(s * 1000 + r, (s * 31 + r * 7) % 97 + 1, (s * 17 + r * 3) % 89 + 1) for r in range(rows)]
           for s in range(n_sheets)]
    edited = range(n_sheets) if where == "all" else [0]
    at = {s: 2 + s * 37 % (rows - 10) for s in edited}
    new = [shifted(sheet, at[s], 3) if s in at else sheet for s, sheet in enumerate(old)]
    reads = []
    for _ in range(n_formulas):
        reads.append([(s, rng.randint(1, rows), rng.choice((1, 2))) for s in rng.sample(range(n_sheets), 3)])

    def summary(side):
        out = []
        for k, terms in enumerate(reads):
            r = k + 1
            if side == "new":
                terms = [(s, moved(t, at[s], 3) if s in at else t, c) for s, t, c in terms]
            text = "+".join("Sheet%d!%s%d" % (s + 1, "ABC"[c], t) for s, t, c in terms)
            value = sum(old[s][t0 - 1][c] for (s, t0, c) in reads[k])
            out.append('<row r="%d"><c r="A%d"><f>%s</f><v>%d</v></c></row>' % (r, r, text, value))
        return '%s<worksheet %s><sheetData>%s</sheetData></worksheet>' % (HEAD, NS, "".join(out))

    def book(side, data):
        return [("Summary", summary(side))] + [("Sheet%d" % (s + 1), grid(sheet)) for s, sheet in enumerate(data)]

    return (book("old", old), [], []), (book("new", new), [], [])


# ---- long ----

def long_formulas(n_rows, terms, form):
    span = 1000
    old = [(1000 + r, r * 7 % 11 + 1) for r in range(terms + span)]
    at, count = terms + 800, 5
    new = shifted(old, at, count)

    def prefix(data):
        sums = [0]
        for row in data:
            sums.append(sums[-1] + row[1])
        return sums

    old_sums, new_sums = prefix(old), prefix(new)

    def calc(side):
        out = []
        for k in range(n_rows):
            first = 1 + k % span
            reads = range(first, first + terms)
            if side == "new" and form == "rewritten":
                reads = [moved(t, at, count) for t in reads]
            text = "+".join("Data!B%d" % t for t in reads)
            # A formula kept as it was reads, on the new side, the rows now at its old lines.
            sums = new_sums if side == "new" and form == "kept" else old_sums
            value = sums[first + terms - 1] - sums[first - 1]
            r = k + 1
            out.append('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d"><f>%s</f><v>%d</v></c></row>' %
                       (r, r, k + 1, r, text, value))
        return '%s<worksheet %s><sheetData>%s</sheetData></worksheet>' % (HEAD, NS, "".join(out))

    return ([("Data", grid(old)), ("Calc", calc("old"))], [], []), \
        ([("Data", grid(new)), ("Calc", calc("new"))], [], [])


# ---- charts and names over one Data sheet ----

WORDS = ["Id", "Amount", "Price"]
HEADER = '<row r="1">%s</row>' % "".join('<c r="%s1" t="s"><v>%d</v></c>' % ("ABC"[c], c) for c in range(3))
DATA_ROWS, AT, COUNT = 2000, 1000, 5


def data_side(edit):
    """The Data sheet's worksheet XML, before the edit or after it, and where an old sheet row
    stands on that side (row 1 is the header; the rows go in before row AT + 1)."""
    rows = [(1000 + r, r * 7 % 11 + 1, r * 5 % 13 + 2) for r in range(DATA_ROWS)]
    if not edit:
        return grid(rows, HEADER), lambda r: r
    return grid(shifted(rows, AT, COUNT), HEADER), lambda r: moved(r, AT + 1, COUNT)


def chart_xml(first, last, sheet="Data"):
    ser = ("<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:tx><c:strRef><c:f>%s!$B$1</c:f></c:strRef></c:tx>"
           "<c:cat><c:numRef><c:f>%s!$A$%d:$A$%d</c:f></c:numRef></c:cat>"
           "<c:val><c:numRef><c:f>%s!$B$%d:$B$%d</c:f></c:numRef></c:val><c:smooth val=\"0\"/></c:ser>"
           % (sheet, sheet, first, last, sheet, first, last))
    axis = '<c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>'
    return ('%s<c:chartSpace xmlns:c="%s" xmlns:a="%s" xmlns:r="%s"><c:chart><c:plotArea><c:layout/>'
            '<c:lineChart><c:grouping val="standard"/><c:varyColors val="0"/>%s<c:marker val="1"/>'
            '<c:axId val="1"/><c:axId val="2"/></c:lineChart>'
            '<c:catAx><c:axId val="1"/>%s<c:axPos val="b"/><c:crossAx val="2"/></c:catAx>'
            '<c:valAx><c:axId val="2"/>%s<c:axPos val="l"/><c:crossAx val="1"/></c:valAx>'
            '</c:plotArea><c:plotVisOnly val="1"/></c:chart></c:chartSpace>'
            % (HEAD, CHART_NS, A_NS, REL, ser, axis, axis))


def anchor(k, row):
    """Chart k's frame, its top left at the 0-based row `row`, eight columns wide and 15 rows tall."""
    corner = lambda col, r: ("<xdr:col>%d</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>%d</xdr:row>"
                             "<xdr:rowOff>0</xdr:rowOff>" % (col, r))
    return ('<xdr:twoCellAnchor><xdr:from>%s</xdr:from><xdr:to>%s</xdr:to><xdr:graphicFrame macro="">'
            '<xdr:nvGraphicFramePr><xdr:cNvPr id="%d" name="Chart %d"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>'
            '<xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm><a:graphic>'
            '<a:graphicData uri="%s"><c:chart xmlns:c="%s" r:id="rId%d"/></a:graphicData></a:graphic>'
            '</xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>'
            % (corner(4 + k % 4 * 8, row), corner(12 + k % 4 * 8, row + 15), k + 2, k + 1, CHART_NS, CHART_NS, k + 1))


def with_drawing(sheet):
    """The worksheet XML with its drawing, the relationship rId1."""
    sheet = sheet.replace("</sheetData></worksheet>", '</sheetData><drawing r:id="rId1"/></worksheet>')
    return sheet.replace("<worksheet %s>" % NS, '<worksheet %s xmlns:r="%s">' % (NS, REL))


def drawing_parts(index, frames, first_chart, count):
    """Worksheet `index`'s drawing (drawing{index}, of the frames given) and the parts linking the two
    and the drawing to charts first_chart.. (its frame k shows relationship rId{k + 1})."""
    drawing = '%s<xdr:wsDr xmlns:xdr="%s" xmlns:a="%s" xmlns:r="%s">%s</xdr:wsDr>' % (
        HEAD, DRAWING_NS, A_NS, REL, frames)
    links = "".join('<Relationship Id="rId%d" Type="%s/chart" Target="../charts/chart%d.xml"/>' % (
        k + 1, REL, first_chart + k) for k in range(count))
    return [("xl/worksheets/_rels/sheet%d.xml.rels" % index, None,
             '%s<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/drawing" '
             'Target="../drawings/drawing%d.xml"/></Relationships>' % (HEAD, PKG_REL, REL, index)),
            ("xl/drawings/drawing%d.xml" % index, DRAWING_TYPE, drawing),
            ("xl/drawings/_rels/drawing%d.xml.rels" % index, None,
             '%s<Relationships xmlns="%s">%s</Relationships>' % (HEAD, PKG_REL, links))]


def charts(n):
    windows = [2 + k * 37 % (DATA_ROWS - 50) for k in range(n)]

    def side(edit):
        sheet, at = data_side(edit)
        # The drawing's rows are 0-based: a frame below the inserted rows moves with them.
        frames = "".join(anchor(k, at(k * 2 % DATA_ROWS + 1) - 1) for k in range(n))
        parts = drawing_parts(1, frames, 1, n)
        parts += [("xl/charts/chart%d.xml" % (k + 1), CHART_TYPE, chart_xml(at(w), at(w + 49)))
                  for k, w in enumerate(windows)]
        return [("Data", with_drawing(sheet))], [], parts

    return side(False), side(True)


def names(n):
    def text(k, at):
        r = 2 + k * 7 % (DATA_ROWS - 20)
        if k % 3 == 2:
            return "Data!$B$%d:$C$%d" % (at(r), at(r + 15))
        return "Data!$%s$%d" % ("BC"[k % 2], at(r))

    def side(edit):
        sheet, at = data_side(edit)
        return [("Data", sheet)], [("Name%d" % (k + 1), text(k, at)) for k in range(n)], []

    return side(False), side(True)


# ---- sheets each with a block of rows moved ----

MOVED_ROWS, BLOCK = 300, 60


def block_move(s):
    """Where an old row of sheet s stands once its rows src..src + 59 were cut and put back before
    its row dst; more rows than the block's lie between, so the block is the smaller move."""
    src = 10 + s * 37 % 60
    dst = src + BLOCK + 80 + s * 11 % 80

    def at(r):
        if src <= r < src + BLOCK:
            return r + dst - src - BLOCK
        return r - BLOCK if src + BLOCK <= r < dst else r

    return at


def together(at, first, size):
    """The first rows from `first` on (wrapping) of a range of `size` rows that the move keeps
    together in order: a range across the block's edges would not follow its cells as one."""
    while any(at(r) - r != at(first) - first for r in range(first, first + size)):
        first = first % (MOVED_ROWS - size + 1) + 1
    return first


def moved_blocks(what, n_sheets):
    data = [[(s * 1000 + r, (s * 31 + r * 7) % 97 + 1, (s * 17 + r * 3) % 89 + 1) for r in range(MOVED_ROWS)]
            for s in range(n_sheets)]
    moves = [block_move(s) for s in range(n_sheets)]
    value = lambda s, r, c: data[s][r - 1][c]
    ident = lambda r: r

    def sheet(s, edit):
        rows = data[s]
        if edit:
            rows = [None] * MOVED_ROWS
            for r, row in enumerate(data[s], start=1):
                rows[moves[s](r) - 1] = row
        xml = grid(rows)
        return with_drawing(xml) if what == "charts" else xml

    def names_of(s, at):
        out = []
        for k in range(100):
            r = 1 + (k * 7 + s) % MOVED_ROWS
            if k % 3 == 2:
                w = together(moves[s], min(r, MOVED_ROWS - 9), 10)
                text = "Sheet%d!$B$%d:$C$%d" % (s + 1, at(w), at(w + 9))
            else:
                text = "Sheet%d!$%s$%d" % (s + 1, "BC"[k % 2], at(r))
            out.append(("Sheet%d_Name%d" % (s + 1, k + 1), text))
        return out

    def summary(edit):
        out = []
        for s in range(n_sheets):
            at = moves[s] if edit else ident
            for k in range(100):
                row = s * 100 + k + 1
                r, r2 = 1 + (k * 7 + s) % MOVED_ROWS, 1 + (k * 13 + s * 3) % MOVED_ROWS
                if k % 3 == 0:
                    text, v = "Sheet%d!B%d*2" % (s + 1, at(r)), 2 * value(s, r, 1)
                elif k % 3 == 1:
                    w = together(moves[s], min(r, MOVED_ROWS - 9), 10)
                    text = "SUM(Sheet%d!B%d:C%d)" % (s + 1, at(w), at(w + 9))
                    v = sum(value(s, t, 1) + value(s, t, 2) for t in range(w, w + 10))
                else:
                    text, v = "Sheet%d!B%d+Sheet%d!C%d" % (s + 1, at(r), s + 1, at(r2)), value(s, r, 1) + value(s, r2, 2)
                out.append('<row r="%d"><c r="A%d"><f>%s</f><v>%d</v></c></row>' % (row, row, text, v))
        return '%s<worksheet %s><sheetData>%s</sheetData></worksheet>' % (HEAD, NS, "".join(out))

    def charts_of(s, at):
        windows = [together(moves[s], 1 + (k * 29 + s * 7) % (MOVED_ROWS - 19), 20) for k in range(10)]
        frames = "".join(anchor(k, at(k * 25 + 1) - 1) for k in range(10))
        parts = drawing_parts(s + 1, frames, s * 10 + 1, 10)
        parts += [("xl/charts/chart%d.xml" % (s * 10 + k + 1), CHART_TYPE,
                   chart_xml(at(w), at(w + 19), "Sheet%d" % (s + 1))) for k, w in enumerate(windows)]
        return parts

    def side(edit):
        sheets = [("Sheet%d" % (s + 1), sheet(s, edit)) for s in range(n_sheets)]
        defined, parts = [], []
        for s in range(n_sheets):
            at = moves[s] if edit else ident
            if what == "names":
                defined += names_of(s, at)
            elif what == "charts":
                parts += charts_of(s, at)
        if what == "summary":
            sheets.insert(0, ("Summary", summary(edit)))
        return sheets, defined, parts

    return side(False), side(True)


# ---- a keyed sheet for database mode ----

def keyed(n_rows, form):
    rng = random.Random(13)
    ids = list(range(1, n_rows + 1))
    record = {i: (i, i * 7 % 1000 + 1, i * 13 % 997 + 2) for i in ids}
    rng.shuffle(ids)
    old = [record[i] for i in ids]
    rng.shuffle(ids)
    for k, i in enumerate(rng.sample(ids, 50)):
        c = 1 + k % 2
        record[i] = record[i][:c] + (record[i][c] + 5000,) + record[i][c + 1:]
    new = [record[i] for i in ids]
    defined = [("Table", "Data!$A$1:$C$%d" % (n_rows + 1))] if form == "named" else []
    return ([("Data", grid(old, HEADER))], defined, []), ([("Data", grid(new, HEADER))], defined, [])


def main():
    shape, args = sys.argv[1], sys.argv[2:]
    if shape == "fan":
        pair, words = fan(int(args[0]), int(args[1]), args[2]), []
    elif shape == "long":
        pair, words = long_formulas(int(args[0]), int(args[1]), args[2]), []
    elif shape == "charts":
        pair, words = charts(int(args[0])), WORDS
    elif shape == "names":
        pair, words = names(int(args[0])), WORDS
    elif shape in ("moved_names", "moved_summary", "moved_charts"):
        pair, words = moved_blocks(shape[len("moved_"):], int(args[0])), []
    elif shape == "keyed":
        pair, words = keyed(int(args[0]), args[1]), WORDS
    else:
        sys.exit("carry_shapes: unknown shape %s" % shape)
    for path, (sheets, defined, parts) in zip(args[-2:], pair):
        write_sheets(path, sheets, words, defined, parts)


if __name__ == "__main__":
    main()
