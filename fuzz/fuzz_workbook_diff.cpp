// Two small grids into the workbook diff under the three presets. Input layout: old rows, old
// columns, new rows, new columns (one byte each, taken modulo small bounds), a flag byte, then
// cell bytes. Flag bit 0 derives the new grid from the old one by the edits that follow the old
// grid's cells (row, column and rectangle moves, inserted and deleted rows, edited cells), so
// that the move searches get real moves to find; otherwise the new grid has cells of its own.
// Bit 1 stores both grids densely; bit 2 renames the new sheet.
//
// Checks besides crashes: two identical grids give no operation; the same input gives the same
// operations twice; every operation stays inside the sheets it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/src/engine/workbook_diff.hpp"
#include "core/src/support/overload.hpp"

namespace {

using namespace quorvane;

void check(bool ok) {
  if (!ok) std::abort();
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A cell from one byte: few distinct values, so that rows repeat and moves can be found.
std::optional<Cell> cell_of(std::uint8_t b, const std::vector<StringId>& texts, const std::vector<StringId>& formulas) {
  const std::uint8_t v = b >> 3;
  switch (b & 7) {
    case 0: return std::nullopt;
    case 1:
    case 2: return Cell(std::nullopt, CellValue::number(v));
    case 3: return Cell(std::nullopt, CellValue::text(texts[v % texts.size()]));
    case 4: return Cell(std::nullopt, v % 2 ? CellValue::boolean(v & 2) : CellValue::blank());
    case 5: return Cell(std::nullopt, CellValue::error(texts[v % texts.size()]));
    case 6: return Cell(formulas[v % formulas.size()], CellValue::number(v % 3));
    default: return Cell(formulas[v % formulas.size()], std::nullopt);
  }
}

using Cells = std::vector<std::vector<std::optional<Cell>>>;

Grid grid_of(const Cells& cells, std::uint32_t ncols, bool dense) {
  Grid g(static_cast<std::uint32_t>(cells.size()), ncols);
  if (dense) g.storage = GridStorage::dense(g.nrows, ncols);
  for (std::uint32_t r = 0; r < cells.size(); ++r)
    for (std::uint32_t c = 0; c < ncols; ++c)
      if (cells[r][c]) g.insert_cell(r, c, *cells[r][c]);
  return g;
}

// The old cells changed by edits read from the input.
Cells derived(Cells cells, std::uint32_t ncols, Reader& in, const std::vector<StringId>& texts,
              const std::vector<StringId>& formulas) {
  for (int step = 0; step < 8 && !in.done(); ++step) {
    const std::uint8_t op = in.next();
    const std::size_t n = cells.size();
    if (n == 0 || ncols == 0) break;
    const std::size_t a = in.next() % n, len = 1 + in.next() % n, b = in.next() % n;
    switch (op % 6) {
      case 0: {  // move a block of rows
        const std::size_t l = std::min(len, n - a);
        Cells block(cells.begin() + a, cells.begin() + a + l);
        cells.erase(cells.begin() + a, cells.begin() + a + l);
        const std::size_t to = std::min(b, cells.size());
        cells.insert(cells.begin() + to, block.begin(), block.end());
        break;
      }
      case 1: {  // move a column
        const std::size_t from = a % ncols, to = b % ncols;
        for (auto& row : cells) {
          const auto moved = row[from];
          row.erase(row.begin() + from);
          row.insert(row.begin() + to, moved);
        }
        break;
      }
      case 2: {  // move a rectangle, leaving its place empty
        const std::size_t h = std::min(len % 4 + 1, n - std::max(a, b)), w = std::min<std::size_t>(2, ncols);
        const std::size_t c0 = in.next() % (ncols - w + 1), c1 = in.next() % (ncols - w + 1);
        Cells copy = cells;
        for (std::size_t i = 0; i < h; ++i)
          for (std::size_t j = 0; j < w; ++j) {
            cells[a + i][c0 + j] = std::nullopt;
          }
        for (std::size_t i = 0; i < h; ++i)
          for (std::size_t j = 0; j < w; ++j) cells[b + i][c1 + j] = copy[a + i][c0 + j];
        break;
      }
      case 3:  // insert a row
        cells.insert(cells.begin() + a, std::vector<std::optional<Cell>>(ncols, cell_of(in.next(), texts, formulas)));
        break;
      case 4:  // delete a row
        cells.erase(cells.begin() + a);
        break;
      default:  // edit a cell
        cells[a][b % ncols] = cell_of(in.next(), texts, formulas);
        break;
    }
  }
  return cells;
}

// Every index an operation names lies inside the sheet it refers to.
void check_bounds(const DiffOp& op, const Grid& a, const Grid& b) {
  const auto within = [](std::uint64_t start, std::uint64_t count, std::uint64_t extent) {
    return start + count <= extent;
  };
  std::visit(Overload{
                 [&](const DiffOp::CellEdited& e) {
                   check(e.addr.row < b.nrows && e.addr.col < b.ncols);
                   check(e.from.addr == e.addr && e.to.addr == e.addr);
                 },
                 [&](const DiffOp::RowAdded& e) { check(e.row_idx < b.nrows); },
                 [&](const DiffOp::RowRemoved& e) { check(e.row_idx < a.nrows); },
                 [&](const DiffOp::ColumnAdded& e) { check(e.col_idx < b.ncols); },
                 [&](const DiffOp::ColumnRemoved& e) { check(e.col_idx < a.ncols); },
                 [&](const DiffOp::RowReplaced& e) { check(e.row_idx < b.nrows); },
                 [&](const DiffOp::RectReplaced& e) {
                   check(within(e.start_row, e.row_count, b.nrows) && within(e.start_col, e.col_count, b.ncols));
                 },
                 [&](const DiffOp::BlockMovedRows& e) {
                   check(within(e.src_start_row, e.row_count, a.nrows) && within(e.dst_start_row, e.row_count, b.nrows));
                 },
                 [&](const DiffOp::BlockMovedColumns& e) {
                   check(within(e.src_start_col, e.col_count, a.ncols) && within(e.dst_start_col, e.col_count, b.ncols));
                 },
                 [&](const DiffOp::BlockMovedRect& e) {
                   check(within(e.src_start_row, e.src_row_count, a.nrows) &&
                         within(e.src_start_col, e.src_col_count, a.ncols) &&
                         within(e.dst_start_row, e.src_row_count, b.nrows) &&
                         within(e.dst_start_col, e.src_col_count, b.ncols));
                 },
                 [&](const auto&) {},
             },
             op.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint32_t old_rows = in.next() % 41, old_cols = in.next() % 9;
  const std::uint32_t new_rows = in.next() % 41, new_cols = in.next() % 9;
  const std::uint8_t flags = in.next();

  StringPool pool;
  const std::vector<StringId> texts = {pool.intern("a"), pool.intern("b"), pool.intern("#N/A")};
  const std::vector<StringId> formulas = {pool.intern("=A1+1"), pool.intern("=SUM(A1:B2)"), pool.intern("=B3*2"),
                                          pool.intern("=A2+1")};
  Cells old_cells(old_rows, std::vector<std::optional<Cell>>(old_cols));
  for (auto& row : old_cells)
    for (auto& cell : row) cell = cell_of(in.next(), texts, formulas);
  Cells new_cells;
  std::uint32_t ncols = new_cols;
  if (flags & 1) {
    new_cells = derived(old_cells, old_cols, in, texts, formulas);
    ncols = old_cols;
  } else {
    new_cells.assign(new_rows, std::vector<std::optional<Cell>>(new_cols));
    for (auto& row : new_cells)
      for (auto& cell : row) cell = cell_of(in.next(), texts, formulas);
  }
  const bool dense = (flags & 2) != 0;
  Workbook old_book, new_book, same_book;
  old_book.sheets.push_back(Sheet{grid_of(old_cells, old_cols, dense), 1, pool.intern("Sheet1"), SheetKind::Worksheet});
  new_book.sheets.push_back(Sheet{grid_of(new_cells, ncols, dense), 1,
                                  pool.intern(flags & 4 ? "Renamed" : "Sheet1"), SheetKind::Worksheet});
  same_book.sheets.push_back(Sheet{grid_of(old_cells, old_cols, !dense), 1, pool.intern("SHEET1"), SheetKind::Worksheet});

  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const DiffReport first = engine::workbook_diff::diff_workbooks(old_book, new_book, pool, config);
    const DiffReport second = engine::workbook_diff::diff_workbooks(old_book, new_book, pool, config);
    check(first.ops == second.ops && first.warnings == second.warnings);
    check(first.complete && first.warnings.empty());
    for (const DiffOp& op : first.ops) check_bounds(op, old_book.sheets[0].grid, new_book.sheets[0].grid);
    // The same cells, stored the other way and under a name differing only in case.
    const DiffReport same = engine::workbook_diff::diff_workbooks(old_book, same_book, pool, config);
    check(same.ops.empty() && same.complete);
  }
  return 0;
}
