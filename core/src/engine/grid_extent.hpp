// A grid's stored cells and where its lines end: its non-empty cells in row-major order with their
// positions packed, the extent up to its last cell, a copy of it trimmed to an extent, and the
// lines past another grid's extent that hold cells. Each reads what the grid stores, so the cost
// follows the stored cells rather than the grid's extent; stored cells point into their grid.
// Each pass polls the deadline it is given and, once that has passed, stops with what it walked
// so far: a result its caller drops.
#pragma once
#include <cstdint>
#include <vector>

#include "core/src/support/deadline.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::grid_extent {

// One stored cell of a grid with its packed position (see stored_cells_row_major).
struct StoredCell {
  std::uint64_t key = 0;  // row << col_bits | col
  const Cell* cell = nullptr;
};

// A grid's non-empty cells inside rows [0, row_limit) and columns [0, col_limit), sorted by row
// then column, and the packing of their positions. Costs a pass over what the grid stores plus a
// sort of what is kept, however large the grid's extent.
struct StoredCells {
  std::vector<StoredCell> cells;
  std::uint32_t col_bits = 0;
  std::uint32_t row(const StoredCell& c) const { return static_cast<std::uint32_t>(c.key >> col_bits); }
  std::uint32_t col(const StoredCell& c) const {
    return static_cast<std::uint32_t>(c.key & ((std::uint64_t{1} << col_bits) - 1));
  }
};

StoredCells stored_cells_row_major(const Grid& grid, std::uint32_t row_limit, std::uint32_t col_limit,
                                   const Deadline* deadline = nullptr);

// The rows and columns up to the last one that holds a cell: the lines a comparison knows of. A
// `dimension`, or cells written empty, further out make no line. One pass over the stored cells.
struct Extent {
  std::uint32_t rows = 0, cols = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};
Extent used_extent(const Grid& grid, const Deadline* deadline = nullptr);
// A copy of the grid's cells inside `to`, with that extent (no larger than the grid's), in the
// same kind of storage; no cached signatures.
Grid trimmed(const Grid& grid, Extent to, const Deadline* deadline = nullptr);

// The lines of a grid past another grid's extent that hold cells, ascending: rows from
// other_rows on holding any cell, and columns from other_cols on holding a cell in a row below
// other_rows (a cell of a trailing row comes with its row). Empty lines past the other grid are
// the sheet's extent and no change. One pass over the stored cells.
struct TrailingLines {
  std::vector<std::uint32_t> rows, cols;
};
TrailingLines trailing_lines(const Grid& grid, std::uint32_t other_rows, std::uint32_t other_cols,
                             const Deadline* deadline = nullptr);

}  // namespace quorvane::engine::grid_extent
