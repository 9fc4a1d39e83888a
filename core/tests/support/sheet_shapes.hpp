// Sheet pairs of shapes the table generator does not make: two tables side by side whose cells
// shift within one of them, notes typed past a table, a side block moved sideways, formulas
// pasted over as values, references into another sheet, template rows, logs and surveys of few
// distinct rows, sheets of alternating rows, a line typed far past a table, one-line sheets,
// blocks cut and pasted a little lower or far right, tables of two or three distinct values. Each
// pair is built cell by cell with its truth stated as the user's edit (which old rows and columns
// became which new ones, the blocks and rectangles moved); the changed cells are then what still
// differs under cell equality, as in table pairs. Every choice comes from a Choices source.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/string_pool.hpp"

#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/table_pairs.hpp"

namespace quorvane::testing {

enum class SheetShape : std::uint8_t {
  SideTablesShiftedUp,        // cells of one of two tables deleted, the rest of it shifted up
  SideTablesShiftedDown,      // cells inserted in one table, shifted down, one entry typed there
  SideTablesShiftedRight,     // cells inserted in 2-9 rows of the right table, shifted right
  NoteTypedRight,             // one or two cells typed right of the table
  NoteTypedBelow,             // ... below it
  RectCutRight,               // values of the table cut and pasted right of it, same rows
  SideBlockMovedLeft,         // one of two panels right of the table moved nearer to it
  ValuesPastedOverFormulas,   // a formula column of 8+ rows pasted over with its own values
  CrossSheetRowInserted,      // a row inserted above formulas that read another sheet (they keep
                              // their text, and compare as written: nothing but the row changed)
  TemplateRowsTwoEdited,      // one cell edited in each of two of 16-64 identical rows
  LogBlockMoved,              // 300-600 rows of about six distinct rows, 15-21 of them moved
  AlternatingSwapped,         // 4,096 alternating rows, B:C swapped with D:E on even rows
  AlternatingNegated,         // ... one column negated on even rows
  SurveyRowsInsertedDeleted,  // 10,000-50,000 Yes/No rows without ids, a few inserted and deleted
  LineTypedFarBelow,          // a record typed 1,000-100,000 rows below a table, or a column typed
                              // at column 100-16,383: one line added past a long empty stretch
  OneLineSheetEdited,         // a sheet of one row or one column, 1-3 of its cells edited
  SparseColumnAppended,       // a column of a header and an "x" every 3-6 rows appended to a table
  BlockNudgedDown,            // 3-5 x 20-200 distinct values between an id column and a far column
                              // cut and pasted 5-60 rows lower, mostly overlapping their old place
  PastedFarRight,             // 1-3 last columns of a small table, 2 rows or more, cut and pasted
                              // 10-30 columns right and 0-3 rows lower
  LowInformationRetyped,      // a table of two or three distinct values, one column typed afresh
  BooleanRowDeleted,          // a true/false table, one row deleted and two cells toggled
  SideTablesLongShiftedDown,  // side tables of 1,000-5,000 rows, a row of cells inserted in the
                              // left one, shifted down, typed
};

// How long a pair of the shape takes to diff: up to a few hundred rows, thousands, tens of
// thousands.
enum class ShapeCost : std::uint8_t { Small, Long, Slow };

struct SheetShapeMode {
  std::string name;
  SheetShape shape;
  ShapeCost cost;
};
std::vector<SheetShapeMode> sheet_shape_modes();

// A pair of the shape; texts and formulas go to `pool`. `steps` names the shape's sizes and
// where the edit fell.
TablePair random_shape_pair(Choices& choices, StringPool& pool, SheetShape shape);

}  // namespace quorvane::testing
