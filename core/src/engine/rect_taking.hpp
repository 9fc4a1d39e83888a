// Which of the rectangles the search kept stand together, none that explains nothing. Takes the
// candidates, largest first, with the two sides and their pairings; gives each unless it shares a
// cell with one taken before (or only lines at its ends, which it gives up, or only columns that
// one of its own shift holds, and with them lines at its ends when that one starts where it
// starts), pieces of one shift that a few cells typed after the move split apart joined into the
// block they were; each grown over a few lines beside it whose cells the pairings explain in place
// but another rectangle cut. Costs a binary search per row of a rectangle looked up or taken;
// joining pieces compares the cells of the box they span, growing one the cells of the lines
// tried, each charged to the `work` given (out of it, they stay apart, or as they are); looking
// each candidate up walks its rows, charged too (out of it, no further candidate is taken).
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

// Drops each rectangle that explains nothing: every cell where it went already equals the cell the
// pairings put there, so that without it no cell there changes (a stretch of equal values matched
// at a shift the pairing of lines does not take). Those go together; one stays when a rectangle
// that stays cuts an old cell the pairings put where it went, which it then puts back. Walks each
// rectangle's cells up to the first that differs, and compares those in place with the rest a few
// rounds at most, charged to `work` (out of it, the rest stay). True when one was dropped.
bool drop_rects_explaining_nothing(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                   const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                   WorkBudget& work);

// Whether the rectangle moves a cell that the pairings do not explain: on a row and column paired,
// a cell it took differs from the new cell the pairings put in its place, or one it put differs
// from the old cell the pairings put there. One that moves none moves only cells of lines added or
// removed: values repeated down a column match across those at a shift the pairings do not take.
// Walks its cells up to the first that moves, charged to `work` (out of it, true).
bool moves_on_paired_lines(const RectBlockMove& m, const GridView& old_view, const GridView& new_view,
                           const AxisPairing& rows, const AxisPairing& cols, WorkBudget& work);

// Widens each rectangle over the columns beside it whose formulas ride along: a column of formulas
// (a Total beside the cells it multiplies) whose cells agree at both places, on every row of the
// rectangle, with a formula on one of them at least. Cut with the cells they read, such formulas
// keep reading them; left behind, the spreadsheet would have rewritten them to read the cells at
// their new place. A column a rectangle of its own already holds at either place is not taken.
// Walks the columns tried, charged to `work` (out of it, they stay as they are). True when one
// grew.
bool widen_over_riding_formulas(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                const GridView& new_view, WorkBudget& work);

}  // namespace quorvane::engine::rect_taking
