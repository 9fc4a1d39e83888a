"""Scores quorvane's reports on the pairs that bench/lo_pairs.py made against the truth of each.

Runs every BINARY as `diff -f json --force-json [--fast|--precise] OLD NEW` on every pair (the
three presets), reads the JSON operations and calls a report
  exact    when its sheets renamed, rows and columns added and removed (by index), moved rows
           (each a real move of the table's rows, as many as the edit needs), moved columns
           where the truth has them (each a real move of the table's columns), moved rectangles
           (each a real move of the cells, covering the cells the edit moved), names and charts
           changed agree with the truth, nothing is replaced, and its cell edits are the cells
           typed or re-pointed, plus any formulas whose cached values changed;
           (and, after a sort, running totals that read another row); on the pairs of the
           shapes (seeds from 1001), also the sheets deleted and which names changed, and the
           verdict on each formula told: one kept or re-pointed by hand told as changed, one the
           spreadsheet rewrote (a value edit) told as unchanged (but for the running totals a
           sort moved, and from seed 1217 every formula a sort moved that reads another row,
           told either way);
  strict   exact, and every formula whose cached value changed is told too;
  1.5x     its operation count within 1.5 times the truth's (the value-only edits optional).
Prints one table per measure, a row per edit kind (a pair counts under each of its kinds), per
shape and per variant where pairs have them, and a column per binary and preset, then every pair
exact on an earlier binary and not on the first (the newest), with the operations each reported
and why the newest is not exact.
  /usr/bin/python3 bench/lo_score.py [--pairs /work/lo_pairs] [--jobs 4] [--show-inexact]
                                     [NAME=]BINARY [[NAME=]BINARY...]
Reports are cached in /tmp/lo_score_cache by the binary's and the pair's contents.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lo_pairs import col_letter  # noqa: E402

PRESETS = [("fast", ["--fast"]), ("default", []), ("precise", ["--precise"])]
STRUCTURAL = {"RowAdded", "RowRemoved", "ColumnAdded", "ColumnRemoved", "BlockMovedRows",
              "BlockMovedColumns", "BlockMovedRect", "RectReplaced", "RowReplaced", "SheetRenamed",
              "SheetAdded", "SheetRemoved"}


def digest_file(path, h=None):
    h = h or hashlib.sha1()
    with open(path, "rb") as fh:
        for chunk in iter(lambda: fh.read(1 << 20), b""):
            h.update(chunk)
    return h


def run_one(binary, bin_digest, pair, preset, cache):
    h = hashlib.sha1()
    digest_file(os.path.join(pair, "old.xlsx"), h)
    digest_file(os.path.join(pair, "new.xlsx"), h)
    path = os.path.join(cache, bin_digest, "%s.%s.json" % (h.hexdigest(), preset[0]))
    if os.path.exists(path):
        with open(path) as fh:
            return json.load(fh)
    cmd = [binary, "diff", "-f", "json", "--force-json"] + preset[1] + [
        os.path.join(pair, "old.xlsx"), os.path.join(pair, "new.xlsx")]
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=300)
        out = {"rc": p.returncode, "stderr": p.stderr.decode(errors="replace")[-2000:]}
        if p.returncode in (0, 1):
            out["report"] = json.loads(p.stdout)
    except subprocess.TimeoutExpired:
        out = {"rc": "timeout", "stderr": ""}
    except ValueError as e:
        out = {"rc": "bad json", "stderr": str(e)}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w") as fh:
        json.dump(out, fh)
    os.replace(path + ".tmp", path)
    return out


# ---- Reading a report ----

def show_value(snap, S):
    v = snap.get("value")
    f = snap.get("formula")
    if v is None or v == "Blank":
        text = "<empty>"
    elif "Number" in v:
        text = "%.15g" % v["Number"]
    elif "Text" in v:
        text = json.dumps(S[v["Text"]])
    elif "Bool" in v:
        text = str(v["Bool"]).upper()
    else:
        text = S[v["Error"]]
    return ("=%s (%s)" % (S[f], text)) if f is not None else text


def show_op(op, S):
    k = op["kind"]
    sheet = S[op["sheet"]] if "sheet" in op else None
    if k == "CellEdited":
        return "%s!%s: %s -> %s [%s]" % (sheet, op["addr"], show_value(op["from"], S),
                                         show_value(op["to"], S), op.get("formula_diff"))
    if k in ("RowAdded", "RowRemoved"):
        return "%s %s row %d" % (k, sheet, op["row_idx"] + 1)
    if k in ("ColumnAdded", "ColumnRemoved"):
        return "%s %s column %s" % (k, sheet, col_letter(op["col_idx"]))
    if k == "BlockMovedRows":
        return "%s %s rows %d-%d -> %d-%d" % (k, sheet, op["src_start_row"] + 1,
                                               op["src_start_row"] + op["row_count"],
                                               op["dst_start_row"] + 1, op["dst_start_row"] + op["row_count"])
    if k == "BlockMovedRect":
        return "%s %s %s -> %s" % (k, sheet, rect_text(op["src_start_row"], op["src_start_col"],
                                                       op["src_row_count"], op["src_col_count"]),
                                   rect_text(op["dst_start_row"], op["dst_start_col"],
                                             op["src_row_count"], op["src_col_count"]))
    if k == "SheetRenamed":
        return "SheetRenamed %s -> %s" % (S[op["from"]], S[op["to"]])
    if k == "NamedRangeChanged":
        return "NamedRangeChanged %s: %s -> %s" % (S[op["name"]], S[op["old_ref"]], S[op["new_ref"]])
    rest = {key: (S[v] if key in ("sheet", "name") else v) for key, v in op.items() if key != "kind"}
    return "%s %s" % (k, json.dumps(rest))


def rect_text(r, c, h, w):
    return "%s%d:%s%d" % (col_letter(c), r + 1, col_letter(c + w - 1), r + h)


# ---- Scoring ----

def score(truth, run):
    """(exact, strict, within 1.5x, reasons) of one run against the pair's truth."""
    if "report" not in run:
        return False, False, False, ["exit %s: %s" % (run["rc"], run["stderr"].strip()[-300:])]
    rep = run["report"]
    S = rep["strings"]
    ops = rep["ops"]
    reasons = []
    if not rep.get("complete", True):
        reasons.append("incomplete: %s" % rep.get("warnings"))
    renamed, lines, row_moves, rect_moves, edits, alike = [], {}, [], [], set(), set()
    col_moves = []
    removed_sheets, verdicts, names_told = [], {}, []
    counts = {}
    for op in ops:
        k = op["kind"]
        counts[k] = counts.get(k, 0) + 1
        sheet = S[op["sheet"]] if "sheet" in op else None
        if k == "SheetRenamed":
            renamed.append([S[op["from"]], S[op["to"]]])
        elif k == "SheetRemoved":
            removed_sheets.append(sheet)
        elif k.startswith("NamedRange"):
            names_told.append(S[op["name"]])
        elif k in ("RowAdded", "RowRemoved", "ColumnAdded", "ColumnRemoved"):
            idx = op["row_idx"] if k.startswith("Row") else op["col_idx"]
            lines.setdefault(k, {}).setdefault(sheet, []).append(idx)
        elif k == "BlockMovedRows":
            row_moves.append((sheet, op["src_start_row"], op["row_count"], op["dst_start_row"]))
        elif k == "BlockMovedColumns":
            col_moves.append((sheet, op["src_start_col"], op["col_count"], op["dst_start_col"]))
        elif k == "BlockMovedRect":
            rect_moves.append((sheet, op["src_start_row"], op["src_row_count"], op["src_start_col"],
                               op["src_col_count"], op["dst_start_row"], op["dst_start_col"]))
        elif k == "CellEdited":
            edits.add((sheet, op["addr"]))
            if op["from"].get("formula") is not None and op["to"].get("formula") is not None:
                verdicts[(sheet, op["addr"])] = op.get("formula_diff")
            if (op["from"].get("formula"), op["from"].get("value")) == (op["to"].get("formula"),
                                                                        op["to"].get("value")):
                alike.add((sheet, op["addr"]))
    if sorted(renamed) != sorted(truth["renamed"]):
        reasons.append("renames %s, truth %s" % (renamed, truth["renamed"]))
    for k, key in (("RowAdded", "rows_added"), ("RowRemoved", "rows_removed"),
                   ("ColumnAdded", "cols_added"), ("ColumnRemoved", "cols_removed")):
        got = {s: sorted(v) for s, v in lines.get(k, {}).items()}
        if got != truth[key]:
            reasons.append("%s %s, truth %s" % (k, short(got), short(truth[key])))
    if sorted(removed_sheets) != truth.get("sheets_removed", []):
        reasons.append("sheets removed %s, truth %s" % (sorted(removed_sheets), truth.get("sheets_removed", [])))
    for k in ("SheetAdded", "BlockMovedColumns", "RowReplaced", "RectReplaced",
              "DuplicateKeyCluster"):
        if counts.get(k) and not (k == "BlockMovedColumns" and truth.get("col_moves")):
            reasons.append("%d %s" % (counts[k], k))
    if truth.get("col_moves"):
        reasons += check_col_moves(truth, col_moves)
    data = truth["data_sheet"]["new"]
    row_map = truth["row_map"]
    lo, hi = truth["row_moves"]["min"], truth["row_moves"]["max"]
    if not lo <= len(row_moves) <= hi:
        reasons.append("%d row moves, truth %d to %d" % (len(row_moves), lo, hi))
    for sheet, src, n, dst in row_moves:
        real = sheet == data and all(0 <= dst + i < len(row_map) and row_map[dst + i] == src + i
                                     for i in range(n))
        if not real:
            reasons.append("row move %d+%d -> %d is no move of the table's rows" % (src + 1, n, dst + 1))
    reasons += check_rects(truth, rect_moves)
    names = sum(v for k, v in counts.items() if k.startswith("NamedRange"))
    charts = sum(v for k, v in counts.items() if k.startswith("Chart"))
    if names != truth["names_changed"]:
        reasons.append("%d names changed" % names)
    elif "names_which" in truth and sorted(names_told) != truth["names_which"]:
        reasons.append("names changed %s, truth %s" % (sorted(names_told), truth["names_which"]))
    if charts != truth["charts_changed"]:
        reasons.append("%d charts changed" % charts)
    known = STRUCTURAL | {"CellEdited", "DuplicateKeyCluster"}
    others = [k for k in counts if k not in known and not k.startswith(("NamedRange", "Chart"))]
    if others:
        reasons.append("other operations: %s" % others)
    required = {tuple(x) for x in truth["cell_edits"]}
    value_edits = {tuple(x) for x in truth["value_edits"]}
    allowed = {tuple(x) for x in truth.get("allowed_edits", [])}
    missing = required - edits
    extra = edits - required - value_edits - allowed
    if missing:
        reasons.append("%d typed edits missing: %s" % (len(missing), short(sorted(missing))))
    if extra:
        same = len(extra & alike)
        reasons.append("%d edits not made%s: %s" % (
            len(extra), " (%d of a formula and value alike on both sides)" % same if same else "",
            short(sorted(extra))))
    if "formula_changes" in truth:
        changes = {tuple(x) for x in truth["formula_changes"]}
        told_unchanged = sorted(c for c in changes if verdicts.get(c) in ("unchanged", "formatting_only"))
        either = {tuple(x) for x in truth.get("either_verdict", [])}
        told_changed = sorted(c for c in value_edits - changes - either
                              if verdicts.get(c) not in (None, "unchanged"))
        if told_unchanged:
            reasons.append("%d formulas set by hand told as unchanged: %s" % (len(told_unchanged), short(told_unchanged)))
        if told_changed:
            reasons.append("%d formulas the spreadsheet rewrote told as changed: %s" % (
                len(told_changed), short(["%s!%s %s" % (s, a, verdicts[(s, a)]) for s, a in told_changed])))
    exact = not reasons
    strict = exact and value_edits <= edits
    struct = (len(truth["renamed"]) + sum(len(v) for key in ("rows_added", "rows_removed", "cols_added",
                                                             "cols_removed") for v in truth[key].values())
              + len(truth["rect_moves"]) + len(required))
    t_lo, t_hi = struct + lo, struct + hi + len(value_edits)
    within = t_lo / 1.5 <= len(ops) <= t_hi * 1.5
    return exact, strict, within, reasons


def check_col_moves(truth, col_moves):
    """A column moved: one block of the table's columns moved, by either side of the move."""
    col_map = truth["col_map"]
    if len(col_moves) != truth["col_moves"]:
        return ["%d column moves, truth %d" % (len(col_moves), truth["col_moves"])]
    out = []
    for sheet, src, n, dst in col_moves:
        if sheet != truth["data_sheet"]["new"] or not all(
                0 <= dst + i < len(col_map) and col_map[dst + i] == src + i for i in range(n)):
            out.append("column move %s+%d -> %s is no move of the table's columns"
                       % (col_letter(src), n, col_letter(dst)))
    return out


def check_rects(truth, rect_moves):
    want = truth["rect_moves"]
    if len(rect_moves) != len(want):
        return ["%d moved rectangles, truth %d" % (len(rect_moves), len(want))]
    if not want:
        return []
    cmap = {(r, c): (nr, nc) for r, c, nr, nc in truth.get("cell_map", [])}
    out = []
    for sheet, r0, h, c0, w, dr, dc in rect_moves:
        cells = [(r, c) for r in range(r0, r0 + h) for c in range(c0, c0 + w) if (r, c) in cmap]
        if sheet != truth["data_sheet"]["new"] or not cells or any(
                cmap[(r, c)] != (r - r0 + dr, c - c0 + dc) for r, c in cells):
            out.append("moved rectangle %s -> %s is no move of the cells"
                       % (rect_text(r0, c0, h, w), rect_text(dr, dc, h, w)))
    for t in want:
        for r in range(t["src_row"], t["src_row"] + t["rows"]):
            for c in range(t["src_col"], t["src_col"] + t["cols"]):
                if (r, c) in cmap and not any(r0 <= r < r0 + h and c0 <= c < c0 + w
                                              for _, r0, h, c0, w, _, _ in rect_moves):
                    return out + ["moved cell %s%d told in no moved rectangle" % (col_letter(c), r + 1)]
    return out


def short(x, n=6):
    text = str(x)
    if isinstance(x, list) and len(x) > n:
        text = str(x[:n])[:-1] + ", ... %d more]" % (len(x) - n)
    return text


# ---- Tables ----

def kind_rows(truths):
    kinds = sorted({k for t in truths.values() for k in t["kinds"]})
    rows = [("all", list(truths))]
    rows.append(("one edit", [s for s, t in truths.items() if len(t["kinds"]) == 1]))
    rows.append(("two or three", [s for s, t in truths.items() if len(t["kinds"]) > 1]))
    for k in kinds:
        rows.append((k, [s for s, t in truths.items() if k in t["kinds"]]))
    shapes = sorted({(t["shape"], t["variant"]) for t in truths.values() if "shape" in t})
    for shape in sorted({sh for sh, _ in shapes}):
        rows.append(("shape " + shape, [s for s, t in truths.items() if t.get("shape") == shape]))
        for sh, variant in shapes:
            if sh == shape:
                rows.append(("  " + variant, [s for s, t in truths.items()
                                              if (t.get("shape"), t.get("variant")) == (sh, variant)]))
    return rows


def print_table(title, measure, rows, names, results):
    print("\n%s (pairs; fast / default / precise)" % title)
    width = max(18, max(len(label) for label, _ in rows))
    head = "%-*s %5s" % (width, "edit kind", "pairs") + "".join(" %-19s" % n[:19] for n in names)
    print(head)
    print("-" * len(head))
    for label, seeds in rows:
        cells = []
        for n in names:
            parts = [str(sum(1 for s in seeds if results[(n, s, p)][measure])) for p, _ in PRESETS]
            cells.append(" %-19s" % " / ".join(parts))
        print("%-*s %5d" % (width, label, len(seeds)) + "".join(cells))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pairs", default="/work/lo_pairs")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--cache", default="/tmp/lo_score_cache")
    ap.add_argument("--show-inexact", action="store_true",
                    help="also list every pair the newest binary reports inexactly")
    ap.add_argument("binaries", nargs="+", metavar="[NAME=]BINARY")
    args = ap.parse_args()
    bins = []
    for b in args.binaries:
        name, _, path = b.rpartition("=")
        path = os.path.abspath(path)
        bins.append((name or path, path, digest_file(path).hexdigest()))
    names = [b[0] for b in bins]
    seeds = sorted((int(d) for d in os.listdir(args.pairs)
                    if d.isdigit() and os.path.exists(os.path.join(args.pairs, d, "truth.json"))))
    truths = {}
    for s in seeds:
        with open(os.path.join(args.pairs, str(s), "truth.json")) as fh:
            truths[s] = json.load(fh)
    runs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as ex:
        futs = {ex.submit(run_one, path, dig, os.path.join(args.pairs, str(s)), p, args.cache): (n, s, p[0])
                for n, path, dig in bins for s in seeds for p in PRESETS}
        for f in concurrent.futures.as_completed(futs):
            runs[futs[f]] = f.result()
    results = {}
    for key, run in runs.items():
        exact, strict, within, reasons = score(truths[key[1]], run)
        results[key] = {"exact": exact, "strict": strict, "within": within, "reasons": reasons}

    for n, path, dig in bins:
        print("%s: %s (sha1 %s)" % (n, path, dig[:12]))
    print("%d pairs from %s" % (len(seeds), args.pairs))
    rows = kind_rows(truths)
    print_table("Exact: the edit as made, formulas whose values changed allowed", "exact", rows, names, results)
    print_table("Strict: exact, and every formula whose cached value changed told", "strict", rows, names, results)
    print_table("Within 1.5x of the truth's operation count", "within", rows, names, results)

    newest = names[0]
    print("\nPairs exact on an earlier binary but not on %s:" % newest)
    found = 0
    for s in seeds:
        for p, _ in PRESETS:
            if results[(newest, s, p)]["exact"]:
                continue
            earlier = [n for n in names[1:] if results[(n, s, p)]["exact"]]
            if not earlier:
                continue
            found += 1
            t = truths[s]
            print("\n== pair %d, %s: %s; exact on %s" % (s, p, "+".join(t["kinds"]), ", ".join(earlier)))
            print("   edits: %s" % json.dumps(t["edits"]))
            print("   %s is not exact: %s" % (newest, "; ".join(results[(newest, s, p)]["reasons"])))
            for n in (newest, earlier[0]):
                print_report(n, runs[(n, s, p)])
    if not found:
        print("  none")
    if args.show_inexact:
        print("\nPairs %s reports inexactly:" % newest)
        for s in seeds:
            for p, _ in PRESETS:
                r = results[(newest, s, p)]
                if not r["exact"]:
                    t = truths[s]
                    what = "%s (%s)" % (t["shape"], t["variant"]) if "shape" in t else "+".join(t["kinds"])
                    print("  %d %s %s: %s" % (s, p, what, "; ".join(r["reasons"])))


def print_report(name, run, cap=40):
    if "report" not in run:
        print("   -- %s: exit %s %s" % (name, run["rc"], run["stderr"].strip()[-300:]))
        return
    rep = run["report"]
    ops = rep["ops"]
    print("   -- %s: %d operations%s" % (name, len(ops), "" if rep.get("complete", True) else ", INCOMPLETE"))
    for op in ops[:cap]:
        print("      " + show_op(op, rep["strings"]))
    if len(ops) > cap:
        print("      ... %d more" % (len(ops) - cap))


if __name__ == "__main__":
    main()
