#!/usr/bin/python3
"""Per-function coverage from `llvm-cov export -format=text` (read on standard input).

    llvm-cov-16 export -format=text ... | /usr/bin/python3 scripts/fuzz_coverage_table.py

One line per function of core/src, with its lambdas folded in and the instances of a template
merged: times entered, code regions run, branch outcomes taken (each branch has two), its file.
"""
import json
import subprocess
import sys


def drop_brackets(text, open_ch, close_ch):
    out, depth = [], 0
    for ch in text:
        if ch == open_ch:
            depth += 1
        elif ch == close_ch:
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


LAMBDA_MARKS = ("::$_", "::{lambda", "::'lambda")


def short(name):
    """The function's qualified name without parameters, template arguments, return type and the
    project's namespace, cut before a lambda; and whether it names a lambda."""
    name = name.replace("(anonymous namespace)::", "").replace("[abi:cxx11]", "")
    name = drop_brackets(drop_brackets(name, "(", ")"), "<", ">").replace(" const", "").strip()
    lambda_at = min((name.index(m) for m in LAMBDA_MARKS if m in name), default=-1)
    if lambda_at >= 0:
        name = name[:lambda_at]
    return name.split(" ")[-1].removeprefix("quorvane::"), lambda_at >= 0


def main():
    data = json.load(sys.stdin)["data"][0]
    functions = data["functions"]
    mangled = [f["name"].split(":", 1)[-1] if ".cpp:" in f["name"] else f["name"] for f in functions]
    demangled = subprocess.run(["llvm-cxxfilt-16"], input="\n".join(mangled), capture_output=True,
                               text=True, check=True).stdout.splitlines()
    rows = {}
    for f, name in zip(functions, demangled):
        if "core/src/" not in f["filenames"][0]:
            continue
        base, is_lambda = short(name)
        r = rows.setdefault((base, f["filenames"][0].split("core/src/")[-1]), {"count": 0, "regions": {}, "branches": {}})
        if not is_lambda:
            r["count"] += f["count"]
        # Instances of a template share their source regions: a region ran when any instance ran it.
        for reg in f["regions"]:
            if reg[7] == 0:  # a code region
                where = (f["filenames"][reg[5]], *reg[:4])
                r["regions"][where] = r["regions"].get(where, False) or reg[4] > 0
        for br in f["branches"]:
            where = (f["filenames"][br[6]], *br[:4])
            taken = r["branches"].get(where, (False, False))
            r["branches"][where] = (taken[0] or br[4] > 0, taken[1] or br[5] > 0)
    print(f"{'function':<70} {'entered':>9} {'regions':>9} {'branches':>9}  file")
    for (name, path), r in sorted(rows.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        regions = f"{sum(r['regions'].values())}/{len(r['regions'])}"
        outcomes = 2 * len(r["branches"])
        taken = sum(a + b for a, b in r["branches"].values())
        branches = f"{taken}/{outcomes}" if outcomes else "-"
        print(f"{name[:70]:<70} {r['count']:>9} {regions:>9} {branches:>9}  {path}")


if __name__ == "__main__":
    main()
