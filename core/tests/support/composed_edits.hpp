// Sheet pairs made by several edits in one save, for scoring the grid diff where edits meet: cells
// inserted or deleted with the rest shifting down, up, right or left, beside rows and columns
// inserted, deleted or moved, rectangles cut and pasted, cells typed. The base is a realistic
// sheet (a table with ids, dates, categories, a Yes/No column, quantities, amounts, a total
// formula, notes; or two side tables); the edits are made on an EditedSheet, which states the
// truth. Every choice comes from a Choices source; nothing depends on hash order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/string_pool.hpp"

#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/table_pairs.hpp"

namespace quorvane::testing {

enum class ComposedEdit : std::uint8_t {
  ShiftDown,             // 1-3 rows of cells inserted in some columns of a table (or all of a side
                         // table), blank or typed
  ShiftUp,               // 1-3 rows of cells deleted likewise
  ShiftRight,            // 1-2 columns of cells inserted in 1-9 rows of a table, blank or typed
  ShiftLeft,             // 1-2 columns of cells deleted likewise
  SideTableShiftedDown,  // all columns of one of two side tables shifted down, blank or typed
  YesNoShiftedDown,      // a Yes/No column shifted down
  RowsInserted,          // one or two typed rows
  RowsDeleted,           // one or two adjacent rows
  RowsMoved,             // a block of one to six rows
  ColumnInserted,        // a filled column inside a table
  ColumnDeleted,         // a column outside the total and the columns it reads
  ColumnMoved,           // one or two adjacent columns
  RectMoved,             // 2x2 to 4x3 values cut and pasted inside the table, right or below it
  CellsTyped,            // one to three cells edited or typed
};
std::string_view composed_edit_name(ComposedEdit edit);

// The edits of one mode, made in random order; or (random) 2-4 edits of any kinds but the side
// table and Yes/No shifts.
struct ComposedMode {
  std::string name;
  std::vector<ComposedEdit> edits;
  bool random = false;
};
// The four shifts alone, a Yes/No column shifted, the compositions of shifts with line edits and
// typing, and the random mode.
std::vector<ComposedMode> composed_modes();

// A base sheet (a table of 5-300 rows, one in ten of 1,000-2,000; or two side tables) and the same
// sheet after the mode's edits. An edit that finds nothing to act on is left out of the steps.
TablePair random_composed_pair(Choices& choices, StringPool& pool, const ComposedMode& mode);

}  // namespace quorvane::testing
