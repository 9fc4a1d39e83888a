/*
 * Lists a grid's non-empty cells with packed row-major keys, measures the extent its cells reach,
 * copies it trimmed to an extent, and finds the rows and columns holding cells past another grid's
 * extent. Dense storage is scanned slot by slot. Sparse storage is walked in map order and then
 * needs sorting. Each loop polls the deadline at roughly kCellsPerPoll cells and, once it has
 * passed, returns whatever it has built so far.
 */
#include "core/src/engine/grid_extent.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "core/src/support/memory.hpp"

namespace quorvane::engine::grid_extent {

namespace {

// LSD radix sort on the packed keys; keys are distinct, so any stable pass order is exact. Past
// the deadline (read before each pass) the cells are left part sorted.
void sort_by_key(std::vector<StoredCell>& cells, std::uint32_t key_bits, const Deadline* deadline) {
  const auto by_key = [](const StoredCell& a, const StoredCell& b) { return a.key < b.key; };
  // Small inputs go to std::sort. With key_bits 0 both limits were 1, so at most one cell exists.
  if (cells.size() < 1024 || key_bits == 0) {
    std::sort(cells.begin(), cells.end(), by_key);
    return;
  }
  constexpr std::uint32_t kDigitBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  std::vector<StoredCell> scratch;
  std::array<std::uint32_t, kBuckets> count;
  // Each pass sorts one 11-bit digit. A 30-bit key takes passes at shifts 0, 11 and 22.
  for (std::uint32_t shift = 0; shift < key_bits; shift += kDigitBits) {
    if (passed(deadline)) return;
    count.fill(0);
    for (const StoredCell& c : cells) ++count[(c.key >> shift) & (kBuckets - 1)];
    // A digit that every cell shares would leave the order unchanged, so the pass is skipped.
    // cells is non-empty here because it holds at least 1024 entries.
    if (count[(cells.front().key >> shift) & (kBuckets - 1)] == cells.size()) continue;  // one digit for all
    std::uint32_t sum = 0;
    // Turns the counts into starting offsets: counts 3, 0, 2 become 0, 3, 3.
    for (std::uint32_t& n : count) sum += std::exchange(n, sum);
    if (scratch.empty()) memory::resize_fresh(scratch, cells.size());
    for (const StoredCell& c : cells) scratch[count[(c.key >> shift) & (kBuckets - 1)]++] = c;
    // The buffers swap rather than copy, and scratch is allocated once and reused by later passes.
    cells.swap(scratch);
  }
}

}  // namespace

StoredCells stored_cells_row_major(const Grid& grid, std::uint32_t row_limit, std::uint32_t col_limit,
                                   const Deadline* deadline) {
  StoredCells out;
  if (row_limit == 0 || col_limit == 0) return out;
  // col_bits is just wide enough for the largest column kept. A col_limit of 1000 gives
  // bit_width(999) = 10, and a col_limit of 1 gives 0, so the key is the row alone.
  out.col_bits = static_cast<std::uint32_t>(std::bit_width(col_limit - 1));
  const std::uint32_t row_bits = static_cast<std::uint32_t>(std::bit_width(row_limit - 1));
  const auto keep = [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    out.cells.push_back({(std::uint64_t{row} << out.col_bits) | col, &cell});
  };
  if (grid.storage.is_dense()) {
    // Slots come in row-major order already.
    const auto& d = grid.storage.dense();
    if (d.ncols == 0) return out;
    // Caps the rows at the ones the slot vector actually holds, in case it is shorter than
    // row_limit rows.
    const std::uint64_t rows = std::min<std::uint64_t>(row_limit, d.cells.size() / d.ncols);
    const std::uint32_t cols = std::min(col_limit, d.ncols);
    out.cells.reserve(std::min<std::uint64_t>(d.non_empty, rows * cols));
    // The poll interval is measured in rows, so each poll still covers about kCellsPerPoll cells.
    DeadlinePoll poll(deadline, kCellsPerPoll / std::max<std::uint32_t>(cols, 1));
    for (std::uint32_t row = 0; row < rows; ++row) {
      if (poll.tick()) return out;
      const Cell* slots = d.cells.data() + std::size_t{row} * d.ncols;
      for (std::uint32_t col = 0; col < cols; ++col)
        if (!slots[col].is_empty()) keep(row, col, slots[col]);
    }
    return out;
  }
  const auto& map = grid.storage.sparse().cells;
  memory::resize_fresh(out.cells, map.size());
  out.cells.clear();
  DeadlinePoll poll(deadline, kCellsPerPoll);
  for (const auto& [key, cell] : map) {
    if (poll.tick()) return out;
    // Sparse keys carry the row in the high 32 bits and the column in the low 32.
    const auto row = static_cast<std::uint32_t>(key >> 32);
    const auto col = static_cast<std::uint32_t>(key);
    if (row < row_limit && col < col_limit && !cell.is_empty()) keep(row, col, cell);
  }
  // Map order is arbitrary, so only this path sorts. The dense scan already produces keys in
  // ascending order.
  sort_by_key(out.cells, row_bits + out.col_bits, deadline);
  return out;
}

Extent used_extent(const Grid& grid, const Deadline* deadline) {
  Extent e;
  grid.for_each_cell_any_order(
      [&](std::uint32_t row, std::uint32_t col, const Cell&) {
        e.rows = std::max(e.rows, row + 1);
        e.cols = std::max(e.cols, col + 1);
      },
      deadline);
  return e;
}

Grid trimmed(const Grid& grid, Extent to, const Deadline* deadline) {
  Grid out(std::min(grid.nrows, to.rows), std::min(grid.ncols, to.cols));
  if (grid.storage.is_dense()) {
    const auto& from = grid.storage.dense();
    out.storage = GridStorage::dense(out.nrows, out.ncols);
    auto& d = out.storage.dense();
    DeadlinePoll poll(deadline, kCellsPerPoll / std::max<std::uint32_t>(out.ncols, 1));
    for (std::uint32_t r = 0; r < out.nrows && from.ncols > 0; ++r) {
      if (poll.tick()) break;
      const std::size_t at = std::size_t{r} * from.ncols;
      if (at >= from.cells.size()) break;
      // Rows are copied with the source stride from.ncols into the destination stride out.ncols.
      // The copy stops short where the source storage ends.
      const std::size_t n = std::min<std::size_t>({out.ncols, from.ncols, from.cells.size() - at});
      std::copy_n(from.cells.begin() + static_cast<std::ptrdiff_t>(at), n,
                  d.cells.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * out.ncols));
    }
    // Counted after the copy loop, so the count also holds when the deadline stopped it early.
    d.non_empty = static_cast<std::uint64_t>(
        std::count_if(d.cells.begin(), d.cells.end(), [](const Cell& c) { return !c.is_empty(); }));
    return out;
  }
  auto& cells = out.storage.sparse().cells;
  cells.reserve(grid.storage.sparse().cells.size());
  grid.for_each_cell_any_order(
      [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
        if (row < out.nrows && col < out.ncols) cells.emplace(workbook::cell_key(row, col), cell);
      },
      deadline);
  return out;
}

TrailingLines trailing_lines(const Grid& grid, std::uint32_t other_rows, std::uint32_t other_cols,
                             const Deadline* deadline) {
  TrailingLines out;
  if (grid.nrows <= other_rows && grid.ncols <= other_cols) return out;
  grid.for_each_cell_any_order(
      [&](std::uint32_t row, std::uint32_t col, const Cell&) {
        // The else makes a cell in a trailing row count for its row only. With other extents 5 x
        // 3, a cell at (6, 4) adds row 6, while a cell at (2, 4) adds column 4.
        if (row >= other_rows)
          out.rows.push_back(row);
        else if (col >= other_cols)
          out.cols.push_back(col);
      },
      deadline);
  for (std::vector<std::uint32_t>* v : {&out.rows, &out.cols}) {
    std::sort(v->begin(), v->end());
    // Many cells share a line, so the sorted lists are deduplicated.
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return out;
}

}  // namespace quorvane::engine::grid_extent
