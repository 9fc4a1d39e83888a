// Formula texts as a spreadsheet sees them from their own cell. A formula's relative form is its
// text with each relative part of an A1 reference (a column or row written without "$") replaced
// by its distance from the formula's own cell, the rest of the text kept byte for byte: what R1C1
// notation writes. A reference into another sheet (or workbook) stays as written: it does not
// move when rows or columns of the formula's own sheet do. Two cells whose formulas moved with
// them have equal relative forms; a change of meaning or of formatting gives different ones. The same scan also writes the text a shared
// formula shows in another cell of its group (its relative parts moved by the cell's distance).
//
// Only references written the way spreadsheet programs write them are read as references:
// upper-case column letters up to XFD, row numbers 1 to 1048576 without leading zeros, each part
// optionally absolute; cells (B2), whole columns (A:C) and whole rows (1:3), with or without a
// sheet prefix. Anything else (string literals, quoted and bracketed parts, names, functions,
// numbers) stays text. The relative form is therefore a one-to-one function of the text for a
// given cell: at the same cell two different texts never share a form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/reference_scan.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::relative_formula {

using reference_scan::kMaxColumn;
using reference_scan::kMaxRow;

// Writes the relative form of `text` standing in the zero-based cell (row, col) of the sheet
// `own_sheet` into `out` (cleared first). Relative parts become a marker byte that never occurs in
// UTF-8 text (0xFF), a letter for the part ('c' or 'r') and the signed distance as 8 bytes; a
// formula without relative parts comes out as its text. A reference with a sheet prefix moves
// only when the prefix names `own_sheet` (letter case aside); with `own_sheet` empty none does.
// Returns false when a reference kept as written has relative parts: the text moved to another
// cell (shift_text) then has another form.
bool write_relative_form(std::string_view text, std::uint32_t row, std::uint32_t col, std::string& out,
                         std::string_view own_sheet = {});

// Whether the value of the formula `text` depends on the place of its own cell: it calls ROW or
// COLUMN (=ROW()-1, =ROW(D5), =COLUMN()), whose result a cell moved with its text changes. String
// literals and quoted names are skipped.
bool reads_own_place(std::string_view text);
// What the value of the formula `text` follows from: its own cell's place (reads_own_place), the
// cells of its own sheet alone (no sheet prefix), or anything. A formula of the first two kinds
// moved with its row keeps its relative form while its value may change with what it now reads (a
// row number after a row was inserted above, a running total after a sort): a recalculation.
FormulaReads reads_of(std::string_view text);

// The pool's id of the relative form of `text` in the cell (row, col) of `own_sheet`; `scratch`
// is reused.
std::uint32_t intern_form(StringPool& pool, std::string_view text, std::uint32_t row, std::uint32_t col,
                          std::string& scratch, std::string_view own_sheet = {});

// Writes `text` with every relative part moved by (dr, dc) into `out` (cleared first): the
// formula of a shared group's first cell as it reads in a cell dr rows below and dc columns right
// of it. A reference that would leave the sheet becomes #REF!, as a spreadsheet shows it (a whole
// range when either corner leaves); references into other sheets move too, as a shared
// formula's do. Returns false when some reference left the sheet; true otherwise, and then the
// relative form of the result in its cell equals that of `text` in the first cell when
// write_relative_form of `text` returned true.
bool shift_text(std::string_view text, std::int64_t dr, std::int64_t dc, std::string& out);

// A formula text read once for shifting many times (the cells of a shared group): shift() gives
// what shift_text gives for the same text.
class ShiftTemplate {
 public:
  explicit ShiftTemplate(std::string_view text = {});
  bool shift(std::int64_t dr, std::int64_t dc, std::string& out) const;

 private:
  struct Part {
    bool present = false, absolute = false;
    std::uint32_t value = 0, begin = 0, end = 0;
  };
  // One reference: its parts, where it stands and (a range) what lies between its corners.
  struct Slots {
    Part col1, row1, col2, row2;
    bool range = false;
    std::uint32_t begin = 0, end = 0, mid_begin = 0, mid_end = 0;
  };
  std::string text_;
  std::vector<Slots> refs_;
};

}  // namespace quorvane::relative_formula
