#!/usr/bin/env bash
# Runs the git recipes of README.md, taken from it as written and in the order it gives them, in a
# scratch repository whose three commits add, modify and delete three workbooks (one named with an
# escape sequence), two encrypted workbooks (which quorvane cannot read; one named with an escape
# sequence) and a TMDL file, rename and edit a fourth workbook, and edit a formula together with
# its value in a fifth, and checks what git prints with them, also to a reader that stops early.
# Usage: git_recipe_test.sh QUORVANE_BINARY SOURCE_DIR. Exits 77 (skipped) when git or python3
# (which writes the formula's workbooks) is missing.
set -uo pipefail
exe=$1 src=$2
command -v git >/dev/null || { echo "git not found: skipped"; exit 77; }
command -v python3 >/dev/null || { echo "python3 not found: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only the recipes' configuration counts: no user or system git configuration.
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
export PATH="$(cd "$(dirname "$exe")" && pwd):$PATH" TMPDIR=$work

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
# The indented lines under "<!-- recipe: NAME -->" in the README, without their indent.
recipe() {
  awk -v marker="<!-- recipe: $1 -->" '$0 == marker { on = 1; next }
    on && /^    / { print substr($0, 5); next } on { exit }' "$src/README.md"
}
run_recipe() {
  local text
  text=$(recipe "$1")
  [ -n "$text" ] || { fail "no recipe \"$1\" in README.md"; return; }
  sh -ec "$text" || fail "recipe \"$1\" failed"
}
# The recipes' names in the order the README gives them.
recipe_names() {
  sed -n 's/^<!-- recipe: \(.*\) -->$/\1/p' "$src/README.md"
}
# expect DESCRIPTION OUTPUT FIXED-TEXT-LINE: the output holds the line exactly.
expect_line() {
  grep -qxF -- "$3" <<<"$2" || { fail "$1: no line '$3'"; printf '%s\n' "$2" | head -40; }
}
# run_git NAME ARGS...: git's output in $out; a non-zero exit is a failure.
run_git() {
  local name=$1
  shift
  out=$(git "$@" 2>&1) || fail "$name: git $* exited $?"
}

repo=$work/repo
book="Sales Book.xlsx" model="Sales Table.tmdl"  # blanks in names test the recipes' quoting
# A second workbook in a folder, changed in the same commit: the headers must tell the two apart.
other="Regions/Other Book.xlsx"
# A name that would turn the terminal red, with a tab: printed as quorvane's own header escapes it.
ctl=$'ctl\e[31mred\tbook.xlsx' ctl_shown='ctl\u{1b}[31mred\tbook.xlsx'
# Renamed and edited in the modify commit; its new name needs escaping too.
plan="Plan.xlsx" renamed=$'Plan\e[1m final.xlsx' renamed_shown='Plan\u{1b}[1m final.xlsx'
# Sorts before the workbook: git must go on past it to reach the workbook's diff.
locked="Locked Book.xlsx"
# Unreadable too, and named with an escape sequence and a C1 control: quorvane's own error line,
# which names git's temporary copy (named after the file), escapes them.
locked_ctl=$'Locked\e[31m\xc2\x9bred.xlsx' locked_ctl_shown='Locked\u{1b}[31m\u{9b}red.xlsx'
# A password-protected workbook is a compound file (this signature), not a ZIP package.
encrypted() { printf '\320\317\021\340\241\261\032\341%s' "$1" >"$locked"; cp "$locked" "$locked_ctl"; }
# A total whose range shrinks by its last row, and its stored value with it: F2:F10 hold 1705, F11
# holds 135.
totals="Totals.xlsx"
totals() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, zipfile
path, formula, value = sys.argv[1:]
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
cells = [150, 160, 170, 180, 190, 200, 210, 220, 225, 135]
rows = "".join(f'<row r="{r}"><c r="F{r}"><v>{v}</v></c></row>' for r, v in enumerate(cells, start=2))
rows += f'<row r="13"><c r="F13"><f>{formula}</f><v>{value}</v></c></row>'
with zipfile.ZipFile(path, "w") as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("xl/workbook.xml", f'<workbook {ns} xmlns:r="{rel}"><sheets>'
               '<sheet name="Sales" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels",
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", f"<worksheet {ns}><sheetData>{rows}</sheetData></worksheet>")
PY
}
git init -q "$repo" && cd "$repo" || exit 1
cp "$src/examples/sales_old.xlsx" "$book"
mkdir Regions && cp "$src/examples/sales_old.xlsx" "$other"
cp "$src/examples/sales_old.xlsx" "$ctl"
cp "$src/examples/sales_old.xlsx" "$plan"
totals "$totals" "SUM(F2:F11)" 1840
printf 'table Sales\n\tmeasure Total = 1\n' >"$model"
encrypted v1
git add . && git commit -qm add
cp "$src/examples/sales_new.xlsx" "$book"
cp "$src/examples/sales_new.xlsx" "$other"
cp "$src/examples/sales_new.xlsx" "$ctl"
git mv "$plan" "$renamed" && cp "$src/examples/sales_new.xlsx" "$renamed"
totals "$totals" "SUM(F2:F10)" 1705
printf 'table Sales\r\n\tmeasure Total = 2   \r\n' >"$model"  # CRLF and trailing blanks normalise away
encrypted v2
git commit -qam modify
git rm -q "$book" "$other" "$ctl" "$model" "$locked" "$locked_ctl" "$renamed" && git commit -qm delete

# Every recipe, in the README's order: the difftool is configured after the external diff.
names=$(recipe_names)
for name in "external diff" difftool textconv; do
  grep -qxF "$name" <<<"$names" || fail "no recipe \"$name\" in README.md"
done
while IFS= read -r name; do run_recipe "$name"; done <<<"$names"

# The difftool: the readable report, and a note for the missing side, although the external diff
# answers for the same files. The add commit is the first, so it is compared with the empty tree.
empty=$(git hash-object -t tree /dev/null)
for check in "$empty HEAD~2|quorvane: $book added" "HEAD~2 HEAD~1|Comparing: $book -> $book" \
  "HEAD~1 HEAD|quorvane: $book deleted"; do
  read -r old new <<<"${check%%|*}"
  run_git "difftool $old $new" difftool -y -t quorvane-report "$old" "$new" -- "$book"
  expect_line "difftool $old $new" "$out" "${check#*|}"
done
# Its notes escape the name's control bytes as the external diff's do.
for check in "$empty HEAD~2|quorvane: $ctl_shown added" "HEAD~1 HEAD|quorvane: $ctl_shown deleted"; do
  read -r old new <<<"${check%%|*}"
  run_git "difftool $old $new" difftool -y -t quorvane-report "$old" "$new" -- "$ctl"
  expect_line "difftool $old $new" "$out" "${check#*|}"
  LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$out" && fail "difftool $old $new: a control byte reaches the output"
done

run_git "log -p --ext-diff" log -p --ext-diff
log=$out
expect_line "log: added" "$log" "quorvane: $book added"
expect_line "log: deleted" "$log" "quorvane: $book deleted"
expect_line "log: modified" "$log" '@@ Sheet "Data" @@'
expect_line "log: normalised TMDL" "$log" "+	measure Total = 2"
expect_line "log: normalised TMDL" "$log" "-	measure Total = 1"
expect_line "log: added TMDL" "$log" "+table Sales"
# The file quorvane cannot read gets its error and a note; git goes on to the files after it.
expect_line "log: unreadable" "$log" "quorvane: $locked not compared"
grep -q "^Error: Failed to parse old workbook: $work/.*/$locked: \[GWEAVE_CTR_003\] not a ZIP container\." <<<"$log" ||
  fail "log: no error line for $locked"
expect_line "log: unreadable, escaped" "$log" "quorvane: $locked_ctl_shown not compared"
grep -qF "$locked_ctl_shown: [GWEAVE_CTR_003] not a ZIP container." <<<"$log" ||
  fail "log: no escaped error line for $locked_ctl_shown"
# Each workbook's headers name its path in the repository, not git's temporary copies.
for path in "$book" "$other"; do
  expect_line "log: header of $path" "$log" "diff --git a/$path b/$path"
  expect_line "log: header of $path" "$log" "--- a/$path"
  expect_line "log: header of $path" "$log" "+++ b/$path"
done
grep -q -- "^\(diff --git\|---\|+++\) .*$work" <<<"$log" && fail "log: a header names a temporary copy"
# The name with an escape sequence, in its headers and notes; no control byte reaches the output.
for line in "diff --git a/$ctl_shown b/$ctl_shown" "--- a/$ctl_shown" "+++ b/$ctl_shown" \
  "quorvane: $ctl_shown added" "quorvane: $ctl_shown deleted"; do
  expect_line "log: $ctl_shown" "$log" "$line"
done
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]\|\xc2[\x80-\x9f]' <<<"$log" && fail "log: a control byte reaches the output"

# A rename: the old path after a/, the new one after b/, each escaped. The two workbooks' bytes are
# 30 % alike, below git's default bar for a rename.
run_git "diff of a rename" diff -M20% HEAD~2 HEAD~1 -- "$plan" "$renamed"
for line in "diff --git a/$plan b/$renamed_shown" "--- a/$plan" "+++ b/$renamed_shown" '@@ Sheet "Data" @@'; do
  expect_line "diff of a rename" "$out" "$line"
done
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$out" && fail "diff of a rename: a control byte reaches the output"

run_git "show --ext-diff" show --ext-diff HEAD~1
expect_line "show --ext-diff" "$out" '@@ Sheet "Data" @@'
run_git "diff" diff HEAD~2 HEAD~1
expect_line "diff" "$out" '@@ Sheet "Data" @@'
expect_line "diff" "$out" "quorvane: $locked not compared"
run_git "log -p" log -p
grep -q "^Binary files .* differ$" <<<"$out" || fail "log -p without --ext-diff: no 'Binary files' line"
# A reader that stops early: git and the recipe end quietly, whichever file's output the pipe
# closes on (the first lines are the unreadable workbook's, then a workbook's diff).
for lines in 0 1 3 12; do
  git log -p --ext-diff 2>"$work/err" | head -n "$lines" >/dev/null
  [ -s "$work/err" ] && { fail "log | head -n $lines: git wrote to standard error"; cat "$work/err"; }
  git diff HEAD~2 HEAD~1 2>"$work/err" | head -n "$lines" >/dev/null
  [ -s "$work/err" ] && { fail "diff | head -n $lines: git wrote to standard error"; cat "$work/err"; }
done
# The recipe passes -v: a formula edited with its value shows both formulas.
run_git "diff of a formula" diff HEAD~2 HEAD~1 -- "$totals"
for line in "diff --git a/$totals b/$totals" '@@ Sheet "Sales" @@' "- Cell F13: =SUM(F2:F11) (value 1840)" \
  "+ Cell F13: =SUM(F2:F10) (value 1705)"; do
  expect_line "diff of a formula" "$out" "$line"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "git recipes: all checks passed"
