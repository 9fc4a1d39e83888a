// Which of the rectangles the search kept stand together. Takes the candidates, largest first,
// with the two sides and their pairings; gives each unless it shares a cell with one taken before
// (or only lines at its ends, which it gives up, or only columns that one of its own shift holds,
// and with them lines at its ends when that one starts where it starts), pieces of one shift that
// a few cells typed after the move split apart joined into the block they were; each grown over a
// few lines beside it whose cells the pairings explain in place but another rectangle cut.
// Costs a binary search per row of a rectangle looked up or taken; joining pieces compares the
// cells of the box they span, growing one the cells of the lines tried, each charged to the
// `work` given (out of it, they stay apart, or as they are).
#pragma once
#include <span>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::rect_taking {

// The rectangles taken from `candidates` (ordered largest first), pieces joined, ordered by shift.
std::vector<RectBlockMove> take_rects(std::span<const RectBlockMove> candidates, const GridView& old_view,
                                      const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                      WorkBudget& work);

}  // namespace quorvane::engine::rect_taking
