"""A one-sheet pair whose every value below the header was edited, for the command-line
benchmarks: a header `Id, P, Q, R, S` over ROWS rows `i, 3i, an integer, a number of 3 decimals,
a word`; in the new file the id is raised by 1,000,000, P and Q by 1, R by 0.5, and the word is
upper-cased. Every row changes in every cell, so no row pairs by its contents.
  /usr/bin/python3 bench/every_value_edited.py OLD.xlsx NEW.xlsx [ROWS]   (default 99,999 rows)"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from one_sheet_xlsx import NS, write_one_sheet

WORDS = ["alpha", "bravo", "cedar", "delta", "ember", "fjord", "grove", "harbor", "island", "jasper",
         "kettle", "lumen", "meadow", "nectar", "orchid", "pepper", "quartz", "raven", "saffron", "timber"]


def sheet(rows):
    """The sheet's XML and its shared strings; `rows` holds (id, p, q, r, word) tuples."""
    strings = {}

    def sst(text):
        return strings.setdefault(text, len(strings))

    def row(n, cells):
        out = []
        for col, v in zip("ABCDE", cells):
            if isinstance(v, str) and not v[0].isdigit():
                out.append('<c r="%s%d" t="s"><v>%d</v></c>' % (col, n, sst(v)))
            else:
                out.append('<c r="%s%d"><v>%s</v></c>' % (col, n, v))
        return '<row r="%d">%s</row>' % (n, "".join(out))

    body = [row(1, ("Id", "P", "Q", "R", "S"))]
    body += [row(n, cells) for n, cells in enumerate(rows, start=2)]
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><dimension ref="A1:E%d"/>'
           '<sheetData>%s</sheetData></worksheet>' % (NS, len(rows) + 1, "".join(body)))
    return xml, sorted(strings, key=strings.get)


def main():
    old_path, new_path = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 99999
    rnd = random.Random(20240610)
    old = [(i, 3 * i, rnd.randint(0, 1000000), rnd.randint(0, 10000000) / 1000, rnd.choice(WORDS))
           for i in range(1, n + 1)]
    new = [(i + 1000000, p + 1, q + 1, r + 0.5, w.upper()) for i, p, q, r, w in old]
    for path, rows in ((old_path, old), (new_path, new)):
        fmt = [(str(i), str(p), str(q), "%.3f" % r, w) for i, p, q, r, w in rows]
        xml, strings = sheet(fmt)
        write_one_sheet(path, xml, strings)


if __name__ == "__main__":
    main()
