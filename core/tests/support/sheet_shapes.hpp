// Sheet pairs of shapes the table generator does not make: two tables side by side whose cells
// shift within one of them, notes typed past a table, a side block moved sideways, formulas
// pasted over as values, references into another sheet, template rows, logs and surveys of few
// distinct rows, sheets of alternating rows. Each pair is built cell by cell with its truth stated
// as the user's edit (which old rows and columns became which new ones, the blocks and rectangles
// moved); the changed cells are then what still differs under cell equality, as in table pairs.
// Every choice comes from a Choices source.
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
