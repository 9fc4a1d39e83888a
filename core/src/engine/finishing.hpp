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

// What a finished structure tells that a reader cannot see done: lines added or removed that
// hold nothing on their side (a blank line carries no change of its own), and blocks of lines
// moved onto their own index. (A rectangle whose source and destination start at one place is
// told as cells that stayed while the lines around them moved, which a reader sees.) Readings
// told in as many operations are weighed by these. One walk over both sides' lines and moves.
struct Unseen {
  std::uint64_t blank_lines = 0, onto_own = 0;
};
Unseen unseen_of(const SheetStructure& s, const GridView& old_view, const GridView& new_view);

}  // namespace quorvane::engine::finishing
