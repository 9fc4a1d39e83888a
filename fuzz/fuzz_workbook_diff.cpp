// Two small grids into the workbook diff under the three presets. Input layout: old rows, old
// columns, new rows, new columns (one byte each, taken modulo small bounds), a flag byte, then
// cell bytes. Flag bit 0 derives the new grid from the old one by the edits that follow the old
// grid's cells (row, column and rectangle moves, inserted and deleted rows, edited cells), so
// that the move searches get real moves to find; otherwise the new grid has cells of its own.
// Bit 1 stores both grids densely; bit 2 renames the new sheet.
//
// Checks besides crashes: two identical grids give no operation but the rename when the sheet's
// name changed in letter case; the same input gives the same operations twice; every operation
// stays inside the sheets it names; applying the operations to the old grid gives the new one.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/src/engine/workbook_diff.hpp"
#include "core/tests/support/rebuild.hpp"

#include "fuzz/grid_input.hpp"

using namespace quorvane;
using namespace quorvane::fuzz_input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint32_t old_rows = in.next() % 41, old_cols = in.next() % 9;
  const std::uint32_t new_rows = in.next() % 41, new_cols = in.next() % 9;
  const std::uint8_t flags = in.next();

  StringPool pool;
  CellPalette palette;
  palette.texts = {pool.intern("a"), pool.intern("b"), pool.intern("#N/A")};
  palette.errors = palette.texts;
  palette.formulas = {pool.intern("=A1+1"), pool.intern("=SUM(A1:B2)"), pool.intern("=B3*2"), pool.intern("=A2+1")};
  const Cells old_cells = read_cells(in, old_rows, old_cols, palette);
  std::uint32_t ncols = new_cols;
  const Cells new_cells = read_new_cells(in, old_cells, old_cols, new_rows, ncols, (flags & 1) != 0, palette);
  const bool dense = (flags & 2) != 0;
  Workbook old_book, new_book, same_book;
  old_book.sheets.push_back(Sheet{grid_of(old_cells, old_cols, dense), 1, pool.intern("Sheet1"), SheetKind::Worksheet});
  new_book.sheets.push_back(
      Sheet{grid_of(new_cells, ncols, dense), 1, pool.intern(flags & 4 ? "Renamed" : "Sheet1"), SheetKind::Worksheet});
  same_book.sheets.push_back(
      Sheet{grid_of(old_cells, old_cols, !dense), 1, pool.intern("SHEET1"), SheetKind::Worksheet});

  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const DiffReport first = engine::workbook_diff::diff_workbooks(old_book, new_book, pool, config);
    const DiffReport second = engine::workbook_diff::diff_workbooks(old_book, new_book, pool, config);
    check(first.ops == second.ops && first.warnings == second.warnings);
    check(first.complete && first.warnings.empty());
    for (const DiffOp& op : first.ops) check_bounds(op, old_book.sheets[0].grid, new_book.sheets[0].grid);
    if ((flags & 4) == 0) check(testing::check_rebuild(old_book.sheets[0].grid, new_book.sheets[0].grid, first.ops, &pool).empty());
    // The same cells, stored the other way and under a name differing only in case: the rename
    // alone.
    const DiffReport same = engine::workbook_diff::diff_workbooks(old_book, same_book, pool, config);
    check(same.complete && same.ops.size() == 1);
    const auto* renamed = std::get_if<DiffOp::SheetRenamed>(&same.ops[0].payload);
    check(renamed != nullptr && renamed->from == old_book.sheets[0].name && renamed->to == same_book.sheets[0].name);
  }
  return 0;
}
