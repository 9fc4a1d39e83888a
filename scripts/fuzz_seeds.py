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
or not, and OUT_DIR/fuzz_xml_text a few element contents (see xml_text_seeds).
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
