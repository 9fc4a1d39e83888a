// What the grid fuzz targets share: a byte reader that yields zeros past the end, cells of one
// byte each drawn from a small palette (so rows and keys repeat), the new grid derived from the
// old one by edits read from the input (so the searches get real moves and keyed rows to find),
// and the check that an operation stays inside the sheets it names.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <variant>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/support/overload.hpp"
#include "core/src/workbook.hpp"
#include "core/tests/support/grid_changes.hpp"

namespace quorvane::fuzz_input {

// Names the failed check so that a finding says which property broke.
inline void check(bool ok, std::source_location at = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%u\n", at.file_name(), static_cast<unsigned>(at.line()));
  std::abort();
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

// The values a cell byte picks from. Texts and errors are ids of the pool the grids belong to.
struct CellPalette {
  std::vector<StringId> texts;
  std::vector<StringId> errors;
  std::vector<StringId> formulas;
  // Numbers for the second number kind; the byte's high bits themselves when empty.
  std::vector<double> numbers;
};

// A cell from one byte: the low three bits pick the kind, the rest the value.
inline std::optional<Cell> cell_of(std::uint8_t b, const CellPalette& p) {
  const std::uint8_t v = b >> 3;
  switch (b & 7) {
    case 0: return std::nullopt;
    case 1: return Cell(std::nullopt, CellValue::number(v));
    case 2: return Cell(std::nullopt, CellValue::number(p.numbers.empty() ? v : p.numbers[v % p.numbers.size()]));
    case 3: return Cell(std::nullopt, CellValue::text(p.texts[v % p.texts.size()]));
    case 4: return Cell(std::nullopt, v % 2 ? CellValue::boolean(v & 2) : CellValue::blank());
    case 5: return Cell(std::nullopt, CellValue::error(p.errors[v % p.errors.size()]));
    case 6: return Cell(p.formulas[v % p.formulas.size()], CellValue::number(v % 3));
    default: return Cell(p.formulas[v % p.formulas.size()], std::nullopt);
  }
}

using Cells = std::vector<std::vector<std::optional<Cell>>>;

inline Cells read_cells(Reader& in, std::uint32_t rows, std::uint32_t cols, const CellPalette& p) {
  Cells cells(rows, std::vector<std::optional<Cell>>(cols));
  for (auto& row : cells)
    for (auto& cell : row) cell = cell_of(in.next(), p);
  return cells;
}

inline Grid grid_of(const Cells& cells, std::uint32_t ncols, bool dense) {
  return testing::grid_from_slots(cells, ncols, dense);
}

// The old cells changed by up to eight edits read from the input: row, column and rectangle
// moves, inserted and deleted rows, edited cells.
inline Cells derived(Cells cells, std::uint32_t ncols, Reader& in, const CellPalette& p) {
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
          for (std::size_t j = 0; j < w; ++j) cells[a + i][c0 + j] = std::nullopt;
        for (std::size_t i = 0; i < h; ++i)
          for (std::size_t j = 0; j < w; ++j) cells[b + i][c1 + j] = copy[a + i][c0 + j];
        break;
      }
      case 3:  // insert a row
        cells.insert(cells.begin() + a, std::vector<std::optional<Cell>>(ncols, cell_of(in.next(), p)));
        break;
      case 4:  // delete a row
        cells.erase(cells.begin() + a);
        break;
      default:  // edit a cell
        cells[a][b % ncols] = cell_of(in.next(), p);
        break;
    }
  }
  return cells;
}

// The new grid's cells: the old cells changed by edits read from the input when `derive` (the
// new grid then has the old one's columns), else new_rows by new_cols cells of their own.
inline Cells read_new_cells(Reader& in, const Cells& old_cells, std::uint32_t old_cols, std::uint32_t new_rows,
                            std::uint32_t& new_cols, bool derive, const CellPalette& p) {
  if (!derive) return read_cells(in, new_rows, new_cols, p);
  new_cols = old_cols;
  return derived(old_cells, old_cols, in, p);
}

// Where a cell edit may lie: inside the new sheet, or (database mode) anywhere inside either
// sheet: a keyed edit may name a table column that only the old sheet reaches, and an edit of
// the rows without a key a position that only the old sheet reaches.
enum class EditColumns { New, Either };

// Every index an operation names lies inside the sheet it refers to: old indices in `a`, new
// ones in `b`.
inline void check_bounds(const DiffOp& op, const Grid& a, const Grid& b, EditColumns edits = EditColumns::New) {
  const std::uint32_t edit_rows = edits == EditColumns::New ? b.nrows : std::max(a.nrows, b.nrows);
  const std::uint32_t edit_cols = edits == EditColumns::New ? b.ncols : std::max(a.ncols, b.ncols);
  const auto within = [](std::uint64_t start, std::uint64_t count, std::uint64_t extent) {
    return start + count <= extent;
  };
  std::visit(
      Overload{
          [&](const DiffOp::CellEdited& e) {
            // A cell cleared on a line past NEW's end is told where that line continues NEW's.
            const bool cleared = !e.to.value && !e.to.formula;
            check((e.addr.row < edit_rows && e.addr.col < edit_cols) ||
                  (cleared && e.addr.row < std::uint64_t{a.nrows} + b.nrows &&
                   e.addr.col < std::uint64_t{a.ncols} + b.ncols));
            check(e.from.addr == e.addr && e.to.addr == e.addr);
          },
          [&](const DiffOp::RowAdded& e) { check(e.row_idx < b.nrows); },
          [&](const DiffOp::RowRemoved& e) { check(e.row_idx < a.nrows); },
          [&](const DiffOp::DuplicateKeyCluster& e) {
            for (const std::uint32_t r : e.left_rows) check(r < a.nrows);
            for (const std::uint32_t r : e.right_rows) check(r < b.nrows);
          },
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

}  // namespace quorvane::fuzz_input
