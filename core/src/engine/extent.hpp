// Where a sheet grew or shrank past the other side rather than gained or lost lines of its table.
// The trailing unpaired rows (columns) of a side, after its last paired one (but for a block of
// lines moved past the table's end), are its extent when they hold nothing of their own: no cell at all, or only cells
// that moved rectangles put there (or took away). On the new side a trailing line that holds only a few typed cells
// (fewer than half as many as the table's lines hold on average, or fewer than as many when an empty line parts it from
// the table: a note beside or under the table) is extent too, and its cells are compared with nothing; a line filled
// like the table's own, or a column with a cell in the table's header (its first row across most of its columns,
// below any title), or a row of two cells or more above cells a rectangle shifted down past the table's end (cells inserted in its last rows opened it, and a record
// was typed there), is an added line, and the extent
// starts after the last such line. Lines before that holding nothing of their own are extent as well (the empty lines
// between the table and a line typed far from it). The old side's extent holds nothing but
// what rectangles took away, since its cells have no place in the new sheet to be edited at; but
// where its trailing lines stand past NEW's end (the line before them pairs with NEW's last), one
// holding a single cell of its own is extent too: that cell was cleared, and is told as its edit
// at its place past NEW's end (a line removed would tell nothing more, and hide the value).
// Costs one pass over the side's stored cells, charged to `cells` (the structure's budget.cells, or
// the account of a reading being compared); out of it the trailing lines stay added or removed
// lines.
#pragma once
#include <span>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::extent {

// Sets the extent marks (AxisPairing::new_extent_from or old_extent_from) of rows and cols for
// one side, whose view is given.
void mark_extent(AxisPairing& rows, AxisPairing& cols, std::span<const RectBlockMove> rects, const GridView& view,
                 bool old_side, WorkBudget& cells);

}  // namespace quorvane::engine::extent
