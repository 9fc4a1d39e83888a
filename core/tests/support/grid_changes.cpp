/*
 * Builds random pairs of grids. A table of optional cells is filled by Values, turned into the old
 * Grid, changed by repeated apply_step calls, then turned into the new Grid. Every decision,
 * including each value, is a pick from a Choices in call order, so the same stream of picks
 * rebuilds the same pair. Adding or reordering a pick changes every pair a given seed produces.
 * Each step that changed something appends its description to the pair's steps text.
 */
#include "core/tests/support/grid_changes.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::testing {

namespace {

using Slot = std::optional<Cell>;
using Cells = std::vector<std::vector<Slot>>;

// Callers map pick(3) onto this order (0 Distinct, 1 FewValues, 2 Mixed), so reordering it changes
// which mode a seed gets.
enum class Mode : std::uint32_t { Distinct, FewValues, Mixed };

// Makes the values of one pair: fresh distinct numbers, small repeated numbers, or mixed kinds.
class Values {
 public:
  Values(Choices& choices, StringPool& pool, Mode mode) : c_(choices), pool_(pool), mode_(mode) {}

  Slot fresh() {
    switch (mode_) {
      // next_ grows on each call, so within one Values object the Distinct numbers 1000, 1001, …
      // never repeat.
      case Mode::Distinct: return Cell(std::nullopt, CellValue::number(1000 + next_++));
      case Mode::FewValues: return Cell(std::nullopt, CellValue::number(c_.pick(6)));
      case Mode::Mixed: break;
    }
    // Two of the six outcomes fall to the default, so numbers below 20 are the most common kind.
    // Case 0 gives an empty slot, and case 3 gives a cell with an interned text such as "A3*2" and
    // a number.
    switch (c_.pick(6)) {
      case 0: return std::nullopt;
      case 1: return Cell(std::nullopt, CellValue::text(pool_.intern("t" + std::to_string(c_.pick(8)))));
      case 2: return Cell(std::nullopt, CellValue::boolean(c_.pick(2) == 1));
      case 3: return Cell(pool_.intern("A" + std::to_string(1 + c_.pick(4)) + "*2"), CellValue::number(c_.pick(4)));
      default: return Cell(std::nullopt, CellValue::number(c_.pick(20)));
    }
  }
  // A base cell: fresh, or empty now and then.
  Slot base() { return c_.pick(100) < empty_percent() ? std::nullopt : fresh(); }

 private:
  // pick(100) lies in [0, 100), so for example 10 of its 100 outcomes give an empty base cell in
  // Distinct mode.
  std::uint32_t empty_percent() const { return mode_ == Mode::Distinct ? 10 : mode_ == Mode::FewValues ? 20 : 30; }
  Choices& c_;
  StringPool& pool_;
  Mode mode_;
  std::uint32_t next_ = 0;
};

// Every step changes all rows alike, so the first row's length is the width of the whole table.
std::uint32_t width(const Cells& cells) { return cells.empty() ? 0 : static_cast<std::uint32_t>(cells[0].size()); }

// Applies one random step to the cells and says what it did. Row blocks grow with `scale`.
std::string apply_step(Cells& cells, Choices& c, Values& values, std::uint32_t scale) {
  const auto n = [](auto x) { return std::to_string(x); };
  // Sizes are read once, before the step, and every pick below is bounded by them. Callers start
  // with at least 3 rows and 2 columns, and the deletions keep at least 2 of each, so no pick ever
  // gets 0.
  const std::uint32_t rows = static_cast<std::uint32_t>(cells.size()), cols = width(cells);
  const auto fresh_row = [&] {
    std::vector<Slot> row(cols);
    for (auto& s : row) s = values.base();
    return row;
  };
  // Eleven numbered cases and the default (outcome 11) share the twelve outcomes evenly.
  switch (c.pick(12)) {
    case 0: {  // insert rows
      // Each new row is inserted at the same index, so later rows end up above earlier ones. k
      // reaches 3 * scale rows.
      const std::uint32_t at = c.pick(rows + 1), k = 1 + c.pick(3 * scale);
      for (std::uint32_t i = 0; i < k; ++i) cells.insert(cells.begin() + at, fresh_row());
      return "insert " + n(k) + " rows at " + n(at);
    }
    case 1: {  // delete rows
      const std::uint32_t k = 1 + c.pick(3 * scale);
      // Too few rows leaves the table as is. The picks are still consumed and the step returns
      // empty.
      if (rows <= k + 1) break;
      const std::uint32_t at = c.pick(rows - k + 1);
      cells.erase(cells.begin() + at, cells.begin() + at + k);
      return "delete " + n(k) + " rows at " + n(at);
    }
    case 2: {  // move a row block
      // k is at most rows, because pick returns below min(rows, 6 * scale), so src ranges over [0,
      // rows - k].
      const std::uint32_t k = 1 + c.pick(std::min<std::uint32_t>(rows, 6 * scale));
      const std::uint32_t src = c.pick(rows - k + 1);
      std::vector<std::vector<Slot>> block(cells.begin() + src, cells.begin() + src + k);
      cells.erase(cells.begin() + src, cells.begin() + src + k);
      // dst indexes the shortened table, so the block may land where it was and leave the table
      // unchanged.
      const std::uint32_t dst = c.pick(static_cast<std::uint32_t>(cells.size()) + 1);
      cells.insert(cells.begin() + dst, block.begin(), block.end());
      return "move rows " + n(src) + "+" + n(k) + " to " + n(dst);
    }
    case 3: {  // insert a column
      const std::uint32_t at = c.pick(cols + 1);
      for (auto& row : cells) row.insert(row.begin() + at, values.base());
      return "insert column at " + n(at);
    }
    case 4: {  // delete a column
      if (cols <= 2) break;
      const std::uint32_t at = c.pick(cols);
      for (auto& row : cells) row.erase(row.begin() + at);
      return "delete column " + n(at);
    }
    case 5: {  // move a column block
      const std::uint32_t k = 1 + c.pick(std::min<std::uint32_t>(cols, 3));
      // The same src and dst apply to every row, which keeps the columns of all rows aligned.
      const std::uint32_t src = c.pick(cols - k + 1), dst = c.pick(cols - k + 1);
      for (auto& row : cells) {
        std::vector<Slot> block(row.begin() + src, row.begin() + src + k);
        row.erase(row.begin() + src, row.begin() + src + k);
        row.insert(row.begin() + dst, block.begin(), block.end());
      }
      return "move columns " + n(src) + "+" + n(k) + " to " + n(dst);
    }
    case 6: {  // edit a cell
      const std::uint32_t r = c.pick(rows), col = c.pick(cols);
      cells[r][col] = values.fresh();
      return "edit " + n(r) + "," + n(col);
    }
    case 7: {  // clear a cell
      const std::uint32_t r = c.pick(rows), col = c.pick(cols);
      cells[r][col].reset();
      return "clear " + n(r) + "," + n(col);
    }
    case 8: {  // fill an empty cell
      std::vector<std::pair<std::uint32_t, std::uint32_t>> empty;
      for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t col = 0; col < cols; ++col)
          if (!cells[r][col]) empty.emplace_back(r, col);
      // With no empty cell nothing changes and nothing is recorded.
      if (empty.empty()) break;
      const auto [r, col] = empty[c.pick(static_cast<std::uint32_t>(empty.size()))];
      cells[r][col] = values.fresh();
      return "fill " + n(r) + "," + n(col);
    }
    case 9: {  // move a cell sideways within its row
      const std::uint32_t r = c.pick(rows), from = c.pick(cols), to = c.pick(cols);
      if (from == to) break;
      // The target cell is overwritten and the source left empty.
      cells[r][to] = std::exchange(cells[r][from], std::nullopt);
      return "move cell " + n(r) + "," + n(from) + " to column " + n(to);
    }
    case 10: {  // swap two cells
      // Both picks may name the same cell, and the step is recorded even then.
      const std::uint32_t r1 = c.pick(rows), c1 = c.pick(cols), r2 = c.pick(rows), c2 = c.pick(cols);
      std::swap(cells[r1][c1], cells[r2][c2]);
      return "swap " + n(r1) + "," + n(c1) + " with " + n(r2) + "," + n(c2);
    }
    // All source cells are emptied before any is written, so overlapping rectangles work. Moving a
    // 1x2 block from column 0 to column 1 leaves column 0 empty and columns 1-2 holding the old
    // columns 0-1.
    default: {  // move a rectangle of cells
      const std::uint32_t h = 1 + c.pick(std::min<std::uint32_t>(rows, 3)),
                          w = 1 + c.pick(std::min<std::uint32_t>(cols, 3));
      const std::uint32_t sr = c.pick(rows - h + 1), sc = c.pick(cols - w + 1);
      const std::uint32_t dr = c.pick(rows - h + 1), dc = c.pick(cols - w + 1);
      Cells block(h, std::vector<Slot>(w));
      for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) block[i][j] = std::exchange(cells[sr + i][sc + j], std::nullopt);
      for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) cells[dr + i][dc + j] = block[i][j];
      return "move rect " + n(sr) + "," + n(sc) + " " + n(h) + "x" + n(w) + " to " + n(dr) + "," + n(dc);
    }
  }
  // Reached only through a break; an empty result tells callers the step changed nothing.
  return "";
}

}  // namespace

namespace {

ChangedPair changed_pair(Choices& choices, StringPool& pool, std::uint32_t rows, std::uint32_t cols,
                         std::uint32_t steps, std::uint32_t scale) {
  // Picks run in this order: mode, each base cell row by row, the two storage flags, then the
  // steps.
  Values values(choices, pool, static_cast<Mode>(choices.pick(3)));
  Cells cells(rows, std::vector<Slot>(cols));
  for (auto& row : cells)
    for (auto& s : row) s = values.base();
  // Each side is stored densely with chance 1 in 4, independently, so diffs meet both storage
  // kinds.
  const bool dense_old = choices.pick(4) == 0, dense_new = choices.pick(4) == 0;
  ChangedPair out;
  out.old_grid = grid_from_slots(cells, cols, dense_old);
  for (std::uint32_t i = 0; i < steps; ++i) {
    const std::string step = apply_step(cells, choices, values, scale);
    if (!step.empty()) out.steps += (out.steps.empty() ? "" : "; ") + step;
  }
  // The width is read again because column steps may have changed it.
  out.new_grid = grid_from_slots(cells, width(cells), dense_new);
  return out;
}

}  // namespace

Grid grid_from_slots(const Cells& cells, std::uint32_t ncols, bool dense) {
  Grid g(static_cast<std::uint32_t>(cells.size()), ncols);
  // Dense storage is set before any cell is inserted; otherwise the Grid keeps its default
  // storage.
  if (dense) g.storage = GridStorage::dense(g.nrows, ncols);
  for (std::uint32_t r = 0; r < cells.size(); ++r)
    for (std::uint32_t c = 0; c < ncols; ++c)
      if (cells[r][c]) g.insert_cell(r, c, *cells[r][c]);
  return g;
}

ChangedPair random_changed_pair(Choices& choices, StringPool& pool) {
  const std::uint32_t rows = 3 + choices.pick(38), cols = 2 + choices.pick(9);
  return changed_pair(choices, pool, rows, cols, 1 + choices.pick(4), 1);
}

ChangedPair random_long_changed_pair(Choices& choices, StringPool& pool) {
  const std::uint32_t rows = 200 + choices.pick(1300), cols = 2 + choices.pick(7);
  return changed_pair(choices, pool, rows, cols, 2 + choices.pick(10), 10);
}

ChangedPair shuffled_blocks_pair(Choices& choices, StringPool& pool) {
  Values values(choices, pool, Mode::FewValues);
  constexpr std::uint32_t kRows = 60, kCols = 6, kBlock = 10;
  Cells cells(kRows, std::vector<Slot>(kCols));
  for (auto& row : cells)
    for (auto& s : row) s = values.fresh();
  ChangedPair out;
  out.old_grid = grid_from_slots(cells, kCols, false);
  std::vector<std::uint32_t> order(kRows / kBlock);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Fisher-Yates shuffle of the 6 block numbers: position i - 1 swaps with a position picked in
  // [0, i).
  for (std::uint32_t i = static_cast<std::uint32_t>(order.size()); i > 1; --i)
    std::swap(order[i - 1], order[choices.pick(i)]);
  Cells shuffled;
  for (const std::uint32_t b : order) {
    // Block b brings rows 10b to 10b + 9; if order starts with 2, new rows 0-9 are old rows 20-29.
    shuffled.insert(shuffled.end(), cells.begin() + b * kBlock, cells.begin() + (b + 1) * kBlock);
    out.steps += std::to_string(b) + " ";
  }
  // The list keeps a trailing space, for example "blocks in order 2 0 5 1 3 4 ".
  out.steps = "blocks in order " + out.steps;
  out.new_grid = grid_from_slots(shuffled, kCols, false);
  return out;
}

ChangedPair long_changed_pair(Choices& shape, Choices& fill, StringPool& pool) {
  const std::uint32_t rows = 200 + shape.pick(1801), cols = 2 + shape.pick(9);
  // Values draws from fill, so every value (and every empty base cell) comes from fill, even in
  // the steps below. shape decides only the structure.
  Values values(fill, pool, static_cast<Mode>(shape.pick(3)));
  // 0 for independent rows, else the length of the repeated block.
  const std::uint32_t period = shape.pick(2) == 0 ? 0 : 1 + shape.pick(rows / 2);
  Cells cells(rows, std::vector<Slot>(cols));
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (period != 0 && r >= period) {
      // Row r copies row r % period, which was filled earlier; with period 3, row 5 copies row 2.
      cells[r] = cells[r % period];
      continue;
    }
    for (auto& s : cells[r]) s = values.base();
  }
  const bool dense_old = shape.pick(4) == 0, dense_new = shape.pick(4) == 0;
  // scale reaches 50, so inserted or deleted row blocks reach 150 rows and moved blocks 300.
  const std::uint32_t steps = 1 + shape.pick(16), scale = 1 + shape.pick(50);
  ChangedPair out;
  out.old_grid = grid_from_slots(cells, cols, dense_old);
  // The steps text starts with the repeat note, and later steps join it with "; ".
  out.steps = period == 0 ? "" : "block of " + std::to_string(period) + " rows repeated";
  for (std::uint32_t i = 0; i < steps; ++i) {
    const std::string step = apply_step(cells, shape, values, scale);
    if (!step.empty()) out.steps += (out.steps.empty() ? "" : "; ") + step;
  }
  out.new_grid = grid_from_slots(cells, width(cells), dense_new);
  return out;
}

}  // namespace quorvane::testing
