#!/usr/bin/env bash
# Wall time of `quorvane pbip diff` on a generated project of 2,000 documents (1,000 report and
# 1,000 model documents, about 1 MB in all) against a copy with 50 documents changed, next to
# reading both folders' files (`cat` of every file to /dev/null) measured in the same run.
# Prints figures; asserts none.
#   bash bench/pbip.sh [build-dir]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
exe=$build/quorvane
[ -x "$exe" ] || { echo "pbip: build $exe first" >&2; exit 1; }
work=$build/bench/pbip
old=$work/old
new=$work/new

if [ ! -d "$new" ]; then
  rm -rf "$work"
  /usr/bin/python3 - "$old" "$new" <<'PY'
import os, random, shutil, sys, uuid
old, new = sys.argv[1], sys.argv[2]
rng = random.Random(7)
def guid():
    return str(uuid.UUID(int=rng.getrandbits(128), version=4))
def report(i, title):
    pages = ",\n".join(
        '    {"name": "p%d_%d", "displayName": "Page %d", "id": "%s", "ordinal": %d, "width": 1280.0, "height": 720}'
        % (i, p, p, guid(), p) for p in range(2))
    visuals = ",\n".join(
        '    {"id": "%s", "title": "%s %d", "type": "card", "pageId": "%s", "x": %.1f, "y": %d}'
        % (guid(), title, v, guid(), rng.random() * 1000, v * 40) for v in range(2))
    return ('{\n  "version": "4.0",\n  "theme": {"name": "Theme%d", "colors": ["#%06x"]},\n'
            '  "pages": [\n%s\n  ],\n  "visuals": [\n%s\n  ]\n}\n') % (i, rng.getrandbits(24), pages, visuals)
def model(i, expr):
    cols = "".join("\tcolumn Col%d\n\t\tdataType: int64\n\t\tlineageTag: %s\n\t\tsummarizeBy: sum\n\n" % (c, guid())
                   for c in range(2))
    return ("table T%d\n\tlineageTag: %s\n\n%s\tmeasure Total%d = %s\n\t\tformatString: 0.00\n\n"
            "\tpartition T%d = m\n\t\tmode: import\n") % (i, guid(), cols, i, expr, i)
files = {}
for i in range(1000):
    files["Bench.Report/pages/p%04d/page.pbir" % i] = report(i, "Revenue")
    files["Bench.SemanticModel/definition/tables/T%04d.tmdl" % i] = model(i, "SUM(T%d[Col0])" % i)
for root in (old, new):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", newline="") as f:
            f.write(text)
# 25 reports and 25 models changed.
for i in range(0, 1000, 40):
    with open(os.path.join(new, "Bench.Report/pages/p%04d/page.pbir" % i), "w") as f:
        f.write(report(i, "Sales"))
    with open(os.path.join(new, "Bench.SemanticModel/definition/tables/T%04d.tmdl" % i), "w") as f:
        f.write(model(i, "SUMX(T%d, T%d[Col1])" % (i, i)))
PY
fi

# Best of five wall times, in milliseconds.
best_ms() {
  local best=
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null || true
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# The file list is made once, so that the baseline is the reading alone.
list=$work/files.list
find "$old" "$new" -type f -print0 >"$list"
cat_all() { xargs -0 cat <"$list" >/dev/null; }

docs=$(find "$old" -type f | wc -l)
bytes=$(find "$old" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
changed=$("$exe" pbip diff --docs-only "$old" "$new" | awk -F'modified=' '/^Docs:/ { print $2 }')
diff_ms=$(best_ms "$exe" pbip diff "$old" "$new")
cat_ms=$(best_ms cat_all)
echo "pbip: $docs documents, $bytes bytes per folder, $changed changed"
echo "pbip: quorvane pbip diff ${diff_ms} ms, cat of both folders ${cat_ms} ms, ratio $(awk -v a="$diff_ms" -v b="$cat_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target <= 4)"
