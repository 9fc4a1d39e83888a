#!/usr/bin/python3
"""Seeds for the fuzz targets, written from the real packages in ../shared/corpus.

    /usr/bin/python3 scripts/fuzz_seeds.py OUT_DIR [CORPUS_DIR]

OUT_DIR/fuzz_package gets each ZIP package in the part framing that fuzz/fuzz_package.cpp reads
(see the top of that file); a Power BI file holding both a DataMashup and a DataModelSchema also
gets a copy without its DataMashup, so the schema is also reached on its own.
OUT_DIR/fuzz_open gets the packages as they are, and the targets that read one part alone get
that part: OUT_DIR/fuzz_vba each xl/vbaProject.bin, OUT_DIR/fuzz_model_schema each
DataModelSchema (a compound file or a schema is hard for a fuzzer to build from nothing). Parts that no reader parses (styles, themes,
images, the Power BI report and its data model backup) keep their names with empty data: only
their presence matters, and small seeds mutate faster. Nothing is written when the corpus folder
is absent.
OUT_DIR/fuzz_sheet gets each worksheet with its workbook's shared strings, in the framing
fuzz/fuzz_sheet.cpp reads.
OUT_DIR/fuzz_database_mode gets a few small hand-made tables (see database_mode_seeds), corpus
or not, OUT_DIR/fuzz_xml_text a few element contents (see xml_text_seeds), and
OUT_DIR/fuzz_formula_carry formulas of every form of reference, each carried through a few edits
(see formula_carry_seeds).
"""
import hashlib
import os
import sys
import zipfile

MARKER = b"\xF7QVP"
MAX_PARTS = 256
# Seeds larger than this mostly slow the fuzzer down.
MAX_SEED_BYTES = 2 << 20

# Targets that read a single part, and the part each is seeded with.
SINGLE_PART_TARGETS = {"xl/vbaProject.bin": "fuzz_vba", "DataModelSchema": "fuzz_model_schema"}
READ_ROOTS = ("DataMashup", "DataModelSchema", "[Content_Types].xml")
SKIPPED_UNDER_XL = ("xl/styles.xml", "xl/theme/", "xl/media/", "xl/printerSettings/")


def parsed_by_a_reader(name):
    if name in READ_ROOTS or name == "xl/vbaProject.bin":
        return True
    if name.startswith("xl/"):
        return name.endswith((".xml", ".rels")) and not name.startswith(SKIPPED_UNDER_XL)
    if name.startswith(("customXml/", "_rels/")):
        return name.endswith((".xml", ".rels"))
    return False


def acceptable_name(name):
    raw = name.encode("utf-8")
    return 0 < len(raw) <= 1024 and b"\n" not in raw and not any(b < 0x20 and b not in (9, 13) for b in raw)


def frame(parts):
    out = bytearray()
    for name, data, stored in parts:
        if MARKER in data:
            return None
        out += MARKER + bytes([1 if stored else 0]) + name.encode("utf-8") + b"\n" + data
    return bytes(out)


def read_parts(path):
    parts, seen = [], set()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            name = info.filename
            if name in seen or not acceptable_name(name) or len(parts) == MAX_PARTS:
                continue
            seen.add(name)
            data = z.read(info) if parsed_by_a_reader(name) else b""
            # Stored parts save the target a Deflate pass per run (about 40 % of its time on
            # these seeds); the fuzzer brings Deflate back by flipping the flag bit.
            parts.append((name, data, True))
    return parts


def sheet_seeds(parts):
    """fuzz_sheet's input for each worksheet: drawings flag, 16-bit length of the shared strings,
    the shared strings, the worksheet."""
    shared = next((data for name, data, _ in parts if name == "xl/sharedStrings.xml"), b"")
    if len(shared) > 0xFFFF:
        shared = b""
    head = bytes([1, len(shared) & 0xFF, len(shared) >> 8]) + shared
    for name, data, _ in parts:
        if name.startswith("xl/worksheets/") and name.endswith(".xml") and len(head) + len(data) <= MAX_SEED_BYTES:
            yield head + data


def write_seed(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


# fuzz/fuzz_database_mode.cpp's input: rows and columns of each grid, flags, key columns, an
# operation limit, then one byte per cell (low three bits the kind, the rest an index into the
# target's palette).
def cell(kind, index=0):
    return bytes([(index << 3) | kind])


EMPTY, INT, NUMBER, TEXT, ERROR = cell(0), 1, 2, 3, 5
DERIVE, DENSE, LOWER_CASE_SHEET, WHOLE_PAYLOAD, OP_LIMIT, SUGGEST = 1, 2, 4, 32, 64, 128


def table_seed(old, new=None, flags=0, keys=(0,), limit=0, edits=b""):
    """old and new are lists of rows of cell bytes; new None derives the new grid by `edits`."""
    head = bytes([len(old), len(old[0]) if old else 0])
    if new is None:
        flags |= DERIVE
        head += bytes([0, 0])
    else:
        head += bytes([len(new), len(new[0]) if new else 0])
    body = b"".join(b"".join(row) for row in old)
    body += edits if new is None else b"".join(b"".join(row) for row in new)
    return head + bytes([flags, len(keys)]) + bytes(keys) + bytes([limit]) + body


def database_mode_seeds():
    def row(key, *values):
        return [key] + [cell(INT, v) for v in values]

    ids = [row(cell(INT, k), k + 1, 2 * k) for k in (1, 2, 3, 3, 4, 5)]
    # Edit a cell, insert a row, delete a row, move a block of rows.
    edits = bytes([5, 1, 0, 2, cell(INT, 9)[0], 3, 2, 0, 0, cell(INT, 3)[0], 4, 4, 0, 0, 0, 0, 1, 3])
    near = [row(cell(NUMBER, 0), 1, 1), row(cell(NUMBER, 6), 2, 2), row(cell(NUMBER, 11), 3, 3)]
    near_new = [row(cell(NUMBER, 1), 1, 1), row(cell(NUMBER, 7), 2, 4), row(cell(NUMBER, 12), 3, 3)]
    texts = [[cell(TEXT, t), cell(ERROR, e), cell(INT, t)] for t, e in ((0, 0), (1, 0), (2, 1), (0, 1))]
    texts_new = [[cell(TEXT, t), cell(ERROR, e), cell(INT, t + 1)] for t, e in ((1, 0), (0, 1), (2, 1), (3, 2))]
    header = [[cell(TEXT, 4), cell(TEXT, 5)]] + [[cell(INT, k), cell(TEXT, k % 3)] for k in range(1, 6)]
    blanks = [row(EMPTY, 1, 1), row(cell(INT, 2), 2, 2), row(EMPTY, 3, 3), row(cell(INT, 2), 2, 5)]
    return [
        table_seed(ids, edits=edits),
        table_seed(ids, edits=edits, flags=DENSE | LOWER_CASE_SHEET | WHOLE_PAYLOAD),
        table_seed(near, near_new),
        table_seed(texts, texts_new, keys=(0, 1)),
        table_seed(texts, texts_new, keys=(1, 5, 1)),
        table_seed(header, edits=bytes([5, 3, 0, 1, cell(TEXT, 1)[0]]), flags=SUGGEST, keys=()),
        table_seed(blanks, edits=bytes([3, 0, 0, 0, cell(INT, 2)[0]]), flags=OP_LIMIT | WHOLE_PAYLOAD, limit=3),
    ]


# fuzz/fuzz_xml_text.cpp's input: an element's content, read as text and as character data.
def xml_text_seeds():
    return [
        b"A &amp; B &lt;&gt;&apos;&quot;",
        "caf\u00e9 caf&#233; caf&#xE9; &#x1F600;&#1114111;".encode("utf-8"),
        # Leading zeros, a few and very many, and values past the last code point.
        b"Data!$A$1:$A$&#x0000038;&#0000000056;",
        b"&#x" + b"0" * 4000 + b"41;&#" + b"0" * 4000 + b"65;",
        b"&#x000110000;&#04294967361;&#x00100000041;&#00000000;",
        b"line\r\nend\rnext&#13;&#10;\r",
        b"a<![CDATA[&amp;<b>\r\n]]>c&amp;<![CDATA[]]>&#x00000041;",
        b"a<b x='>' y=\"&gt;\">&amp;b</b>c<!-- &bogus; -->d<?pi &x; ?>e<e/>f",
        b"x &amp",
        b"&#xD800;&nbsp;&#x;&#;&#xZ1;",
    ]


# fuzz/fuzz_formula_carry.cpp's input: flags, the text (with LITERAL), then the edit: each axis of
# the formula's sheet "Orders" (lines, edit count, three bytes an edit, a flag byte), the readings,
# the blocks cut and pasted, the renames, another sheet's pairing, the formula's cell, its move.
ORACLE, LITERAL = 1, 2
INSERT, DELETE, MOVE = 0, 1, 2
FOLLOWED, SORTED = 1, 3
OTHER_DATA, OTHER_JAN = 1, 13  # the other sheet's byte: which sheet, and that its lines moved
NAME_DATA, NAME_JAN = 1, 4  # renames: indices of the old names
TO_SALES, TO_JAN_24 = 0, 1  # and of the new ones


def axis(lines, *edits, drop=0):
    """edits: (kind, place, target[, count])"""
    out = bytes([lines - 1, len(edits)])
    for kind, place, target, *count in edits:
        # The target reads the kind as the byte modulo 3 and the count from its bits above the second.
        extra = count[0] - 1 if count else 0
        op = next(b for b in range(256) if b % 3 == kind and (b >> 2) % 3 == extra)
        out += bytes([op, place, target])
    return out + bytes([drop])


def carry_edit(rows=None, cols=None, readings=0, cuts=(), renames=(), other=None, place=(0, 0, 0), move=0):
    out = (rows or axis(12)) + (cols or axis(8)) + bytes([readings, len(cuts)])
    for far, rows_, cols_, src_row, src_col, dst_row, dst_col in cuts:
        out += bytes([far, rows_ - 1, cols_ - 1, src_row, src_col, dst_row, dst_col])
    out += bytes([len(renames)]) + b"".join(bytes(r) for r in renames)
    if other is None:
        out += b"\0"
    else:
        sheet, other_rows, how = other
        out += bytes([sheet]) + other_rows + axis(8) + bytes([how])
    return out + bytes(place) + bytes([move])


CARRY_TEXTS = [
    "=SUM(S1:S3!A1)+SUM('A:B'!X1)+SUM('A':B!X1:X1)",
    "=SUM(Jan:'Mar 24'!B1)+SUM(Jan:Mar!B1:B3)+SUM('Jan:Mar 24'!B1)+SUM('Jan':'Mar 24'!$B$1)",
    "=SUM(Data!A1:Data!B2)+$A$100:Data!B2",
    "=SUM(2:4)+SUM($2:$4)+SUM(Data!2:4)+SUM(11:13)",
    "=SUM(A:C)+SUM($A:$C)+SUM(Data!A:C)+SUM(H:J)",
    "=B1048576+XFD1+SUM(B2:B1048576)+SUM($B$1:$B$1048576)",
    "=SUM(B1048575:B1048576)+SUM(C2:XFD2)+XFC1048575+SUM(A1:XFD1048576)",
    "='Price List'!C2+'O''Brien'!$B$3+Data!B2*2+Orders!C3+'Orders'!D4",
    "=\"A1\"&A1&\"Data!B2\"&IF(#REF!,[1]Data!A1,'[Book 2.xlsx]Data'!B2)&Data!#REF!",
    "=A1!B2+'A1'!B2+R1C1!C3+TRUE!A1+'2024'!A1+data_v2!B2",
    "=SUM(Orders!B2:B9)/COUNT(B2:B9)-$C$4*D$5+$E6",
    "=B2/$E$2+C3/D4",
]

# Each text carried through: nothing; a row inserted at the top; row 2 deleted; rows 4-5 moved to
# the top and read as sorted from the formula's cell B5; a column inserted before B; the other
# sheet Data's rows inserted and Data renamed; Jan renamed; a block cut and pasted.
CARRY_EDITS = [
    carry_edit(),
    carry_edit(rows=axis(12, (INSERT, 0, 0))),
    carry_edit(rows=axis(12, (DELETE, 1, 0))),
    carry_edit(rows=axis(12, (MOVE, 3, 0, 2)), readings=SORTED | SORTED << 2, place=(1, 4, 1)),
    carry_edit(cols=axis(8, (INSERT, 1, 0))),
    carry_edit(other=(OTHER_DATA, axis(12, (INSERT, 0, 0)), FOLLOWED), renames=[(NAME_DATA, TO_SALES)]),
    carry_edit(renames=[(NAME_JAN, TO_JAN_24)], other=(OTHER_JAN, axis(12, (DELETE, 0, 0)), 0)),
    carry_edit(cuts=[(0, 2, 2, 1, 1, 6, 4)]),
]

CELL, RANGE, COLS, ROWS = 0, 1, 2, 3


def carry_ref(kind, col, row, col2=None, row2=None, absolute=0):
    """A reference of the oracle's texts: kind and absolute parts (bits: col1, row1, col2, row2),
    lines as the target picks them (columns 0-9 are A-J, 10 XFD; rows 0-12 are 1-13, 13 1048576),
    then a separator ("+")."""
    out = bytes([kind | absolute << 4, col, row])
    if kind != CELL:
        out += bytes([col2, row2])
    return out + b"\0"


def formula_carry_seeds():
    seeds = []
    for text in CARRY_TEXTS:
        raw = text.encode("utf-8")
        for edit in CARRY_EDITS:
            seeds.append(bytes([LITERAL, len(raw)]) + raw + edit)
    # Own cells and ranges checked line by line: B2:B1048576, B5:B2, $7:4, $A:D, XFD1048576.
    refs = bytes([4]) + carry_ref(RANGE, 1, 1, 1, 13) + carry_ref(RANGE, 1, 4, 1, 1)
    refs += carry_ref(ROWS, 0, 6, 0, 3, absolute=2) + carry_ref(COLS, 0, 0, 3, 0, absolute=1)
    refs += carry_ref(CELL, 10, 13)
    for edit in CARRY_EDITS[1:5]:
        seeds.append(bytes([ORACLE]) + edit + refs)
    return seeds


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    corpus = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "..", "shared", "corpus")
    for seed in database_mode_seeds():
        write_seed(os.path.join(out, "fuzz_database_mode"), seed)
    for seed in xml_text_seeds():
        write_seed(os.path.join(out, "fuzz_xml_text"), seed)
    for seed in formula_carry_seeds():
        write_seed(os.path.join(out, "fuzz_formula_carry"), seed)
    if not os.path.isdir(corpus):
        print(f"fuzz_seeds: no corpus at {corpus}; no seeds written", file=sys.stderr)
        return
    written = skipped = 0
    for entry in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, entry)
        if not os.path.isfile(path) or not zipfile.is_zipfile(path):
            continue
        try:
            parts = read_parts(path)
        except (zipfile.BadZipFile, NotImplementedError, OSError, RuntimeError, EOFError) as e:
            print(f"fuzz_seeds: {entry}: {e}; skipped", file=sys.stderr)
            skipped += 1
            continue
        with open(path, "rb") as f:
            whole = f.read()
        if len(whole) <= MAX_SEED_BYTES:
            write_seed(os.path.join(out, "fuzz_open"), whole)
        for seed in sheet_seeds(parts):
            write_seed(os.path.join(out, "fuzz_sheet"), seed)
        for name, data, _ in parts:
            if name in SINGLE_PART_TARGETS and 0 < len(data) <= MAX_SEED_BYTES:
                write_seed(os.path.join(out, SINGLE_PART_TARGETS[name]), data)
        variants = [parts]
        names = {name for name, _, _ in parts}
        if "DataMashup" in names and "DataModelSchema" in names:
            variants.append([p for p in parts if p[0] != "DataMashup"])
        for variant in variants:
            seed = frame(variant)
            if seed is None or len(seed) > MAX_SEED_BYTES:
                print(f"fuzz_seeds: {entry}: cannot be framed within the limits; skipped", file=sys.stderr)
                skipped += 1
                continue
            write_seed(os.path.join(out, "fuzz_package"), seed)
            written += 1
    print(f"fuzz_seeds: {written} package seeds written to {out}, {skipped} skipped")


if __name__ == "__main__":
    main()
