// The structure of a sheet pair as it is reported, once its lines are paired and its rectangles
// found: no move onto its own place (blocks of lines that kept their order are plain pairs, and a
// rectangle the pairings already put where it went is no move), the blocks told as moved the fewest
// the pairs allow, and the extent settled with the rectangles that stay (rectangles clipped to the
// lines paired: a line added or removed whole brings or takes its own cells).
//
// Costs: the passes over both sheets that the extent and the clipping make, charged to `cells`;
// out of it trailing lines count as added and rectangles touching unpaired lines go whole.
#pragma once

#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::finishing {

void finish(SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& cells);

}  // namespace quorvane::engine::finishing
