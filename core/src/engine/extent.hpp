// A rectangle pasted beyond the old sheet's last row or column (or cut from beyond the new
// sheet's) changes the sheet's extent, not its structure: the trailing unpaired rows (columns)
// of a side, after its last paired one, are its extent when they hold no cell but what moved
// rectangles put there (take away), and some of it. Costs one pass over the side's stored cells,
// charged to budget.cells; out of budget the trailing lines stay added or removed lines.
#pragma once
#include <span>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"

namespace quorvane::engine::extent {

// Sets the extent marks (AxisPairing::new_extent_from or old_extent_from) of rows and cols for
// one side, whose view is given.
void mark_extent(AxisPairing& rows, AxisPairing& cols, std::span<const RectBlockMove> rects, const GridView& view,
                 bool old_side, SheetBudget& budget);

}  // namespace quorvane::engine::extent
