#!/usr/bin/env bash
# Wall time and peak memory of `quorvane info` on a 1,000,000-cell workbook (100,000 rows x 10
# columns: numbers, shared strings and a formula column, Deflate-compressed), next to
# `unzip -p` of the same file to /dev/null measured in the same run. Prints figures; asserts none.
#   bash bench/cli_info.sh [build-dir]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
exe=$build/quorvane
[ -x "$exe" ] || { echo "cli_info: build $exe first" >&2; exit 1; }
mkdir -p "$build/bench"
wb=$build/bench/cli_info_1m.xlsx

if [ ! -f "$wb" ]; then
  /usr/bin/python3 - "$wb" <<'PY'
import sys, zipfile
rows, cols = 100_000, 10
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
letters = "ABCDEFGHIJ"
parts = []
sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet %s><dimension ref="A1:J%d"/><sheetData>' % (ns, rows)]
for r in range(1, rows + 1):
    cells = []
    for c in range(cols):
        ref = "%s%d" % (letters[c], r)
        if c == 9:
            cells.append('<c r="%s"><f>A%d*2</f><v>%d</v></c>' % (ref, r, r * 2))
        elif c % 3 == 1:
            cells.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, (r + c) % len(words)))
        else:
            cells.append('<c r="%s"><v>%d.%d</v></c>' % (ref, r, c))
    sheet.append('<row r="%d">%s</row>' % (r, "".join(cells)))
sheet.append("</sheetData></worksheet>")
sst = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst %s count="%d" uniqueCount="%d">%s</sst>' % (
    ns, len(words), len(words), "".join("<si><t>%s</t></si>" % w for w in words))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel)
    z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?><workbook %s xmlns:r="%s"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel))
    z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>' % (rel, rel))
    z.writestr("xl/sharedStrings.xml", sst)
    z.writestr("xl/worksheets/sheet1.xml", "".join(sheet))
PY
fi

# Best of three wall times, in milliseconds.
best_ms() {
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

info_ms=$(best_ms "$exe" info "$wb")
unzip_ms=$(best_ms unzip -p "$wb")
peak_kb=$(/usr/bin/time -v "$exe" info "$wb" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
echo "cli_info: workbook $(du -k "$wb" | cut -f1) KiB, 1000000 cells"
echo "cli_info: quorvane info ${info_ms} ms, unzip -p ${unzip_ms} ms, ratio $(awk -v a="$info_ms" -v b="$unzip_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target <= 1.5)"
echo "cli_info: peak resident memory $((peak_kb / 1024)) MB (target <= 200)"
